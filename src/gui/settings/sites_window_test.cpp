// The Sites & Authorizations pane in the settings window over the demo client, by its
// element keys: the identities' sites with the fold button, the clear sheet, the grants'
// buttons and the recent uses' filters, with a site store written for the test.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/bridge.h"
#include "gui/settings/sites_pane.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "gui/testing/settings_samples.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

using guitest::WaitFor;
using windowtest::Shown;
using windowtest::Text;

// Cookie counts fall from n to 1, so no two sites share a count: with n = 6, site0.test has 6
// cookies and site5.test has 1. Up to n = 10 the list has the same order by name as by falling
// count.
std::vector<Site> sitesNamed(int n) {
  std::vector<Site> out;
  for (int i = 0; i < n; ++i) out.push_back({.Domain = "site" + std::to_string(i) + ".test", .Cookies = n - i});
  return out;
}

class SitesWindowTest : public windowtest::WindowFixture {
 protected:
  void TearDown() override {
    // A test that stops at a failed ASSERT between Hold(true) and Hold(false) leaves a clear
    // waiting, so the hold is lifted before the window closes.
    sites_.Hold(false);
    WindowFixture::TearDown();
  }

  // The window on the sites pane, with the built-in browser or without it.
  void Open(bool browser = true) {
    Page page{.Client = &demo_, .Pane = "sites"};
    if (browser) {
      page.Identity = &ids_;
      page.Sites = &sites_;
    }
    // The page takes its time from the clock the demo client also uses, so the ages on the pane
    // can be compared with exact values.
    page.auth.now = [this] { return clock_.Now(); };
    // Clicks go to an item's place in the scene and these tests do not scroll, hence a window tall
    // enough to hold the whole pane.
    OpenWindow(std::move(page), {760, 2400});
  }
  std::string Summary(const QString& id) { return Text(Item(Item(Item("logins-" + id), "summary"), "title")); }
  // The keys go to the view, which hands them to the focused item, so click the field first.
  void Type(const std::string& text) {
    for (char c : text) QTest::keyClick(view_.get(), c);
  }
  // The sheet's Clear button stands for the whole sheet. Shown looks at visibility alone, so the
  // button still counts while it is switched off during a run.
  bool SheetShown() { return Shown(Item("site-clear-ok")); }

  // Members are built in the order they are declared, and demo_ is constructed with this clock, so
  // the clock must stay above it.
  testing::FakeClock clock_;
  demo::Client demo_{clock_, 11};
  guitest::SampleIdentities ids_;
  guitest::SampleSites sites_;
};

// The fold begins above six rows. With 6 sites the last one, site5, shows and there is no fold
// button; with 7, site5 still shows and site6 waits behind the button until it is pressed.
TEST_F(SitesWindowTest, SixSitesShowWholeAndSevenFold) {
  ids_.current = "work";
  sites_.Set("default", sitesNamed(6));
  sites_.Set("work", sitesNamed(7));
  // An ASSERT inside Open only leaves the function it stands in. This wrapper ends the test too,
  // so it does not go on with a window that failed to load.
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(WaitFor([&] { return Summary("default") == "6 sites" && Summary("work") == "7 sites"; }));
  EXPECT_EQ(Text(Item(Item("logins-work"), "group-title")), "Work · Used by plugins");
  EXPECT_TRUE(Shown(Item("group-logins")));
  EXPECT_TRUE(Shown(Item("plugin-identity")));

  EXPECT_TRUE(Shown(Item("clear-default-site5.test")));
  // Shown is false for a null item as well, so this holds whether the button is hidden or was
  // never made.
  EXPECT_FALSE(Shown(Item("sites-more-default")));
  EXPECT_EQ(Text(Item(Item("site-site0.test"), "hint")), "6 cookies");

  EXPECT_TRUE(Shown(Item("clear-work-site5.test")));
  EXPECT_FALSE(Shown(Item("clear-work-site6.test")));
  QQuickItem* more = Item("sites-more-work");
  EXPECT_EQ(Text(Item(more, "label")), "Show All 7 Sites");
  Click(more);
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("clear-work-site6.test")); }));
  // The button is looked up again after each press, as a pointer kept from before would dangle if
  // the change rebuilt the row.
  EXPECT_EQ(Text(Item(Item("sites-more-work"), "label")), "Show Fewer");
  Click(Item("sites-more-work"));
  ASSERT_TRUE(WaitFor([&] { return !Shown(Item("clear-work-site6.test")); }));
  EXPECT_EQ(Text(Item(Item("sites-more-work"), "label")), "Show All 7 Sites");
}

