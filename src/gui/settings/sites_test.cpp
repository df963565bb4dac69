// The Sites & Authorizations pane without a window, over the demo client: the identities'
// site lists read in the background, the clear requests and their follow-ups, the grants'
// changes, and the recent uses' filters.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/page.h"
#include "gui/settings/sites_pane.h"
#include "gui/testing/settings_samples.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

using std::chrono::minutes;

// The UI thread's queue as the test runs it.
struct FollowUps {
  std::mutex mu;
  std::condition_variable cv;
  // Nothing runs these but run, so the pane's state stays put between two calls of it. A test can
  // therefore check "Reading…" or an old count without racing the background read.
  std::deque<Step> steps;

  void post(Step s) {
    {
      std::lock_guard lock(mu);
      steps.push_back(std::move(s));
    }
    cv.notify_all();
  }
  // Runs the next n follow-ups as they come; false when one did not come within the bound.
  bool run(int n = 1) {
    for (int i = 0; i < n; ++i) {
      Step s;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return !steps.empty(); })) return false;
        s = std::move(steps.front());
        steps.pop_front();
      }
      // Runs with the lock released: a clear's follow-up starts a new read, whose result may be
      // posted before the step returns.
      s();
    }
    return true;
  }
  bool idle() {
    std::lock_guard lock(mu);
    return steps.empty();
  }
};

// Counts fall as the index rises: three sites give site0.test 3 cookies, site1.test 2 and
// site2.test 1.
std::vector<Site> sitesNamed(int n) {
  std::vector<Site> out;
  for (int i = 0; i < n; ++i) out.push_back({.Domain = "site" + std::to_string(i) + ".test", .Cookies = n - i});
  return out;
}

// Wires one page to the demo client, sample identities and sample sites, with the follow-ups
// queued until the test runs them. Each read or clear that starts adds one follow-up, and a test
// must run as many as it caused: entering reads the two sample identities, so 2; a successful
// clear gives its own and that of the read it starts, so 2 as well; a failed clear gives 1.
class SitesPaneTest : public ::testing::Test {
 protected:
  SitesPaneTest() {
    i18n::SetLanguage("en");
    page.Client = &demo;
    page.Identity = &ids;
    page.Sites = &sites;
    // The queue is captured by shared ownership, so background work that ends late can still post.
    page.Later = [q = queue](Step s) { q->post(std::move(s)); };
    page.auth.now = [this] { return clock.Now(); };
  }
  ~SitesPaneTest() override { EXPECT_TRUE(queue->idle()) << "a follow-up was left"; }

  const LoginGroup* group(const std::string& id) {
    // The answer points into groups, so the next call of group or domains makes it dangle. Drawing
    // also starts the read of an identity that has no entry yet.
    groups = logins(page);
    for (const LoginGroup& g : groups) {
      if (g.ID == id) return &g;
    }
    return nullptr;
  }
  std::vector<std::string> domains(const std::string& id) {
    std::vector<std::string> out;
    if (const LoginGroup* g = group(id)) {
      for (const SiteRow& r : g->Sites) out.push_back(r.Domain);
    }
    return out;
  }

  testing::FakeClock clock;
  demo::Client demo{clock, 11};
  guitest::SampleIdentities ids;
  guitest::SampleSites sites;
  std::shared_ptr<FollowUps> queue = std::make_shared<FollowUps>();
  Page page;
  std::vector<LoginGroup> groups;
};

