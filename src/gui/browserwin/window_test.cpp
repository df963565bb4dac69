// The browser window's state: the panel and its badge, the toolbar, the address field, the
// focus step and the watch that keeps the snapshot fresh.
#include "gui/browserwin/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "gui/browserwin/blank.h"
#include "gui/browserwin/fakes.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using namespace std::chrono_literals;

browser::Snapshot snapshot(std::string page, std::int64_t seq, std::vector<std::string> kinds) {
  browser::Snapshot s{.PageURL = std::move(page), .Seq = seq};
  int i = 0;
  for (auto& k : kinds) s.Resources.push_back({.URL = s.PageURL + "/r" + std::to_string(i++), .Kind = std::move(k)});
  return s;
}

// The window is declared last and so destroyed first, before the clock and host it points to. Post
// stays unset here, so posted steps run at once unless a test sets it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    web = std::make_shared<fake::Web>();
    w.Web = web;
    w.Host = &host;
    w.Clock = &clock;
  }

  testing::FakeClock clock;
  std::shared_ptr<fake::Web> web;
  fake::Host host;
  fake::Prefs prefs;
  Window w;
};

TEST_F(WindowTest, ThePanelStartsAsThePreferencesSayAndEachToggleIsSaved) {
  struct Case {
    std::string name;
    std::optional<bool> pref;  // none: no preferences
    bool shown;
  };
  // Every case needs a new Window, since the preference is read only by the first init.
  for (const Case& c : std::vector<Case>{{"no preferences", std::nullopt, true}, {"shown", true, true}, {"hidden", false, false}}) {
    fake::Prefs p;
    Window win;
    if (c.pref) {
      p.panel = *c.pref;
      win.Prefs = &p;
    }
    EXPECT_EQ(win.Open(), c.shown) << c.name;
    EXPECT_TRUE(win.started()) << c.name;
    win.TogglePanel();
    EXPECT_EQ(win.panel(), !c.shown) << c.name;
    if (c.pref) {
      // One entry in the list shows that opening saved nothing and that the toggle saved once.
      EXPECT_EQ(p.panelSaves, std::vector<bool>{!c.shown}) << c.name;
    }
    // init runs once: a later Open keeps the toggled state.
    EXPECT_EQ(win.Open(), !c.shown) << c.name;
  }
}

TEST_F(WindowTest, TheBadgeCountsOnlyTheWindowsKinds) {
  struct Case {
    std::string name;
    int counted;
    int others;
    std::string badge;
  };
  // The cases lie around the limits: no counted kind gives an empty badge even with five other
  // resources, 99 is still written out, and from 100 the text stays "99+".
  const std::vector<Case> cases = {
      {"none", 0, 0, ""},         {"only pages and kindless", 0, 5, ""}, {"one", 1, 0, "1"},
      {"ninety-nine", 99, 7, "99"}, {"a hundred", 100, 0, "99+"},         {"more", 250, 1, "99+"},
  };
  const std::vector<std::string> kinds(kindOrder.begin(), kindOrder.end());
  for (const Case& c : cases) {
    std::vector<std::string> list;
    // Cycles through the six kinds, so the larger cases include each of them.
    for (int i = 0; i < c.counted; i++) list.push_back(kinds[i % kinds.size()]);
    // Alternates the empty kind and "page": five others are three empty and two "page".
    for (int i = 0; i < c.others; i++) list.push_back(i % 2 ? "page" : "");
    w.SetSnapshot(snapshot("https://example.com/" + c.name, 1, list));
    EXPECT_EQ(w.Badge(), c.badge) << c.name;
  }
}

TEST_F(WindowTest, ASnapshotOfAnotherPageClearsTheSelection) {
  w.SetSnapshot(snapshot("https://example.com/a", 1, {"video"}));
  w.selected().insert("https://example.com/a/r0");
  w.SetSnapshot(snapshot("https://example.com/a", 2, {"video", "audio"}));
  EXPECT_EQ(w.selected().size(), 1u) << "a newer snapshot of the same page keeps it";
  // The sequence number plays no part in this: 2 above kept the selection, and the new PageURL
  // alone clears it.
  w.SetSnapshot(snapshot("https://example.com/b", 1, {"video"}));
  EXPECT_TRUE(w.selected().empty());
}

