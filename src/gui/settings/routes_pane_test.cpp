// The Download rules pane without a window: the conversions between stored rules and their
// drafts, rule IDs and order, the engines a rule can send to, and what reaches the node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/fake_client.h"
#include "client/demo/demo.h"
#include "gui/settings/page.h"
#include "gui/settings/routes_pane.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

// The tests pick engines by position in the select, which rests on these two IDs:
// "ext:official.aria2/remote" sorts before "ext:official.qbittorrent/remote", so after the
// built-in entry 0 come aria2 as 1 and qBittorrent as 2.
constexpr std::string_view kAria2 = "ext:official.aria2/remote";
constexpr std::string_view kQBittorrent = "ext:official.qbittorrent/remote";

// Comparing the IDs in stored order checks in one step which rules are left and how they are
// arranged.
std::vector<std::string> ids(const std::vector<model::RouteRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.ID);
  return out;
}

// Each test gets its own clock and demo client, so rules stored by one test never reach another.
// The clock is declared before the client because members are built in that order and the client
// is constructed with it.
class RoutesTest : public ::testing::Test {
 protected:
  // The expected entry texts and the error message are compared in English, so the language is
  // fixed before any page is made.
  RoutesTest() { i18n::SetLanguage("en"); }

  // Stores the rules as another caller would, then opens a page on the pane.
  Page open(std::vector<model::RouteRule> rules, client::Client* over = nullptr) {
    client::Client* c = over ? over : demo.get();
    config::Settings s = c->Settings();
    s.Routes = std::move(rules);
    // The call's result converts to true on failure. EXPECT is used because ASSERT would need a
    // function returning void, and this one returns the page.
    EXPECT_FALSE(c->SetSettings(s));
    // Pane has to be named before enter(), since entering with "routes" is what fills p.routes
    // with one draft per stored rule.
    Page p{.Client = c, .Pane = "routes"};
    p.prepare();
    p.enter();
    return p;
  }
  std::vector<model::RouteRule> stored() { return demo->Settings().Routes; }

  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 7);
};

// Each case puts sites, smallest size and largest size into one draft and lets a single write
// carry all three. The sizes are MB times 1,048,576, cut to whole bytes: 1.5 gives 1,572,864,
// while 0.0000005 gives about 0.52 and so 0.
TEST_F(RoutesTest, DraftsStoreSitesAndSizesInTheNodesForm) {
  struct Case {
    const char* what;
    std::string domains;
    double minMB, maxMB;
    std::vector<std::string> wantDomains;
    std::int64_t wantMin, wantMax;
  };
  const Case cases[] = {
      {"mixed case, semicolon, space and line feed", " A.com;b.COM\n c.com", 0, 0, {"a.com", "b.com", "c.com"}, 0, 0},
      {"commas and runs of separators", "x.org,, ,y.org", 0, 1.5, {"x.org", "y.org"}, 0, 1'572'864},
      {"an empty field stores no site", "", 1, 2, {}, 1'048'576, 2'097'152},
      {"a fraction of a byte is truncated", "", 0.0000005, 0, {}, 0, 0},
  };
  for (const Case& k : cases) {
    // A fresh rule and page for each case keep the sites and sizes of the case before from
    // carrying over.
    Page p = open({{.ID = "r1", .Target = "builtin"}});
    ASSERT_EQ(p.routes.size(), 1u);
    ASSERT_TRUE(typeRouteDomains(p, 0, k.domains));
    EXPECT_TRUE(stored()[0].Match.Domains.empty()) << k.what << ": typing writes nothing";
    // The smallest size goes straight into the draft, which writes nothing. The setRouteSize call
    // after it then applies the whole draft, and it does so even when the largest size is the 0
    // already there, as in the first and last cases.
    p.routes[0].minMB = k.minMB;
    ASSERT_TRUE(setRouteSize(p, 0, true, k.maxMB));
    ASSERT_EQ(p.err, "") << k.what;
    const model::RouteRule r = stored()[0];
    EXPECT_EQ(r.Match.Domains, k.wantDomains) << k.what;
    EXPECT_EQ(r.Match.MinSize, k.wantMin) << k.what;
    EXPECT_EQ(r.Match.MaxSize, k.wantMax) << k.what;
    EXPECT_EQ(r.ID, "r1") << k.what;
  }
}

