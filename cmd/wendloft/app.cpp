#include "app.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "analytics/analytics.h"
#include "args.h"
#include "base/ascii.h"
#include "base/format.h"
#include "base/memory.h"
#include "close_filter.h"
#include "base/path.h"
#include "browser/engine.h"
#include "browser_kit.h"
#include "capsule.h"
#include "capsule_window.h"
#include "demo_node.h"
#include "diagnostics.h"
#include "ext/sandbox/engine.h"
#include "gui/commands/commands.h"
#include "gui/components/texts_bridge.h"
#include "gui/bridge/model_bridge.h"
#include "gui/desktop/dialogs.h"
#include "gui/notify/dbus.h"
#include "gui/notify/notify.h"
#include "gui/panels/welcome/welcome_bridge.h"
#include "gui/tray/tray.h"
#include "gui/desktop/window_state.h"
#include "gui/settings/bridge.h"
#include "gui/settings/folders.h"
#include "gui/theme/theme_bridge.h"
#include "host.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "identity.h"
#include "inbox.h"
#include "instance.h"
#include "local_server.h"
#include "logx/log.h"
#include "logx/redact.h"
#include "logx/setup.h"
#include "open_node.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/proxy.h"
#include "prefs.h"
#include "browser_window.h"
#include "quit_marker.h"
#include "region.h"
#include "settings_links.h"
#include "system.h"
#include "wendloft/version.h"

#ifndef WL_PACKAGED
#define WL_PACKAGED 1
#endif

Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BridgePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_VizPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_FramePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_DesktopPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BrowserWindowPlugin)

namespace wendloft::desktop {

namespace {

constexpr bool kPackaged = WL_PACKAGED != 0;

// When freed memory and the code pages mapped since go back to the system: after the
// windows are built, once start-up has settled, then while idle.
constexpr std::chrono::seconds kTrimAfterWindows{3};
constexpr std::chrono::seconds kTrimSettled{7};
constexpr std::chrono::seconds kTrimIdle{60};

std::string appName() { return kPackaged ? "Wendloft" : "Wendloft Dev"; }

// The catalog languages offered, "en" first.
std::vector<std::string> offered() {
  std::vector<std::string> out{"en"};
  for (const auto& l : i18n::Supported()) {
    if (l != "en") out.push_back(l);
  }
  return out;
}

// The language shown: the user's choice, else the first preferred language whose
// primary tag a catalog offers, else "en".
std::string shownLocale(const std::string& chosen, const std::vector<std::string>& preferred) {
  if (!chosen.empty()) return chosen;
  auto primary = [](std::string_view tag) { return base::ToLowerASCII(tag.substr(0, tag.find_first_of("-_"))); };
  const auto langs = offered();
  for (const auto& p : preferred) {
    for (const auto& l : langs) {
      if (primary(l) == primary(p)) return i18n::MatchLanguage(p);
    }
  }
  return "en";
}

// The program's desktop entry in the shown language; a failure is logged.
void writeDesktopEntry() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    logx::Warn("the desktop entry", {logx::Err(base::Errorf("desktop: the program's path: %s", ec.message()))});
    return;
  }
  if (auto path = commands::WriteDesktopEntry(exe.string(), kPackaged); !path) {
    logx::Warn("the desktop entry", {logx::Err(path.error())});
  }
}

// Non-option arguments are the links and files a start opens; a relative file path is
// taken from the start's working folder.
std::vector<std::string> opened(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a.empty() || a.starts_with("-")) continue;
    const bool link = a.find("://") != std::string::npos || a.starts_with("magnet:");
    out.push_back(link || a.starts_with("/") || cwd.empty() ? a : base::Join(cwd, a));
  }
  return out;
}

// Whether the start has no display to show windows on: the program then runs offscreen.
bool noDisplay() {
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}


class App {
 public:
  App(std::vector<std::string> args, std::string cwd, base::Result<platform::Dirs> dirs, base::Error dirsErr,
      std::string marker, std::unique_ptr<Instance> instance)
      : args_(std::move(args)),
        cwd_(std::move(cwd)),
        dirs_(std::move(dirs)),
        dirsErr_(std::move(dirsErr)),
        marker_(std::move(marker)),
        instance_(std::move(instance)) {}