TEST_F(SitesWindowTest, TheClearSheetAsksWaitsAndAnswers) {
  sites_.Set("default", {{"example.com", 4}, {"other.test", 1}});
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(WaitFor([&] { return Summary("default") == "2 sites"; }));

  // Cancel calls nothing.
  Click(Item("clear-default-example.com"));
  ASSERT_TRUE(WaitFor([&] { return SheetShown(); }));
  EXPECT_EQ(Item("site-clear")->width(), 340);
  EXPECT_EQ(Text(Item("site-clear-title")), "Clear the sign-in of example.com in “Default”?");
  EXPECT_FALSE(Shown(Item("site-clear-error")));
  Click(Item("site-clear-cancel"));
  ASSERT_TRUE(WaitFor([&] { return !SheetShown(); }));
  // The two calls are the ones made while the pane loaded. The comparison further down skips the
  // same two with begin() + 2.
  EXPECT_EQ(sites_.Calls().size(), 2u);

  // A failure keeps the sheet with the reason; Clear is off while it runs.
  sites_.FailClears("browser: the store refused");
  // The hold is set before Clear is pressed. Without it the clear could finish before the test
  // sees the button switched off.
  sites_.Hold(true);
  Click(Item("clear-default-example.com"));
  ASSERT_TRUE(WaitFor([&] { return SheetShown(); }));
  Click(Item("site-clear-ok"));
  ASSERT_TRUE(WaitFor([&] { return !Item("site-clear-ok")->isEnabled(); }));
  sites_.Hold(false);
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("site-clear-error")); }));
  EXPECT_EQ(Text(Item("site-clear-error")), "Could not clear it: browser: the store refused");
  EXPECT_TRUE(SheetShown());
  EXPECT_TRUE(Item("site-clear-ok")->isEnabled());

  // A second press retries; success closes the sheet with a toast and the new count.
  sites_.FailClears("");
  Click(Item("site-clear-ok"));
  ASSERT_TRUE(WaitFor([&] { return !SheetShown(); }));
  EXPECT_EQ(Toasts(), QStringList{"Cleared the sign-in of example.com"});
  // The new count is waited for separately, because it comes from another listing of the
  // identity's sites and not from the clear itself.
  ASSERT_TRUE(WaitFor([&] { return Summary("default") == "1 site"; }));
  EXPECT_FALSE(Shown(Item("clear-default-example.com")));
  // One copy of the log is kept, so that both iterators below belong to the same vector.
  const std::vector<std::string> calls = sites_.Calls();
  // The refused clear and its retry are two equal entries. Only the success is followed by a new
  // listing, and only of the identity that changed.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
            (std::vector<std::string>{"site default example.com", "site default example.com", "sites default"}));

  // The whole identity; Escape drops the question.
  Click(Item("clear-all-work"));
  ASSERT_TRUE(WaitFor([&] { return SheetShown(); }));
  EXPECT_EQ(Text(Item("site-clear-title")), "Clear everything of “Work”?");
  EXPECT_EQ(Text(Item("site-clear-error")), "") << "a new question starts without the old error";
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !SheetShown(); }));
  // A hidden sheet is not enough: the page itself must have dropped the question.
  EXPECT_EQ(bridge_->page().auth.ask, nullptr);
}

TEST_F(SitesWindowTest, RevokingADemoGrantOffersToAllowItAgain) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  QQuickItem* row = Item("grant-ext.yt-youtube.com");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Text(Item(row, "domain")), "youtube.com");
  EXPECT_EQ(Text(Item(row, "name")), "YT Pro");
  EXPECT_EQ(Text(Item(Item(row, "tag"), "text")), "Allowed");
  Click(Item(row, "revoke-ext.yt-youtube.com"));
  // A revoked grant keeps its row; the button in it changes from revoke to allow, and that new key
  // is the sign that the change has arrived.
  ASSERT_TRUE(WaitFor([&] { return Item("allow-ext.yt-youtube.com") != nullptr; }));
  row = Item("grant-ext.yt-youtube.com");
  EXPECT_EQ(Text(Item(Item(row, "tag"), "text")), "Revoked");
  EXPECT_EQ(Text(Item(Item(row, "allow-ext.yt-youtube.com"), "label")), "Allow Again");
  EXPECT_FALSE(Shown(Item("grants-error")));
  bool installed = false;
  // Revoking takes away the access to the site, not the extension, which the client must still
  // list.
  for (const model::Extension& e : demo_.Extensions()) installed = installed || e.ID == "ext.yt";
  EXPECT_TRUE(installed);

  // A refused change shows above the group.
  ASSERT_FALSE(demo_.UninstallExtension("ext.yt"));
  Click(Item("allow-ext.yt-youtube.com"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("grants-error")); }));
  // rfind with position 0 tests for a prefix, which leaves the client's own reason after it open.
  EXPECT_EQ(Text(Item("grants-error")).rfind("Could not change it: ", 0), 0u) << Text(Item("grants-error"));
  EXPECT_EQ(Item("grant-ext.yt-youtube.com"), nullptr) << "reloaded either way";
}