TEST_F(SitesPaneTest, EachIdentityIsReadOnceAtATimeAndKeepsItsCountWhileReadAgain) {
  ids.current = "work";
  sites.Set("default", sitesNamed(2));
  sites.Set("work", {{"example.com", 1}});
  sites.Hold(true);
  enterSites(page);
  EXPECT_EQ(group("default")->Summary, "Reading…");
  EXPECT_EQ(group("default")->Title, "Default");
  EXPECT_EQ(group("work")->Title, "Work · Used by plugins");
  EXPECT_TRUE(group("default")->Sites.empty());
  EXPECT_FALSE(group("default")->None);

  // Entering again while the reads run starts none.
  enterSites(page);
  sites.Hold(false);
  ASSERT_TRUE(queue->run(2));
  // Two entries made two calls, one for each identity: the second entry found both reads still
  // loading.
  EXPECT_EQ(sites.Calls().size(), 2u);
  EXPECT_EQ(group("default")->Summary, "2 sites");
  EXPECT_EQ(group("default")->Sites[0], (SiteRow{"site0.test", "2 cookies"}));
  EXPECT_EQ(group("work")->Summary, "1 site");
  EXPECT_EQ(group("work")->Sites[0], (SiteRow{"example.com", "1 cookie"}));

  // The next entry shows the old list until the new one comes; a failed read says why.
  sites.Set("default", sitesNamed(3));
  sites.FailRead("work", "browser: the store is gone");
  sites.Hold(true);
  enterSites(page);
  // The earlier read left loaded set and its sites in place, so the count does not go back to
  // "Reading…".
  EXPECT_EQ(group("default")->Summary, "2 sites");
  EXPECT_EQ(group("default")->Sites.size(), 2u);
  sites.Hold(false);
  ASSERT_TRUE(queue->run(2));
  EXPECT_EQ(group("default")->Summary, "3 sites");
  EXPECT_EQ(group("work")->Summary, "Could not read it: browser: the store is gone");
  EXPECT_TRUE(group("work")->Sites.empty());
  // None needs a read without error, so a failed read is not shown as an identity with no sites.
  EXPECT_FALSE(group("work")->None);

  // An empty identity says so; one that came meanwhile is read as it is drawn.
  sites.FailRead("work", "");
  sites.Set("work", {});
  ids.options.push_back({"late", "Late"});
  enterSites(page);
  ASSERT_TRUE(queue->run(3));
  EXPECT_TRUE(group("work")->None);
  EXPECT_EQ(group("work")->Summary, "0 sites");
  ids.options.push_back({"later", "Later"});
  EXPECT_EQ(group("later")->Summary, "Reading…");
  // One only: the other three identities already have entries, so drawing started a read for this
  // one alone.
  ASSERT_TRUE(queue->run(1));
  EXPECT_TRUE(group("later")->None);
}

TEST_F(SitesPaneTest, SevenSitesFoldToSix) {
  struct Case {
    int sites;
    std::size_t shown;
    bool folds;
    std::string more;
  } cases[] = {
      {0, 0, false, ""},
      {6, 6, false, ""},
      {7, 6, true, "Show All 7 Sites"},
      {12, 6, true, "Show All 12 Sites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sites);
    // Each case starts from an empty state, so no list and no unfolded flag carries over from the
    // case before.
    page.auth = {};
    sites.Set("default", sitesNamed(c.sites));
    enterSites(page);
    ASSERT_TRUE(queue->run(2));
    const LoginGroup* g = group("default");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Sites.size(), c.shown);
    EXPECT_EQ(g->Folds, c.folds);
    // The text counts all the sites and not just the hidden ones: 7 for the third case, where one
    // is hidden.
    EXPECT_EQ(g->MoreText, c.more);
    if (!c.folds) continue;
    flipAll(page, "default");
    EXPECT_EQ(group("default")->Sites.size(), static_cast<std::size_t>(c.sites));
    EXPECT_EQ(group("default")->MoreText, "Show Fewer");
    // Kept through a new entry.
    enterSites(page);
    // The follow-ups replace the sites and the error but leave the all flag, which is why the list
    // is still unfolded.
    ASSERT_TRUE(queue->run(2));
    EXPECT_EQ(group("default")->Sites.size(), static_cast<std::size_t>(c.sites));
    flipAll(page, "default");
    EXPECT_EQ(domains("default").size(), 6u);
  }
}

