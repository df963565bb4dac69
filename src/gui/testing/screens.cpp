#include "gui/testing/screens.h"

#include <QCoreApplication>
#include <QFile>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QQmlEngine>
#include <QQmlContext>
#include <QTimer>
#include <QVariantMap>
#include <QPointer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "base/format.h"
#include "gui/components/widgets_bridge.h"
#include "gui/listmodel/keyed_list_model.h"
#include "gui/mini/capsule_bridge.h"
#include "gui/browserwin/identity_samples.h"
#include "gui/browserwin/panel_samples.h"
#include "gui/browserwin/screen_samples.h"
#include "gui/panels/welcome/welcome_bridge.h"
#include "gui/settings/bridge.h"
#include "gui/settings/proxy_rules.h"
#include "gui/settings/push_pane.h"
#include "gui/testing/items.h"
#include "gui/testing/settings_samples.h"
#include "skill/skill.h"
#include "model/batch.h"
#include "model/codes.h"
#include "model/submission.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"

Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BridgePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_VizPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_CommandsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_FramePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Pages_PluginsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_TaskListPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Pages_DownloadsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Panels_DialogsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Panels_AddPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Panels_ClipPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Panels_DetailPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Pages_SearchPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Pages_PlaceholderPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_Panels_WelcomePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_MiniPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BrowserWindowPlugin)