  // The start sequence, on the application's thread once its loop runs.
  void start();
  // Quitting: the marker, then the stop steps in order.
  void quitting();
  // After the loop has ended.
  void ended() {
    // The cookie copy may still wait for the UI thread.
    if (migration_.joinable()) {
      while (!migrated_->load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      migration_.join();
    }
    stopSender();
    if (removeMarker_) removeMarker_();
    if (registrar_.joinable()) registrar_.join();
    if (logs_) (void)logs_->Close();
  }
  bool failed() const { return failed_; }
  bool offscreen = false;
  // Why the web engine is not usable, or none (it was made ready before the application).
  base::Error noWebView{};
  // Quitting begins: later starts hand nothing over from now on; then the loop ends.
  void requestQuit() {
    if (instance_) instance_->StopServing();
    quitFlag_ = true;
    QCoreApplication::quit();
  }

 private:
  void command(const commands::Command& c);
  // The shown language changed: the catalog, the desktop entry's actions (the jump list
  // here), the windows' titles and what the model and the tray show.
  void languageChanged(const std::string& tag);
  void secondStart(const HandOver& h);
  // Every window, and Qt's dialogs, in the theme that the source ("dark", "light" or
  // "system") gives.
  void applyAppearance(const std::string& source);
  // A window of the program over the QML at source, its content sized to the window.
  QQuickView* view(const QString& source, const QVariantMap& properties = {});
  void makeWindows(bool background);
  // The capsule's host, following the mini window's switch from any thread.
  void makeCapsule();
  // Names the kind folders in the current language; a failure is logged.
  // Ends the usage sender; hits still queued are lost.
  void stopSender() {
    if (!sender_.joinable()) return;
    stopTracker_();
    sender_.join();
  }
  void localizeFolders() {
    if (auto err = settings::LocalizeFolders(*node_.client)) logx::Warn("naming the folders", {logx::Err(err)});
  }

  std::vector<std::string> args_;
  std::string cwd_;
  base::Result<platform::Dirs> dirs_;
  base::Error dirsErr_;
  std::string marker_;
  std::unique_ptr<Instance> instance_;

  std::shared_ptr<logx::Closer> logs_;
  std::shared_ptr<Prefs> prefs_;
  std::shared_ptr<secret::Store> secrets_;
  // The built-in browser's kit; none without a web engine. The node holds its renderer and
  // cookie source.
  std::shared_ptr<BrowserKit> kit_;
  Node node_;
  std::unique_ptr<Local> local_;
  // The settings window's view of the preferences and the local server.
  std::unique_ptr<PrefsLink> prefsLink_;
  std::unique_ptr<LocalLink> localLink_;
  // The view model the windows read; the model outlives its bridge.
  std::unique_ptr<viewmodel::Model> model_;
  std::unique_ptr<bridge::ModelBridge> vm_;
  // The windows' engine and the windows; the host outlives neither the model nor the windows.
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<desktop::WindowState> placements_;
  std::unique_ptr<QQuickView> main_;
  std::vector<std::unique_ptr<QQuickView>> adds_;
  std::unique_ptr<Host> host_;
  // The built-in browser window's launcher; none without the kit.
  std::unique_ptr<BrowserWindow> browser_;
  std::unique_ptr<tray::Tray> tray_;
  // The floating capsule of the running downloads.
  std::unique_ptr<Capsule> capsule_;
  std::unique_ptr<notify::DBusNotifications> notes_;
  std::unique_ptr<Metered> metered_;
  std::unique_ptr<PowerHolds> power_;
  std::unique_ptr<SystemWatch> system_;
  notify::Notifier notifier_;
  std::shared_ptr<analytics::Tracker> tracker_;
  std::unique_ptr<analytics::Tasks> observer_;
  base::CancelFunc stopTracker_;
  std::jthread sender_;
  Inbox clicks_;
  Inbox links_;
  bool started_ = false;
  bool failed_ = false;
  bool quitFlag_ = false;
  std::function<void()> removeMarker_;
  std::jthread registrar_;
  // The one-time copy of the browser's cookies, and whether it has ended.
  std::jthread migration_;
  std::shared_ptr<std::atomic<bool>> migrated_ = std::make_shared<std::atomic<bool>>(false);
};

void App::start() {
  // Folders and the log.
  const std::string data = dirs_ ? dirs_->Data : std::string();
  if (!dirs_) {
    logx::Error("directories", {logx::Err(dirs_.error())});
  } else if (dirsErr_) {
    logx::Error("directories", {logx::Err(dirsErr_)});
  } else {
    auto second = kPackaged ? nullptr : logx::StderrWriter();
    auto logs = logx::Setup(dirs_->Logs, logx::Level::Info, second);
    if (!logs) {
      logx::Error("logs", {logx::Err(logs.error())});
    } else {
      logs_ = *logs;
    }
  }

  // Preferences, then the language they or the system choose.
  PrefsHooks hooks;
  if (auto login = platform::Autostart::For("wendloft", "Wendloft")) {
    hooks.openAtLogin = [login = *login] { return login.Enabled(); };
    hooks.setOpenAtLogin = [login = *login](bool on) {
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return base::Errorf("desktop: the program's path: %s", ec.message());
      // A start at login shows no window.
      return login.Set(on, {exe.string(), "--background"});
    };
  }
  // A change of appearance or language may come from a request thread: the windows follow
  // on the UI thread.
  hooks.theme = [this](const std::string& source) {
    QMetaObject::invokeMethod(qApp, [this, source] { applyAppearance(source); }, Qt::QueuedConnection);
  };
  hooks.locale = [this](const std::string& tag) {
    QMetaObject::invokeMethod(qApp, [this, tag] { languageChanged(tag); }, Qt::QueuedConnection);
  };
  prefs_ = Prefs::Load(data, std::move(hooks));
  prefsLink_ = std::make_unique<PrefsLink>(prefs_);
  const auto preferred = platform::Languages();
  const std::string locale = shownLocale(prefs_->Language(), preferred);
  std::string preferredList;
  for (const auto& p : preferred) preferredList += (preferredList.empty() ? "" : ",") + p;
  logx::Info("starting", {{"version", kVersion}, {"locale", locale}, {"preferred", preferredList}});
  i18n::SetLanguage(locale);
  i18n::SetHourCycle(HourCycle());

  const bool demo = DemoMode(std::getenv("WEND_DEMO"));
  if (!demo) secrets_ = openSecrets(data, kPackaged);

  // The built-in browser's kit, when the web engine is usable.
  if (dirs_ && !dirsErr_) {
    kit_ = newBrowserKit(prefs_, {.Storage = base::Join(dirs_->Data, "browser"),
                                  .Cache = base::Join(dirs_->Cache, "browser"),
                                  .Available = [web = !noWebView] { return web; },
                                  .Secrets = secrets_});
  }
  if (!kit_ && noWebView) logx::Info("no built-in browser", {logx::Err(noWebView)});

  // The node.
  if (demo) {
    node_ = OpenDemo();
  } else {
    auto n = data.empty() ? base::Result<Node>(base::Fail(base::New("desktop: no data folder")))
                          : openCore({.DataDir = data,
                                      .SaveDir = dirs_ ? dirs_->Downloads : std::string(),
                                      .Version = kVersion,
                                      .Secrets = secrets_,
                                      .Renderer = kit_ ? kit_->renderer : nullptr,
                                      .CookieSources = kit_ ? std::vector<std::shared_ptr<const cookiegrant::Source>>{kit_->source}
                                                            : std::vector<std::shared_ptr<const cookiegrant::Source>>{}});
    if (!n) {
      logx::Error("opening the node", {logx::Err(n.error())});
      const std::string title = i18n::T("error.node.title");
      const std::string detail = i18n::T("error.node.detail", {{"Dir", data}});
      // Offscreen no one could dismiss a box: the two texts go to the error stream.
      if (offscreen) {
        std::fprintf(stderr, "%s\n%s\n", title.c_str(), detail.c_str());
      } else {
        QMessageBox::critical(nullptr, QString::fromStdString(title), QString::fromStdString(detail));
      }
      failed_ = true;
      QCoreApplication::exit(1);
      return;
    }
    node_ = std::move(*n);
  }
  // The kind folders in the shown language.
  localizeFolders();

  // The local server answers from here on; its desktop routes wait for the windows.
  if (!data.empty()) {
    local_ = Local::New(*node_.client, data, prefs_, {.Version = kVersion, .NodeID = nodeID(data), .DesktopLater = true});
    if (local_) localLink_ = std::make_unique<LocalLink>(*local_);
  }

  // The view model: no desktop host until the windows exist; refreshed once.
  model_ = bridge::Start(node_.client);
  vm_ = std::make_unique<bridge::ModelBridge>(*model_);

  // The main window, then the desktop host over it.
  if (offscreen) logx::Info("no display: the windows are drawn offscreen");
  makeWindows(background(args_));
  host_ = std::make_unique<Host>(HostOptions{
      .Model = model_.get(),
      .Dirs = dirs_ ? *dirs_ : platform::Dirs{},
      .Audit = node_.audit,
      .Post = [vm = vm_.get()](std::function<void()> step) { vm->Post(std::move(step)); },
      .MakeAdd = [this]() -> QWindow* {
        QQuickView* add = view("qrc:/qt/qml/Wendloft/Desktop/AddWindow.qml");
        // A panel of its own: no frame, no taskbar entry, no resizing.
        add->setFlags(Qt::Tool | Qt::FramelessWindowHint);
        // 640 wide; the height follows the panel's content.
        add->setMinimumSize(QSize(640, 52));
        add->setMaximumSize(QSize(640, 4096));
        add->resize(640, 104);
        if (QQuickItem* root = add->rootObject()) {
          QObject::connect(root, SIGNAL(done()), add, SLOT(close()));
          // The window's height follows what the panel's content asks for.
          QObject::connect(root, &QQuickItem::implicitHeightChanged, add,
                           [this, root] { host_->addContentHeight(root->implicitHeight()); });
          // Its first place is taken at the height it shows with.
          host_->addContentHeight(root->implicitHeight());
          add->resize(640, std::max(52, addHeight(root->implicitHeight())));
        }
        placements_->Follow(*add, "add", false, main_.get());
        adds_.emplace_back(add);
        return add;
      },
      .MakeSettings = [this](settings::Page&& page) -> QWindow* {
        page.Prefs = prefsLink_.get();
        page.Local = localLink_.get();
        auto* bridge = new settings::SettingsBridge(std::move(page));
        QQuickView* settings =
            view("qrc:/qt/qml/Wendloft/Settings/SettingsWindow.qml", {{"page", QVariant::fromValue<QObject*>(bridge)}});
        // The page lives and goes with its window.
        bridge->setParent(settings);
        settings->resize(720, 540);
        settings->setMinimumSize(QSize(620, 420));
        placements_->Follow(*settings, "settings", true, main_.get());
        return settings;
      },
      .ExportDiagnostics =
          [this] {
            return exportDiagnostics({.Client = node_.client.get(),
                                      .Preferences = prefs_,
                                      .Server = local_.get(),
                                      .Secrets = secrets_,
                                      .Downloads = dirs_ ? dirs_->Downloads : std::string(),
                                      .Logs = dirs_ ? dirs_->Logs : std::string(),
                                      .Home = platform::HomeDir().value_or(std::string()),
                                      .Version = kVersion,
                                      .Clock = nullptr});
          },
      .Quitting = [this] { return quitFlag_; },
      .Panes = {.Home = platform::HomeDir().value_or(std::string()),
                .CLI = bundledCLI(),
                .ExtensionDir = extensionDir(kPackaged, cwd_)},
      .Kit = kit_,
  });
  host_->SetMain(main_.get());
  // Work the view model posts may end the add dialog: the add window follows.
  model_->Post = [post = model_->Post, host = host_.get()](std::function<void()> step) {
    post([step = std::move(step), host] {
      step();
      host->redrawAdd();
    });
  };
  model_->Desktop = std::shared_ptr<viewmodel::Desktop>(host_.get(), [](viewmodel::Desktop*) {});
  // The built-in browser opens through the view model.
  if (kit_) {
    browser_ = newBrowserWindow(prefs_, *host_, *engine_, kit_->profiles, kit_->sessions,
                                [this](QQuickView& v) { placements_->Follow(v, std::string(browserwin::kStateKey), true, main_.get()); },
                                offscreen);
    browser_->launcher->Client = node_.client;
    browser_->launcher->Secrets = secrets_;  // none in demo mode
    model_->Browser = browser_->launcher;
  }
  // The browser's cookies go to the default identity once, in the background.
  migration_ = std::jthread([kit = kit_, prefs = prefs_, done = migrated_] {
    if (kit) kit->migrate(*prefs);
    done->store(true);
  });
  // The main window gaining the focus offers a link on the clipboard.
  QObject::connect(main_.get(), &QWindow::activeChanged, main_.get(), [this] {
    if (!main_->isActive() || !prefs_->ClipboardWatch()) return;
    const QClipboard* clip = QGuiApplication::clipboard();
    if (!clip) return;
    const std::string text = clip->text().toStdString();
    vm_->Post([this, text] { model_->OfferClipboard(text, prefs_->ClipboardSites()); });
  });

  // The desktop routes reach the windows from here on.
  if (local_) local_->SetDesktop(host_.get());

  // The browsers' native-messaging host, in packaged builds.
  if (auto home = platform::HomeDir()) {
    auto resources = resourcesDir();
    registrar_ = registerAtStart(kPackaged, *home,
                                 resources ? cliPath(*resources) : base::Result<std::string>(base::Fail(resources.error())));
  }

  // The tray, and the notes on the desktop's notification service; a click on a note
  // reaches the host through the clicks inbox.
  tray_ = tray::Tray::New(*model_, main_.get(), [this] { requestQuit(); });
  makeCapsule();
  notes_ = std::make_unique<notify::DBusNotifications>(QDBusConnection::sessionBus());
  const auto inFront = [w = main_.get()] { return InFront(w); };
  // The metered hold, kept by the host; a change of the metered-pause preference, from
  // any thread, decides it again on this one.
  metered_ = std::make_unique<Metered>(Metered::Options{
      .Model = model_.get(),
      .Preferences = prefs_,
      .Sys = node_.events,
      .Post = [vm = vm_.get()](std::function<void()> step) { vm->Post(std::move(step)); },
      .InFront = inFront,
  });
  host_->SetMetered(metered_.get());
  prefs_->SetMeteredChanged([this] {
    QMetaObject::invokeMethod(
        qApp, [this] { if (metered_) metered_->update(); }, Qt::QueuedConnection);
  });
  // Sleep, wake and the network, then the notes the hold and the notifier show.
  power_ = std::make_unique<PowerHolds>(QDBusConnection::systemBus());
  system_ = std::make_unique<SystemWatch>(
      SystemWatch::Options{.System = QDBusConnection::systemBus(), .Sys = node_.events, .Hold = metered_.get()});
  system_->Start();
  WireMeteredNote(*metered_, *notes_, prefs_);
  QObject::connect(main_.get(), &QWindow::activeChanged, main_.get(), [this] {
    if (main_->isActive()) notes_->CloseAll();
  });
  WireNotifier(notifier_, *notes_, main_.get(), prefs_, inFront);
  QObject::connect(notes_.get(), &notify::DBusNotifications::clicked, main_.get(),
                   [this](const QString& id) { clicks_.add(id.toStdString()); });
  clicks_.ready([this](const std::string& id) { host_->showNotified(id); });
  // After every change of the view model: the tray, the notes and the add window follow.
  QObject::connect(vm_.get(), &bridge::ModelBridge::revisionChanged, main_.get(), [this] {
    if (tray_) tray_->Refresh();
    if (capsule_) capsule_->update();
    notifier_.Observe(model_->Tasks);
    observer_->Observe(model_->Tasks);
    const bool active = model_->Overview.Active > 0;
    power_->keepAwake(active && prefs_->KeepAwake());
    power_->keepRunning(active);
    host_->redrawAdd();
  });
  notifier_.Observe(model_->Tasks);

  // Usage reports: the sender runs until quit, then the launch.
  if (analytics::Runs(kPackaged, demo, std::getenv("WEND_ANALYTICS"))) {
    tracker_ = analytics::Tracker::New({.Version = kVersion,
                                        .Enabled = [prefs = prefs_] { return prefs->Analytics(); },
                                        .Language = [] { return i18n::Language(); },
                                        .Proxy = [](const base::URL& u) { return platform::SystemProxy(u); }});
  }
  if (tracker_) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    stopTracker_ = cancel;
    sender_ = std::jthread([t = tracker_, ctx] { t->Run(ctx); });
    tracker_->Launch();
  }
  observer_ = std::make_unique<analytics::Tasks>(tracker_);

