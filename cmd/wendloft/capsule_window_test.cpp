// The capsule's real window on an X server (run under xvfb-run at 1280 x 800) over the demo's
// three downloads, read back with xwininfo and xprop, the pointer moved by QCursor::setPos.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capsule.h"
#include "capsule_window.h"
#include "client/demo/demo.h"
#include "gui/bridge/model_bridge.h"
#include "gui/mini/capsule_bridge.h"
#include "gui/testing/items.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

#include <xcb/xcb.h>

// Follows one capsule window from its first showing to its reshowing in a single run, since each
// step starts from the place and state the step before left. The fixture builds a demo client, a
// model, its bridge and a QML engine, then hands Capsule callbacks that make the real window and
// record what it saves. Places and properties are asked of the X server through outside tools, so
// the checks see what the server holds and not just what Qt believes. The server and the capsule's
// timers answer late, so changes are polled for.
Q_IMPORT_QML_PLUGIN(Wendloft_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Wendloft_BridgePlugin)

namespace wendloft::desktop {
namespace {

const base::Time kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9);

// What a tool prints about the window.
QString Tool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  // A tool that cannot start or takes over 30 seconds yields an empty string, which Info reads as
  // a window that is not viewable, so a poll simply asks again.
  if (!p.waitForFinished(30000)) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool viewable = false;
};
Geometry Info(WId id) {
  const QString out = Tool("xwininfo", {"-id", QString::number(id)});
  // Picks a number by its label in the tool's text; a label that is not found reads as -1.
  auto field = [&](const char* name) {
    const auto m = QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"),
          out.contains("IsViewable")};
}

xcb_window_t Focus() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11->connection();
  // The reply is allocated by xcb and belongs to the caller, hence the free below. A failed
  // request gives no reply and reads as 0.
  xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const xcb_window_t w = r ? r->focus : 0;
  std::free(r);
  return w;
}

class CapsuleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    i18n::SetLanguage("en");
    demo_ = std::make_shared<demo::Client>(clock_, 20260302);
    model_ = bridge::Start(demo_);
    model_->Clock = [this] { return clock_.Now(); };
    vm_ = std::make_unique<bridge::ModelBridge>(*model_);
    engine_ = std::make_unique<QQmlEngine>();
    engine_->addImportPath("qrc:/qt/qml");
    vm_->Attach(*engine_);
    ASSERT_NE(theme::ThemeBridge::of(*engine_), nullptr);
    capsule_ = std::make_unique<Capsule>(CapsuleOptions{
        .Model = model_.get(),
        .Enabled = [this] { return enabled_; },
        .SavedAt = [] { return std::optional<Point>(); },
        .SaveAt =
            [this](Point p) {
              std::lock_guard lock(mu_);
              saves_.push_back(p);
            },
        .Displays = [] { return Displays(); },
        .Make = [this](mini::CapsuleState& st, int w, int h) {
          auto win = MakeCapsuleWindow(
              {.Engine = engine_.get(), .Host = [this] { return capsule_.get(); }, .Quitting = [] { return false; }},
              st, w, h);
          // The view can only be picked up here, as the window itself goes to Capsule; it stays
          // null when no window was made.
          view_ = win ? CapsuleView(*win) : nullptr;
          return win;
        },
        .Post = [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); },
        .Clock = &UIClock(),
    });
  }
  // Takes things down users first: the capsule's callbacks reach the engine and the model, and the
  // bridge was built on the model. It runs after a skipped SetUp too, where these pointers are
  // still null and a reset does nothing.
  void TearDown() override {
    capsule_.reset();
    engine_.reset();
    vm_.reset();
    model_.reset();
  }

  // Time stands still for the demo and the model, as nothing here advances this clock; the
  // capsule's own delays run on UIClock instead.
  testing::FakeClock clock_{kNow};
  std::shared_ptr<demo::Client> demo_;
  std::unique_ptr<viewmodel::Model> model_;
  std::unique_ptr<bridge::ModelBridge> vm_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<Capsule> capsule_;
  QQuickView* view_ = nullptr;
  bool enabled_ = true;
  std::mutex mu_;
  std::vector<Point> saves_;
};