// Follows two rules from the store into drafts and back. The first has sites and a size to
// convert, 3 << 20 bytes being 3 MB; the second names an engine that isn't loaded, which must
// survive edits until the user chooses another.
TEST_F(RoutesTest, StoredRulesBecomeDraftsAndBack) {
  Page p = open({{.ID = "r1",
                  .Name = "big",
                  .Match = {.Protocols = {"http"}, .Domains = {"a.com", "b.com"}, .MinSize = 3 << 20, .MaxSize = 0},
                  .Target = std::string(kAria2)},
                 {.ID = "r2", .Target = "ext:x/missing"}});
  ASSERT_EQ(p.routes.size(), 2u);
  EXPECT_EQ(p.routes[0], (routeDraft{.domains = "a.com, b.com", .minMB = 3, .maxMB = 0, .target = std::string(kAria2)}));

  struct Case {
    const char* what;
    std::string current;
    std::vector<std::string> wantIDs, wantTexts;
  };
  // Only a current target that is neither built in nor loaded adds a fourth entry. An empty one
  // adds nothing, so the list stays at three.
  const Case cases[] = {
      {"a loaded engine", std::string(kAria2), {"builtin", std::string(kAria2), std::string(kQBittorrent)},
       {"Wendloft (built-in)", "aria2", "qBittorrent"}},
      {"no target", "", {"builtin", std::string(kAria2), std::string(kQBittorrent)},
       {"Wendloft (built-in)", "aria2", "qBittorrent"}},
      {"an engine not installed", "ext:x/missing",
       {"builtin", std::string(kAria2), std::string(kQBittorrent), "ext:x/missing"},
       {"Wendloft (built-in)", "aria2", "qBittorrent", "ext:x/missing (not installed)"}},
  };
  for (const Case& k : cases) {
    const routeChoices c = routeTargets(p, k.current);
    EXPECT_EQ(c.IDs, k.wantIDs) << k.what;
    EXPECT_EQ(c.Texts, k.wantTexts) << k.what;
  }

  // The missing engine stays chosen and kept, and the rule says it is skipped.
  EXPECT_EQ(p.routes[1].target, "ext:x/missing");
  EXPECT_TRUE(routeSkipped(p, 1));
  EXPECT_FALSE(routeSkipped(p, 0));
  // Entry 3 exists only while this rule's target is the missing engine. Choosing it again still
  // writes, and the checks after it show that rewriting all drafts leaves the first rule's sites
  // and size unchanged.
  ASSERT_TRUE(setRouteTarget(p, 1, 3));
  EXPECT_EQ(stored()[1].Target, "ext:x/missing");
  EXPECT_EQ(stored()[0].Match.Domains, (std::vector<std::string>{"a.com", "b.com"}));
  EXPECT_EQ(stored()[0].Match.MinSize, 3 << 20);

  // Choosing the built-in entry, then qBittorrent.
  ASSERT_TRUE(setRouteTarget(p, 1, 0));
  EXPECT_EQ(stored()[1].Target, "builtin");
  EXPECT_FALSE(routeSkipped(p, 1));
  ASSERT_TRUE(setRouteTarget(p, 1, 2));
  EXPECT_EQ(stored()[1].Target, kQBittorrent);
  EXPECT_FALSE(setRouteTarget(p, 1, 3)) << "the missing entry went with the choice";
}

TEST_F(RoutesTest, AnEmptyTargetShowsTheBuiltInEntryAndIsStoredSo) {
  // An older record the node never checked; the demo takes what it is given here.
  api::FakeClient fake;
  config::Settings s;
  s.Routes = {{.ID = "r1", .Target = ""}};
  fake.SetSettingsRecord(s);
  Page p{.Client = &fake, .Pane = "routes"};
  p.prepare();
  p.enter();
  ASSERT_EQ(p.routes.size(), 1u);
  EXPECT_EQ(p.routes[0].target, "builtin");
  EXPECT_FALSE(routeSkipped(p, 0));
  // The switch has nothing to do with the target, but every apply writes the drafts' targets too.
  // That is how the empty target becomes "builtin" in the store.
  ASSERT_TRUE(setRouteOn(p, 0, false));
  EXPECT_EQ(fake.stored().Routes[0].Target, "builtin");
  EXPECT_TRUE(fake.stored().Routes[0].Off);
}

TEST_F(RoutesTest, EnginesOfOneNameStayApart) {
  Page p = open({{.ID = "r1", .Target = "builtin"}});
  // The loaded engines are replaced by two that share a name, so only the ID can tell them apart.
  // With the built-in entry at 0, position 2 is the second of them, "ext:b/remote".
  p.engines = {{.ID = "ext:a/remote", .Name = "aria2"}, {.ID = "ext:b/remote", .Name = "aria2"}};
  ASSERT_TRUE(setRouteTarget(p, 0, 2));
  EXPECT_EQ(p.routes[0].target, "ext:b/remote");
  EXPECT_EQ(stored()[0].Target, "ext:b/remote");
}