// Takes a request through cancel, a failed clear and a retry. The provider's calls are checked at
// the end, as a press that should do nothing would otherwise show only as one more follow-up.
TEST_F(SitesPaneTest, AClearAnswersInTheSheetOrClosesItWithAToast) {
  sites.Set("default", sitesNamed(3));
  enterSites(page);
  ASSERT_TRUE(queue->run(2));

  // Cancel calls nothing.
  askClear(page, "default", "site1.test");
  ClearSheet sheet = siteSheet(page);
  EXPECT_TRUE(sheet.Shown);
  EXPECT_EQ(sheet.Title, "Clear the sign-in of site1.test in “Default”?");
  EXPECT_NE(sheet.Body.find("Other sites and other identities are not affected."), std::string::npos);
  closeSheet(page, page.auth.ask);
  EXPECT_FALSE(siteSheet(page).Shown);
  EXPECT_EQ(sites.Calls().size(), 2u);

  // A failure stays in the sheet; a second press retries.
  sites.FailClears("browser: the store refused");
  askClear(page, "default", "site1.test");
  const std::shared_ptr<siteAsk> ask = page.auth.ask;
  sites.Hold(true);
  clearSite(page, ask);
  EXPECT_TRUE(siteSheet(page).Busy);
  clearSite(page, ask);  // a press while busy does nothing
  sites.Hold(false);
  ASSERT_TRUE(queue->run());
  sheet = siteSheet(page);
  EXPECT_TRUE(sheet.Shown);
  EXPECT_FALSE(sheet.Busy);
  EXPECT_EQ(sheet.Err, "Could not clear it: browser: the store refused");
  EXPECT_EQ(takeToast(page), "");
  sites.FailClears("");
  clearSite(page, ask);
  // The old error is emptied at the press, before the retry has answered.
  EXPECT_EQ(siteSheet(page).Err, "");
  // This follow-up closes the sheet and starts the read, whose own follow-up is run further down.
  // Between the two, the toast is already there but the list is still the old one.
  ASSERT_TRUE(queue->run());
  EXPECT_FALSE(siteSheet(page).Shown);
  EXPECT_EQ(takeToast(page), "Cleared the sign-in of site1.test");
  EXPECT_EQ(takeToast(page), "") << "shown once";
  EXPECT_EQ(group("default")->Summary, "3 sites") << "the old count while it reads again";
  ASSERT_TRUE(queue->run());
  EXPECT_EQ(group("default")->Summary, "2 sites");
  std::vector<std::string> calls = sites.Calls();
  // Two reads on entry, the failed clear, the retry and the read after it; the press while busy
  // added none.
  ASSERT_EQ(calls.size(), 5u);
  calls.erase(calls.begin(), calls.begin() + 2);  // the first reads, in either order
  EXPECT_EQ(calls, (std::vector<std::string>{"site default site1.test", "site default site1.test", "sites default"}));
}

// A request is known by its object and not by what it names. Once the page drops it or asks anew,
// a clear under way still writes to its own request and leaves the newer one alone.
TEST_F(SitesPaneTest, AClearGoesOnAfterItsSheetClosed) {
  sites.Set("work", sitesNamed(2));
  enterSites(page);
  ASSERT_TRUE(queue->run(2));

  // Success: the toast and the new read still come.
  askClear(page, "work", "");
  std::shared_ptr<siteAsk> ask = page.auth.ask;
  EXPECT_EQ(siteSheet(page).Title, "Clear everything of “Work”?");
  sites.Hold(true);
  clearSite(page, ask);
  closeSheet(page, ask);
  EXPECT_FALSE(siteSheet(page).Shown);
  sites.Hold(false);
  ASSERT_TRUE(queue->run(2));
  EXPECT_EQ(takeToast(page), "Cleared the data of “Work”");
  EXPECT_TRUE(group("work")->None);

  // Failure: it goes to the request no longer shown; a newer question stays as it is.
  sites.FailClears("browser: busy");
  askClear(page, "work", "");
  ask = page.auth.ask;
  clearSite(page, ask);
  askClear(page, "default", "");
  // A failed clear starts no read, so one follow-up is all there is.
  ASSERT_TRUE(queue->run());
  EXPECT_EQ(ask->err, "Could not clear it: browser: busy");
  EXPECT_EQ(siteSheet(page).Title, "Clear everything of “Default”?");
  EXPECT_EQ(siteSheet(page).Err, "");

  // A success for a request no longer shown leaves the newer one open.
  sites.FailClears("");
  // The question about Default, still open from the failure above, is now confirmed, and a
  // question about Work replaces it before the follow-up runs.
  const std::shared_ptr<siteAsk> old = page.auth.ask;
  clearSite(page, old);
  askClear(page, "work", "site0.test");
  ASSERT_TRUE(queue->run(2));
  EXPECT_TRUE(siteSheet(page).Shown);
  EXPECT_EQ(siteSheet(page).Title, "Clear the sign-in of site0.test in “Work”?");
  EXPECT_EQ(takeToast(page), "Cleared the data of “Default”");
}