  // Last: the view model follows the node's changes.
  vm_->Watch();

  started_ = true;
  if (instance_) {
    if (auto err = instance_->Serve([this](const HandOver& h) { secondStart(h); })) {
      logx::Warn("a second start", {logx::Err(err)});
    }
  }
  writeDesktopEntry();
  if (const commands::Command* c = commands::FromArgs(args_)) command(*c);
  links_.ready([this](const std::string& input) {
    logx::Info("opening", {{"input", logx::RedactURL(input)}});
    host_->openAdd(input);
  });
  for (const auto& o : opened(args_, cwd_)) links_.add(o);

  const int port = local_ ? local_->Port() : 0;
  if (demo) {
    std::printf("Wendloft %s: demo mode on port %d\n", kVersion, port);
  } else {
    std::printf("Wendloft %s on port %d\n", kVersion, port);
  }
  std::fflush(stdout);
}

void App::languageChanged(const std::string& tag) {
  // A change still queued when quitting began finds the node and the windows going.
  if (quitFlag_) return;
  // An empty choice goes back to the system's languages.
  components::SetLanguage(QString::fromStdString(shownLocale(tag, platform::Languages())));
  logx::Info("language", {{"locale", i18n::Language()}});
  if (node_.client) localizeFolders();
  writeDesktopEntry();
  if (!started_) return;
  host_->retitle();
  vm_->Post([this] {
    model_->Refresh();
    if (tray_) tray_->Refresh();
  });
}