TEST_F(CapsuleWindowTest, StandsInTheCornerOnEveryDesktopWithoutTheFocusAndOpensUnderThePointer) {
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 800));
  // Far from the corner, so that the capsule does not open under the pointer before its closed
  // size is read.
  QCursor::setPos(10, 10);
  const xcb_window_t focus = Focus();
  capsule_->update();
  ASSERT_NE(view_, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view_));
  const WId id = view_->winId();
  Geometry g;
  // The window ends 4 pixels short of the screen's right and bottom edges: 928 + 348 = 1276 of
  // 1280, and 716 + 80 = 796 of 800. The assignment inside the condition leaves the last reading
  // in g for the message and the checks below.
  ASSERT_TRUE(guitest::WaitFor([&] { return (g = Info(id)).viewable && g.x == 928 && g.y == 716; }))
      << g.x << "," << g.y << " " << g.w << "x" << g.h;
  EXPECT_EQ(g.w, 348);
  EXPECT_EQ(g.h, 80);
  const QString props = Tool("xprop", {"-id", QString::number(id)});
  EXPECT_TRUE(props.contains("Client accepts input or input focus: False")) << props.toStdString();
  // 4294967295 is 0xFFFFFFFF, the value that stands for all desktops in this window manager hint.
  EXPECT_TRUE(props.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295")) << props.toStdString();
  EXPECT_TRUE(props.contains("_NET_WM_STATE_ABOVE")) << "on top";
  EXPECT_TRUE(props.contains("_NET_WM_STATE_SKIP_TASKBAR") || props.contains("_NET_WM_WINDOW_TYPE_UTILITY"))
      << "out of the taskbar";
  EXPECT_EQ(Focus(), focus);
  EXPECT_FALSE(view_->isActive());

  // The real window as it shows.
  if (const char* png = std::getenv("WL_CAPSULE_PNG")) {
    ASSERT_TRUE(guitest::WaitFor([&] { return view_->rootObject() != nullptr; }));
    const QString path = QString::fromLocal8Bit(png);
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(view_->grabWindow().save(path)) << png;
  }

  // The pointer on the pill opens the card upwards; away, it closes and shrinks again.
  QCursor::setPos(928 + 150, 716 + 40);
  ASSERT_TRUE(guitest::WaitFor([&] { return (g = Info(id)).h == 265; })) << g.h;
  // The bottom edge stays at 796 while the height grows from 80 to 265, so the top goes up from
  // 716 to 531.
  EXPECT_EQ(g.y, 796 - 265);
  EXPECT_TRUE(capsule_->state().Open);
  QCursor::setPos(100, 100);
  ASSERT_TRUE(guitest::WaitFor([&] { return (g = Info(id)).h == 80; })) << g.h;
  EXPECT_FALSE(capsule_->state().Open);
  EXPECT_EQ(Focus(), focus);

  // Without a window manager a drag moves the window by the pointer's travel; the new corner
  // is saved once the moves stop and is where the capsule shows from then on.
  // Once the view itself has shrunk back (the X server may tell it after xwininfo knows).
  ASSERT_TRUE(guitest::WaitFor([&] {
    return view_->height() == 80 && view_->rootObject() && view_->rootObject()->height() == 80;
  }));
  const QPoint grip(100, 80 - 12 - 28);  // the middle of the pill, in the window
  QTest::mousePress(view_, Qt::LeftButton, Qt::NoModifier, grip);
  // From the grip at (100, 40) this leads to (-100, -60), outside the window as it stood. Once the
  // window has followed by the same travel, that spot on the screen is the grip again, which is
  // why the release names it.
  QTest::mouseMove(view_, grip + QPoint(-200, -100));
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::NoModifier, grip);
  ASSERT_TRUE(guitest::WaitFor([&] { return (g = Info(id)).x == 728 && g.y == 616; })) << g.x << "," << g.y;
  ASSERT_TRUE(guitest::WaitFor([&] {
    std::lock_guard lock(mu_);
    return !saves_.empty();
  }));
  {
    std::lock_guard lock(mu_);
    // One save is expected for the whole drag, and it holds the bottom right corner, not the top
    // left: (1076, 696).
    EXPECT_EQ(saves_, (std::vector<Point>{{728 + 348, 616 + 80}}));
  }

  // A close request leaves it shown.
  view_->close();
  // A hide that must not happen gives nothing to poll for, so the event loop gets a fixed time in
  // which it would show.
  QTest::qWait(50);
  EXPECT_TRUE(view_->isVisible());
  EXPECT_TRUE(Info(id).viewable);

  // Dismissed it hides; switching the mini window off and on shows it again.
  mini::CapsuleBridge::of(*engine_)->dismiss();
  ASSERT_TRUE(guitest::WaitFor([&] { return !Info(id).viewable; }));
  enabled_ = false;
  capsule_->settingChanged();
  enabled_ = true;
  capsule_->settingChanged();
  // The same window id is asked for, so the window must have been hidden and not destroyed.
  // SavedAt still answers none, so the dragged place comes from what the capsule itself kept.
  ASSERT_TRUE(guitest::WaitFor([&] { return (g = Info(id)).viewable; }));
  EXPECT_EQ(g.x, 728);
  EXPECT_EQ(g.y, 616);
}

}  // namespace
}  // namespace wendloft::desktop
