// The settings window by its element keys: the sidebar, the pane shown, the error line, the
// row widgets, and follow-ups that come back through Later.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/demo/demo.h"
#include "gui/components/toasts.h"
#include "gui/settings/bridge.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/testing/settings_samples.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

using guitest::FindItem;
using guitest::WaitFor;
using windowtest::Text;

class WindowTest : public windowtest::WindowFixture {
 protected:
  // Keys are looked up under the root object alone, so an element in the popups' overlay is not
  // found here.
  WindowTest() : WindowFixture(windowtest::Search::Root) {}

  // The window over a page.
  void Open(Page page) { OpenWindow(std::move(page), {720, 540}); }
  // Without prefs the sidebar has no General entry and the window opens on Downloads.
  Page Over(settings::Prefs* prefs = nullptr) { return Page{.Client = &demo_, .Prefs = prefs}; }
  // Clicks at once, without waiting for a frame.
  void Click(QQuickItem* item) { ClickCentre(item); }
  std::string Title() { return Text(Item("pane-title")); }
  bool ErrorShown() {
    QQuickItem* e = Item("pane-error");
    return e != nullptr && e->isVisible();
  }

  testing::FakeClock clock_;
  demo::Client demo_{clock_, 11};
};

TEST_F(WindowTest, TheSidebarFollowsTheServicesAndChoosesThePane) {
  Open(Over());
  EXPECT_EQ(Item("nav-general"), nullptr);
  EXPECT_EQ(Item("nav-browsers"), nullptr);
  EXPECT_EQ(Title(), "Downloads");
  EXPECT_NE(Item("pane-downloads"), nullptr);
  for (const char* key : {"panes", "panes-foot", "nav-downloads", "nav-speed", "nav-network", "nav-routes",
                          "nav-sites", "nav-push", "nav-cli", "nav-ai", "nav-about"}) {
    EXPECT_NE(Item(key), nullptr) << key;
  }
  // About belongs to the foot list alone; the two lookups make sure it is not in the main list as
  // well.
  EXPECT_NE(FindItem(Item("panes-foot"), "nav-about"), nullptr);
  EXPECT_EQ(FindItem(Item("panes"), "nav-about"), nullptr);

  Click(Item("nav-network"));
  EXPECT_EQ(bridge_->page().Pane, "network");
  EXPECT_EQ(Title(), "Network");
  EXPECT_NE(Item("pane-network"), nullptr);
  EXPECT_EQ(Item("pane-downloads"), nullptr);

  bridge_->setPane("nowhere");
  EXPECT_EQ(Title(), "Downloads");
  QQuickItem* body = Item("pane-downloads");
  EXPECT_EQ(body, nullptr);
}

TEST_F(WindowTest, WithPreferencesAndTheBrowserTheirPanesShow) {
  guitest::SamplePrefs prefs;
  Page page = Over(&prefs);
  // An empty list is enough: the Browsers entry depends on the service being there, not on a
  // browser being found.
  page.Browsers = [] { return std::vector<nativehost::Status>{}; };
  page.RegisterBrowsers = [] { return std::pair<std::vector<nativehost::Status>, base::Error>{}; };
  Open(std::move(page));
  EXPECT_EQ(Title(), "General");
  EXPECT_NE(Item("nav-general"), nullptr);
  EXPECT_NE(Item("nav-browsers"), nullptr);
}

TEST_F(WindowTest, ARefusedWriteStaysUnderEveryTitleUntilASuccess) {
  int pushEntered = 0;
  Page page = Over();
  page.hooks.enterPush = [&](Page&) { ++pushEntered; };
  Open(std::move(page));
  EXPECT_FALSE(ErrorShown());
  // The test changes the page's copy of the settings and applies it. changed() then makes the
  // window read the error that apply left.
  bridge_->page().s.MaxActive = 99;
  bridge_->page().apply();
  bridge_->changed();
  EXPECT_TRUE(ErrorShown());
  EXPECT_EQ(Text(Item("pane-error")), "A setting is out of its range");

  Click(Item("nav-push"));
  EXPECT_EQ(Title(), "Push Notifications");
  EXPECT_TRUE(ErrorShown());
  // Pressing the entry of the pane already open must not enter it again, so the hook's count stays
  // at 1.
  Click(Item("nav-push"));
  EXPECT_EQ(pushEntered, 1);

  bridge_->page().s.MaxActive = 4;
  bridge_->page().apply();
  bridge_->changed();
  EXPECT_FALSE(ErrorShown());
  EXPECT_EQ(demo_.Settings().MaxActive, 4);
}

TEST_F(WindowTest, FollowUpsComeBackThroughLaterUntilTheWindowCloses) {
  Open(Over());
  Page& page = bridge_->page();
  const int before = bridge_->revision();
  std::atomic<bool> ran{false};
  // The lower-case later takes a job that returns its follow-up as a Step; the upper-case Later
  // queues a function directly for the window's thread.
  page.later([] { return Step([] {}); });
  page.Later([&ran] { ran = true; });
  EXPECT_FALSE(ran);  // queued, not run in place
  ASSERT_TRUE(WaitFor([&] { return ran.load(); }));
  // The revision has risen, so what comes back this way also refreshes the window.
  EXPECT_GT(bridge_->revision(), before);

  // A job still running when the window closes: its follow-up is dropped.
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false, posted = false;
  std::atomic<bool> followed{false};
  std::atomic<bool> jobDone{false};
  bridge_->page().later([&] {
    {
      std::unique_lock lock(mu);
      // The job waits here until the window is gone, which makes sure that it is still running at
      // that moment.
      cv.wait(lock, [&] { return closed; });
    }
    jobDone = true;
    return Step([&followed] { followed = true; });
  });
  // Copied out beforehand, since the page goes with the bridge when the view is deleted. The copy
  // must still be callable afterwards and then do nothing.
  auto later = bridge_->page().Later;
  view_.reset();
  // The view deleted the bridge along with itself, so the pointer is cleared.
  bridge_ = nullptr;
  {
    // The flag changes under the lock the job waits with. Otherwise the job could test it, miss
    // the notification and sleep on.
    std::lock_guard lock(mu);
    closed = true;
  }
  cv.notify_all();
  later([&] {
    std::lock_guard lock(mu);
    posted = true;
  });
  // The job uses this test's locals by reference, so it has to be through with them before the
  // test returns.
  ASSERT_TRUE(WaitFor([&] { return jobDone.load(); }));
  // jobDone is set just before the job hands back its Step, so a few rounds of the event loop give
  // a follow-up that was wrongly queued the time to run.
  for (int i = 0; i < 20; ++i) WaitFor([] { return true; });
  EXPECT_FALSE(posted);
  EXPECT_FALSE(followed);
}