void App::command(const commands::Command& c) {
  logx::Info("command", {{"id", c.ID}});
  host_->command([this, run = c.Run] { run(*model_); });
}

void App::secondStart(const HandOver& h) {
  logx::Info("a second start", {{"args", static_cast<std::int64_t>(h.args.size())}});
  if (const commands::Command* c = commands::FromArgs(h.args)) {
    command(*c);
  } else {
    host_->showMain();
  }
  for (const auto& o : opened(h.args, h.cwd)) links_.add(o);
}

QQuickView* App::view(const QString& source, const QVariantMap& properties) {
  auto* v = new QQuickView(engine_.get(), nullptr);
  v->setResizeMode(QQuickView::SizeRootObjectToView);
  if (auto* theme = theme::ThemeBridge::of(*engine_)) {
    v->setColor(theme->window());
    QObject::connect(theme, &theme::ThemeBridge::changed, v, [v, theme] { v->setColor(theme->window()); });
  }
  if (!properties.isEmpty()) v->setInitialProperties(properties);
  v->setSource(QUrl(source));
  for (const auto& e : v->errors()) logx::Error("a window", {{"qml", e.toString().toStdString()}});
  return v;
}

void App::applyAppearance(const std::string& source) {
  if (!engine_ || quitFlag_) return;
  if (auto* theme = theme::ThemeBridge::of(*engine_)) theme->setAppearance(QString::fromStdString(source));
}

