// The plugin drawer in the window's frame over the demo client, driven by key: opening,
// closing and switching, the action bar, the uninstall alert, the settings form and the debug
// traces.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/components/toasts.h"
#include "gui/pages/plugins/page_steps_test.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/recording_test.h"

namespace wendloft::pages::plugins::drawer {
namespace {

using guitest::WaitFor;
using Values = std::map<std::string, std::string>;

using pagetest::HeldSteps;
using pagetest::Shows;
using pagetest::Text;

class DrawerTest : public ::testing::TestWithParam<bool> {
 protected:
  // Loads the screen over a recording client; the view model answers to a recording desktop.
  void Open(const char* name) { Open(*guitest::FindScreen(name)); }
  void Open(const guitest::Screen& screen) {
    harness_.wrap = [this](std::shared_ptr<demo::Client> demo) {
      auto rec = std::make_shared<viewmodel::Recording>(std::move(demo));
      recording_ = rec.get();
      return rec;
    };
    auto view = harness_.Load(screen, GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    harness_.model()->Desktop = desktop_;
    theme_ = theme::ThemeBridge::of(*view_->engine());
    view_->requestActivate();
    ASSERT_TRUE(WaitFor([&] { return view_->isActive(); }));
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  // Popups live beside the root, in the window's overlay.
  // Lets the switches' and the drawer's animations end: a view destroyed while one runs leaves
  // it to the next test's event loop.
  void TearDown() override {
    QDeadlineTimer settled(std::chrono::milliseconds(400));
    while (!settled.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  QQuickItem* Inside(QQuickItem* parent, const QString& name) {
    return parent == nullptr ? nullptr : guitest::FindItem(parent, name);
  }
  QQuickItem* Drawer() { return Item("plugin-detail"); }
  QQuickItem* InDrawer(const QString& name) { return Inside(Drawer(), name); }
  // Waits until the item with the key is on show (or, with on false, is not).
  bool Showing(const QString& name, bool on = true) {
    return WaitFor([&] { return Shows(Item(name)) == on; });
  }
  // Waits until the drawer has slid fully in.
  bool DrawerIn() {
    return WaitFor([&] {
      QQuickItem* d = Drawer();
      return Shows(d) && d->opacity() == 1.0 && d->property("slide").toDouble() == 0.0;
    });
  }
  // Scrolls the drawer's Details so that the item is in view.
  void Reveal(QQuickItem* item) {
    QQuickItem* scroll = InDrawer("plugin-detail-scroll");
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(item, nullptr);
    auto* content = scroll->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content, QPointF(0, 0)).y();
    const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
    scroll->setProperty("contentY", std::clamp(top - 40, 0.0, most));
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  // Moves the pointer to the middle of the item, then clicks there, once layouts have settled.
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    (void)guitest::ScreenHarness::Grab(*view_);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = view_->mapToGlobal(at.toPoint());
    static int stamp = 0;
    stamp += 1000;
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, {}, stamp);
    qt_handleMouseEvent(view_.get(), at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                        stamp + 5);
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        stamp + 10);
  }
  void Escape() {
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  void Type(QQuickItem* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    for (const QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    QCoreApplication::processEvents();
  }
  bool Toasted(const std::string& text) {
    for (const QString& t : components::ToastQueue::of(*view_->engine())->texts()) {
      if (t.toStdString() == text) return true;
    }
    return false;
  }
  std::string Color(QQuickItem* item) {
    return item == nullptr ? std::string("<none>")
                           : item->property("color").value<QColor>().name(QColor::HexArgb).toStdString();
  }
  std::string Danger() { return theme_->danger().name(QColor::HexArgb).toStdString(); }
  viewmodel::Model& M() { return *harness_.model(); }
  void Changed() { harness_.bridge()->changed(); }
  model::Extension Demo(std::string_view id) { return pagetest::DemoExtension(*harness_.demo(), id); }
  std::string DemoSetting(std::string_view id, std::string_view key) {
    for (const model::ExtensionSetting& s : Demo(id).Settings) {
      if (s.Key == key) return s.Value;
    }
    return "<none>";
  }
  // What the settings saves handed to the node, in order.
  std::vector<Values> Saves() {
    std::vector<Values> out;
    for (const auto& c : recording_->Calls()) {
      if (c.op == "SetExtensionSettings") out.push_back(c.values);
    }
    return out;
  }
  // From now on the background jobs' steps wait in held until Release.
  std::shared_ptr<HeldSteps> Hold() { return pagetest::HoldSteps(M(), post_); }
  void Release(HeldSteps& held) { pagetest::ReleaseSteps(M(), post_, held); }

  guitest::ScreenHarness harness_;
  viewmodel::Recording* recording_ = nullptr;
  std::shared_ptr<viewmodel::RecordingDesktop> desktop_ = std::make_shared<viewmodel::RecordingDesktop>();
  std::unique_ptr<QQuickView> view_;
  theme::ThemeBridge* theme_ = nullptr;
  viewmodel::PostFunc post_{};
};

using PluginDrawer = DrawerTest;

TEST_P(PluginDrawer, OpensSwitchesAndCloses) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  EXPECT_FALSE(Shows(Drawer()));
  Click(Item("open-ext.yt"));
  ASSERT_TRUE(DrawerIn());
  EXPECT_EQ(M().Plugins.Detail, "ext.yt");
  EXPECT_EQ(Text(InDrawer("name")), "YT Pro");
  EXPECT_EQ(Text(InDrawer("version")), "v2.3.0");
  EXPECT_TRUE(Shows(InDrawer("badge")));
  EXPECT_FALSE(Shows(InDrawer("officialMark")));
  EXPECT_TRUE(Shows(InDrawer("plugin-detail-tab")));
  EXPECT_EQ(Text(Inside(InDrawer("info-version"), "value")), "2.3.0 (previous 2.2.1)");
  EXPECT_EQ(Text(Inside(InDrawer("info-fingerprint"), "value")), "a3f29c41d7e08b56");

  // On its Settings tab, a click on another card shows that plugin on Details.
  Click(Inside(InDrawer("plugin-detail-tab"), "segment-1"));
  EXPECT_EQ(M().Plugins.DetailTab, 1);
  ASSERT_TRUE(Showing("plugin-settings"));
  Click(Item("open-ext.yt-list"));
  EXPECT_EQ(M().Plugins.Detail, "ext.yt-list");
  EXPECT_EQ(M().Plugins.DetailTab, 0);
  ASSERT_TRUE(WaitFor([&] { return Text(InDrawer("name")) == "TubeKit"; }));
  EXPECT_TRUE(Shows(InDrawer("about")));
  EXPECT_FALSE(Shows(Item("plugin-settings")));

  // A press on the drawer keeps it; one elsewhere closes it.
  Click(InDrawer("about"));
  EXPECT_EQ(M().Plugins.Detail, "ext.yt-list");
  Click(Item("plugins-header"));
  EXPECT_EQ(M().Plugins.Detail, "");
  EXPECT_TRUE(Showing("plugin-detail", false));

  // Opened on its settings, a plugin without any shows no tab bar and its Details.
  M().Plugins.ShowSettings("official.github-releases");
  Changed();
  ASSERT_TRUE(DrawerIn());
  EXPECT_EQ(M().Plugins.DetailTab, 0);
  EXPECT_FALSE(Shows(InDrawer("plugin-detail-tab")));
  EXPECT_TRUE(Shows(InDrawer("about")));
  EXPECT_TRUE(Shows(InDrawer("officialMark")));
  EXPECT_FALSE(Shows(InDrawer("badge")));
  // Its update: the notice, and Update Now opens the sheet on the repository's package.
  EXPECT_EQ(Text(Inside(InDrawer("notice-update"), "title")), "Update available");
  Click(InDrawer("update-now"));
  ASSERT_NE(M().Plugins.Install, nullptr);
  EXPECT_EQ(M().Plugins.Install->Source.ID, "official.github-releases");
  EXPECT_EQ(M().Plugins.Install->Target, "official.github-releases");
  M().Plugins.Install.reset();
  Changed();
  Click(InDrawer("plugin-detail-close"));
  EXPECT_EQ(M().Plugins.Detail, "");
}

TEST_P(PluginDrawer, MethodsNoticesAndFacts) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  Click(Item("open-ext.yt"));
  ASSERT_TRUE(DrawerIn());
  EXPECT_EQ(Text(Inside(InDrawer("methods-title"), "note")), "1");
  QQuickItem* row = InDrawer("method-ext.yt/video");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Text(Inside(row, "tags")), "4K · Subtitles");
  EXPECT_FALSE(Shows(InDrawer("methods-off")));