TEST_F(WindowTest, TheToolbarFollowsThePage) {
  struct Case {
    std::string url;
    bool back, forward;
    bool external;
  };
  const std::vector<Case> cases = {
      {"about:blank", false, false, false},
      {"", false, false, false},
      {"file:///x", true, false, false},
      {"https://example.com/", true, true, true},
      {"http://localhost:8080/a", false, true, true},
  };
  for (const Case& c : cases) {
    web->url = c.url;
    web->back = c.back;
    web->forward = c.forward;
    EXPECT_EQ(w.Enabled(Tool::Back), c.back) << c.url;
    EXPECT_EQ(w.Enabled(Tool::Forward), c.forward) << c.url;
    EXPECT_EQ(w.Enabled(Tool::External), c.external) << c.url;
  }
  // With neither button enabled, Click must return before it reaches the page or the host.
  web->url = "about:blank";
  web->back = false;
  w.Click(Tool::External);
  w.Click(Tool::Back);
  EXPECT_TRUE(host.calls.empty() && web->calls.empty()) << "disabled buttons do nothing";

  web->url = "https://example.com/";
  // Both flags are needed, or Click would drop the back and forward calls expected below.
  web->back = web->forward = true;
  for (Tool t : {Tool::Back, Tool::Forward, Tool::Reload, Tool::Stop, Tool::External}) w.Click(t);
  EXPECT_EQ(web->calls, (std::vector<std::string>{"back", "forward", "reload", "stop"}));
  // The external button goes to the host, which is why the page's list has four entries for five
  // clicks.
  EXPECT_EQ(host.calls, std::vector<std::string>{"external https://example.com/"});

  web->loading = true;
  EXPECT_TRUE(w.Loading());
  // Reload is enabled whenever there is a page, so it shows that a missing page alone disables a
  // button.
  w.Web = nullptr;
  EXPECT_FALSE(w.Loading());
  EXPECT_FALSE(w.Enabled(Tool::Reload));
}

TEST_F(WindowTest, SubmittingTheAddressField) {
  struct Case {
    std::string typed;
    std::string load;   // the page's load; empty for none
    std::string toast;  // empty for none
  };
  const std::string refused = "Only http and https addresses can be opened here";
  // Blank text is ignored without a toast, while another scheme gets one. A bare host is loaded as
  // https, localhost as http, and localhost:8080 is read as host and port, not as a scheme.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"   ", "", ""},
      {"file:///x", "", refused},
      {"javascript:alert(1)", "", refused},
      {"example.com/p?q=1", "load https://example.com/p?q=1", ""},
      {"localhost:8080/a", "load http://localhost:8080/a", ""},
  };
  for (const Case& c : cases) {
    // Cleared so that calls[0] below can only be this case's load.
    web->calls.clear();
    w.setAddr(c.typed);
    w.Submit();
    auto toasts = w.TakeToasts();
    EXPECT_EQ(web->calls.empty() ? "" : web->calls[0], c.load) << c.typed;
    EXPECT_EQ(toasts.empty() ? "" : toasts[0].text, c.toast) << c.typed;
    EXPECT_LE(toasts.size(), 1u);
    // The download an address the user submits turns out to be goes to the node; no other.
    if (!c.load.empty()) {
      // substr(5) drops the "load " prefix and leaves the URL. The wrong URL is tried first, which
      // also shows that a refused Take leaves the entry for the right one.
      EXPECT_FALSE(w.Downloads->Take(c.load.substr(5) + "x")) << c.typed;
      EXPECT_TRUE(w.Downloads->Take(c.load.substr(5))) << c.typed;
    }
    if (!c.load.empty()) {
      EXPECT_EQ(w.addr(), c.load.substr(5)) << "the field shows the address loaded";
    }
  }
  EXPECT_TRUE(w.TakeToasts().empty()) << "taking empties the queue";

  // Called directly, Load hands back the error and queues no toast; that is Submit's part.
  auto err = w.Load("ftp://example.com/f");
  EXPECT_TRUE(base::Is(err, browser::ErrSchemeNotAllowed));
  // An error from the page itself must come through unchanged too.
  web->loadError = base::New("boom");
  EXPECT_EQ(w.Load("example.com").Text(), "boom");
}