TEST_F(RoutesTest, IDsAreNeverRenumbered) {
  struct Case {
    std::vector<std::string> taken;
    std::string want;
  };
  // The first candidate is "r" and the number of rules plus one. With {"r2"} that is r2, which is
  // taken, so it becomes r2x; with {"r2", "r2x"} it is r3, which is free. Gaps aren't filled:
  // {"r1", "r2", "r4"} gives r4x and not r3.
  const Case cases[] = {
      {{}, "r1"}, {{"r2"}, "r2x"}, {{"r2", "r2x"}, "r3"}, {{"r3", "r3x", "r2"}, "r4"},
      {{"r2", "r2x", "r2xx"}, "r4"}, {{"r1", "r2", "r4"}, "r4x"},
  };
  for (const Case& k : cases) {
    std::vector<model::RouteRule> rules;
    for (const auto& id : k.taken) rules.push_back({.ID = id});
    EXPECT_EQ(newRouteID(rules), k.want) << ::testing::PrintToString(k.taken);
  }

  Page p = open({{.ID = "r1", .Target = "builtin"}, {.ID = "r2", .Target = "builtin"}, {.ID = "r3", .Target = "builtin"}});
  // Removing r1 leaves two rules, so the new one first tries r3. That ID is still held by the last
  // rule, and the result is r3x.
  ASSERT_TRUE(removeRoute(p, 0));
  ASSERT_TRUE(addRoute(p));
  EXPECT_EQ(ids(stored()), (std::vector<std::string>{"r2", "r3", "r3x"}));
  EXPECT_EQ(stored()[2].Target, kAria2) << "the engine whose ID sorts first";
  EXPECT_FALSE(stored()[2].Off);
  // The first call uses up the mark that addRoute left, so a later redraw of the same row can't
  // pull the focus back to it.
  EXPECT_TRUE(takeRouteFocus(p, 2));
  EXPECT_FALSE(takeRouteFocus(p, 2)) << "once";

  // Moving swaps whole records and drafts; moves past either end do nothing.
  p.routes[1].domains = "moved.example";
  // The site typed above was only in the draft of r3. It must travel with its rule to position 0
  // and be written by the same apply; if only the records were swapped, r2 would receive it.
  ASSERT_TRUE(moveRoute(p, 1, -1));
  EXPECT_EQ(ids(stored()), (std::vector<std::string>{"r3", "r2", "r3x"}));
  EXPECT_EQ(stored()[0].Match.Domains, (std::vector<std::string>{"moved.example"}));
  EXPECT_EQ(p.routes[0].domains, "moved.example");
  // With three rules, 0 - 1 falls before the start, 2 + 1 and 1 + 2 both give 3, just past the
  // end, and position 5 isn't a rule at all.
  for (auto [i, d] : {std::pair<std::size_t, int>{0, -1}, {2, 1}, {1, 2}, {5, -1}}) {
    EXPECT_FALSE(moveRoute(p, i, d)) << i << " by " << d;
  }
  EXPECT_EQ(ids(stored()), (std::vector<std::string>{"r3", "r2", "r3x"}));

  // Removing the only rule leaves none.
  Page one = open({{.ID = "r7", .Target = "builtin"}});
  ASSERT_TRUE(removeRoute(one, 0));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(one.routes.empty());
  EXPECT_FALSE(removeRoute(one, 0));
}

TEST_F(RoutesTest, WithoutEnginesANewRuleStaysBuiltInAndAHundredIsTheMost) {
  api::FakeClient fake;
  Page p{.Client = &fake, .Pane = "routes"};
  p.prepare();
  p.enter();
  EXPECT_TRUE(p.engines.empty());
  // Nothing is removed in between, so the count plus one is free each time and the IDs run from r1
  // to r100 without an added "x".
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(addRoute(p)) << i;
  EXPECT_FALSE(addRoute(p));
  const auto rules = fake.stored().Routes;
  ASSERT_EQ(rules.size(), 100u);
  EXPECT_EQ(rules.front().Target, "builtin");
  EXPECT_EQ(rules.back().ID, "r100");
  EXPECT_EQ(p.routes.size(), 100u);
}