TEST_F(SitesWindowTest, WithoutTheBrowserOnlyGrantsAndUsesShow) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  EXPECT_FALSE(Shown(Item("group-logins")));
  EXPECT_EQ(Item("logins-default"), nullptr);
  EXPECT_TRUE(Shown(Item("group-grants")));
  EXPECT_TRUE(Shown(Item("group-audit")));
  EXPECT_TRUE(Shown(Item("use-0")));
}

TEST_F(SitesWindowTest, TheUsesFilterByPluginAndSite) {
  ASSERT_NO_FATAL_FAILURE(Open(false));
  // The demo's newest: ext.yt's run three minutes ago.
  QQuickItem* first = Item("use-0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Text(Item(first, "domain")), "youtube.com");
  EXPECT_EQ(Text(Item(first, "line")), "YT Pro · given to a program · the cookies the browser sent with the task");
  EXPECT_EQ(Text(Item(first, "age")), i18n::Ago(std::chrono::minutes(3)));
  // The row shows a relative age and its tip the local time of the same moment.
  EXPECT_EQ(Item(first, "age")->property("tip").toString().toStdString(),
            localStamp(clock_.Now() - std::chrono::minutes(3)));

  // You: only the import.
  Click(Item("audit-plugin"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("audit-plugin-0")); }));
  std::vector<std::string> items;
  // The menu entries are numbered from 0 without gaps, so the first missing key ends the count.
  // The size is asserted before items[3] is read.
  for (int i = 0; Item(QString("audit-plugin-%1").arg(i)) != nullptr; ++i) {
    items.push_back(Text(Item(QString("audit-plugin-%1").arg(i))));
  }
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "All plugins");
  EXPECT_EQ(items[3], "You");
  Click(Item("audit-plugin-3"));
  ASSERT_TRUE(WaitFor([&] { return Item("use-1") == nullptr; }));
  EXPECT_EQ(Text(Item(Item("use-0"), "line")).rfind("You · sign-in state imported from the browser", 0), 0u);
  EXPECT_EQ(Text(Item(Item("audit-plugin"), "label")), "You");

  // Back to all, then a site typed in any case.
  Click(Item("audit-plugin"));
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("audit-plugin-0")); }));
  Click(Item("audit-plugin-0"));
  ASSERT_TRUE(WaitFor([&] { return Item("use-1") != nullptr; }));
  Click(Item("audit-domain"));
  Type(" BiliBili.COM ");
  // The page keeps the text as typed, spaces and capitals included. Trimming and folding the case
  // therefore belong to the matching, which still finds the two bilibili.com rows.
  ASSERT_TRUE(WaitFor([&] { return bridge_->page().auth.domain == " BiliBili.COM "; }));
  ASSERT_TRUE(WaitFor([&] { return Item("use-2") == nullptr; }));
  EXPECT_EQ(Text(Item(Item("use-0"), "domain")), "bilibili.com");
  EXPECT_EQ(Text(Item(Item("use-1"), "domain")), "bilibili.com");
  // The filter now ends in "COM x"; the space inside it is not trimmed away, so nothing matches.
  Type("x");
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("audit-empty")); }));
  EXPECT_EQ(Text(Item("audit-empty")), "No record matches.");

  // 31 passing: 30 rows and the older one counted.
  Page& page = bridge_->page();
  // The site filter has to go first, or it would hide the a.test records added below.
  page.auth.domain.clear();
  page.auth.uses.clear();
  for (int i = 0; i < 31; ++i) {
    page.auth.uses.push_back({.Time = clock_.Now() - std::chrono::minutes(i), .Plugin = "gone.plugin",
                              .Domain = "a.test", .Purpose = "fetch"});
  }
  // The records were written straight into the page, so the window has to be told to read it
  // again.
  bridge_->changed();
  ASSERT_TRUE(WaitFor([&] { return Item("use-29") != nullptr; }));
  EXPECT_EQ(Item("use-30"), nullptr);
  EXPECT_EQ(Text(Item("audit-more")), "1 older record");
  // A plugin the client does not know is shown by its ID.
  EXPECT_EQ(Text(Item(Item("use-0"), "line")), "gone.plugin · added to a request");
  EXPECT_FALSE(Shown(Item("audit-empty")));
}

}  // namespace
}  // namespace wendloft::settings