void App::makeWindows(bool background) {
  engine_ = std::make_unique<QQmlEngine>();
  engine_->addImportPath("qrc:/qt/qml");
  vm_->Attach(*engine_);
  // The stored appearance before any window is drawn; Qt's dialogs in the theme's colours,
  // now and after every change.
  if (auto* theme = theme::ThemeBridge::of(*engine_)) {
    theme->setAppearance(QString::fromStdString(ThemeSource(prefs_->Appearance())));
    auto paint = [theme] {
      const QColor window = theme->window(), surface = theme->surface(), text = theme->text(),
                   muted = theme->muted(), accent = theme->accent(), border = theme->border();
      desktop::paintDialogs({window, surface, text, muted, accent, border});
    };
    paint();
    QObject::connect(theme, &theme::ThemeBridge::changed, theme, paint);
  }
  placements_ = std::make_unique<desktop::WindowState>(dirs_ && !dirsErr_ ? dirs_->Data : std::string());
  main_.reset(view("qrc:/qt/qml/Wendloft/Frame/Frame.qml", {{"addWindow", true}, {"menuBar", false}}));
  main_->setTitle("Wendloft");
  main_->setFlags(Qt::Window | Qt::FramelessWindowHint);
  main_->setMinimumSize(QSize(860, 560));
  main_->resize(1200, 760);
  placements_->Follow(*main_, "main");
  // A first start shows the welcome wizard until it is finished or skipped; its connection
  // code is the local server's once that runs.
  if (!prefs_->Welcomed()) {
    logx::Info("first-run wizard");
    auto wizard = std::make_shared<welcome::Welcome>();
    wizard->Done = [prefs = prefs_] { prefs->SetWelcomed(); };
    wizard->ConnectionCode = [this] { return local_ ? local_->ConnectionCode() : std::string(); };
    welcome::WelcomeBridge::of(*engine_)->show(std::move(wizard));
  }
  // Closing only hides the window; the program goes on in the tray until it quits.
  main_->installEventFilter(new CloseFilter(main_.get(), [this] {
    if (quitFlag_) return true;
    QTimer::singleShot(0, main_.get(), [this] { main_->hide(); });
    return false;
  }));
  if (!background) main_->show();
  // Building the windows and their first frames makes and drops much (the compiled views,
  // the effects' shaders), and runs much code once; the lists that arrive just after, and
  // the node's periodic work (the plugin tools' resync, the torrent session, the catalogue)
  // map more now and then. What is free, and the mappings of code and read-only data, go
  // back to the system once the windows are up, again when start-up has settled, and then
  // every minute while no transfer runs.
  auto* trim = new QTimer(main_.get());
  trim->setInterval(kTrimAfterWindows);
  QObject::connect(trim, &QTimer::timeout, trim, [this, trim, round = 0]() mutable {
    ++round;
    trim->setInterval(round == 1 ? kTrimSettled : kTrimIdle);
    if (round > 2 && model_->Overview.Active > 0) return;
    // Reading the mappings takes some milliseconds: off the UI thread.
    QThreadPool::globalInstance()->start([first = round == 1] {
      base::ReleaseFreeMemory();
      const std::size_t pages = base::ReleaseReadOnlyPages();
      if (first) logx::Info("start-up pages handed back", {{"bytes", static_cast<std::int64_t>(pages)}});
    });
  });
  trim->start();
}