TEST_F(WindowTest, AChosenFolderComesBackOnTheWindowsThread) {
  std::function<void(const std::string&)> answer;
  Page page = Over();
  page.ChooseFolder = [&](const std::string& start, std::function<void(const std::string&)> done) {
    EXPECT_EQ(start, "/home/demo/Downloads");
    answer = std::move(done);
  };
  Open(std::move(page));
  std::string chosen;
  // The page's ChooseFolder passes the call on to the function given above, with a done of its own
  // that brings the answer back to the window's thread.
  bridge_->page().ChooseFolder(bridge_->page().s.SaveDir, [&](const std::string& f) { chosen = f; });
  ASSERT_TRUE(answer);
  std::thread([&] { answer("/home/demo/Films"); }).join();
  // The other thread has finished and chosen is still empty, so the answer was queued and not run
  // over there. The wait below lets the window's thread deliver it.
  EXPECT_EQ(chosen, "");
  ASSERT_TRUE(WaitFor([&] { return chosen == "/home/demo/Films"; }));
}

class RowsTest : public ::testing::Test {
 protected:
  RowsTest() {
    auto view = harness_.Load(*guitest::FindScreen("settings-rows"), false);
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(view) << view.error().Text();
    if (view) view_ = std::move(*view);
    view_->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  QQuickItem* Item(const QString& key) { return FindItem(view_->rootObject(), key); }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at.toPoint());
  }
  void Type(const char* key, const QString& text) {
    QQuickItem* field = Item(key);
    ASSERT_NE(field, nullptr);
    // Key events reach the item with the focus. The old text is then emptied, or the typed digits
    // would be added to it, and Return ends the entry.
    field->forceActiveFocus();
    field->setProperty("text", "");
    for (QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    QTest::keyClick(view_.get(), Qt::Key_Return);
  }
  // The screen keeps each row's value in a property of its root object, so this reads the value
  // held and not the text shown.
  double Root(const char* name) { return view_->rootObject()->property(name).toDouble(); }

  // Declared before view_, so the view is destroyed first.
  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

TEST_F(RowsTest, NumberFieldsRoundToTheStepAndKeepTheRange) {
  struct Case {
    const char* key;
    const char* typed;
    const char* root;
    double want;
    const char* shown;
  };
  // The limit moves in steps of 0.1 between 0.1 and 10000, the count in whole numbers up to 64.
  // Halves round up, 2.25 to 2.3 and 7.5 to 8, and values outside the range land on its nearest
  // end. The field then shows the step's decimals, as in "10000.0".
  const std::vector<Case> cases = {
      {"limit", "2.25", "limit", 2.3, "2.3"},      {"limit", "12000", "limit", 10000, "10000.0"},
      {"limit", "0", "limit", 0.1, "0.1"},         {"count", "7.5", "count", 8, "8"},
      {"count", "100", "count", 64, "64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.typed);
    Type(c.key, c.typed);
    EXPECT_DOUBLE_EQ(Root(c.root), c.want);
    EXPECT_EQ(Text(Item(c.key)), c.shown);
  }
  // Up and Down step from the value kept.
  Item("count")->forceActiveFocus();
  // The last case above left the count at 64, its highest value. Down gives 63, the first Up 64
  // again, and the second Up has no effect.
  QTest::keyClick(view_.get(), Qt::Key_Down);
  EXPECT_DOUBLE_EQ(Root("count"), 63);
  QTest::keyClick(view_.get(), Qt::Key_Up);
  QTest::keyClick(view_.get(), Qt::Key_Up);
  EXPECT_DOUBLE_EQ(Root("count"), 64);
}

TEST_F(RowsTest, SwitchRowsFlipFromTheSwitchAndTheText) {
  ASSERT_TRUE(view_->rootObject()->property("on").toBool());
  Click(Item("on"));
  EXPECT_FALSE(view_->rootObject()->property("on").toBool());
  // The row's text flips the same value as its switch, here back to on.
  Click(Item("on-name"));
  EXPECT_TRUE(view_->rootObject()->property("on").toBool());
  Click(Item("off-name"));
  EXPECT_TRUE(view_->rootObject()->property("off").toBool());
}

TEST_F(RowsTest, CopyHandsTheTextOverAndShowsTheToast) {
  // The toast queue is found through the view's own engine, the one the screen's elements run in.
  auto* toasts = components::ToastQueue::of(*view_->engine());
  ASSERT_NE(toasts, nullptr);
  Click(Item("copy"));
  EXPECT_EQ(view_->rootObject()->property("copied").toString(), "wendloft:51770:secret");
  EXPECT_EQ(toasts->texts(), QStringList{"Copied"});
}

}  // namespace
}  // namespace wendloft::settings