// The ID stands in for the label in both the title and the toast. The pane was not entered here,
// so the read after the clear makes the identity's entry itself.
TEST_F(SitesPaneTest, AnIdentityNoLongerListedIsNamedByItsID) {
  askClear(page, "a1b2c3", "");
  EXPECT_EQ(siteSheet(page).Title, "Clear everything of “a1b2c3”?");
  clearSite(page, page.auth.ask);
  ASSERT_TRUE(queue->run(2));
  EXPECT_EQ(takeToast(page), "Cleared the data of “a1b2c3”");
  EXPECT_EQ(sites.Calls(), (std::vector<std::string>{"all a1b2c3", "sites a1b2c3"}));
}

// The sign-ins need both Identity and Sites: the first round goes without Sites, the second
// without Identity.
TEST_F(SitesPaneTest, WithoutTheBrowserOnlyGrantsAndUsesLoad) {
  for (int leave = 0; leave < 2; ++leave) {
    SCOPED_TRACE(leave);
    Page bare{.Client = &demo, .Later = page.Later};
    if (leave == 0) bare.Identity = &ids;
    if (leave == 1) bare.Sites = &sites;
    enterSites(bare);
    EXPECT_TRUE(logins(bare).empty());
    EXPECT_FALSE(bare.auth.grants.empty());
    EXPECT_FALSE(bare.auth.uses.empty());
    askClear(bare, "default", "");
    // The sheet needs Sites alone, as profileName falls back to the ID without Identity.
    EXPECT_EQ(siteSheet(bare).Shown, leave == 1);
  }
  EXPECT_TRUE(sites.Calls().empty());
}