  // The switch changes the demo's method; the list shows it at once.
  Click(InDrawer("switch-ext.yt/video"));
  EXPECT_FALSE(InDrawer("switch-ext.yt/video")->property("checked").toBool());
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Busy.empty(); }));
  bool on = true;
  for (const model::HandlerInfo& h : harness_.demo()->Handlers()) {
    if (h.Handler.ID == "ext.yt/video") on = h.Enabled;
  }
  EXPECT_FALSE(on);

  // A plugin that is off says its methods are not offered; a failed one says why.
  Click(Item("open-ext.yt-list"));
  ASSERT_TRUE(WaitFor([&] { return Shows(InDrawer("methods-off")); }));
  Click(Item("open-ext.news"));
  ASSERT_TRUE(WaitFor([&] { return Shows(InDrawer("notice-failed")); }));
  EXPECT_EQ(Text(Inside(InDrawer("notice-failed"), "title")), "This plugin did not load");
  EXPECT_NE(Text(Inside(InDrawer("notice-failed"), "body")).find("rules.yaml: line 12"), std::string::npos);
  EXPECT_FALSE(Shows(InDrawer("methods")));
}

TEST_P(PluginDrawer, TheBarOfAShippedPluginAndARollBack) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  M().Plugins.Detail = "official.yt-dlp";
  Changed();
  ASSERT_TRUE(DrawerIn());
  EXPECT_TRUE(Shows(InDrawer("update-file")));
  EXPECT_EQ(Text(InDrawer("update-file")), "Update from File…");
  EXPECT_FALSE(Shows(InDrawer("rollback")));
  EXPECT_FALSE(Shows(InDrawer("uninstall")));

  M().Plugins.Detail = "ext.yt";
  Changed();
  ASSERT_TRUE(WaitFor([&] { return Shows(InDrawer("rollback")); }));
  EXPECT_EQ(Text(InDrawer("rollback")), "Roll Back to 2.2.1");
  EXPECT_TRUE(Shows(InDrawer("uninstall")));

  // Update from File asks for a package; the sheet opens as this plugin's update.
  desktop_->plugin = "/tmp/wendloft-test/yt.wendext";
  Click(InDrawer("update-file"));
  ASSERT_FALSE(desktop_->asked.empty());
  EXPECT_EQ(desktop_->asked.back().op, "ChoosePlugin");
  ASSERT_NE(M().Plugins.Install, nullptr);
  EXPECT_EQ(M().Plugins.Install->Path, desktop_->plugin);
  EXPECT_EQ(M().Plugins.Install->Target, "ext.yt");
  // The sheet blocks Escape.
  Escape();
  EXPECT_EQ(M().Plugins.Detail, "ext.yt");
  M().Plugins.Install.reset();
  Changed();

  // While the roll-back runs every button of the bar waits; the method switch does not.
  std::shared_ptr<HeldSteps> held = Hold();
  Click(InDrawer("rollback"));
  EXPECT_TRUE(M().Plugins.Busy.contains("ext.yt"));
  for (const char* key : {"update-file", "rollback", "uninstall"}) EXPECT_FALSE(InDrawer(key)->isEnabled()) << key;
  EXPECT_TRUE(InDrawer("switch-ext.yt/video")->isEnabled());
  Release(*held);
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Busy.empty() && Toasted("YT Pro is back to its previous version"); }));
  EXPECT_EQ(Demo("ext.yt").Version, "2.2.1");
  ASSERT_TRUE(WaitFor([&] { return Text(InDrawer("version")) == "v2.2.1"; }));
  EXPECT_TRUE(InDrawer("update-file")->isEnabled());
  EXPECT_FALSE(Shows(InDrawer("rollback")));
}