namespace wendloft::guitest {
namespace {

constexpr std::uint64_t kSeed = 20260302;

QUrl ScreenQml(const QString& file) { return QUrl("qrc:/qt/qml/Wendloft/Screens/" + file); }
QUrl FrameQml() { return QUrl("qrc:/qt/qml/Wendloft/Frame/Frame.qml"); }
QUrl CapsuleQml() { return QUrl("qrc:/qt/qml/Wendloft/Mini/Capsule.qml"); }
QUrl AddWindowQml() { return QUrl("qrc:/qt/qml/Wendloft/Panels/Add/AddWindow.qml"); }

// The demo tasks in the client's order as rows of a list model owned by parent: the roles
// "name", "kind" and "status", and "task" with the fields the shared widgets read.
listmodel::KeyedListModel* TaskRows(demo::Client& demo, QObject* parent) {
  auto* list = new listmodel::KeyedListModel({"name", "kind", "status", "task"}, parent);
  QList<listmodel::KeyedRow> rows;
  for (const model::Task& t : demo.Tasks()) {
    QVariantMap task = components::TaskMap(t);
    rows.push_back({task.value("id").toString(), {task.value("name"), task.value("kind"), task.value("status"), task}});
  }
  list->Update(std::move(rows));
  return list;
}

// The widgets in every state: three demo tasks turned into the states the samples lack.
void SetUpWidgets(demo::Client& demo, base::Time, QQuickItem& root) {
  (void)demo.Tweak("t5", [](model::Task& t) { t.Status = "pending_confirm"; });
  (void)demo.Tweak("t9", [](model::Task& t) {
    t.Status = "post_processing";
    t.Post = model::PostState{.Step = "extract", .Phase = "password", .Name = t.Name};
  });
  (void)demo.Tweak("t8", [](model::Task& t) {
    t.Status = "downloading";
    t.Downloaded = t.Size + t.Size / 4;
    t.Speed = 1 << 20;
  });
  root.setProperty("tasks", QVariant::fromValue<QObject*>(TaskRows(demo, &root)));
}

// The live pictures half a second after a progress sample: the demo takes one step then.
void SetUpViz(demo::Client& demo, base::Time now, QQuickItem&) { demo.Tick(now - std::chrono::milliseconds(500)); }

// Pictures that stand still: t4 paused with the samples it had, t6 completed, and t5 with
// its size not yet known and no connection working yet.
void SetUpVizStill(demo::Client& demo, base::Time, QQuickItem&) {
  (void)demo.Tweak("t4", [](model::Task& t) {
    t.History.clear();
    for (int i = 0; i < 60; ++i) t.History.push_back(std::llround((9 + 3 * std::sin(i / 5.0) + i / 15.0) * 1'048'576));
  });
  (void)demo.Tweak("t5", [](model::Task& t) {
    t.Size = 0;
    t.Segments.clear();
    t.Threads = 4;
  });
}

// The main window with one of its popovers open.
void OpenNode(demo::Client&, base::Time, QQuickItem& root) { root.setProperty("nodeOpen", true); }
void OpenMore(demo::Client&, base::Time, QQuickItem& root) { root.setProperty("moreOpen", true); }

// A link from a browser held over the window.
void DragLink(QQuickView& view) {
  QDeadlineTimer deadline(std::chrono::seconds(60));
  while (!view.isExposed() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  auto* data = new QMimeData;
  data->setParent(&view);
  data->setData("text/uri-list", "https://example.com/files/report.pdf\r\n");
  QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &enter);
}

// A batch of three links added together: two downloading, one completed.
void AddBatch(demo::Client& demo, base::Time, QQuickItem&) {
  model::BatchSubmission sub;
  sub.Items.emplace();
  for (const char* link : {"https://releases.example.org/atlas-4.2-linux-x64.tar.gz",
                           "https://releases.example.org/atlas-4.2-macos.dmg",
                           "https://releases.example.org/atlas-4.2-notes.pdf"}) {
    sub.Items->push_back(model::Submission{.Input = link, .Handler = "builtin/direct"});
  }
  auto r = demo.SubmitBatch(base::Background(), sub);
  if (!r || !r->Tasks || r->Tasks->size() != 3) return;
  const auto& tasks = *r->Tasks;
  for (int i = 0; i < 2; ++i) {
    (void)demo.Tweak(tasks[i].ID, [i](model::Task& t) {
      t.Status = "downloading";
      t.Downloaded = t.Size / (3 - i);
      t.Speed = (3 + i) * 1'048'576;
    });
  }
  (void)demo.Tweak(tasks[2].ID, [](model::Task& t) {
    t.Status = "completed";
    t.Downloaded = t.Size;
  });
}
void OpenBatches(viewmodel::Model& m) {
  for (const auto& [id, batch] : m.Batches) m.OpenBatches[id] = true;
}

// No tasks at all.
void RemoveAll(demo::Client& demo, base::Time, QQuickItem&) {
  for (const auto& t : demo.Tasks()) (void)demo.Remove(t.ID, false);
}

void HoldMetered(viewmodel::Model& m) { m.MeteredHold = true; }

// t7 turned failed, its menu open on "Retry Another Way".
void FailT7(demo::Client& demo, base::Time, QQuickItem&) {
  (void)demo.Tweak("t7", [](model::Task& t) {
    t.Status = "failed";
    t.Err = model::Error{.Code = std::string(model::code::kHTTPStatus), .Params = {{"Status", "403"}}};
  });
}
void OpenRowMenu(QQuickView& view) {
  QDeadlineTimer deadline(std::chrono::seconds(60));
  while (!view.isExposed() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QQuickItem* line = FindItem(view.contentItem(), "t7");
  QQuickItem* row = line != nullptr ? FindItem(line, "row") : nullptr;
  if (row == nullptr) return;
  QMetaObject::invokeMethod(row, "openMenu", Q_ARG(double, row->width() - 260), Q_ARG(double, row->height() - 8));
  QCoreApplication::processEvents();
  QQuickWindow* window = &view;
  for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    QCoreApplication::processEvents();
  }
}
void WaitForItem(QQuickView& view, const char* key);
// The file-type menu of the downloads page, open.
void OpenKindMenu(QQuickView& view) {
  QDeadlineTimer deadline(std::chrono::seconds(60));
  while (!view.isExposed() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QQuickItem* button = FindItem(view.contentItem(), "kind");
  if (button == nullptr) return;
  (void)ScreenHarness::Grab(view);
  const QPointF at = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  WaitForItem(view, "kind-doc");
}

// A click of the button at a point of the view, as the window system sends it.
void ClickAt(QQuickView& view, QPointF at, Qt::MouseButton button) {
  QTest::mouseClick(&view, button, Qt::NoModifier, at.toPoint());
}

// The title bar's menu opened by a right click beside the navigation, then its File menu.
void OpenTitleMenu(QQuickView& view) {
  view.requestActivate();
  WaitFor([&] { return view.isExposed(); });
  ClickAt(view, QPointF(330, 26), Qt::RightButton);
  QQuickItem* file = nullptr;
  WaitFor([&] {
    file = FindItem(view.contentItem(), "menu-file-row");
    return file != nullptr && file->isVisible() && file->width() > 0;
  });
  if (file == nullptr) {
    std::fprintf(stderr, "screens: the title menu did not open\n");
    return;
  }
  ClickAt(view, file->mapToScene(QPointF(file->width() / 2, file->height() / 2)), Qt::LeftButton);
  WaitFor([&] {
    QQuickItem* first = FindItem(view.contentItem(), "menu-new");
    return first != nullptr && first->isVisible() && first->width() > 0;
  });
}

// The small dialogs: t9 asked for its archive's password again after a wrong one, the start
// time of t5, and a cookie import that offers two identities.
void AskPasswordAgain(demo::Client& demo, base::Time, QQuickItem&) {
  (void)demo.Tweak("t9", [](model::Task& t) {
    t.Status = "post_processing";
    t.Post = model::PostState{.Step = "extract", .Phase = "password", .Name = t.Name, .Wrong = true};
  });
}
void OpenPassword(viewmodel::Model& m) { m.OpenPassword("t9"); }
void OpenSchedule(viewmodel::Model& m) {
  if (auto [t, ok] = m.Task("t5"); ok) m.OpenSchedule(t);
}
void AskImport(viewmodel::Model& m) {
  auto ask = std::make_shared<viewmodel::ImportAsk>();
  ask->Browser = "Chrome";
  ask->Domain = "github.com";
  ask->Cookies = 14;
  ask->Profiles = {{"default", i18n::T("browser.profile.default")}, {"work", "Work"}};
  ask->Done = [](const std::string&, bool) {};
  m.AskImport(std::move(ask));
}

// The main window drawing the New Download panel itself.
void InlineAdd(demo::Client&, base::Time, QQuickItem& root) { root.setProperty("addWindow", false); }

// t7's link: the methods for a video site.
constexpr char kT7Link[] = "https://youtube.com/download/WWDC26%20Keynote.mp4";

void AddEmpty(viewmodel::Model& m) { m.OpenAdd(); }
void AddT7(viewmodel::Model& m) { m.OpenAddWith(kT7Link); }
// t7's link with the video method's options resolved (at once, without the background).
void AddT7Options(viewmodel::Model& m) {
  m.OpenAddWith(kT7Link);
  auto it = std::ranges::find(m.Candidates, std::string_view("official.yt-dlp/video"), &model::Handler::ID);
  if (it == m.Candidates.end()) return;
  m.Selected = static_cast<int>(it - m.Candidates.begin());
  viewmodel::PostFunc post = std::move(m.Post);
  m.Post = nullptr;
  m.Choose();
  m.Post = std::move(post);
}
void AddOneLink(viewmodel::Model& m) { m.OpenAddWith("https://releases.example.org/atlas-4.2-linux-x64.tar.gz"); }
// A magnet link with the route card's choices open.
void AddRoute(viewmodel::Model& m) {
  m.OpenAddWith("magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa&dn=ubuntu-24.04-desktop-amd64.iso");
  m.RouteOpen = true;
}
// The advanced options with custom threads and proxy and two header items, the second bad.
void AddAdvanced(viewmodel::Model& m) {
  m.OpenAddWith("https://releases.example.org/atlas-4.2-linux-x64.tar.gz");
  auto it = std::ranges::find(m.Candidates, viewmodel::kAdvancedHandler, &model::Handler::ID);
  if (it == m.Candidates.end()) return;
  m.Selected = static_cast<int>(it - m.Candidates.begin());
  m.Choose();
  m.Threads = 16;
  m.Proxy = viewmodel::kProxyChoiceCustom;
  m.ProxyURL = "socks5://127.0.0.1:7890";
  m.HeaderRows = {{.Name = "Referer", .Value = "https://releases.example.org/"},
                  {.Name = "User Agent", .Value = "Mozilla/5.0"}};
}
// A batch of two web links, a magnet, t7's link, a note and a line without a link.
void AddBatchDraft(viewmodel::Model& m) {
  m.OpenAddWith(std::string("https://releases.example.org/atlas-4.2-linux-x64.tar.gz\n"
                            "https://mirror.example.net/iso/fedora-40-x86_64.iso\n"
                            "magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa\n") +
                kT7Link + "\n# release notes\nsee the changelog");
}
// The add window as tall as its content.
void FitAddWindow(QQuickView& view) {
  WaitFor([&] { return view.isExposed(); });
  if (QQuickItem* root = view.rootObject()) {
    WaitFor([&] { return root->implicitHeight() > 0; });
    view.resize(640, static_cast<int>(std::lround(root->implicitHeight())));
  }
}

// The plugin lists have been loaded.
bool PluginsLoaded(const viewmodel::Model& m) { return m.Plugins.Loaded; }

// The shared plugin widgets over the demo, with one more plugin fetching its program.
void SetUpPluginWidgets(demo::Client& demo, base::Time now, QQuickItem&) {
  demo.AddPlugin(model::Extension{.ID = "ext.grab",
                                  .Name = "Media Grabber",
                                  .Description = "Saves streams with yt-dlp",
                                  .Version = "0.4.0",
                                  .Kind = std::string(model::kExtensionRules),
                                  .Source = std::string(model::kSourceCommunity),
                                  .Badge = std::string(model::kSourceCommunity),
                                  .Enabled = true,
                                  .Status = std::string(model::kExtPreparing),
                                  .Prepare = model::ExtensionPrepare{.Program = "yt-dlp",
                                                                     .Done = 12 << 20,
                                                                     .Total = 30 << 20},
                                  .InstalledAt = now});
}

// The Plugins page, on its Installed tab or on the market (one category chosen or none).
void ShowPlugins(viewmodel::Model& m) { m.Page = viewmodel::kPagePlugins; }
void ShowMarket(viewmodel::Model& m) {
  m.Page = viewmodel::kPagePlugins;
  m.Plugins.Tab = 1;
}
void ShowMarketFiles(viewmodel::Model& m) {
  ShowMarket(m);
  m.Plugins.Category = "files";
}
// Waits until the item is on show (the page's own loads have ended).
void WaitForItem(QQuickView& view, const char* key) {
  const bool on = WaitFor([&] {
    QQuickItem* item = FindItem(view.contentItem(), key);
    return item != nullptr && item->isVisible();
  });
  if (!on) std::fprintf(stderr, "screens: %s did not show\n", key);
}
void MarketShown(QQuickView& view) { WaitForItem(view, "category-all"); }
// The permissions of the two plugins with cookie uses: the rows of ext.yt have loaded.
void PermissionsShown(QQuickView& view) { WaitForItem(view, "cookie-use-3"); }

// The plugin drawer over the Installed tab: ext.yt on Details or on Settings, the shipped
// plugin, ext.yt's traces with plugin debugging on, and ext.bili's uninstall alert.
void ShowDetail(viewmodel::Model& m, std::string_view id) {
  m.Page = viewmodel::kPagePlugins;
  m.Plugins.Detail = std::string(id);
}
void DetailYT(viewmodel::Model& m) { ShowDetail(m, "ext.yt"); }
void DetailBundled(viewmodel::Model& m) { ShowDetail(m, "official.yt-dlp"); }
void DetailSettings(viewmodel::Model& m) {
  m.Page = viewmodel::kPagePlugins;
  m.Plugins.ShowSettings("ext.yt");
}
void PluginDebugOn(demo::Client& demo, base::Time, QQuickItem&) {
  config::Settings s = demo.Settings();
  s.PluginDebug = true;
  if (auto err = demo.SetSettings(s)) std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
}
void DetailDebug(viewmodel::Model& m) {
  ShowDetail(m, "ext.yt");
  m.Plugins.DebugOpen = true;
}
// The traces, scrolled up into the drawer's view.
void TracesShown(QQuickView& view) {
  WaitForItem(view, "trace-ext.yt-1");
  QQuickItem* scroll = FindItem(view.contentItem(), "plugin-detail-scroll");
  QQuickItem* debug = FindItem(view.contentItem(), "debug");
  if (scroll == nullptr || debug == nullptr) return;
  auto* content = scroll->property("contentItem").value<QQuickItem*>();
  const double top = debug->mapToItem(content, QPointF(0, 0)).y();
  const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
  scroll->setProperty("contentY", std::clamp(top - 12, 0.0, most));
}
// The market when the official list could not be read and none is known: once the demo's
// list has been read, the view model holds the failure in its place.
void MarketFailed(QQuickView& view) {
  WaitForItem(view, "category-all");
  bridge::ModelBridge* vm = bridge::ModelBridge::create(view.engine(), view.engine());
  viewmodel::Plugins& p = vm->model().Plugins;
  p.Catalog = model::Catalog{.Entries = std::vector<model::CatalogEntry>{}};
  p.CatalogErr = model::Errorf(model::code::kExtCatalogUnavailable, {{"Detail", "503 Service Unavailable"}});
  vm->changed();
  WaitForItem(view, "market-error");
}
// A plugin fetching its program while an update waits: the preparation line, then the notice.
void AddPreparing(demo::Client& demo, base::Time, QQuickItem&) {
  // Older than the repository's copy, so an update waits.
  demo.AddPlugin(model::Extension{.ID = "official.podcast",
                                  .Name = "Podcasts",
                                  .Description = "Saves the episodes of a podcast feed",
                                  .Version = "0.0.1",
                                  .Kind = std::string(model::kExtensionScript),
                                  .Source = std::string(model::kSourceOfficial),
                                  .Badge = std::string(model::kBadgeOfficial),
                                  .Enabled = true,
                                  .Status = std::string(model::kExtPreparing),
                                  .Prepare = model::ExtensionPrepare{.Program = "ffmpeg", .Done = 12 << 20, .Total = 30 << 20}});
}
void DetailPreparing(viewmodel::Model& m) { ShowDetail(m, "official.podcast"); }
void Settle(QQuickView& view);
void PreparingShown(QQuickView& view) {
  WaitForItem(view, "preparingBar");
  Settle(view);
}
void AskUninstall(viewmodel::Model& m) {
  ShowDetail(m, "ext.bili");
  m.Plugins.Uninstalling = "ext.bili";
}
void Settle(QQuickView& view);
void AlertShown(QQuickView& view) {
  WaitForItem(view, "uninstall-alert");
  Settle(view);
}

// The install sheet on a package file that the demo reads as its program-running sample.
void InstallFile(viewmodel::Model& m) {
  static QTemporaryDir dir;
  const QString path = dir.filePath("grab.wendext");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write("exec: a package");
  file.close();
  ShowPlugins(m);
  m.OpenInstall(path.toStdString(), "");
}
void UpdateReleases(viewmodel::Model& m) {
  ShowPlugins(m);
  m.OpenInstallFrom(model::ExtensionSource{.ID = "official.github-releases"}, "official.github-releases");
}
void InstallGalleryDl(viewmodel::Model& m) {
  ShowMarket(m);
  m.OpenInstallFrom(model::ExtensionSource{.ID = "official.gallery-dl"}, "");
}
void LinkInvalid(viewmodel::Model& m) {
  ShowPlugins(m);
  m.OpenLink();
  m.Plugins.Link = "http://example.com/p.wendext";
}
// Waits until the sheet shows its preview.
void SheetReviewed(QQuickView& view) {
  WaitForItem(view, "install-plugin");
  Settle(view);
}
void LinkShown(QQuickView& view) {
  WaitForItem(view, "plugin-link-invalid");
  Settle(view);
}

QUrl SettingsQml() { return QUrl("qrc:/qt/qml/Wendloft/Settings/SettingsWindow.qml"); }

// The settings page over the demo client with sample preferences and a local server, held
// by the root; what is copied goes to the root's property "copied".
class SettingsSamples final : public QObject {
 public:
  explicit SettingsSamples(QObject* parent) : QObject(parent) {}
  SamplePrefs prefs;
  SampleLocal local;
};

settings::SettingsBridge* OpenSettings(demo::Client& demo, QQuickItem& root, std::string pane) {
  auto* samples = new SettingsSamples(&root);
  auto* page = new settings::SettingsBridge(
      settings::Page{.Client = &demo,
                     .Prefs = &samples->prefs,
                     .Local = &samples->local,
                     .CopyText = [root = QPointer<QQuickItem>(&root)](const std::string& text) {
                       if (root) root->setProperty("copied", QString::fromStdString(text));
                     },
                     .Pane = std::move(pane)},
      &root);
  root.setProperty("page", QVariant::fromValue<QObject*>(page));
  return page;
}

void SettingsShell(demo::Client& demo, base::Time, QQuickItem& root) { OpenSettings(demo, root, ""); }

// A write the node refuses, shown under the Downloads title.
void SettingsError(demo::Client& demo, base::Time, QQuickItem& root) {
  settings::SettingsBridge* page = OpenSettings(demo, root, "downloads");
  page->page().s.MaxActive = 99;
  page->page().apply();
  page->changed();
}

void SettingsRows(demo::Client& demo, base::Time, QQuickItem& root) { OpenSettings(demo, root, ""); }

// The settings over a record changed first, as another caller would store it.
void SettingsOver(demo::Client& demo, QQuickItem& root, const std::string& pane,
                  const std::function<void(config::Settings&)>& change) {
  config::Settings s = demo.Settings();
  change(s);
  if (auto err = demo.SetSettings(s)) std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  OpenSettings(demo, root, pane);
}

// The after-download steps: a stored plan of sorting, then checking, with extraction on.
void SettingsPost(demo::Client& demo, base::Time, QQuickItem& root) {
  SettingsOver(demo, root, "downloads", [](config::Settings& s) {
    s.PostSteps = {{"classify", true}, {"verify", true}, {"extract", true}};
    s.Classify = true;
  });
}

// Workdays 09:00 to 18:00 at 2 MB/s, and a night period switched off.
void SettingsSchedule(demo::Client& demo, base::Time, QQuickItem& root) {
  SettingsOver(demo, root, "speed", [](config::Settings& s) {
    s.SpeedSchedule = {
        {.Days = {1, 2, 3, 4, 5}, .From = 540, .To = 1080, .Limit = 2 * 1'048'576},
        {.Days = {1, 2, 3, 4, 5, 6, 0}, .From = 1320, .To = 360, .Limit = 0, .Off = true},
    };
  });
}

// Three stored rules, one of them through a proxy of its own, and a new empty one.
void SettingsProxyRules(demo::Client& demo, base::Time, QQuickItem& root) {
  SettingsOver(demo, root, "network", [](config::Settings& s) {
    s.ProxyRules = {
        {.Domain = "mirrors.example.org", .Proxy = {.Mode = "none"}},
        {.Domain = "video.example.com", .Proxy = {.Mode = "custom", .URL = "socks5://127.0.0.1:7890"}},
        {.Domain = "intranet.example", .Proxy = {.Mode = "system"}},
    };
  });
  auto* page = root.property("page").value<settings::SettingsBridge*>();
  settings::addRule(page->page());
  page->page().ruleAdded = false;  // no blinking cursor in the picture
  page->changed();
}

// The clipboard banner offering one link, laid over the downloads page once it has come in.
void OfferClip(viewmodel::Model& m) {
  m.Clip = viewmodel::ClipOffer{.Links = {"https://releases.example.org/atlas-4.2-linux-x64.tar.gz"},
                                .Until = ScreenHarness::FixedNow() + std::chrono::hours(1)};
}
void Settle(QQuickView& view) {
  WaitFor([&] { return view.isExposed(); });
  QDeadlineTimer settled(std::chrono::milliseconds(500));
  while (!settled.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The task drawer of a task over the downloads page, once it has slid fully in.
void DrawerIn(QQuickView& view) {
  WaitFor([&] {
    QQuickItem* drawer = view.isExposed() ? FindItem(view.contentItem(), "detail") : nullptr;
    return drawer != nullptr && drawer->opacity() >= 1;
  });
}
void ShowT1(viewmodel::Model& m) { m.Detail = "t1"; }
void ShowT3(viewmodel::Model& m) { m.Detail = "t3"; }
void ShowT6(viewmodel::Model& m) { m.Detail = "t6"; }

// The search page on a query with two results, and on one that finds nothing.
void SearchDmg(viewmodel::Model& m) {
  m.Page = viewmodel::kPageSearch;
  m.Query = "dmg";
}
void SearchNone(viewmodel::Model& m) {
  m.Page = viewmodel::kPageSearch;
  m.Query = "holiday photos";
}
void ShowDevices(viewmodel::Model& m) { m.Page = viewmodel::kPageDevices; }

// The first-run wizard on one of its steps, with a connection code; on the tools step FFmpeg
// is being prepared again.
void ShowWelcome(QQuickItem& root, int step) {
  QQmlEngine* engine = qmlEngine(&root);
  if (engine == nullptr) return;
  auto w = std::make_shared<welcome::Welcome>();
  w->ConnectionCode = [] { return std::string("wendloft:51770:") + std::string(32, 'a') + std::string(32, 'f'); };
  welcome::WelcomeBridge* logic = welcome::WelcomeBridge::of(*engine);
  logic->show(w);
  for (int i = 0; i < step; ++i) logic->next();
  if (step == 1) {
    w->installing = std::map<std::string, bool>{{"ffmpeg", true}};
    w->progress = std::map<std::string, welcome::Figures>{{"ffmpeg", {12 << 20, 30 << 20}}};
    logic->readTools();
  }
}
void WelcomeFolder(demo::Client&, base::Time, QQuickItem& root) { ShowWelcome(root, 0); }
void WelcomeTools(demo::Client&, base::Time, QQuickItem& root) { ShowWelcome(root, 1); }
void WelcomeBrowser(demo::Client&, base::Time, QQuickItem& root) { ShowWelcome(root, 2); }

// The settings page as OpenSettings makes it, with what fill adds before the window reads it.
class PaneSamples final : public QObject {
 public:
  explicit PaneSamples(QObject* parent) : QObject(parent) {}
  SamplePrefs prefs;
  SampleLocal local;
  SampleIdentities ids;
  SampleSites sites;
};
settings::SettingsBridge* OpenPane(demo::Client& demo, QQuickItem& root, std::string pane,
                                   const std::function<void(settings::Page&, PaneSamples&)>& fill) {
  auto* samples = new PaneSamples(&root);
  settings::Page page{.Client = &demo,
                      .Prefs = &samples->prefs,
                      .Local = &samples->local,
                      .CopyText = [root = QPointer<QQuickItem>(&root)](const std::string& text) {
                        if (root) root->setProperty("copied", QString::fromStdString(text));
                      },
                      .Pane = std::move(pane)};
  fill(page, *samples);
  auto* bridge = new settings::SettingsBridge(std::move(page), &root);
  root.setProperty("page", QVariant::fromValue<QObject*>(bridge));
  return bridge;
}
nativehost::Status SampleBrowser(std::string name, std::string_view family, bool registered) {
  return {.Browser = {.Name = std::move(name), .Family = std::string(family)}, .Installed = true, .Registered = registered};
}

// Two identities, the connection code, Firefox connected and a Chromium browser not.
void SettingsBrowsers(demo::Client& demo, base::Time, QQuickItem& root) {
  OpenPane(demo, root, "browsers", [](settings::Page& page, PaneSamples& samples) {
    samples.ids.current = "work";
    page.Identity = &samples.ids;
    page.Browsers = [] {
      return std::vector{SampleBrowser("Firefox", nativehost::kFirefox, true),
                         SampleBrowser("Google Chrome", nativehost::kChromium, false)};
    };
    page.RegisterBrowsers = [] { return std::pair<std::vector<nativehost::Status>, base::Error>{}; };
    page.ExtensionDir = "/home/demo/src/wendloft/build/extension";
  });
}

// The chosen port taken, and wend installed.
void SettingsCLI(demo::Client& demo, base::Time, QQuickItem& root) {
  OpenPane(demo, root, "cli", [](settings::Page& page, PaneSamples& samples) {
    samples.local.port = 51771;
    samples.local.chosen = 51770;
    samples.local.problem = base::New("api: listening on 127.0.0.1:51770: Address already in use");
    page.InstallCLI = [] { return base::Result<std::string>("/home/demo/.local/bin/wend"); };
    page.cliNote = i18n::T("settings.cli.install.done", {{"Path", "/home/demo/.local/bin/wend"}});
  });
}

// The secrets kept in the encrypted file, and the note an export left.
void ShowAbout(demo::Client& demo, QQuickItem& root, std::string note) {
  demo.SetSecretStore("file");
  OpenPane(demo, root, "about", [note = std::move(note)](settings::Page& page, PaneSamples& samples) {
    // As on Linux, where the system's package manager updates the program.
    samples.prefs.updater = false;
    page.Version = "0.1.0";
    page.Copyright = "© 2026 The Wendloft authors";
    page.CheckForUpdates = [] {};
    page.ShowLogs = [] {};
    page.ExportDiagnostics = [](std::function<void(const std::string&, base::Error)>) {};
    page.diagNote = note;
  });
}
void SettingsAbout(demo::Client& demo, base::Time, QQuickItem& root) { ShowAbout(demo, root, ""); }
void SettingsAboutExported(demo::Client& demo, base::Time, QQuickItem& root) {
  ShowAbout(demo, root, i18n::T("settings.about.diag.done", {{"Name", "Wendloft-diagnostics-20260302-090000.zip"}}));
}
void SettingsAboutFailed(demo::Client& demo, base::Time, QQuickItem& root) {
  ShowAbout(demo, root,
            i18n::T("settings.about.diag.failed",
                    {{"Reason", "diagnostics: creating /home/demo/Downloads: Permission denied"}}));
}

// The General, Downloads, Speed and Network panes over the settings as changed first.
settings::SettingsBridge* OpenBasics(demo::Client& demo, QQuickItem& root, std::string pane,
                                     const std::function<void(config::Settings&)>& change,
                                     const std::function<void(settings::Page&, PaneSamples&)>& fill = nullptr) {
  config::Settings s = demo.Settings();
  if (change) change(s);
  if (auto err = demo.SetSettings(s)) std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  return OpenPane(demo, root, std::move(pane), [&](settings::Page& page, PaneSamples& samples) {
    page.Home = "/home/demo";
    if (fill) fill(page, samples);
  });
}
void SettingsGeneral(demo::Client& demo, base::Time, QQuickItem& root) {
  OpenBasics(demo, root, "general", nullptr, [](settings::Page&, PaneSamples& samples) {
    samples.prefs.appearance = "dark";
    samples.prefs.language = "zh-CN";
    samples.prefs.login = true;
  });
}
// Two remembered methods, and the sites whose links are offered from the clipboard.
void SettingsDownloads(demo::Client& demo, base::Time, QQuickItem& root) {
  OpenBasics(
      demo, root, "downloads",
      [](config::Settings& s) {
        s.Methods = {{"www.youtube.com", "ext.yt/video"}, {"mirror.example.org", "builtin/ftp"}};
        s.AutoChoose = true;
      },
      [](settings::Page&, PaneSamples& samples) { samples.prefs.clipSites = {"example.com", "video.example.org"}; });
}
// Custom at 12 threads, a limit of 1.5 MB/s and one period.
void SettingsSpeed(demo::Client& demo, base::Time, QQuickItem& root) {
  OpenBasics(demo, root, "speed", [](config::Settings& s) {
    s.Connections = 12;
    s.SpeedLimit = 1'572'864;
    s.SpeedSchedule = {{.Days = {1, 2, 3, 4, 5}, .From = 540, .To = 1080, .Limit = 2 * 1'048'576}};
  });
}
// A custom proxy with its address, the secrets kept in the encrypted file and one rule.
void SettingsNetwork(demo::Client& demo, base::Time, QQuickItem& root) {
  demo.SetSecretStore("file");
  OpenBasics(demo, root, "network", [](config::Settings& s) {
    s.Proxy = {.Mode = "custom", .URL = "socks5://127.0.0.1:7890"};
    s.ProxyRules = {{.Domain = "mirrors.example.org", .Proxy = {.Mode = "none"}}};
    s.BTPort = 0;
    s.SeedMinutes = 60;
  });
}
// Two identities, the work one used by plugins with seven sites folded, ext.yt's grant
// revoked, and the demo's cookie uses; with ask, the clear sheet's question.
void ShowSites(demo::Client& demo, base::Time now, QQuickItem& root, std::shared_ptr<settings::siteAsk> ask) {
  if (auto r = demo.RevokeExtensionCookies("ext.yt", "youtube.com"); !r)
    std::fprintf(stderr, "screens: %s\n", r.error().Text().c_str());
  OpenPane(demo, root, "sites", [now, ask = std::move(ask)](settings::Page& page, PaneSamples& samples) {
    samples.ids.current = "work";
    samples.sites.Set("default", {{"bilibili.com", 14}, {"example.com", 3}, {"news.example.org", 1}});
    samples.sites.Set("work", {{"github.com", 12},
                               {"google.com", 9},
                               {"youtube.com", 7},
                               {"atlassian.net", 5},
                               {"slack.com", 4},
                               {"notion.so", 2},
                               {"figma.com", 1}});
    page.Identity = &samples.ids;
    page.Sites = &samples.sites;
    page.auth.now = [now] { return now; };
    page.auth.ask = ask;
  });
}
void SettingsSites(demo::Client& demo, base::Time now, QQuickItem& root) { ShowSites(demo, now, root, nullptr); }
void SettingsSitesClear(demo::Client& demo, base::Time now, QQuickItem& root) {
  ShowSites(demo, now, root,
            std::make_shared<settings::siteAsk>(settings::siteAsk{
                .profile = "work",
                .domain = "github.com",
                .err = i18n::T("settings.sites.clear.failed", {{"Reason", "browser: the cookie store is not reachable"}})}));
}
// The sites of both identities have been read.
void SitesShown(QQuickView& view) {
  WaitForItem(view, "clear-default-news.example.org");
  WaitForItem(view, "sites-more-work");
}
// The download rules over the demo's engines: magnets to qBittorrent, and a rule whose
// engine is not installed; with no engine plugin, the notice over a rule kept built-in.
void SettingsRoutes(demo::Client& demo, base::Time, QQuickItem& root) {
  SettingsOver(demo, root, "routes", [](config::Settings& s) {
    s.Routes = {{.ID = "r1",
                 .Name = "Magnets",
                 .Match = {.Protocols = {"magnet"}},
                 .Target = "ext:official.qbittorrent/remote"},
                {.ID = "r2",
                 .Match = {.Domains = {"mirrors.example.org"}, .MinSize = 500 << 20, .Kinds = {"archive"}},
                 .Target = "ext:gone.transmission/remote"}};
  });
}
void SettingsRoutesNone(demo::Client& demo, base::Time, QQuickItem& root) {
  config::Settings s = demo.Settings();
  s.Routes = {{.ID = "r1", .Match = {.Protocols = {"http"}}, .Target = "builtin"}};
  if (auto err = demo.SetSettings(s)) std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  OpenPane(demo, root, "routes", [](settings::Page& page, PaneSamples&) {
    page.hooks.loadRoutes = [](settings::Page& p) {
      p.engines.clear();
      settings::draftRoutes(p);
    };
  });
}

// The AI Tools pane over a home folder of its own: the skill current for Claude Code and
// older for Codex, no other agent there; and the MCP view with MCP over HTTP on.
class SampleHome final : public QObject {
 public:
  explicit SampleHome(QObject* parent) : QObject(parent) {}
  QTemporaryDir dir;
};
void ShowAI(demo::Client& demo, QQuickItem& root, int way) {
  auto* home = new SampleHome(&root);
  const std::string path = home->dir.path().toStdString();
  if (auto [_, err] = skill::Install(path + "/.claude/skills", skill::Generate("")); err) {
    std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  }
  if (auto [_, err] = skill::Install(path + "/.agents/skills", "an older skill\n"); err) {
    std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  }
  OpenPane(demo, root, "ai", [&](settings::Page& page, PaneSamples&) {
    page.Home = path;
    page.aiWay = way;
  });
}
void SettingsAISkill(demo::Client& demo, base::Time, QQuickItem& root) { ShowAI(demo, root, 0); }
void SettingsAIMCP(demo::Client& demo, base::Time, QQuickItem& root) { ShowAI(demo, root, 1); }

// Three push channels: a Telegram channel whose test went through 12 minutes ago, a Bark
// channel whose last message failed and a webhook telling of nothing with a row note.
settings::SettingsBridge* OpenPush(demo::Client& demo, base::Time now, QQuickItem& root) {
  std::vector<model::PushChannel> list = {
      {.Kind = "telegram", .Name = "My phone", .Enabled = true,
       .Events = std::vector<std::string>{"completed", "failed", "all_done"}, .Secret = "123456:token-abcdefgh",
       .ChatID = "42"},
      {.Kind = "bark", .Name = "iPad", .Enabled = false, .Events = std::vector<std::string>{"added", "completed"},
       .Secret = "devicekey"},
      {.Kind = "webhook", .Name = "Team chat", .Enabled = true, .Events = std::vector<std::string>{},
       .Secret = "https://hooks.example.com/in/T0K3N", .Method = "POST",
       .Body = "{\"event\":\"{{event}}\",\"title\":\"{{title}}\",\"text\":\"{{text}}\"}",
       .Headers = {{"Authorization", "Bearer x"}, {"X-Source", ""}}},
  };
  if (auto err = demo.SetPushChannels(list)) std::fprintf(stderr, "screens: %s\n", err.Text().c_str());
  const auto stored = demo.PushChannels();
  demo.SetPushTest([](const model::PushChannel& c) -> base::Error {
    return c.Kind == "bark" ? base::New("HTTP 400: the device key is not registered") : base::Error{};
  });
  for (const auto& c : stored) {
    if (c.Kind != "webhook") (void)demo.TestPushChannel(base::Background(), c);
  }
  demo.SetPushTest({});
  settings::SettingsBridge* bridge = OpenSettings(demo, root, "push");
  settings::Page& page = bridge->page();
  page.push.now = [now] { return now + std::chrono::minutes(12); };
  page.push.read = base::kZeroTime;
  settings::loadPush(page);
  // The node lists a webhook's address and only the header values it holds.
  for (auto& c : page.push.chans) {
    if (c.Kind != "webhook") continue;
    c.Hint = "https://hooks.example.com";
    c.Headers[1].Value.clear();
    page.push.notes[c.ID] = i18n::T("settings.push.test.ok");
  }
  bridge->changed();
  return bridge;
}
void SettingsPush(demo::Client& demo, base::Time now, QQuickItem& root) { OpenPush(demo, now, root); }
// The webhook's editor open.
void SettingsPushEditor(demo::Client& demo, base::Time now, QQuickItem& root) {
  settings::SettingsBridge* bridge = OpenPush(demo, now, root);
  settings::Page& page = bridge->page();
  const std::string id = page.push.chans.at(2).ID;
  settings::editPush(page, id);
  page.push.editing.at(id).focus = false;  // no blinking cursor in the picture
  bridge->changed();
}
// A new Telegram channel's editor below the list.
void SettingsPushNew(demo::Client& demo, base::Time now, QQuickItem& root) {
  settings::SettingsBridge* bridge = OpenPush(demo, now, root);
  settings::Page& page = bridge->page();
  settings::addPush(page, "telegram");
  page.push.editing.at("").focus = false;
  bridge->changed();
}
// The Telegram channel's deletion waiting for an answer.
void SettingsPushDelete(demo::Client& demo, base::Time now, QQuickItem& root) {
  settings::SettingsBridge* bridge = OpenPush(demo, now, root);
  settings::Page& page = bridge->page();
  const std::string id = page.push.chans.at(0).ID;
  settings::editPush(page, id);
  page.push.editing.at(id).focus = false;
  settings::askDelete(page, id);
  bridge->changed();
}
// The capsule over the demo's three downloads as the desktop program hosts it: still, closed
// or open.
void CapsuleState(QQuickItem& root, bool open) {
  QQmlEngine* engine = qmlEngine(&root);
  if (engine == nullptr) return;
  mini::CapsuleBridge* capsule = mini::CapsuleBridge::of(*engine);
  // Still first, so that opening does not ease.
  capsule->state().Still = true;
  capsule->redraw();
  capsule->state().Open = open;
  capsule->redraw();
}
void CapsulePill(demo::Client&, base::Time, QQuickItem& root) { CapsuleState(root, false); }
void CapsuleOpen(demo::Client&, base::Time, QQuickItem& root) { CapsuleState(root, true); }

}  // namespace

const std::vector<Screen>& Screens() {
  static const std::vector<Screen> screens = {
      {"widgets", QSize(760, 980), ScreenQml("WidgetsScreen.qml"), SetUpWidgets},
      {"viz", QSize(380, 720), ScreenQml("VizScreen.qml"), SetUpViz},
      {"viz-still", QSize(380, 660), ScreenQml("VizStillScreen.qml"), SetUpVizStill},
      {"main-downloads", QSize(1200, 760), FrameQml(), nullptr},
      {"main-node-popover", QSize(1200, 760), FrameQml(), OpenNode},
      {"main-more-menu", QSize(1200, 760), FrameQml(), OpenMore},
      {"main-drop-hint", QSize(1200, 760), FrameQml(), nullptr, DragLink},
      {"downloads", QSize(1200, 760), FrameQml(), nullptr},
      {"downloads-batch", QSize(1200, 760), FrameQml(), AddBatch, nullptr, nullptr, OpenBatches},
      {"downloads-empty", QSize(1200, 760), FrameQml(), RemoveAll},
      {"downloads-metered", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, HoldMetered},
      {"downloads-kind-menu", QSize(1200, 760), FrameQml(), nullptr, OpenKindMenu},
      {"row-menu", QSize(1200, 760), FrameQml(), FailT7, OpenRowMenu},
      {"main-title-menu", QSize(1200, 760), FrameQml(), nullptr, OpenTitleMenu},
      {"dialog-password", QSize(1200, 760), FrameQml(), AskPasswordAgain, nullptr, nullptr, OpenPassword},
      {"dialog-schedule", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, OpenSchedule},
      {"dialog-cookie-import", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, AskImport},
      {"add-panel", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddEmpty},
      {"add-methods", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddT7},
      {"add-options", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddT7Options},
      {"add-window", QSize(640, 200), AddWindowQml(), nullptr, FitAddWindow, nullptr, AddOneLink},
      {"add-route", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddRoute},
      {"add-advanced", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddAdvanced},
      {"add-batch", QSize(1200, 760), FrameQml(), InlineAdd, nullptr, nullptr, AddBatchDraft},

      {"plugin-cards", QSize(940, 400), ScreenQml("PluginCardsScreen.qml"), nullptr, nullptr, PluginsLoaded},
      {"plugin-widgets", QSize(640, 330), ScreenQml("PluginWidgetsScreen.qml"), SetUpPluginWidgets, nullptr,
       PluginsLoaded},
      {"plugins-installed", QSize(1200, 760), FrameQml(), nullptr, nullptr, PluginsLoaded, ShowPlugins},
      {"plugins-market", QSize(1200, 1400), FrameQml(), nullptr, MarketShown, PluginsLoaded, ShowMarket},
      {"plugins-market-files", QSize(1200, 760), FrameQml(), nullptr, MarketShown, PluginsLoaded, ShowMarketFiles},
      {"plugins-market-error", QSize(1200, 760), FrameQml(), nullptr, MarketFailed, PluginsLoaded, ShowMarket},
      {"plugin-permissions", QSize(900, 900), ScreenQml("PluginPermissionsScreen.qml"), nullptr, PermissionsShown,
       PluginsLoaded},
      {"plugin-detail", QSize(1200, 760), FrameQml(), nullptr, nullptr, PluginsLoaded, DetailYT},
      {"plugin-detail-settings", QSize(1200, 760), FrameQml(), nullptr, nullptr, PluginsLoaded, DetailSettings},
      {"plugin-detail-bundled", QSize(1200, 760), FrameQml(), nullptr, nullptr, PluginsLoaded, DetailBundled},
      {"plugin-detail-preparing", QSize(1200, 760), FrameQml(), AddPreparing, PreparingShown, PluginsLoaded,
       DetailPreparing},
      {"plugin-detail-debug", QSize(1200, 760), FrameQml(), PluginDebugOn, TracesShown, PluginsLoaded, DetailDebug},
      {"plugin-uninstall-alert", QSize(1200, 760), FrameQml(), nullptr, AlertShown, PluginsLoaded, AskUninstall},
      {"plugin-install-file", QSize(1200, 900), FrameQml(), nullptr, SheetReviewed, PluginsLoaded, InstallFile},
      {"plugin-update-github", QSize(1200, 760), FrameQml(), nullptr, SheetReviewed, PluginsLoaded, UpdateReleases},
      {"plugin-install-market", QSize(1200, 900), FrameQml(), nullptr, SheetReviewed, PluginsLoaded,
       InstallGalleryDl},
      {"plugin-link-invalid", QSize(1200, 760), FrameQml(), nullptr, LinkShown, PluginsLoaded, LinkInvalid},

      {"settings-shell", QSize(720, 540), SettingsQml(), SettingsShell},
      {"settings-error", QSize(720, 540), SettingsQml(), SettingsError},
      {"settings-rows", QSize(560, 560), ScreenQml("SettingsRowsScreen.qml"), SettingsRows},
      {"settings-post", QSize(720, 540), SettingsQml(), SettingsPost},
      {"settings-schedule", QSize(720, 540), SettingsQml(), SettingsSchedule},
      {"settings-proxy-rules", QSize(720, 600), SettingsQml(), SettingsProxyRules},
      {"settings-browsers", QSize(720, 900), SettingsQml(), SettingsBrowsers},
      {"settings-cli", QSize(720, 760), SettingsQml(), SettingsCLI},
      {"settings-about", QSize(720, 640), SettingsQml(), SettingsAbout},
      {"settings-about-exported", QSize(720, 640), SettingsQml(), SettingsAboutExported},
      {"settings-about-failed", QSize(720, 640), SettingsQml(), SettingsAboutFailed},
      {"settings-general", QSize(720, 680), SettingsQml(), SettingsGeneral},
      {"settings-downloads", QSize(720, 1120), SettingsQml(), SettingsDownloads},
      {"settings-speed", QSize(720, 700), SettingsQml(), SettingsSpeed},
      {"settings-network", QSize(720, 840), SettingsQml(), SettingsNetwork},
      {"settings-sites", QSize(720, 1760), SettingsQml(), SettingsSites, SitesShown},
      {"settings-sites-clear", QSize(720, 640), SettingsQml(), SettingsSitesClear, SitesShown},
      {"settings-routes", QSize(720, 900), SettingsQml(), SettingsRoutes, Settle},
      {"settings-routes-none", QSize(720, 600), SettingsQml(), SettingsRoutesNone, Settle},
      {"settings-ai-skill", QSize(720, 760), SettingsQml(), SettingsAISkill, Settle},
      {"settings-ai-mcp", QSize(720, 1000), SettingsQml(), SettingsAIMCP, Settle},
      {"settings-push", QSize(720, 640), SettingsQml(), SettingsPush},
      {"settings-push-editor", QSize(720, 1240), SettingsQml(), SettingsPushEditor},
      {"settings-push-new", QSize(720, 1000), SettingsQml(), SettingsPushNew},
      {"settings-push-delete", QSize(720, 900), SettingsQml(), SettingsPushDelete},

      {"clip", QSize(1200, 760), FrameQml(), nullptr, Settle, nullptr, OfferClip},
      {"detail-http", QSize(1200, 760), FrameQml(), nullptr, DrawerIn, nullptr, ShowT1},
      {"detail-bt", QSize(1200, 760), FrameQml(), nullptr, DrawerIn, nullptr, ShowT3},
      {"detail-completed", QSize(1200, 760), FrameQml(), nullptr, DrawerIn, nullptr, ShowT6},
      {"search", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, SearchDmg},
      {"search-none", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, SearchNone},
      {"devices", QSize(1200, 760), FrameQml(), nullptr, nullptr, nullptr, ShowDevices},
      {"welcome-folder", QSize(1200, 760), FrameQml(), WelcomeFolder},
      {"welcome-tools", QSize(1200, 760), FrameQml(), WelcomeTools},
      {"welcome-browser", QSize(1200, 760), FrameQml(), WelcomeBrowser},
      {"capsule-pill", QSize(348, 80), CapsuleQml(), CapsulePill},
      {"capsule-open", QSize(348, 265), CapsuleQml(), CapsuleOpen},

      {"browser-window", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowSamplePage(root); }},
      {"browser-window-blank", QSize(1180, 780), QUrl("qrc:/qt/qml/Wendloft/BrowserWindow/BrowserWindow.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowBlank(root); }},
      {"browser-panel", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowPanel(root); }},
      {"browser-panel-empty", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowPanelEmpty(root); }},
      {"browser-panel-filtered", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowPanelFiltered(root); }},
      {"browser-identity-menu", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowIdentities(root); },
       browserwin::OpenIdentityMenu},
      {"browser-identity-dialog", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowIdentityDialog(root); }},
      {"browser-signin", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowSignIn(root); }},
      {"browser-cert", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowCert(root); }},
      {"browser-popup-bar", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowPopups(root); }},
      {"browser-download-bar", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowHeldDownloads(root); }},
      {"browser-menu-bar", QSize(1180, 780), ScreenQml("BrowserWindowScreen.qml"),
       [](demo::Client&, base::Time, QQuickItem& root) { browserwin::ShowMenuBar(root); }},
  };
  return screens;
}