TEST_F(SitesPaneTest, RevokingAGrantKeepsThePluginAndARefusalShowsAboveTheGrants) {
  enterSites(page);
  ASSERT_TRUE(queue->run(2));
  // A key that is not in the table gives an empty row, which the check after the uninstall relies
  // on.
  auto row = [&](const std::string& key) {
    for (const GrantRow& g : grantsTable(page)) {
      if (g.Key == key) return g;
    }
    return GrantRow{};
  };
  GrantRow yt = row("grant-ext.yt-youtube.com");
  EXPECT_EQ(yt, (GrantRow{.Key = "grant-ext.yt-youtube.com",
                          .Domain = "youtube.com",
                          .Name = "YT Pro",
                          .Revoked = false,
                          .Tag = "Allowed",
                          .ButtonKey = "revoke-ext.yt-youtube.com",
                          .Button = "Revoke",
                          .ButtonLabel = "Revoke the access of YT Pro to the cookies of youtube.com"}));
  changeGrant(page, 0, false);
  EXPECT_EQ(page.auth.err, "");
  // changeGrant has loaded the grants again, so the new table already shows the change. The row
  // keeps its Key, made of plugin and domain only, while ButtonKey changes with the state.
  yt = row("grant-ext.yt-youtube.com");
  EXPECT_TRUE(yt.Revoked);
  EXPECT_EQ(yt.Tag, "Revoked");
  EXPECT_EQ(yt.ButtonKey, "allow-ext.yt-youtube.com");
  EXPECT_EQ(yt.Button, "Allow Again");
  EXPECT_EQ(yt.ButtonLabel, "Allow YT Pro the cookies of youtube.com again");
  bool installed = false;
  for (const model::Extension& e : demo.Extensions()) installed = installed || e.ID == "ext.yt";
  EXPECT_TRUE(installed);

  // Uninstalled behind the pane's back: the change is refused, the lists reloaded.
  ASSERT_FALSE(demo.UninstallExtension("ext.yt"));
  // The page's list still holds the grant, so index 0 passes the range check and it is the client
  // that refuses.
  changeGrant(page, 0, true);
  EXPECT_EQ(page.auth.err.rfind("Could not change it: ", 0), 0u) << page.auth.err;
  EXPECT_TRUE(row("grant-ext.yt-youtube.com").Key.empty());
  // The next change empties the line.
  changeGrant(page, 0, false);
  // The reload took the uninstalled plugin's grant out, so index 0 named another grant this time.
  EXPECT_EQ(page.auth.err, "");
  EXPECT_TRUE(queue->idle()) << "grant changes stay on the UI thread";
}

// Takes a distance back from now, so rising minutes give the newest-first order that the state
// keeps.
model::CookieUse use(std::string plugin, std::string domain, int minutesAgo, base::Time now,
                     std::string purpose = "fetch", std::string source = "task") {
  return {.Time = now - minutes(minutesAgo),
          .Plugin = std::move(plugin),
          .Domain = std::move(domain),
          .Purpose = std::move(purpose),
          .Source = std::move(source)};
}