TEST_P(PluginDrawer, UninstallAsksAndEscapeClosesOneAtATime) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  Click(Item("open-ext.bili"));
  ASSERT_TRUE(DrawerIn());
  Click(InDrawer("uninstall"));
  EXPECT_EQ(M().Plugins.Uninstalling, "ext.bili");
  ASSERT_TRUE(Showing("uninstall-alert"));
  QQuickItem* alert = Item("uninstall-alert");
  EXPECT_EQ(Text(Inside(alert, "title")), "Uninstall “BiliWend”?");
  EXPECT_EQ(Text(Inside(alert, "message")), "Its settings and saved passwords are deleted with it.");

  // A press beside the alert changes nothing.
  Click(Item("plugins-header"));
  EXPECT_EQ(M().Plugins.Uninstalling, "ext.bili");
  EXPECT_EQ(M().Plugins.Detail, "ext.bili");
  Escape();
  EXPECT_EQ(M().Plugins.Uninstalling, "");
  EXPECT_EQ(M().Plugins.Detail, "ext.bili");
  ASSERT_TRUE(Showing("uninstall-alert", false));
  Escape();
  EXPECT_EQ(M().Plugins.Detail, "");
  ASSERT_TRUE(Showing("plugin-detail", false));

  // Cancel keeps it; confirming removes it from the demo and closes the drawer.
  Click(Item("open-ext.bili"));
  ASSERT_TRUE(DrawerIn());
  Click(InDrawer("uninstall"));
  ASSERT_TRUE(Showing("uninstall-alert"));
  Click(Item("uninstall-cancel"));
  EXPECT_EQ(M().Plugins.Uninstalling, "");
  ASSERT_TRUE(Showing("uninstall-alert", false));
  Click(InDrawer("uninstall"));
  ASSERT_TRUE(Showing("uninstall-alert"));
  Click(Item("uninstall-confirm"));
  EXPECT_EQ(M().Plugins.Uninstalling, "");
  ASSERT_TRUE(WaitFor([&] { return Toasted("Uninstalled BiliWend"); }));
  EXPECT_TRUE(Demo("ext.bili").ID.empty());
  EXPECT_EQ(M().Plugins.Detail, "");
  // The node was asked about the plugin itself (the alert's field is emptied on the way).
  std::vector<std::string> removed;
  for (const auto& c : recording_->Calls()) {
    if (c.op == "UninstallExtension") removed.push_back(c.id);
  }
  EXPECT_EQ(removed, std::vector<std::string>{"ext.bili"});
  ASSERT_TRUE(Showing("uninstall-alert", false));
  ASSERT_TRUE(WaitFor([&] { return Item("card-ext.bili") == nullptr; }));

  // An alert whose plugin is gone closes itself.
  M().Plugins.Uninstalling = "ext.bili";
  Changed();
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Uninstalling.empty(); }));
  EXPECT_FALSE(Shows(Item("uninstall-alert")));
}

