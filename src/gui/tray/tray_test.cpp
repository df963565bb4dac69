// The tray menu over the demo node, built and read offscreen, where no tray exists.
#include "gui/tray/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "i18n/i18n.h"
#include "logx/capture.h"
#include "testing/fake_clock.h"

namespace wendloft::tray {
namespace {

// Runs the event loop in slices of up to 20 ms until cond holds or 20 seconds have passed. The
// final call of cond gives the verdict, so a condition met in the last slice still counts.
bool Spin(const std::function<bool()>& cond) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// The label hangs on running tasks first: with one running and three paused it is still Pause All.
// With nothing running the entry is enabled only if something is paused. The last row has a
// running task at speed 0 and still expects the speed line, so a speed of zero does not hide it.
TEST(Entries, ThePauseEntryFollowsTheTotals) {
  const std::string saved = i18n::Language();
  i18n::SetLanguage("en");
  struct Case {
    std::string name;
    model::Overview o;
    std::string label;
    bool enabled;
    std::string tooltip;
  };
  // 1572864 bytes are 1.5 times 1048576, hence 1.5 MB/s.
  const std::vector<Case> cases = {
      {"nothing running or paused", {}, "Resume All", false, "Wendloft"},
      {"one paused", {.Paused = 1}, "Resume All", true, "Wendloft"},
      {"running", {.Speed = 1572864, .Running = 2, .Active = 1}, "Pause All", true, "Wendloft\n1.5 MB/s"},
      {"running and paused", {.Speed = 0, .Running = 1, .Paused = 3}, "Pause All", true, "Wendloft\n0 B/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Entry> got = Entries(c.o);
    const std::vector<Entry> want = {{"new", "New Download…"}, {"pause-all", c.label, c.enabled}, {},
                                     {"open", "Open Wendloft"},  {},                              {"quit", "Quit Wendloft"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(Tooltip(c.o), c.tooltip);
  }
  // Reached even after a mismatch, since EXPECT does not end the test; the language is shared by
  // the whole process.
  i18n::SetLanguage(saved);
}

// The demo node with every task finished, a model over it and the menu.
class MenuTest : public ::testing::Test {
 protected:
  MenuTest() {
    i18n::SetLanguage("en");
    for (const auto& t : node->Tasks()) {
      // With every task completed nothing runs or is paused, so each test starts from a disabled
      // Resume All.
      EXPECT_FALSE(node->Tweak(t.ID, [](model::Task& x) { x.Status = std::string(model::kStatusCompleted); }));
    }
    m.Client = node;
    m.Refresh();
  }
  ~MenuTest() override { i18n::SetLanguage(saved_); }

  QAction* action(Menu& menu, std::string_view id) {
    QAction* a = menu.Action(id);
    EXPECT_NE(a, nullptr) << id;
    return a;
  }

  wendloft::testing::FakeClock clock;
  // Built from clock, which therefore has to be declared before it.
  std::shared_ptr<demo::Client> node = demo::New(clock, 42);
  viewmodel::Model m;
  QWindow window;

 private:
  // Member initializers run before the constructor's body, so this keeps the language from before
  // the switch to English.
  std::string saved_ = i18n::Language();
};

// Separators have no entry ID and are written as "-", so the order and the grouping are checked
// together.
TEST_F(MenuTest, TheMenuInOrder) {
  Menu menu(m, &window);
  std::vector<std::string> got;
  for (QAction* a : menu.Widget()->actions()) got.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  EXPECT_EQ(got, (std::vector<std::string>{"new", "pause-all", "-", "open", "-", "quit"}));
  EXPECT_EQ(action(menu, "quit")->menuRole(), QAction::QuitRole);
  EXPECT_EQ(menu.Action("nope"), nullptr);
}

TEST_F(MenuTest, PauseAllResumesAPausedTaskAndTurnsIntoPauseAll) {
  Menu menu(m, &window);
  QAction* all = action(menu, "pause-all");
  EXPECT_EQ(all->text(), "Resume All");
  EXPECT_FALSE(all->isEnabled());

  const std::string id = node->Tasks().front().ID;
  ASSERT_FALSE(node->Tweak(id, [](model::Task& x) { x.Status = std::string(model::kStatusPaused); }));
  // The menu reads the totals cached in the model, so the model is refreshed before the menu. The
  // action pointer stays valid throughout, as a refresh only relabels it.
  m.Refresh();
  menu.Refresh();
  EXPECT_EQ(all->text(), "Resume All");
  ASSERT_TRUE(all->isEnabled());
  all->trigger();
  // Like every change of the model, on the UI loop after the click.
  EXPECT_TRUE(Spin([&] { return model::Running(node->Task(id).value_or(model::Task{}).Status); }))
      << "the paused task was not resumed";
  clock.Advance(std::chrono::seconds(1));
  // The fake clock does not move by itself; the node is stepped one second on before the totals
  // are read again.
  node->Tick(clock.Now());
  m.Refresh();
  menu.Refresh();
  EXPECT_EQ(all->text(), "Pause All");
  EXPECT_TRUE(all->isEnabled());
}

TEST_F(MenuTest, AfterAChangeOfLanguageEveryLabelIsChinese) {
  Menu menu(m, &window);
  i18n::SetLanguage("zh-CN");
  menu.Refresh();
  // Every task is completed, so the pause entry is expected under its resume text. The comparison
  // with English catches a key whose Chinese text is missing or the same.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"new", "tray.new"}, {"pause-all", "tray.resume_all"}, {"open", "tray.open"}, {"quit", "tray.quit"}};
  for (const auto& [id, key] : want) {
    const std::string label = action(menu, id)->text().toStdString();
    EXPECT_EQ(label, i18n::TIn("zh-CN", key)) << id;
    EXPECT_NE(label, i18n::TIn("en", key)) << id;
  }
}

TEST_F(MenuTest, NewOpensTheAddDialogAndOpenShowsTheWindow) {
  Menu menu(m, &window);
  action(menu, "new")->trigger();
  EXPECT_FALSE(m.Adding) << "runs on the UI loop, not in the click";
  ASSERT_TRUE(Spin([&] { return m.Adding; }));

  // The window must still be hidden here, or the check after the click would prove nothing.
  ASSERT_FALSE(window.isVisible());
  action(menu, "open")->trigger();
  EXPECT_TRUE(Spin([&] { return window.isVisible(); }));
}

TEST_F(MenuTest, WithoutATrayTheFailureIsLoggedAndEveryCallDoesNothing) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  // Capturing has to start before New, which logs the warning while it builds the tray.
  logx::CaptureDefault logs{};
  auto tray = Tray::New(m, &window);
  EXPECT_EQ(tray->Icon(), nullptr);
  tray->Refresh();
  tray->show();
  tray->Close();
  // Gives a wrongly posted show its turn before the window is checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  const auto lines = logs.Lines();
  // Exactly one line: the calls after New log nothing more.
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("tray: no icon in the menu bar"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("err="), std::string::npos) << lines[0];
}

// Pixels are addressed in device pixels, so (16, 16) is the middle of the 32x32 image and not its
// far corner.
TEST(IconImage, TheLogoAtTwiceSixteenPoints) {
  const QImage image = IconImage();
  EXPECT_EQ(image.size(), QSize(32, 32));
  EXPECT_EQ(image.devicePixelRatio(), 2.0);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a transparent ground";
  EXPECT_GT(image.pixelColor(16, 16).alpha(), 0) << "the mark is drawn";
}

}  // namespace
}  // namespace wendloft::tray