TEST(CookieAudit, FiltersByPluginAndSite) {
  i18n::SetLanguage("en");
  const base::Time now = base::FromUnixSeconds(1'772'442'000);
  sitesState s;
  s.names = {{"ext.yt", "YT Pro"}, {"ext.blank", ""}};
  s.uses = {use("ext.yt", "www.Example.com", 1, now), use("", "bilibili.com", 2, now, "import", "import:chrome"),
            use("gone.plugin", "example.com.cn", 3, now, "exec"), use("ext.yt", "youtube.com", 4, now, "render", ""),
            use("ext.blank", "vimeo.com", 5, now)};

  // Five uses make three plugin choices, as ext.yt is used twice and listed once, and one use has
  // no plugin. ext.blank has an empty name and gone.plugin has none, so both are labelled by their
  // ID. You comes last, outside the byte order.
  EXPECT_EQ(filterChoices(s), (std::vector<FilterChoice>{{"", "All plugins", true},
                                                         {"ext.blank", "ext.blank", false},
                                                         {"ext.yt", "YT Pro", false},
                                                         {"gone.plugin", "gone.plugin", false},
                                                         {std::string(kYou), "You", false}}));
  struct Case {
    std::string what, plugin, domain;
    std::vector<std::string> domains;
  } cases[] = {
      {"all", "", "", {"www.Example.com", "bilibili.com", "example.com.cn", "youtube.com", "vimeo.com"}},
      {"one plugin", "ext.yt", "", {"www.Example.com", "youtube.com"}},
      {"you", std::string(kYou), "", {"bilibili.com"}},
      {"a site anywhere, any case", "", " Example.COM ", {"www.Example.com", "example.com.cn"}},
      {"both", "ext.yt", "example", {"www.Example.com"}},
      {"the you-value's text is a plugin ID", "you", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.plugin = c.plugin;
    s.domain = c.domain;
    UseList list = useList(s, now);
    std::vector<std::string> got;
    for (const UseRow& r : list.Rows) got.push_back(r.Domain);
    EXPECT_EQ(got, c.domains);
    EXPECT_EQ(list.Empty, c.domains.empty() ? "No record matches." : "");
    EXPECT_EQ(list.More, "");
  }

  s.plugin.clear();
  s.domain.clear();
  const UseList all = useList(s, now);
  EXPECT_EQ(all.Rows[0].Line, "YT Pro · added to a request · the cookies the browser sent with the task");
  EXPECT_EQ(all.Rows[0].Ago, i18n::Ago(minutes(1)));
  EXPECT_EQ(all.Rows[1].Line, "You · sign-in state imported from the browser · from Chrome");
  EXPECT_EQ(all.Rows[2].Line.rfind("gone.plugin · given to a program", 0), 0u) << all.Rows[2].Line;
  // An empty Source adds no third part, not even its separator.
  EXPECT_EQ(all.Rows[3].Line, "YT Pro · given to a rendered page");
  EXPECT_EQ(all.Rows[4].Line.rfind("ext.blank · ", 0), 0u);

  // Its records gone from those loaded: the plugin leaves the menu, its filter stays.
  s.plugin = "gone.plugin";
  std::erase_if(s.uses, [](const model::CookieUse& u) { return u.Plugin == "gone.plugin" || u.Plugin.empty(); });
  const std::vector<FilterChoice> left = filterChoices(s);
  // All, ext.blank and ext.yt: You left the menu with the only use that had no plugin.
  EXPECT_EQ(left.size(), 3u);
  for (const FilterChoice& c : left) EXPECT_FALSE(c.Checked) << c.Value;
  EXPECT_EQ(filterName(s, s.plugin), "gone.plugin");
  EXPECT_EQ(useList(s, now).Empty, "No record matches.");

  s.uses.clear();
  // The filter is still gone.plugin, but with no uses loaded the text for an empty record is
  // chosen over the one for no match.
  EXPECT_EQ(useList(s, now).Empty, "Nothing has been written down yet.");
  EXPECT_EQ(filterChoices(s).size(), 1u);
}

// The others are the newest and must not take up rows: with 5 of them before 30 passing uses, all
// 30 still show. With 45 passing, More tells of 45 - 30 = 15, and the 3 others are not counted.
TEST(CookieAudit, ThirtyRowsThenTheOlderCount) {
  i18n::SetLanguage("en");
  const base::Time now = base::FromUnixSeconds(1'772'442'000);
  struct Case {
    int passing, others;
    std::size_t rows;
    std::string more;
  } cases[] = {
      {30, 5, 30, ""},
      {31, 0, 30, "1 older record"},
      {45, 3, 30, "15 older records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passing);
    sitesState s;
    s.plugin = "ext.yt";
    for (int i = 0; i < c.passing + c.others; ++i) s.uses.push_back(use(i < c.others ? "ext.other" : "ext.yt", "a.test", i, now));
    const UseList list = useList(s, now);
    EXPECT_EQ(list.Rows.size(), c.rows);
    EXPECT_EQ(list.More, c.more);
    EXPECT_EQ(list.Empty, "");
  }
}

TEST(CookieAudit, TheTooltipIsTheLocalTime) {
  const char* tz = std::getenv("TZ");
  // Copied, because setenv may change the text that getenv points to.
  const std::string saved = tz ? tz : "";
  // In a POSIX TZ value the sign is the reverse of the usual one: CST-8 is eight hours ahead of
  // UTC, so 01:02:03 becomes 09:02:03.
  setenv("TZ", "CST-8", 1);
  // localtime_r need not read TZ again by itself; tzset makes the change take effect, here and
  // after the restore.
  tzset();
  // 2026-03-02 01:02:03 UTC.
  EXPECT_EQ(localStamp(base::FromUnixSeconds(1'772'413'323)), "2026-03-02 09:02:03");
  EXPECT_EQ(localStamp(base::FromUnixSeconds(0)), "1970-01-01 08:00:00");
  // An unset TZ and an empty one differ, so the pointer decides and not the saved text. Later
  // tests in the process then see the zone they started with.
  if (tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace wendloft::settings