void App::makeCapsule() {
  capsule_ = std::make_unique<Capsule>(CapsuleOptions{
      .Model = model_.get(),
      .Enabled = [p = prefs_] { return p->Capsule(); },
      .SavedAt = [p = prefs_] { return p->CapsuleAt(); },
      .SaveAt = [p = prefs_](Point at) { p->SetCapsuleAt(at); },
      .Displays = [] { return Displays(); },
      .Make = [this](mini::CapsuleState& st, int w, int h) {
        return MakeCapsuleWindow(
            {.Engine = engine_.get(), .Host = [this] { return capsule_.get(); }, .Quitting = [this] { return quitFlag_; }},
            st, w, h);
      },
      .Post = [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); },
      .Clock = &UIClock(),
      .Quitting = [this] { return quitFlag_; },
  });
  prefs_->SetCapsuleChanged([this] {
    QMetaObject::invokeMethod(
        qApp, [this] { if (capsule_) capsule_->settingChanged(); }, Qt::QueuedConnection);
  });
  capsule_->update();
}

void App::quitting() {
  // However quitting began, no later start reaches what goes now.
  if (instance_) instance_->StopServing();
  if (!started_) return;
  quitFlag_ = true;
  removeMarker_ = markQuitting(marker_);
  auto last = std::chrono::steady_clock::now();
  auto step = [&](const char* name, const std::function<void()>& fn) {
    fn();
    const auto now = std::chrono::steady_clock::now();
    logx::Info("quitting",
               {{"step", name}, {"took", std::chrono::round<std::chrono::milliseconds>(now - last)}});
    last = now;
  };
  step("browser", [this] {
    if (kit_) kit_->close();
  });
  stopSender();
  step("local server", [this] {
    if (local_) local_->stop();
  });
  step("node", [this] {
    // The windows and the host go first; the watch ends before the node it follows.
    QObject::disconnect(vm_.get(), nullptr, main_.get(), nullptr);
    tray_.reset();
    prefs_->SetCapsuleChanged({});
    capsule_.reset();
    system_.reset();
    power_.reset();
    prefs_->SetMeteredChanged({});
    notes_.reset();
    if (model_) model_->Browser = nullptr;
    browser_.reset();
    host_.reset();
    metered_.reset();
    adds_.clear();
    main_.reset();
    engine_.reset();
    vm_.reset();
    model_.reset();
    if (node_.close) node_.close();
  });
}