const Screen* FindScreen(const QString& name) {
  for (const Screen& s : Screens()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

base::Time ScreenHarness::FixedNow() {
  using namespace std::chrono;
  return sys_days{year{2026} / March / 2} + hours(9);
}

ScreenHarness::ScreenHarness() { i18n::SetLanguage("en"); }

ScreenHarness::~ScreenHarness() = default;

base::Result<std::unique_ptr<QQuickView>> ScreenHarness::Load(const Screen& screen, bool dark) {
  bridge_.reset();
  model_.reset();
  demo_.reset();
  clock_ = std::make_unique<testing::FakeClock>(FixedNow());
  demo_ = std::make_shared<demo::Client>(*clock_, kSeed);
  model_ = bridge::Start(wrap ? wrap(demo_) : demo_);
  model_->Clock = [clock = clock_.get()] { return clock->Now(); };
  bridge_ = std::make_unique<bridge::ModelBridge>(*model_);

  auto view = std::make_unique<QQuickView>();
  view->engine()->addImportPath("qrc:/qt/qml");
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  theme::ThemeBridge* theme = theme::ThemeBridge::of(*view->engine());
  if (theme == nullptr) return std::unexpected(base::New("screens: the theme module is not linked"));
  theme->setAppearance(dark ? "dark" : "light");
  view->setColor(theme->window());
  bridge_->Attach(*view->engine());
  view->setSource(screen.source);
  if (view->status() != QQuickView::Ready || view->rootObject() == nullptr) {
    QString errors;
    for (const auto& e : view->errors()) errors += e.toString() + "\n";
    return std::unexpected(base::Errorf("screens: %s: %s", screen.name.toStdString(), errors.toStdString()));
  }
  view->resize(screen.size);
  if (screen.setup) screen.setup(*demo_, clock_->Now(), *view->rootObject());
  bridge_->refresh();
  if (screen.ready) {
    if (!WaitFor([&] { return screen.ready(*model_); }))
      return std::unexpected(base::Errorf("screens: %s: not ready", screen.name.toStdString()));
  }
  if (screen.prepare) {
    screen.prepare(*model_);
    bridge_->changed();
  }
  view->show();
  if (screen.shown) screen.shown(*view);
  return view;
}

QImage ScreenHarness::Grab(QQuickView& view) {
  QEventLoop loop;
  QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
  view.update();
  loop.exec();
  return view.grabWindow();
}

}  // namespace wendloft::guitest
