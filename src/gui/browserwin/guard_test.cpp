// The page hooks' rules: new windows into the same page, the navigations let through, the
// pop-ups a user's navigation dismisses, and the allowances on a fake clock.
#include "gui/browserwin/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using namespace std::chrono_literals;

// Guards with a real pop-up list and recording callbacks. The list is held here as well, so a test
// can take it out of g and still read its count. The callbacks point to this object, so it must
// not be copied or moved.
struct Hooked {
  Hooked() {
    g.Popups = popups;
    g.Changed = [this] { changes++; };
    g.Navigating = [this](const std::string& u) { told.push_back(u); };
  }
  std::shared_ptr<browser::Popups> popups = std::make_shared<browser::Popups>();
  guards g;
  int changes = 0;
  std::vector<std::string> told;
};

TEST(Guard, OnlyHttpHttpsAndTheBlankPageAreNavigatedTo) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // The cases include an http address without a host, refused although its scheme is allowed, and
  // the blank page, the one address let through that is neither http nor https.
  for (const Case& c : std::vector<Case>{{"javascript:alert(1)", false},
                                         {"file:///etc/passwd", false},
                                         {"data:text/html,<b>x</b>", false},
                                         {"ftp://h.example/f", false},
                                         {"http://", false},
                                         {"about:blank", true},
                                         {"https://h.example/a", true},
                                         {"http://127.0.0.1:9/x", true}}) {
    // The address rule is the same for the top frame and for frames inside the page; only the
    // report through Navigating differs.
    for (bool main : {true, false}) {
      Hooked h;
      EXPECT_EQ(navigation(h.g, c.url, true, main), c.allowed) << c.url << " main " << main;
      // Only what is let through in the top frame is told on.
      EXPECT_EQ(h.told.size(), c.allowed && main ? 1u : 0u) << c.url << " main " << main;
    }
  }
}

// Each case first blocks one pop-up, then navigates to an allowed address. Only when the user
// started it and it concerns the top frame does the count fall from 1 to 0; a page moving itself
// on must not clear the bar.
TEST(Guard, AUserStartedNavigationOfTheTopFrameDismissesTheBlockedPopups) {
  struct Case {
    std::string name;
    bool user, main;
    std::size_t left;
  };
  for (const Case& c : std::vector<Case>{{"user, top frame", true, true, 0},
                                         {"the page, top frame", false, true, 1},
                                         {"user, a frame", true, false, 1}}) {
    Hooked h;
    EXPECT_EQ(newWindow(h.g, "https://ads.example/", false), "");
    EXPECT_EQ(h.changes, 1) << c.name << ": the bar shows the blocked pop-up";
    EXPECT_TRUE(navigation(h.g, "https://h.example/next", c.user, c.main));
    EXPECT_EQ(h.popups->Blocked(), c.left) << c.name;
  }
}

// Covers an allowed pop-up, a blocked one, and addresses that are refused without being counted,
// each with the list or without it.
TEST(Guard, NewWindowsLoadInTheSamePageOrNowhere) {
  struct Case {
    std::string url;
    bool user;
    bool withList;
    std::string load;
    std::size_t blocked;
  };
  // Only the second case is counted as blocked: its address could be loaded, but the user did not
  // ask for it. Data addresses and the blank page are turned down without a count, since offering
  // them to the user later would lead nowhere.
  const std::vector<Case> cases = {
      {"https://h.example/w", true, true, "https://h.example/w", 0},
      {"https://h.example/w", false, true, "", 1},
      {"data:text/html,x", true, true, "", 0},
      {"data:text/html,x", false, true, "", 0},
      {"about:blank", true, true, "", 0},
      {"https://h.example/w", false, false, "https://h.example/w", 0},
      {"javascript:x", true, false, "", 0},
  };
  for (const Case& c : cases) {
    Hooked h;
    // Taking the list out of the guards leaves h.popups alive, so the count can still be read and
    // must stay 0.
    if (!c.withList) h.g.Popups = nullptr;
    EXPECT_EQ(newWindow(h.g, c.url, c.user), c.load) << c.url << " user " << c.user << " list " << c.withList;
    EXPECT_EQ(h.popups->Blocked(), c.blocked) << c.url;
  }
}