TEST_F(WindowTest, NavigationsLeaveAFocusedFieldAlone) {
  w.Navigated("https://example.com/a");
  EXPECT_EQ(w.addr(), "https://example.com/a");
  w.Navigated("about:blank");
  // Neither an empty URL nor about:blank may replace the address already shown.
  w.Navigated("");
  EXPECT_EQ(w.addr(), "https://example.com/a");
  w.setAddrIn(true);
  w.setAddr("what I ty");
  w.Navigated("https://example.com/b");
  EXPECT_EQ(w.addr(), "what I ty");
  w.setAddrIn(false);
  // The navigation during typing was not kept for later, so the field changes only when the page
  // reports again after the focus has left.
  w.Navigated("https://example.com/b");
  EXPECT_EQ(w.addr(), "https://example.com/b");
}

TEST_F(WindowTest, TheFieldAsksForTheFocusOnlyWithNothingTypedAndNoPage) {
  EXPECT_TRUE(w.AutoFocus());
  w.setAddr("x");
  EXPECT_FALSE(w.AutoFocus());
  w.setAddr("");
  // about:blank is a URL that isn't empty, so it counts as a page although the field itself is
  // empty.
  web->url = "about:blank";
  EXPECT_FALSE(w.AutoFocus());
}

TEST_F(WindowTest, FocusingTheAddressField) {
  fake::Posts posts;
  // Collects the posted steps until Run, which returns how many it ran, so the time before and
  // after a step can be checked separately.
  w.Post = posts.Fn();

  // Without a web view, or with the field already focused: at the next draw.
  for (bool draw : {false, true}) {
    // One variable reaches both shortcuts: false means no web view is drawn, true means one is
    // drawn but the field already has the focus.
    w.Draw = draw;
    w.setAddrIn(draw);
    w.FocusAddress();
    EXPECT_TRUE(w.wantAddr());
    EXPECT_FALSE(w.hideWeb());
    EXPECT_TRUE(w.TakeWantAddr());
    EXPECT_FALSE(w.wantAddr());
  }

  // Over a web view: a plain box first, the focus a moment later.
  w.Draw = true;
  w.setAddrIn(false);
  w.FocusAddress();
  EXPECT_TRUE(w.hideWeb());
  EXPECT_FALSE(w.wantAddr());
  // At 79 ms nothing may have been posted; the last millisecond completes the 80 and posts one
  // step.
  clock.Advance(kAddressFocusDelay - 1ms);
  EXPECT_EQ(posts.Run(), 0);
  clock.Advance(1ms);
  EXPECT_EQ(posts.Run(), 1);
  EXPECT_FALSE(w.hideWeb());
  EXPECT_TRUE(w.wantAddr());
}

// The clock and the posts outlive the window, so the timer still fires after the inner scope ends.
// It posts through its own copy of Post, which is why one step runs, and that step finds the
// window gone and returns.
TEST(WindowGone, AFocusStepForAClosedWindowIsDropped) {
  testing::FakeClock clock;
  fake::Posts posts;
  {
    Window w;
    w.Clock = &clock;
    w.Post = posts.Fn();
    w.Draw = true;
    w.FocusAddress();
  }
  clock.Advance(kAddressFocusDelay);
  EXPECT_EQ(posts.Run(), 1);  // ran without touching the gone window
}