// Whether the web engine's pages can be drawn in windows of this graphics interface.
bool engineDraws(QSGRendererInterface::GraphicsApi api) {
  return api == QSGRendererInterface::OpenGL || api == QSGRendererInterface::Vulkan ||
         api == QSGRendererInterface::Metal || api == QSGRendererInterface::Direct3D11;
}

}  // namespace

int Main(int argc, char** argv) {
  // Quits arrive as SIGINT and SIGTERM, taken by the loop only: blocked before any
  // thread starts, so every thread inherits the mask.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  // As a session ends, its bus goes while Qt's D-Bus thread may still wait on it; the D-Bus
  // library then reports a misused call and, by default, aborts the program. It is to warn
  // and go on (unless the user chose otherwise), so that the program ends cleanly.
  ::setenv("DBUS_FATAL_WARNINGS", "0", 0);

  std::vector<std::string> args(argv + 1, argv + argc);
  // With no display at all the windows are drawn offscreen.
  const bool offscreen = noDisplay();
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The web engine is loaded at its first use, after the application object; what it needs
  // of it comes first: one OpenGL context shared by all, and the windows drawn with OpenGL.
  const base::Error noWeb = webViewProblem();
  if (!noWeb) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (!engineDraws(QQuickWindow::graphicsApi())) QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  browser::SetEngine([] {
    const WebModule* m = LoadWebModule();
    return m != nullptr ? m->Engine : nullptr;
  });
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QCoreApplication::setApplicationName(QString::fromStdString(appName()));
  QCoreApplication::setApplicationVersion(kVersion);

  auto dirs = platform::DefaultDirs(appName());
  // Without its folders the program would keep its tokens and secrets wherever it was started.
  if (!dirs) {
    std::fprintf(stderr, "wendloft: the program's folders cannot be found: %s\n", dirs.error().Text().c_str());
    return 1;
  }
  const std::string data = dirs->Data;
  const std::string marker = quitMarker(kPackaged, data);
  waitForQuit(marker, kQuitWait);

  // The lock lives in the data folder, so the folders come first.
  base::Error dirsErr = dirs ? dirs->Make() : base::Error();
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  std::unique_ptr<Instance> instance;
  if (dirs && !dirsErr) {
    auto got = Instance::Acquire(data, {.args = args, .cwd = cwd});
    if (!got) {
      logx::Warn("the single-instance lock", {logx::Err(got.error())});
    } else if (!*got) {
      return 0;  // handed over to the running instance
    } else {
      instance = std::move(*got);
    }
  }

  App app(args, cwd, std::move(dirs), dirsErr, marker, std::move(instance));
  app.offscreen = offscreen;
  app.noWebView = noWeb;
  const int sfd = signalfd(-1, &quit, SFD_CLOEXEC | SFD_NONBLOCK);
  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (sfd >= 0) {
    quitNotifier = std::make_unique<QSocketNotifier>(sfd, QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [&app, sfd] {
      signalfd_siginfo info{};
      while (::read(sfd, &info, sizeof info) == sizeof info) {
      }
      app.requestQuit();
    });
  }
  QObject::connect(&qapp, &QCoreApplication::aboutToQuit, [&app] { app.quitting(); });
  QTimer::singleShot(0, [&app] { app.start(); });
  const int rc = qapp.exec();
  quitNotifier.reset();
  if (sfd >= 0) ::close(sfd);
  const bool loopFailed = rc != 0 && !app.failed();
  if (loopFailed) logx::Error("app", {logx::Err(base::Errorf("desktop: the application loop ended with %d", rc))});
  app.ended();
  // The node and its plugin scripts are closed: the script engine may go.
  wendloft::sandbox::StopEngine();
  return app.failed() || loopFailed ? 1 : 0;
}

}  // namespace wendloft::desktop
