#include "app.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "args.h"
#include "base/ascii.h"
#include "base/format.h"
#include "base/path.h"
#include "demo_node.h"
#include "ext/sandbox/engine.h"
#include "gui/commands/commands.h"
#include "gui/bridge/model_bridge.h"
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
#include "prefs.h"
#include "quit_marker.h"
#include "region.h"
#include "wendloft/version.h"

#ifndef WL_PACKAGED
#define WL_PACKAGED 1
#endif

namespace wendloft::desktop {

namespace {

constexpr bool kPackaged = WL_PACKAGED != 0;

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
    if (removeMarker_) removeMarker_();
    if (registrar_.joinable()) registrar_.join();
    if (logs_) (void)logs_->Close();
  }
  bool failed() const { return failed_; }
  void requestQuit() {
    quitFlag_ = true;
    QCoreApplication::quit();
  }

 private:
  void command(const commands::Command& c);
  void secondStart(const HandOver& h);

  std::vector<std::string> args_;
  std::string cwd_;
  base::Result<platform::Dirs> dirs_;
  base::Error dirsErr_;
  std::string marker_;
  std::unique_ptr<Instance> instance_;

  std::shared_ptr<logx::Closer> logs_;
  std::shared_ptr<Prefs> prefs_;
  std::shared_ptr<secret::Store> secrets_;
  Node node_;
  std::unique_ptr<Local> local_;
  // The view model the windows read; the model outlives its bridge.
  std::unique_ptr<viewmodel::Model> model_;
  std::unique_ptr<bridge::ModelBridge> vm_;
  Inbox links_;
  bool started_ = false;
  bool failed_ = false;
  bool quitFlag_ = false;
  std::function<void()> removeMarker_;
  std::jthread registrar_;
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
  hooks.locale = [](const std::string& tag) {
    i18n::SetLanguage(tag);
    logx::Info("language", {{"locale", i18n::Language()}});
    // The entry's action names follow the language.
    writeDesktopEntry();
  };
  prefs_ = Prefs::Load(data, std::move(hooks));
  const auto preferred = platform::Languages();
  const std::string locale = shownLocale(prefs_->Language(), preferred);
  std::string preferredList;
  for (const auto& p : preferred) preferredList += (preferredList.empty() ? "" : ",") + p;
  logx::Info("starting", {{"version", kVersion}, {"locale", locale}, {"preferred", preferredList}});
  i18n::SetLanguage(locale);
  i18n::SetHourCycle(HourCycle());

  const bool demo = DemoMode(std::getenv("WEND_DEMO"));
  if (!demo) secrets_ = openSecrets(data, kPackaged);

  // The node.
  if (demo) {
    node_ = OpenDemo();
  } else {
    auto n = data.empty() ? base::Result<Node>(base::Fail(base::New("desktop: no data folder")))
                          : openCore({.DataDir = data,
                                      .SaveDir = dirs_ ? dirs_->Downloads : std::string(),
                                      .Version = kVersion,
                                      .Secrets = secrets_});
    if (!n) {
      logx::Error("opening the node", {logx::Err(n.error())});
      // The error box of a program without a window: its two texts on the error stream.
      std::fprintf(stderr, "%s\n%s\n", i18n::T("error.node.title").c_str(),
                   i18n::T("error.node.detail", {{"Dir", data}}).c_str());
      failed_ = true;
      QCoreApplication::exit(1);
      return;
    }
    node_ = std::move(*n);
  }

  // The view model: no desktop host until the windows exist; refreshed once.
  model_ = bridge::Start(node_.client);
  vm_ = std::make_unique<bridge::ModelBridge>(*model_);

  // The local server.
  if (!data.empty()) {
    local_ = Local::New(*node_.client, data, prefs_, {.Version = kVersion, .NodeID = nodeID(data)});
  }

  // The browsers' native-messaging host, in packaged builds.
  if (auto home = platform::HomeDir()) {
    auto resources = resourcesDir();
    registrar_ = registerAtStart(kPackaged, *home,
                                 resources ? cliPath(*resources) : base::Result<std::string>(base::Fail(resources.error())));
  }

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
  links_.ready([](const std::string& input) {
    // The add window opens them once it exists.
    logx::Info("opening", {{"input", logx::RedactURL(input)}});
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

void App::command(const commands::Command& c) {
  logx::Info("command", {{"id", c.ID}});
  // Every command brings the main window up, once the program has windows.
  c.Run(*model_);
  vm_->changed();
}

void App::secondStart(const HandOver& h) {
  logx::Info("a second start", {{"args", static_cast<std::int64_t>(h.args.size())}});
  if (const commands::Command* c = commands::FromArgs(h.args)) command(*c);
  for (const auto& o : opened(h.args, h.cwd)) links_.add(o);
}

void App::quitting() {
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
  step("browser", [] {});
  step("local server", [this] {
    if (local_) local_->stop();
  });
  step("node", [this] {
    // The watch ends before the node it follows.
    vm_.reset();
    model_.reset();
    if (node_.close) node_.close();
  });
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

  std::vector<std::string> args(argv + 1, argv + argc);
  QCoreApplication qapp(argc, argv);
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