TEST_P(PluginDrawer, ThePasswordOfASetting) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  Click(Item("settings-ext.yt"));
  ASSERT_TRUE(Showing("plugin-settings"));
  ASSERT_TRUE(DrawerIn());
  EXPECT_EQ(Text(Item("set-ext.yt-quality"), "currentText"), "1080p");
  EXPECT_TRUE(Item("set-ext.yt-subtitles")->property("checked").toBool());
  QQuickItem* save = Item("settings-save");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_FALSE(Shows(Item("settings-unsaved")));
  EXPECT_EQ(Text(Inside(Item("setting-api_key"), "description")), "Only needed for age-restricted videos");

  // Stored: Set, with Change and Clear.
  ASSERT_TRUE(Shows(Item("set-ext.yt-api_key-shown")));
  EXPECT_EQ(Text(Inside(Item("set-ext.yt-api_key-shown"), "set")), "Set");
  EXPECT_EQ(Item("set-ext.yt-api_key"), nullptr);
  // Change: an empty masked field with Cancel, and no change yet.
  Click(Item("set-ext.yt-api_key-change"));
  ASSERT_TRUE(Showing("set-ext.yt-api_key"));
  QQuickItem* field = Item("set-ext.yt-api_key");
  EXPECT_EQ(Text(field), "");
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  EXPECT_TRUE(Shows(Item("set-ext.yt-api_key-cancel")));
  EXPECT_FALSE(save->isEnabled());
  // Cancel goes back to Set; what was typed is gone.
  Type(field, "half");
  EXPECT_TRUE(save->isEnabled());
  Click(Item("set-ext.yt-api_key-cancel"));
  ASSERT_TRUE(Showing("set-ext.yt-api_key-shown"));
  EXPECT_FALSE(save->isEnabled());

  // Typing and saving sends it once and shows Set again.
  Click(Item("set-ext.yt-api_key-change"));
  ASSERT_TRUE(Showing("set-ext.yt-api_key"));
  EXPECT_EQ(Text(Item("set-ext.yt-api_key")), "");
  Type(Item("set-ext.yt-api_key"), "s3cret");
  EXPECT_TRUE(Shows(Item("settings-unsaved")));
  Click(save);
  ASSERT_TRUE(Showing("set-ext.yt-api_key-shown"));
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Busy.empty(); }));
  EXPECT_EQ(Saves(), (std::vector<Values>{{{"api_key", "s3cret"}}}));
  EXPECT_FALSE(save->isEnabled());

  // Clear sends only the key with an empty value, at once; the field then has no Cancel.
  Click(Item("set-ext.yt-api_key-clear"));
  ASSERT_TRUE(WaitFor([&] { return DemoSetting("ext.yt", "api_key").empty(); }));
  EXPECT_EQ(Saves().back(), (Values{{"api_key", ""}}));
  EXPECT_EQ(Saves().size(), 2u);
  ASSERT_TRUE(Showing("set-ext.yt-api_key"));
  EXPECT_FALSE(Shows(Item("set-ext.yt-api_key-cancel")));
  EXPECT_FALSE(Shows(Item("set-ext.yt-api_key-shown")));
}