// The watch runs on a second thread and only queues its steps in posts; Run applies them on the
// test's thread, so the window's snapshot is changed and read on one thread.
TEST_F(WindowTest, TheWatchPostsOnlyWhatIsNew) {
  fake::Posts posts;
  w.Post = posts.Fn();
  auto source = std::make_shared<fake::Source>();
  // Atomic because the test writes it while the watch's thread reads it.
  std::atomic<bool> visible = true;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto done = std::async(std::launch::async, [&, ctx = ctx] {
    w.Watch(ctx, source, kWatchPeriod, [&] { return visible.load(); }, &clock);
  });

  struct Tick {
    std::string name;
    bool visible;
    std::optional<browser::Snapshot> snap;  // none: the poll fails
    bool polled;
    bool posted;
  };
  // Differs from the first snapshot only in fields the watch does not compare, so it must be
  // polled but not posted.
  auto titled = snapshot("https://a.example/", 1, {"video", "audio"});
  titled.Title = "Another title";
  titled.Pending = 3;
  // The order matters, as each tick is compared with the last one posted. The hidden tick's
  // snapshot is never polled, so Seq 2 is still new when it comes two ticks later.
  const std::vector<Tick> ticks = {
      {"the first", true, snapshot("https://a.example/", 1, {"video", "audio"}), true, true},
      {"only other fields", true, titled, true, false},
      {"hidden", false, snapshot("https://a.example/", 2, {"video"}), false, false},
      {"a failed poll", true, std::nullopt, true, false},
      {"a new sequence number", true, snapshot("https://a.example/", 2, {"video", "audio"}), true, true},
      {"another resource", true, snapshot("https://a.example/", 2, {"video", "audio", "image"}), true, true},
      {"another page", true, snapshot("https://b.example/", 2, {"video", "audio", "image"}), true, true},
  };
  for (const Tick& t : ticks) {
    // Waits until the watch sleeps on the clock; advancing earlier could pass before the sleep
    // began, and the tick would be lost.
    ASSERT_TRUE(clock.BlockUntilWaiters(1, 10s)) << t.name;
    visible = t.visible;
    if (t.snap) {
      source->Set(*t.snap);
    } else {
      source->Set(base::Fail(base::New("page gone")));
    }
    const int before = source->Polls();
    clock.Advance(kWatchPeriod);
    // Once the watch sleeps again its poll and any post are done, so the counts below are final.
    ASSERT_TRUE(clock.BlockUntilWaiters(1, 10s)) << t.name;
    EXPECT_EQ(source->Polls() - before, t.polled ? 1 : 0) << t.name;
    EXPECT_EQ(posts.Run(), t.posted ? 1 : 0) << t.name;
    if (t.posted) {
      EXPECT_EQ(w.snap(), *t.snap) << t.name;
    }
  }
  // Must end the sleep by itself, since the clock is not advanced again.
  cancel();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the watch ends with its context";
}

}  // namespace
}  // namespace wendloft::browserwin

namespace wendloft::browserwin {
namespace {

TEST(BlankPage, ShowsTheHintInTheLanguageWithMarkupAsText) {
  i18n::SetLanguage("en");
  const std::string en = blankPage();
  EXPECT_TRUE(en.starts_with("<!doctype html>"));
  EXPECT_NE(en.find("content=\"light dark\""), std::string::npos);
  EXPECT_NE(en.find("<body>Enter an address or a search above to start browsing</body>"), std::string::npos);
  i18n::SetLanguage("zh-CN");
  EXPECT_NE(blankPage().find("<body>" + i18n::T("browser.blank") + "</body>"), std::string::npos);
  // The language set above would otherwise stay in force after this test.
  i18n::SetLanguage("en");
  // Covers the five characters with a meaning in markup, both quotes included. The expected text
  // also shows that ampersands made by the escaping are not escaped a second time.
  EXPECT_EQ(escapeHTML(R"(<b a='1' c="2">&</b>)"), "&lt;b a=&#39;1&#39; c=&#34;2&#34;&gt;&amp;&lt;/b&gt;");
}

}  // namespace
}  // namespace wendloft::browserwin
