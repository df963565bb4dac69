// The browser window's content drawn offscreen over a stand-in page: the badge, the
// toolbar's states, the address field's submission and focus, the page area's three faces.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>

#include "gui/browserwin/bridge.h"
#include "gui/browserwin/fakes.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using guitest::FindItem;
using guitest::WaitFor;
using namespace std::chrono_literals;

// Each test runs twice, the parameter going to the harness as its second argument, and gets a
// freshly loaded screen. The usual path is to change the window through b_ or the page through
// web_, call redraw, then read the items: state set on either is not on screen until a draw.
class BrowserView : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    auto view = harness_.Load(*guitest::FindScreen("browser-window"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    // The tests send real key and mouse events to this window, so it must be exposed before they
    // start.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    b_ = qobject_cast<WindowBridge*>(root()->property("window").value<QObject*>());
    ASSERT_NE(b_, nullptr);
    // Shares the very page object the window uses, so setting web_->url changes what the toolbar
    // reads and web_->calls shows what the window asked of it.
    web_ = std::dynamic_pointer_cast<fake::Web>(b_->window().Web);
    ASSERT_NE(web_, nullptr);
  }
  void TearDown() override { view_.reset(); }
  QQuickItem* root() { return view_->rootObject(); }
  // A missing key is recorded as a failure here, so tests that expect an item to be absent call
  // FindItem directly.
  QQuickItem* item(const char* key) {
    QQuickItem* i = FindItem(root(), key);
    EXPECT_NE(i, nullptr) << key;
    return i;
  }
  // Keys go to the window and from there to whichever item has the focus, so the field must hold
  // it before this is called.
  void type(const std::string& text) {
    for (char c : text) QTest::keyClick(view_.get(), c);
  }
  bool disabled(const char* key) { return item(key)->property("disabled").toBool(); }
  // The extra "page" resource is of a kind the badge leaves out: with counted 0 the list holds one
  // entry and the badge must still be empty.
  void snapshotOf(int counted) {
    browser::Snapshot s{.PageURL = web_->url, .Seq = counted};
    for (int i = 0; i < counted; i++) s.Resources.push_back({.URL = web_->url + "/" + std::to_string(i), .Kind = "video"});
    s.Resources.push_back({.URL = web_->url + "/page", .Kind = "page"});
    b_->window().SetSnapshot(std::move(s));
    b_->redraw();
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  WindowBridge* b_ = nullptr;
  std::shared_ptr<fake::Web> web_;
};

TEST_P(BrowserView, TheBadgeCountsTheWindowsKinds) {
  struct Case {
    int counted;
    bool shown;
    std::string text;
  };
  // 99 and 100 lie on the two sides of the limit, giving "99" and "99+".
  for (const Case& c : {Case{0, false, ""}, Case{12, true, "12"}, Case{99, true, "99"}, Case{100, true, "99+"}}) {
    snapshotOf(c.counted);
    EXPECT_EQ(item("badge")->isVisible(), c.shown) << c.counted;
    EXPECT_EQ(item("badge-text")->property("text").toString().toStdString(), c.text) << c.counted;
  }
}

TEST_P(BrowserView, TheToolbarFollowsThePage) {
  EXPECT_FALSE(disabled("back"));
  EXPECT_TRUE(disabled("forward"));
  EXPECT_FALSE(disabled("external"));
  EXPECT_NE(FindItem(root(), "reload"), nullptr);

  struct Case {
    std::string url;
    bool external;
  };
  for (const Case& c : {Case{"about:blank", false}, Case{"file:///x", false}, Case{"https://example.com/", true}}) {
    web_->url = c.url;
    b_->redraw();
    EXPECT_EQ(disabled("external"), !c.external) << c.url;
  }

  // Reload and stop stand in for each other: while the page loads only "stop" exists in the item
  // tree, afterwards only "reload".
  web_->loading = true;
  b_->redraw();
  ASSERT_NE(FindItem(root(), "stop"), nullptr);
  EXPECT_EQ(FindItem(root(), "reload"), nullptr);
  // mouseClick takes window coordinates, so a point inside the button is mapped to the scene
  // first.
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, item("stop")->mapToScene({15, 15}).toPoint());
  EXPECT_EQ(web_->calls.back(), "stop");

  // The panel toggle saves at once.
  auto* prefs = static_cast<fake::Prefs*>(b_->window().Prefs);
  const bool before = item("panel")->property("shown").toBool();
  QTest::mouseClick(view_.get(), Qt::LeftButton, {}, item("panel")->mapToScene({10, 10}).toPoint());
  EXPECT_EQ(item("panel")->property("shown").toBool(), !before);
  // Comparing the whole list also proves that the one click saved exactly once.
  EXPECT_EQ(prefs->panelSaves, std::vector<bool>{!before});
}

TEST_P(BrowserView, SubmittingAnotherSchemeShowsTheToast) {
  QQuickItem* field = item("address");
  field->forceActiveFocus();
  ASSERT_TRUE(WaitFor([&] { return field->hasActiveFocus(); }));
  // Typing adds to the text already there, so the field is emptied first.
  field->setProperty("text", "");
  type("file:///x");
  QTest::keyClick(view_.get(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return FindItem(root(), "toast0") != nullptr; }));
  EXPECT_EQ(FindItem(FindItem(root(), "toast0"), "text")->property("text").toString().toStdString(),
            "Only http and https addresses can be opened here");
  // Load returns the address error before it reaches the page.
  EXPECT_TRUE(web_->calls.empty()) << "nothing loaded";

  // A navigation leaves the focused field alone.
  b_->window().Navigated("https://example.com/elsewhere");
  b_->redraw();
  EXPECT_EQ(field->property("text").toString().toStdString(), "file:///x");

  // An address that is one loads.
  field->setProperty("text", "");
  type("example.com/p");
  QTest::keyClick(view_.get(), Qt::Key_Return);
  ASSERT_FALSE(web_->calls.empty());
  // An address typed without a scheme is loaded as https.
  EXPECT_EQ(web_->calls.back(), "load https://example.com/p");
}

TEST_P(BrowserView, ThePageAreaGivesWayWhileTheFieldTakesTheFocus) {
  testing::FakeClock clock;
  b_->window().Clock = &clock;
  b_->window().Post = b_->poster();
  EXPECT_TRUE(item("page-area")->isVisible());
  EXPECT_FALSE(item("stand")->isVisible());

  b_->focusAddress();
  EXPECT_FALSE(item("page-area")->isVisible());
  EXPECT_TRUE(item("page-plain")->isVisible());
  // The fake clock moves only here, so the plain box above can be checked without a race; the
  // focus step then arrives through Post, hence the wait.
  clock.Advance(kAddressFocusDelay);
  ASSERT_TRUE(WaitFor([&] { return item("page-area")->isVisible(); }));
  EXPECT_TRUE(item("address")->hasActiveFocus());

  b_->window().Draw = false;
  b_->redraw();
  EXPECT_TRUE(item("stand")->isVisible());
  EXPECT_EQ(FindItem(item("stand"), "stand-text")->property("text").toString().toStdString(),
            "Enter an address or a search above to start browsing");
}

// The parameter also names the runs: false gives the suffix Light, true gives Dark.
INSTANTIATE_TEST_SUITE_P(Themes, BrowserView, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace wendloft::browserwin