TEST_P(PluginDrawer, EditsOfTheFormAndSaving) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  Click(Item("settings-ext.bili"));
  ASSERT_TRUE(Showing("plugin-settings"));
  ASSERT_TRUE(DrawerIn());
  QQuickItem* save = Item("settings-save");
  // The default shows; 1.0 against it is no change; 2 is.
  QQuickItem* parts = Item("set-ext.bili-parts");
  EXPECT_EQ(Text(parts), "1");
  Type(parts, "1.0");
  EXPECT_FALSE(save->isEnabled());
  Type(parts, "2");
  EXPECT_TRUE(save->isEnabled());
  // Up and Down step by one.
  QTest::keyClick(view_.get(), Qt::Key_Up);
  EXPECT_EQ(Text(parts), "3");
  QTest::keyClick(view_.get(), Qt::Key_Down);
  EXPECT_EQ(Text(parts), "2");
  // A switch flipped twice is no change.
  Click(Item("set-ext.bili-danmaku"));
  Click(Item("set-ext.bili-danmaku"));
  EXPECT_TRUE(Item("set-ext.bili-danmaku")->property("checked").toBool());

  // The edit survives Details and back.
  Click(Inside(Item("plugin-detail-tab"), "segment-0"));
  ASSERT_TRUE(Showing("plugin-settings", false));
  Click(Inside(Item("plugin-detail-tab"), "segment-1"));
  ASSERT_TRUE(Showing("plugin-settings"));
  EXPECT_EQ(Text(Item("set-ext.bili-parts")), "2");
  EXPECT_TRUE(Shows(Item("settings-unsaved")));

  Click(Item("settings-save"));
  ASSERT_TRUE(WaitFor([&] { return DemoSetting("ext.bili", "parts") == "2"; }));
  EXPECT_EQ(Saves(), (std::vector<Values>{{{"parts", "2"}}}));
  // Once the plugin has reloaded nothing is unsaved.
  ASSERT_TRUE(WaitFor([&] { return !Shows(Item("settings-unsaved")); }));
  EXPECT_FALSE(Item("settings-save")->isEnabled());

  // Another plugin's settings drop an edit.
  Type(Item("set-ext.bili-parts"), "7");
  Click(Item("settings-ext.yt"));
  ASSERT_TRUE(WaitFor([&] { return Item("set-ext.yt-quality") != nullptr; }));
  M().Plugins.ShowSettings("ext.bili");
  Changed();
  ASSERT_TRUE(WaitFor([&] { return Item("set-ext.bili-parts") != nullptr; }));
  EXPECT_EQ(Text(Item("set-ext.bili-parts")), "2");
}

