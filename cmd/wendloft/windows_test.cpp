// The program's windows as its users meet them in the first minutes, from its own start-up
// on an X server with a window manager: the language chosen in the settings window, the
// stored appearance and a change of it, where new windows open, and the About pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <nlohmann/json.hpp>

#include "gui/testing/items.h"
#include "gui/theme/theme.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/task.h"
#include "session_test.h"
#include "testing/body.h"
#include "testing/http_server.h"

namespace wendloft::desktop::session {
namespace {

using namespace std::chrono_literals;

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The window colour of the light and the dark theme, as the screen shows it.
unsigned windowColour(bool dark) {
  return theme::ToQColor(theme::Apply(dark ? theme::DarkBase() : theme::LightBase()).window).rgb() & 0xffffff;
}
std::string hex(unsigned c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%06x", c);
  return buf;
}

std::string shown(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

bool wholly(const Geometry& g, const Geometry& screen) {
  return g.width > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height;
}

// Waits until the window lies wholly inside the screen and, when over is given, is centred
// over it within a few pixels.
void expectPlaced(QQuickView* w, QQuickView* over) {
  const Geometry s = screen();
  Geometry g, o;
  const bool placed = waitFor(
      [&] {
        g = geometry(w);
        if (!wholly(g, s)) return false;
        if (over == nullptr) return true;
        o = geometry(over);
        const QPoint d = g.centre() - o.centre();
        return std::abs(d.x()) <= 4 && std::abs(d.y()) <= 4;
      },
      10s);
  EXPECT_TRUE(placed) << w->source().fileName().toStdString() << " at " << shown(g) << ", the main window at "
                      << shown(o) << ", the screen " << shown(s);
}

// Whether the main window shows the page (its navigation entry is the current one).
bool onPage(QQuickView* main, int page) {
  QQuickItem* nav = item(main, "nav" + QString::number(page));
  return nav != nullptr && nav->property("current").toBool();
}

// The settings window, opened with its shortcut on the main window.
QQuickView* openSettings(QQuickView* main) {
  if (!QTest::qWaitForWindowActive(main, 30000)) return nullptr;
  QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
  return waitWindow("SettingsWindow.qml");
}

TEST_F(Program, ChosenLanguageRelabelsEveryOpenWindowAndBack) {
  WL_IN_SESSION();
  // Past the wizard, which keeps the window's shortcuts to itself.
  dir.WriteFile("data/Wendloft/prefs.json", R"({"welcomed": true})");
  const int rc = run([] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    QQuickView* settings = openSettings(main);
    ASSERT_NE(settings, nullptr);

    struct Shown {
      QString downloads, plugins, devices, paneTitle, appearance, capsuleHint, addTip;
    };
    auto shown = [&] {
      Shown s;
      s.downloads = item(main, "nav0") ? item(main, "nav0")->property("label").toString() : QString();
      s.plugins = item(main, "nav1") ? item(main, "nav1")->property("label").toString() : QString();
      s.devices = item(main, "nav2") ? item(main, "nav2")->property("label").toString() : QString();
      s.addTip = item(main, "add") ? item(main, "add")->property("tip").toString() : QString();
      s.paneTitle = textOf(item(settings, "pane-title"));
      s.appearance = item(settings, "look") ? item(settings, "look")->property("label").toString() : QString();
      s.capsuleHint = textOf(guitest::FindItem(item(settings, "capsule-name"), "hint"));
      return s;
    };
    // The segments are made again in the new language: each is found when it is clicked.
    const struct {
      const char* segment;
      Shown want;
    } cases[] = {
        {"lang-1", {Q("下载"), Q("插件"), Q("设备"), Q("常规"), Q("外观"),
                    Q("有任务下载时，在屏幕右下角显示进度；可拖到别处"), Q("新建下载 Ctrl+N")}},
        {"lang-2",
         {"Downloads", "Plugins", "Devices", "General", "Appearance",
          "While tasks download, shows their progress in the screen's bottom right corner; drag it elsewhere",
          "New Download Ctrl+N"}},
    };
    for (const auto& c : cases) {
      QQuickItem* segment = waitItem(settings, c.segment);
      ASSERT_NE(segment, nullptr) << c.segment;
      click(settings, segment);
      Shown now;
      const bool relabelled = waitFor([&] {
        now = shown();
        return now.downloads == c.want.downloads && now.plugins == c.want.plugins &&
               now.devices == c.want.devices && now.paneTitle == c.want.paneTitle &&
               now.appearance == c.want.appearance && now.capsuleHint == c.want.capsuleHint &&
               now.addTip == c.want.addTip;
      }, 5s);
      EXPECT_TRUE(relabelled) << "shown: " << now.downloads.toStdString() << " | " << now.plugins.toStdString()
                              << " | " << now.devices.toStdString() << " | " << now.paneTitle.toStdString() << " | "
                              << now.appearance.toStdString() << " | " << now.capsuleHint.toStdString() << " | "
                              << now.addTip.toStdString();
    }
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, StoredDarkShowsAtStartAndLightFollowsAtOnce) {
  WL_IN_SESSION();
  dir.WriteFile("data/Wendloft/prefs.json", R"({"appearance": "dark", "welcomed": true})");
  const int rc = run([] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    // A spot of the window's own ground: beside the title bar's buttons, above the page.
    auto ground = [](QQuickView* w) { return pixel(w, QPoint(w->width() / 2, w->height() - 6)); };
    unsigned seen = 0;
    EXPECT_TRUE(waitFor([&] { return (seen = ground(main)) == windowColour(true); }, 10s))
        << hex(seen) << " is not the dark " << hex(windowColour(true));
    QQuickView* settings = openSettings(main);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(waitFor([&] { return (seen = ground(settings)) == windowColour(true); }, 10s)) << hex(seen);
    QQuickItem* light = waitItem(settings, "look-1");
    ASSERT_NE(light, nullptr);
    click(settings, light);
    for (QQuickView* w : {main, settings}) {
      EXPECT_TRUE(waitFor([&] { return (seen = ground(w)) == windowColour(false); }, 5s))
          << w->source().fileName().toStdString() << ": " << hex(seen) << " is not the light " << hex(windowColour(false));
    }
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, NewWindowsOpenCentredOverTheMainWindow) {
  WL_IN_SESSION();
  dir.WriteFile("data/Wendloft/prefs.json", R"({"welcomed": true})");
  const int rc = run([] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000));
    expectPlaced(main, nullptr);
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* qml;
    } windows[] = {
        {Qt::Key_N, Qt::ControlModifier, "AddWindow.qml"},
        {Qt::Key_Comma, Qt::ControlModifier, "SettingsWindow.qml"},
        {Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier, "BrowserWindow.qml"},
    };
    for (const auto& w : windows) {
      main->requestActivate();
      ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000)) << w.qml;
      QTest::keyClick(main, w.key, w.modifiers);
      QQuickView* opened = waitWindow(w.qml);
      ASSERT_NE(opened, nullptr) << w.qml;
      expectPlaced(opened, main);
    }
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, KeptPlaceOffTheScreenComesInside) {
  WL_IN_SESSION();
  dir.WriteFile("data/Wendloft/prefs.json", R"({"welcomed": true})");
  // Kept on a larger screen than this one: partly beyond its bottom right, and larger than it.
  dir.WriteFile("data/Wendloft/window-state.json",
                R"({"add": {"x": 1100, "y": 850, "width": 640, "height": 120},
                    "settings": {"x": -200, "y": 100, "width": 1900, "height": 1200}})");
  const int rc = run([] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    for (auto [key, qml] : {std::pair{Qt::Key_N, "AddWindow.qml"}, std::pair{Qt::Key_Comma, "SettingsWindow.qml"}}) {
      main->requestActivate();
      ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000)) << qml;
      QTest::keyClick(main, key, Qt::ControlModifier);
      QQuickView* opened = waitWindow(qml);
      ASSERT_NE(opened, nullptr) << qml;
      expectPlaced(opened, nullptr);
    }
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, AboutPaneHasNoUpdateSwitchAndExportRevealsTheZip) {
  WL_IN_SESSION();
  dir.WriteFile("data/Wendloft/prefs.json", R"({"welcomed": true})");
  auto files = Fake::Start(session->Address(), dir.Join("file-manager.txt"), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1");
  ASSERT_TRUE(files.has_value()) << files.error().Text();
  const Fake& fileManager = **files;
  const int rc = run([&] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    QQuickView* settings = openSettings(main);
    ASSERT_NE(settings, nullptr);
    QQuickItem* about = waitItem(settings, "nav-about");
    ASSERT_NE(about, nullptr);
    click(settings, about);
    QQuickItem* exportButton = waitItem(settings, "export-diag");
    ASSERT_NE(exportButton, nullptr);
    // Updates come from the system's package manager: no switch for automatic checks.
    QQuickItem* updates = item(settings, "updates");
    EXPECT_TRUE(updates == nullptr || !updates->isVisible());
    click(settings, exportButton);
    std::vector<std::string> shown;
    EXPECT_TRUE(waitFor([&] { return !(shown = fileManager.Calls("ShowItems")).empty(); }, 60s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("ShowItems\tfile://")) << shown[0];
    EXPECT_NE(shown[0].find("/Downloads/Wendloft-diagnostics-"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find(".zip"), std::string::npos) << shown[0];
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, TrayAndBrowserChangesReachTheWindowsOnAnIdleNode) {
  WL_IN_SESSION();
  // No clipboard offers: the main window coming to the front changes nothing by itself.
  dir.WriteFile("data/Wendloft/prefs.json", R"({"welcomed": true, "no_clipboard": true})");
  testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  files.Serve("/report.bin", {.body = testing::Body::Generated(3, 20000), .content_disposition = "attachment"});
  const std::string link = files.URL("/report.bin");
  const int rc = run([&] {
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000));

    // An old draft, left in the add window.
    QTest::keyClick(main, Qt::Key_N, Qt::ControlModifier);
    QQuickView* add = waitWindow("AddWindow.qml");
    ASSERT_NE(add, nullptr);
    QQuickItem* url = waitItem(add, "url");
    ASSERT_NE(url, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(add, 30000));
    ASSERT_TRUE(clickToFocus(add, url));
    // Which windows take the focus while the text is typed, to tell when the add window loses it.
    QStringList focused;
    const auto watch = QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, [&](QWindow* w) {
      auto* view = qobject_cast<QQuickView*>(w);
      focused << (w == nullptr ? QStringLiteral("none")
                               : QString::fromUtf8(w->metaObject()->className()) + " " +
                                     (view != nullptr ? view->source().fileName() : w->title()));
    });
    type(add, "http://127.0.0.1:9/old.bin");
    ASSERT_TRUE(waitFor([&] { return url->property("text").toString() == "http://127.0.0.1:9/old.bin"; }))
        << url->property("text").toString().toStdString() << (add->isActive() ? "" : " (the window is not active)")
        << "; the focus went to: " << focused.join(", ").toStdString();
    QObject::disconnect(watch);
    QTest::keyClick(add, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !add->isVisible(); }));

    // The tray's New Download: the Downloads page and an empty draft, with nothing else
    // happening on the node.
    QQuickItem* plugins = waitItem(main, "nav1");
    ASSERT_NE(plugins, nullptr);
    click(main, plugins);
    ASSERT_TRUE(waitFor([&] { return onPage(main, 1); }));
    QAction* added = trayAction("new");
    ASSERT_NE(added, nullptr);
    added->trigger();
    EXPECT_TRUE(waitFor([&] { return add->isVisible() && onPage(main, 0); }, 10s));
    EXPECT_TRUE(waitFor([&] { return url->property("text").toString().isEmpty(); }, 10s))
        << url->property("text").toString().toStdString();
    // The window comes to the front for the user's keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(add, 30000));
    QTest::keyClick(add, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !add->isVisible(); }));

    // A download the built-in browser hands over, then its toast's Show in Downloads.
    click(main, plugins);
    ASSERT_TRUE(waitFor([&] { return onPage(main, 1); }));
    main->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000));
    QTest::keyClick(main, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    QQuickView* browser = waitWindow("BrowserWindow.qml");
    ASSERT_NE(browser, nullptr);
    QQuickItem* address = waitItem(browser, "address");
    ASSERT_NE(address, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(browser, 30000));
    ASSERT_TRUE(clickToFocus(browser, address));
    type(browser, QString::fromStdString(link));
    QTest::keyClick(browser, Qt::Key_Return);
    QQuickItem* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = item(browser, "action")) != nullptr && view->isVisible(); }, 60s));
    // Once the node is done with the task, nothing of its own redraws the windows: the page
    // shows as the main window comes to the front, from the same step.
    const viewmodel::Model* m = model(main);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(waitFor(
        [&] { return m->Tasks.size() == 1 && m->Tasks.front().Status == model::kStatusCompleted; }, 60s));
    ASSERT_TRUE(view->isVisible()) << "the toast went before the download completed";
    ASSERT_TRUE(onPage(main, 1));
    ASSERT_FALSE(main->isActive());
    click(browser, view);
    ASSERT_TRUE(waitFor([&] { return main->isActive(); }, 10s));
    EXPECT_TRUE(onPage(main, 0));
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace wendloft::desktop::session