// The fake clock makes the deadlines exact, so the test can check one second before the limit and
// the limit itself.
TEST(Allowances, AnAllowanceServesOneDownloadWithinThirtySeconds) {
  testing::FakeClock clock;
  allowances a;
  a.Clock = &clock;
  const std::string url = "https://h.example/f.zip";
  EXPECT_FALSE(a.take(url)) << "none yet";
  a.allow(url);
  // The allowance ends 30 seconds after it was given, so at 29 it still holds.
  clock.Advance(29s);
  EXPECT_TRUE(a.take(url));
  EXPECT_FALSE(a.take(url)) << "used up";
  EXPECT_FALSE(skipCapture(a, url)) << "the next download goes to the node again";

  a.allow(url);
  // The deadline itself is already too late: take asks for a time strictly before it, and exactly
  // 30 seconds have passed.
  clock.Advance(30s);
  EXPECT_FALSE(a.take(url)) << "too old";
  a.allow(url);
  clock.Advance(20s);
  a.allow(url);  // a new one replaces the earlier
  // Forty seconds after the first allowance but twenty after the second: the first would have run
  // out, so the download passes only because the deadline was moved.
  clock.Advance(20s);
  EXPECT_TRUE(skipCapture(a, url));
  // Addresses the node cannot take stay with the web view, allowance or not.
  EXPECT_TRUE(skipCapture(a, "blob:https://h.example/1"));
  EXPECT_TRUE(skipCapture(a, "data:application/zip;base64,AA=="));
}

// The double quote must arrive escaped, while the single quote and the closing tag stay as they
// are: the script is run directly and not written into HTML.
TEST(Retry, TheScriptCarriesTheURLAsAJSONString) {
  const std::string script = retryScript("https://h.example/a'b\"c</script>");
  EXPECT_NE(script.find(R"(})("https://h.example/a'b\"c</script>"))"), std::string::npos) << script;
}

}  // namespace
}  // namespace wendloft::browserwin

namespace wendloft::browserwin {
namespace {

// The web view reports downloads, sign-ins and certificate faults on its own threads while
// the UI thread answers: each record guards itself.
TEST(Threads, AllowancesSignInsAndCertificatesTakeTheirOwnLocks) {
  allowances a;
  Auth auth;
  auth.Secrets = std::shared_ptr<secret::Store>(secret::NewMemory());
  Certs certs;
  const Challenge c{.Host = "h.example", .Protocol = "https"};
  constexpr int kRounds = 200;
  std::thread engine([&] {
    for (int i = 0; i < kRounds; i++) {
      (void)a.take("https://h.example/" + std::to_string(i));
      (void)auth.Handle(c);
      (void)certs.Handle("h.example", "https://h.example/", "x", "c");
    }
  });
  int taken = 0;
  for (int i = 0; i < kRounds; i++) {
    a.allow("https://h.example/" + std::to_string(i));
    auth.Submit({.User = "u", .Password = "p"}, true);
    // The target alternates between two hosts, so the other thread's fault sometimes matches it
    // and sometimes does not, and both paths through Handle run against Going.
    certs.Going(i % 2 ? "https://h.example/" : "https://o.example/");
    (void)certs.Problem();
  }
  engine.join();
  // Collects what the other thread did not take. An address it asked for before it was allowed is
  // still here, so the number may be anything from 0 to 200.
  for (int i = 0; i < kRounds; i++) taken += a.take("https://h.example/" + std::to_string(i)) ? 1 : 0;
  EXPECT_LE(taken, kRounds);
  // The loop above has already asked for this address, and asking removes it, so nothing can be
  // left whichever thread got it.
  EXPECT_FALSE(a.take("https://h.example/0")) << "each used once at most";
}

}  // namespace
}  // namespace wendloft::browserwin