// Escape closes an open choice list first and leaves the drawer; the next one closes it.
TEST_P(PluginDrawer, EscapeClosesAnOpenChoiceListBeforeTheDrawer) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  Click(Item("settings-ext.yt"));
  ASSERT_TRUE(Showing("plugin-settings"));
  ASSERT_TRUE(DrawerIn());
  QQuickItem* select = Item("set-ext.yt-quality");
  ASSERT_NE(select, nullptr);
  auto* popup = select->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  Click(select);
  ASSERT_TRUE(WaitFor([&] { return popup->property("opened").toBool(); }));
  Escape();
  ASSERT_TRUE(WaitFor([&] { return !popup->property("visible").toBool(); }));
  EXPECT_EQ(M().Plugins.Detail, "ext.yt");
  EXPECT_TRUE(Shows(Drawer()));
  Escape();
  EXPECT_EQ(M().Plugins.Detail, "");
}

TEST_P(PluginDrawer, DebugTraces) {
  ASSERT_NO_FATAL_FAILURE(Open("plugin-detail-debug"));
  ASSERT_TRUE(Showing("trace-ext.yt-1"));
  QQuickItem* debug = InDrawer("debug");
  EXPECT_EQ(Text(Inside(Inside(debug, "debug-toggle"), "count")), "2");
  QQuickItem* first = Item("trace-ext.yt-0");
  EXPECT_EQ(Text(Inside(first, "summary")), "2 resources");
  EXPECT_EQ(Text(Inside(first, "millis")), "840 ms");
  EXPECT_EQ(Text(Inside(first, "log-0")), "info  found 2 formats");
  QQuickItem* second = Item("trace-ext.yt-1");
  EXPECT_EQ(Text(Inside(second, "summary")), "The plugin could not finish: no streams");
  EXPECT_EQ(Color(Inside(second, "summary")), Danger());
  QQuickItem* request = Inside(second, "request-0");
  EXPECT_EQ(Text(request), "GET https://example.com/watch?v=2  →  404  90 ms");
  EXPECT_EQ(Color(request), Danger());
  EXPECT_NE(Color(Inside(first, "request-0")), Danger());
  EXPECT_TRUE(Shows(Inside(debug, "debug-hint")));

  // Collapsed: no count and no cards.
  Reveal(Inside(debug, "debug-toggle"));
  Click(Inside(debug, "debug-toggle"));
  EXPECT_FALSE(M().Plugins.DebugOpen);
  ASSERT_TRUE(Showing("trace-ext.yt-0", false));
  EXPECT_FALSE(Shows(Inside(Inside(debug, "debug-toggle"), "count")));

  // With debugging off, ext.yt has no Debug section.
  view_.reset();
  ASSERT_NO_FATAL_FAILURE(Open("plugin-detail"));
  ASSERT_TRUE(DrawerIn());
  EXPECT_FALSE(M().Plugins.DebugOn);
  EXPECT_FALSE(Shows(InDrawer("debug")));
}