TEST_F(RoutesTest, ProtocolsKindsAndTheSwitchWriteAtOnce) {
  Page p = open({{.ID = "r1", .Target = "builtin"}});
  ASSERT_TRUE(setRouteProtocol(p, 0, "magnet", true));
  ASSERT_TRUE(setRouteProtocol(p, 0, "bt", true));
  // A second check of the same protocol is turned down before it is written; otherwise the stored
  // list would hold "bt" twice.
  EXPECT_FALSE(setRouteProtocol(p, 0, "bt", true)) << "already checked";
  ASSERT_TRUE(setRouteKind(p, 0, "video", true));
  EXPECT_EQ(stored()[0].Match.Protocols, (std::vector<std::string>{"magnet", "bt"}));
  EXPECT_EQ(stored()[0].Match.Kinds, (std::vector<std::string>{"video"}));
  ASSERT_TRUE(setRouteProtocol(p, 0, "magnet", false));
  ASSERT_TRUE(setRouteKind(p, 0, "video", false));
  ASSERT_TRUE(setRouteOn(p, 0, false));
  EXPECT_EQ(stored()[0].Match.Protocols, (std::vector<std::string>{"bt"}));
  EXPECT_TRUE(stored()[0].Match.Kinds.empty());
  EXPECT_TRUE(stored()[0].Off);

  // The name is written once its field is left, or on Return.
  ASSERT_TRUE(typeRouteName(p, 0, "torrents"));
  // The first call reports that the field gained the focus and writes nothing. The second reports
  // that the focus has gone, which ends the edit and stores the name.
  EXPECT_FALSE(routeNameFocus(p, 0, true, false));
  EXPECT_EQ(stored()[0].Name, "");
  EXPECT_TRUE(routeNameFocus(p, 0, false, false));
  EXPECT_EQ(stored()[0].Name, "torrents");
}

TEST_F(RoutesTest, ARefusedWriteKeepsTheEditsAndShowsWhy) {
  Page p = open({{.ID = "r1", .Target = "builtin"}});
  // A largest size of 2 MB is stored first so that the smallest size of 5 MB set below lies above
  // it and the node refuses the rule.
  ASSERT_TRUE(setRouteSize(p, 0, true, 2));
  ASSERT_EQ(p.err, "");
  ASSERT_TRUE(typeRouteDomains(p, 0, "a.example"));
  ASSERT_TRUE(setRouteSize(p, 0, false, 5));
  EXPECT_EQ(p.err, "A setting is out of its range");
  // The write is refused as a whole: the site typed before it doesn't reach the store either. The
  // draft and the page's copy both keep the 5 MB, so the user can correct the value instead of
  // typing it again.
  EXPECT_EQ(stored()[0].Match.MinSize, 0);
  EXPECT_TRUE(stored()[0].Match.Domains.empty());
  EXPECT_EQ(p.routes[0].minMB, 5);
  EXPECT_EQ(p.s.Routes[0].Match.MinSize, 5 << 20);

  ASSERT_TRUE(typeRouteDomains(p, 0, "ok.example"));
  // 1 MB fits under the stored 2 MB, so this write passes, clears the error and takes the new site
  // along.
  ASSERT_TRUE(setRouteSize(p, 0, false, 1));
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(stored()[0].Match.Domains, (std::vector<std::string>{"ok.example"}));
  EXPECT_EQ(stored()[0].Match.MinSize, 1 << 20);

  // Entering the pane again drafts what is stored; unapplied typing goes.
  ASSERT_TRUE(typeRouteDomains(p, 0, "half typed"));
  p.Pane = "downloads";
  p.enter();
  p.Pane = "routes";
  p.enter();
  EXPECT_EQ(p.routes[0].domains, "ok.example");
}

TEST_F(RoutesTest, TheDemosPreviewFollowsTheRulesWritten) {
  Page p = open({});
  ASSERT_TRUE(addRoute(p));
  ASSERT_TRUE(typeRouteName(p, 0, "magnets"));
  // The field still has the focus here; Return alone is enough to write the name.
  ASSERT_TRUE(routeNameFocus(p, 0, true, true));
  ASSERT_TRUE(setRouteProtocol(p, 0, "magnet", true));
  // addRoute sent the rule to aria2, the first engine. Position 2 changes that to qBittorrent, the
  // name the preview must then give.
  ASSERT_TRUE(setRouteTarget(p, 0, 2));
  ASSERT_EQ(p.err, "");
  const model::RouteResult r = demo->RoutePreview("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", {});
  EXPECT_EQ(r.Rule, "r1");
  EXPECT_EQ(r.RuleName, "magnets");
  EXPECT_EQ(r.Name, "qBittorrent");
  // The rule is limited to magnet links, so an https address matches none and the rule ID comes
  // back empty.
  EXPECT_EQ(demo->RoutePreview("https://example.com/a.iso", {}).Rule, "");
}

}  // namespace
}  // namespace wendloft::settings