TEST_P(PluginDrawer, ADevelopmentPluginAndMissingSettings) {
  guitest::Screen screen = *guitest::FindScreen("plugins-installed");
  screen.setup = [](demo::Client& demo, base::Time now, QQuickItem&) {
    const model::ExtensionHandler method{.ID = "ext.dev/get", .Name = "Get", .Enabled = true};
    demo.AddPlugin({.ID = "ext.dev",
                    .Name = "Dev Grabber",
                    .Version = "0.0.1",
                    .Source = std::string(model::kSourceDev),
                    .Enabled = true,
                    .Status = std::string(model::kExtActive),
                    .Handlers = {method},
                    .InstalledAt = now - std::chrono::minutes(5),
                    .Dev = true,
                    .DevDir = "/srv/plugins/grab"});
    demo.AddPlugin({.ID = "ext.need",
                    .Name = "Needs a Key",
                    .Version = "1.0.0",
                    .Source = std::string(model::kSourceCommunity),
                    .Badge = std::string(model::kSourceCommunity),
                    .Enabled = true,
                    .Status = std::string(model::kExtActive),
                    .Settings = {{.Key = "token", .Type = "text", .Label = "Token", .Required = true},
                                 {.Key = "region", .Type = "text", .Label = "Region", .Required = true, .Default = "eu"}}});
    // An official plugin older than the repository's: it has an update.
    demo.AddPlugin({.ID = "official.podcast",
                    .Name = "Podcasts",
                    .Version = "0.0.1",
                    .Source = std::string(model::kSourceOfficial),
                    .Badge = std::string(model::kBadgeOfficial),
                    .Enabled = true,
                    .Status = std::string(model::kExtPreparing),
                    .Prepare = model::ExtensionPrepare{.Program = "ffmpeg", .Done = 12 << 20, .Total = 30 << 20}});
  };
  ASSERT_NO_FATAL_FAILURE(Open(screen));

  // A required setting without a value or a default: the dot, the notice, and its button.
  M().Plugins.Detail = "ext.need";
  Changed();
  ASSERT_TRUE(DrawerIn());
  EXPECT_TRUE(Shows(Inside(Inside(InDrawer("plugin-detail-tab"), "segment-1"), "missing-dot")));
  EXPECT_EQ(Text(Inside(InDrawer("notice-missing"), "body")), "Fill them in so this plugin can work.");
  Click(InDrawer("go-settings"));
  EXPECT_EQ(M().Plugins.DetailTab, 1);
  ASSERT_TRUE(Showing("plugin-settings"));
  EXPECT_TRUE(Shows(Inside(Item("setting-token"), "required")));
  EXPECT_EQ(Text(Item("set-ext.need-region")), "eu");

  // A plugin fetching its program with an update waiting: the preparation line stands above
  // the update notice.
  M().Plugins.Detail = "official.podcast";
  Changed();
  ASSERT_TRUE(WaitFor([&] { return Shows(InDrawer("notice-update")) && Shows(InDrawer("prepare")); }));
  (void)guitest::ScreenHarness::Grab(*view_);
  // Above it, and clear of it: its bar ends before the notice begins.
  QQuickItem* bar = InDrawer("preparingBar");
  ASSERT_TRUE(Shows(bar));
  EXPECT_LE(bar->mapToScene({0, bar->height()}).y(), InDrawer("notice-update")->mapToScene({0, 0}).y());
  EXPECT_EQ(Text(InDrawer("prepare-text")), "Preparing ffmpeg · 12.0 MB of 30.0 MB");

  // A development plugin: its notice, its folder, when it was loaded, and only Unload.
  M().Plugins.Detail = "ext.dev";
  Changed();
  ASSERT_TRUE(WaitFor([&] { return Shows(InDrawer("notice-dev")); }));
  EXPECT_FALSE(Shows(InDrawer("plugin-detail-tab")));
  EXPECT_EQ(Text(Inside(InDrawer("info-folder"), "value")), "/srv/plugins/grab");
  EXPECT_EQ(Text(Inside(InDrawer("info-installed"), "label")), "Loaded");
  EXPECT_EQ(Text(Inside(InDrawer("info-installed"), "value")), "5 min ago");
  EXPECT_EQ(Text(Inside(InDrawer("info-source"), "value")), "Development folder");
  for (const char* key : {"update-file", "rollback", "uninstall", "update-now"}) EXPECT_FALSE(Shows(InDrawer(key))) << key;
  // Unload removes it without asking.
  Click(InDrawer("unload"));
  EXPECT_EQ(M().Plugins.Uninstalling, "");
  ASSERT_TRUE(WaitFor([&] { return Toasted("Uninstalled Dev Grabber"); }));
  EXPECT_TRUE(Demo("ext.dev").ID.empty());
  EXPECT_EQ(M().Plugins.Detail, "");
}

INSTANTIATE_TEST_SUITE_P(Themes, PluginDrawer, ::testing::Bool());

}  // namespace
}  // namespace wendloft::pages::plugins::drawer
