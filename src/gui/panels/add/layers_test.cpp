// The route card, the advanced options and the batch layer, decided without Qt over the demo
// node: the card's title, reason and chips, the engine text of tasks, the thread choice, the
// header rows and their footer, the batch rows with the list height, the warnings and the
// group menus, and the batch options.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/panels/add/advanced.h"
#include "gui/panels/add/batch_layer.h"
#include "gui/panels/add/route.h"
#include "gui/present/present.h"
#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"
#include "testing/zone.h"

namespace wendloft::panels {
namespace {

using viewmodel::HeaderRow;
using viewmodel::kAria2;

// A plain web link; the route tests below expect aria2 among the engines offered for it.
constexpr std::string_view kWebLink = "https://example.com/files/atlas.tar.gz";

// Puts the dialog fixture, with its model m and the demo node, under the tests here. The language
// is set to English before each test body because the tests compare whole English sentences.
struct LayersTest : viewmodel::Dialog, ::testing::Test {
  LayersTest() { i18n::SetLanguage("en"); }
  ~LayersTest() override { i18n::SetLanguage(""); }
  // Replaces the complete rule list in the settings, so a case never sees the rules of the one
  // before it.
  void rules(std::vector<model::RouteRule> routes) {
    store([&](config::Settings& s) { s.Routes = std::move(routes); });
  }
  // Builds the card anew on each call, so the keys reflect the model as it is at that moment.
  std::vector<std::string> chipKeys() {
    std::vector<std::string> out;
    for (const RouteChip& c : routeCard(m).chips) out.push_back(c.key);
    return out;
  }
};

// --- the route card

TEST_F(LayersTest, TheRouteCardNamesTheEngineAndWhy) {
  // The rule has no conditions, only a target; the case that uses it expects it to route the web
  // link.
  const model::RouteRule bigFiles{.ID = "r1", .Name = "Big files", .Target = std::string(kAria2)};
  struct Case {
    std::string name;
    std::vector<model::RouteRule> routes;
    std::string draft, choice;
    bool shown;
    std::string title, reason;
  };
  // An empty choice means that ChooseEngine is not called. A chosen engine that is no longer
  // listed falls back to the Wendloft title, yet the reason still says it was the user's choice.
  // The remark about files staying on the other machine is expected only with a remote engine.
  const std::vector<Case> cases = {
      {"no rule", {}, std::string(kWebLink), "", true, "Goes to Wendloft", ""},
      {"a remote engine chosen", {}, std::string(kWebLink), std::string(kAria2), true, "Goes to aria2",
       "your choice · the files stay on that machine"},
      {"the program's own engines chosen", {}, std::string(kWebLink), "builtin", true, "Goes to Wendloft",
       "your choice"},
      {"a chosen engine no longer listed", {}, std::string(kWebLink), "ext:gone.plugin/remote", true,
       "Goes to Wendloft", "your choice"},
      {"a rule to a remote engine", {bigFiles}, std::string(kWebLink), "", true, "Goes to aria2",
       "by the rule “Big files” · the files stay on that machine"},
      {"a protocol no engine takes", {}, "HTTPS://EXAMPLE.COM/files/atlas.tar.gz", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules must be stored before the draft is opened and the engine chosen after it. Cases
    // share one model, so the rule case, which follows three with a chosen engine, also relies on
    // opening a draft dropping the earlier choice.
    rules(c.routes);
    m.OpenAddWith(c.draft);
    if (!c.choice.empty()) m.ChooseEngine(c.choice);
    // A wrong answer here ends the whole test, since comparing the card's texts would then mean
    // nothing.
    ASSERT_EQ(m.RouteShown(), c.shown);
    if (!c.shown) continue;
    const RouteCardView card = routeCard(m);
    EXPECT_EQ(card.title, c.title);
    EXPECT_EQ(card.reason, c.reason);
    EXPECT_TRUE(card.change);
  }
}

TEST_F(LayersTest, TheChipsOfferTheRulesTheProgramAndEachEngineTakingTheProtocol) {
  m.OpenAddWith(kWebLink);
  // Engine chips are numbered from 0 in the order they are listed, after the two fixed chips.
  EXPECT_EQ(chipKeys(), (std::vector<std::string>{"route-rules", "route-builtin", "route-engine0"}));
  RouteCardView card = routeCard(m);
  EXPECT_TRUE(card.chips[0].on);
  EXPECT_EQ(card.chips[2].label, "aria2");
  // Set to true first, so that the check after ChooseEngine proves that choosing closes the chips.
  m.RouteOpen = true;
  m.ChooseEngine(card.chips[2].value);
  EXPECT_FALSE(m.RouteOpen);
  // The card is a snapshot; the one built before the choice would still show the first chip as on.
  card = routeCard(m);
  EXPECT_FALSE(card.chips[0].on);
  EXPECT_TRUE(card.chips[2].on);

  // A magnet is taken by both demo engines, in the node's order.
  m.OpenAddWith("magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa");
  EXPECT_EQ(chipKeys(),
            (std::vector<std::string>{"route-rules", "route-builtin", "route-engine0", "route-engine1"}));
  EXPECT_EQ(routeCard(m).chips[3].label, "qBittorrent");
}

TEST_F(LayersTest, TheEngineTextOfATaskNamesItsPluginAndRule) {
  rules({{.ID = "r1", .Name = "Big files", .Target = std::string(kAria2)},
         {.ID = "r2", .Target = std::string(kAria2)}});
  struct Case {
    std::string name;
    model::Task task;
    bool installed;
    std::string want;
  };
  // Without a matching entry in Extensions the plugin's ID stands in for its name. Rule r2 has no
  // name, so its ID is used as "Rule r2", while r9 is in no rule list and adds nothing to the
  // text.
  const std::vector<Case> cases = {
      {"no engine", {.HandlerID = "builtin/bt"}, false, "BT engine"},
      {"no engine, a web link", {.HandlerID = "builtin/direct"}, false, "Native HTTP engine"},
      {"an uninstalled plugin", {.Engine = std::string(kAria2)}, false, "official.aria2"},
      {"an unnamed rule", {.Engine = std::string(kAria2), .Route = "r2"}, false,
       "official.aria2 · by the rule “Rule r2”"},
      {"an installed plugin and a named rule", {.Engine = std::string(kAria2), .Route = "r1"}, true,
       "Aria2 Remote · by the rule “Big files”"},
      {"a rule since removed", {.Engine = std::string(kAria2), .Route = "r9"}, true, "Aria2 Remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is shared by the cases, so a plugin installed for one must not remain for the
    // next.
    m.Plugins.Extensions.clear();
    if (c.installed) m.Plugins.Extensions.push_back({.ID = "official.aria2", .Name = "Aria2 Remote"});
    EXPECT_EQ(engineOf(m, c.task), c.want);
  }
}

// --- the advanced options

TEST_F(LayersTest, CustomThreadsStartFromTheSettingsAtLeastEight) {
  struct Case {
    std::int64_t connections;
    int want;
  };
  // 0 and 4 lie below the least custom count and are raised to 8; 16 and 64 pass unchanged.
  for (const Case& c : std::vector<Case>{{16, 16}, {0, 8}, {4, 8}, {64, 64}}) {
    SCOPED_TRACE(c.connections);
    store([&](config::Settings& s) { s.Connections = c.connections; });
    // Starts each round without a count of its own, so that the first check sees choice 0.
    m.Threads = 0;
    EXPECT_EQ(threadsChoice(m), 0);
    chooseThreads(m, 1);
    EXPECT_EQ(m.Threads, c.want);
    EXPECT_EQ(threadsChoice(m), 1);
    chooseThreads(m, 0);
    EXPECT_EQ(m.Threads, 0);
  }
  // The fraction is cut, not rounded, so 12.7 gives 12; 0 is raised to 1 and 100 lowered to 64.
  for (auto [value, want] : std::vector<std::pair<double, int>>{{12.7, 12}, {0, 1}, {100, 64}, {1, 1}}) {
    setThreads(m, value);
    EXPECT_EQ(m.Threads, want) << value;
  }
}

TEST_F(LayersTest, TheFolderRowShowsTheTaskFolderElseTheDefaultMuted) {
  const std::string def = demo->Settings().SaveDir;
  FolderRow row = saveDir(m);
  EXPECT_FALSE(row.own);
  EXPECT_EQ(row.start, def);
  EXPECT_EQ(row.folder, present::Path(def));
  m.SetSaveDir("/srv/isos");
  row = saveDir(m);
  EXPECT_TRUE(row.own);
  EXPECT_EQ(row.folder, "/srv/isos");
  EXPECT_EQ(row.start, "/srv/isos");
  // "Use default", and the default folder chosen in the dialog.
  m.SetSaveDir("");
  EXPECT_FALSE(saveDir(m).own);
  // The same folder with a slash at the end must still count as the default. The model is checked
  // directly here: it has to store no folder at all, so the task keeps following the settings.
  m.SetSaveDir(def + "/");
  EXPECT_EQ(m.SaveDir, "");
}

TEST_F(LayersTest, HeaderRowsKeepOneBlankRowAndSplitPastesOnceUnfocused) {
  struct Case {
    std::string name;
    std::vector<HeaderRow> rows;
    int focused;
    std::vector<HeaderRow> want;
    int bad;
  };
  const HeaderRow blank{};
  // Each case gives the rows before and after settling, the focused row, and the number of the
  // first bad row afterwards. In "two bad rows" the third row, ": v", splits into an empty name
  // with the value "v" and is bad too, but row 2 comes first, so 2 is expected. With the focus on
  // a bad name the answer is 0.
  const std::vector<Case> cases = {
      {"fresh", {}, -1, {blank}, 0},
      {"a typed name", {{.Name = "X-A"}}, 0, {{.Name = "X-A"}, blank}, 0},
      {"a paste still focused", {{.Name = "Referer: https://a.example"}}, 0,
       {{.Name = "Referer: https://a.example"}, blank}, 0},
      {"a paste left", {{.Name = " Referer: https://a.example "}}, -1,
       {{.Name = "Referer", .Value = "https://a.example"}, blank}, 0},
      {"a colon with a value is left alone", {{.Name = "A:b", .Value = "1"}}, -1, {{.Name = "A:b", .Value = "1"}, blank},
       1},
      {"a name with a space", {{.Name = "User Agent", .Value = "x"}}, -1, {{.Name = "User Agent", .Value = "x"}, blank},
       1},
      {"the bad name has the focus", {{.Name = "User Agent", .Value = "x"}}, 0,
       {{.Name = "User Agent", .Value = "x"}, blank}, 0},
      {"two bad rows", {{.Name = "ok", .Value = "1"}, {.Name = "a b"}, {.Name = ": v"}}, -1,
       {{.Name = "ok", .Value = "1"}, {.Name = "a b"}, {.Name = "", .Value = "v"}, blank}, 2},
      {"blank rows in between stay", {{.Name = "A", .Value = "1"}, blank, {.Name = "B", .Value = "2"}}, -1,
       {{.Name = "A", .Value = "1"}, blank, {.Name = "B", .Value = "2"}, blank}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settling works in place and the case is const, so it runs on a copy.
    std::vector<HeaderRow> rows = c.rows;
    settleHeaderRows(rows, c.focused);
    // The loop below indexes both lists by one size, so a difference has to stop the test here.
    ASSERT_EQ(rows.size(), c.want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Name, c.want[i].Name) << i;
      EXPECT_EQ(rows[i].Value, c.want[i].Value) << i;
    }
    // Checked on the settled rows with the same focus, because splitting changes which names are
    // bad.
    EXPECT_EQ(badHeaderRow(rows, c.focused), c.bad);
  }
}

TEST_F(LayersTest, HeaderRowEditsAddRowsAndRemovalKeepsTheBlankOne) {
  std::vector<HeaderRow> rows;
  // Settling an empty list produces the first blank row, which the next line fills.
  settleHeaderRows(rows, -1);
  setHeaderName(rows, 0, "R", 0);
  ASSERT_EQ(rows.size(), 2u);  // typing a name adds a row below
  setHeaderValue(rows, 0, "1", -1);
  // Index 5 is past the two rows, so nothing is written and no row is added.
  setHeaderName(rows, 5, "out of range", 5);
  ASSERT_EQ(rows.size(), 2u);
  // The row below is already blank, so removing the filled one must not add a second blank row.
  removeHeaderRow(rows, 0, -1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Empty());
  removeHeaderRow(rows, 3, -1);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(LayersTest, TheFooterReportsTheFirstBadItemOrLine) {
  m.OpenAddWith(kWebLink);
  HeaderFooter f = headerFooter(m, -1);
  EXPECT_EQ(f, (HeaderFooter{.text = "For this task only; pick a common name, or paste “Name: value”",
                             .mode = "Edit as text"}));
  // The second name holds a space. The footer counts items from 1 and reports item 2, while the
  // focus counts from 0, so the later call with focus 1 means this same row.
  m.HeaderRows = {{.Name = "Referer", .Value = "https://a.example"}, {.Name = "bad name", .Value = "v"}};
  f = headerFooter(m, -1);
  EXPECT_TRUE(f.bad);
  EXPECT_EQ(f.text, "The name of item 2 is wrong: it must not be empty, nor hold spaces or colons");
  EXPECT_FALSE(headerFooter(m, 1).bad);  // still being typed

  // To text and back: one line per filled item, then the items again with a blank row.
  m.HeaderRows.pop_back();
  // The bad row was taken out and a blank one put in its place, to show that a blank row produces
  // no line of text.
  m.HeaderRows.emplace_back();
  m.SetHeaderAsText(true);
  EXPECT_EQ(m.Header, "Referer: https://a.example");
  f = headerFooter(m, -1);
  EXPECT_EQ(f, (HeaderFooter{.text = "One per line, as “Name: value”, for this task only", .mode = "Edit as items"}));
  m.Header = "Referer: https://a.example\n\nno colon";
  f = headerFooter(m, -1);
  EXPECT_TRUE(f.bad);
  EXPECT_EQ(f.text, "Line 3 is not “Name: value”");
  m.Header = "Referer: https://a.example\n";
  m.SetHeaderAsText(false);
  // The row count must be 2 whether or not the switch back already added the blank row, since
  // settling never adds a second one at the end.
  settleHeaderRows(m.HeaderRows, -1);
  ASSERT_EQ(m.HeaderRows.size(), 2u);
  EXPECT_EQ(m.HeaderRows[0].Value, "https://a.example");
  EXPECT_TRUE(m.HeaderRows[1].Empty());
}

// --- the batch layer

std::shared_ptr<viewmodel::LinkGroup> group(std::string key, int links, bool closed = false) {
  auto g = std::make_shared<viewmodel::LinkGroup>();
  g->Key = key;
  g->Choices = {{.ID = key, .Name = key}};
  for (int i = 0; i < links; ++i) g->Links.push_back({.URL = key + "/" + std::to_string(i), .On = true});
  g->Closed = closed;
  return g;
}

TEST_F(LayersTest, TheListFlattensGroupsAndGrowsTo300) {
  viewmodel::BatchDraft d;
  // Group b is closed, so its three links are left out: 3 rows for a, 1 for b and 2 for c make 6.
  d.Groups = {group("a", 2), group("b", 3, true), group("c", 1)};
  const std::vector<batchRow> rows = batchRows(d);
  EXPECT_EQ(rows, (std::vector<batchRow>{{0, -1}, {0, 0}, {0, 1}, {1, -1}, {2, -1}, {2, 0}}));
  EXPECT_EQ(listHeight(rows.size()), 6 * 28);
  // The limit falls between 10 rows, which need 280, and 11, which would need 308.
  for (auto [n, want] : std::vector<std::pair<std::size_t, int>>{{0, 0}, {10, 280}, {11, 300}, {40, 300}})
    EXPECT_EQ(listHeight(n), want) << n;
  // Opening b brings its three links back, so 6 rows become 9.
  d.Groups[1]->Closed = false;
  EXPECT_EQ(batchRows(d).size(), 9u);
}

TEST_F(LayersTest, TheSummaryWarningsAndButtonCountTheDraft) {
  viewmodel::BatchDraft d;
  d.Groups = {group("a", 2), group("b", 1)};
  // These two counts are set by hand, while the total of 3 comes from the links in the groups.
  d.Expanded = 1;
  d.Existing = 1;
  EXPECT_EQ(batchSummary(d), "3 links found · 1 of them from patterns · 1 already in the list, skipped");
  EXPECT_EQ(invalidWarning(d), "");
  EXPECT_EQ(tooManyWarning(d), "");
  // Five lines are counted but only the first three are quoted.
  d.Invalid = {"one", "two", "three", "four", "five"};
  EXPECT_EQ(invalidWarning(d), "5 lines have no link to download: one、two、three");
  // A single line checks the singular wording, which has its own form of the sentence.
  d.Invalid = {"just this"};
  EXPECT_EQ(invalidWarning(d), "1 line has no link to download: just this");
  d.TooMany = {"https://x.org/[1-99999].jpg"};
  EXPECT_EQ(tooManyWarning(d), "1 pattern makes more than 10000 links; narrow it: https://x.org/[1-99999].jpg");
  EXPECT_EQ(addLabel(d), "Add 3 Tasks");
  for (const auto& g : d.Groups)
    for (auto& l : g->Links) l.On = false;
  // The button counts links switched on, so it drops to 0, while the group still shows its full
  // size as "0 / 2".
  EXPECT_EQ(addLabel(d), "Add 0 Tasks");
  EXPECT_EQ(groupHeader(*d.Groups[0]).count, "0 / 2");
  d.Groups[1]->Links[0].On = true;
  EXPECT_EQ(addLabel(d), "Add 1 Task");
}

TEST_F(LayersTest, ADraftFromTextWarnsAboutLinelessLines) {
  // Of the five lines two are links and two have none; the one starting with "#" appears in
  // neither count.
  m.OpenAddWith("https://example.com/a.zip\n# a note\nno link here\nhttps://example.com/b.zip\nnor here");
  // The batch is dereferenced below, so the test must stop if the text did not produce one.
  ASSERT_TRUE(m.Batch);
  EXPECT_EQ(batchSummary(*m.Batch), "2 links found");
  EXPECT_EQ(invalidWarning(*m.Batch), "2 lines have no link to download: no link here、nor here");
  EXPECT_EQ(saveLine(m), "Save to " + present::Path(demo->Settings().SaveDir));
}

// A method with one option of each kind, plus a bitrate that is hidden while "audio" is "false".
// The bitrate has no default, so nothing is checked when it appears, and its values have no
// labels, so the values themselves are shown.
model::Handler optioned() {
  return {.ID = "p/video",
          .Name = "Video",
          .Options = {{.Key = "quality",
                       .Label = "Quality",
                       .Kind = std::string(model::kOptionSingle),
                       .Values = {{.Value = "best", .Label = "Best"}, {.Value = "720", .Label = "720p"}},
                       .Default = {"best"}},
                      {.Key = "subs",
                       .Label = "Subtitles",
                       .Kind = std::string(model::kOptionMulti),
                       .Values = {{.Value = "en", .Label = "English"}, {.Value = "zh", .Label = "Chinese"}},
                       .Default = {"en"}},
                      {.Key = "audio",
                       .Label = "Audio only",
                       .Kind = std::string(model::kOptionToggle),
                       .Default = {"false"}},
                      {.Key = "bitrate",
                       .Label = "Bitrate",
                       .Kind = std::string(model::kOptionSingle),
                       .Values = {{.Value = "128"}, {.Value = "320"}},
                       .HideWhen = {{"audio", {"false"}}}}}};
}

TEST_F(LayersTest, TheOptionsMenuFollowsTheKindsAndDefaults) {
  // The second method has no options, which the end of the test uses.
  viewmodel::LinkGroup g{.Key = "p/video", .Choices = {optioned(), {.ID = "builtin/direct"}}};
  // Writes the menu as one string: each label, a star if checked, then its items in brackets. A
  // toggle has no items and ends in "[]". The group is captured by reference, so each call shows
  // the latest picks.
  auto labels = [&] {
    std::string out;
    for (const MenuItem& e : groupOptions(g)) {
      out += e.label + (e.checked ? "*" : "") + "[";
      for (const MenuItem& v : e.items) out += v.label + (v.checked ? "*" : "") + " ";
      out += "]";
    }
    return out;
  };
  // The bitrate hides while audio only is off by default.
  EXPECT_EQ(labels(), "Quality[Best* 720p ]Subtitles[English* Chinese ]Audio only[]");
  EXPECT_EQ(groupHeader(g).options, "Options");
  EXPECT_TRUE(groupHeader(g).methods);

  pickGroupOption(g, "quality", 1);
  EXPECT_EQ(g.Picks.at("quality"), std::vector<std::string>{"720"});
  pickGroupOption(g, "quality", 0);  // back to the default: no pick
  EXPECT_FALSE(g.Picks.contains("quality"));

  // The first change to a multi option starts from its default, so adding "zh" keeps "en".
  pickGroupOption(g, "subs", 1);
  EXPECT_EQ(g.Picks.at("subs"), (std::vector<std::string>{"en", "zh"}));
  pickGroupOption(g, "subs", 0);
  pickGroupOption(g, "subs", 1);
  EXPECT_FALSE(g.Picks.contains("subs"));  // emptied: the default again

  pickGroupOption(g, "audio", -1);
  EXPECT_EQ(g.Picks.at("audio"), std::vector<std::string>{"true"});
  EXPECT_EQ(labels(), "Quality[Best* 720p ]Subtitles[English* Chinese ]Audio only*[]Bitrate[128 320 ]");
  // Switching a toggle back stores "false" as a pick, although that equals the default; a single
  // choice returning to its default loses its pick instead.
  pickGroupOption(g, "audio", -1);
  EXPECT_EQ(g.Picks.at("audio"), std::vector<std::string>{"false"});
  // An unknown key and an index past the two values must both change nothing, which leaves "audio"
  // as the only pick.
  pickGroupOption(g, "nothing", 0);
  pickGroupOption(g, "quality", 7);
  EXPECT_EQ(g.Picks.size(), 1u);

  // The method menu: re-choosing the method keeps the picks, another drops them.
  const std::vector<MenuItem> methods = groupMethods(g);
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_TRUE(methods[0].checked);
  g.SetMethod(0);
  EXPECT_EQ(g.Picks.size(), 1u);
  g.SetMethod(1);
  EXPECT_TRUE(g.Picks.empty());
  EXPECT_EQ(groupHeader(g).options, "");  // the direct method has no options
}

TEST_F(LayersTest, ScheduleStartProposesTheNextHourAndClearsAddPaused) {
  // Fixes the time zone, so the local hours do not depend on the machine running the test.
  testing::Zone zone("Asia/Shanghai");
  const base::Time at = base::FromLocal(2026, 3, 2, 14, 20, 0);
  // An empty start is what makes the first tick propose a time: 14:20 leads to 15:00.
  m.BatchAt = {};
  setBatchPaused(m, true);
  setBatchScheduled(m, true, at);
  EXPECT_FALSE(m.BatchPaused);
  EXPECT_TRUE(m.BatchScheduled);
  base::LocalTime l = base::ToLocal(m.BatchAt);
  EXPECT_EQ(l.hour, 15);
  EXPECT_EQ(l.minute, 0);

  setBatchTime(m, 16, 30);
  // Hour 24 is refused as a whole, so 16:30 must survive it.
  setBatchTime(m, 24, 0);  // out of range
  setBatchScheduled(m, false, at);
  EXPECT_FALSE(m.BatchPaused);  // unticking leaves the other alone
  // Three hours later a new proposal would be 18:00; getting 16:30 shows that the chosen time is
  // kept.
  setBatchScheduled(m, true, at + std::chrono::hours(3));
  l = base::ToLocal(m.BatchAt);
  EXPECT_EQ(l.hour, 16);
  EXPECT_EQ(l.minute, 30);
  setBatchPaused(m, true);
  EXPECT_FALSE(m.BatchScheduled);
}

TEST_F(LayersTest, TheTwelveHourClockRoundTrips) {
  // Going through all 24 hours covers midnight and noon, where the 12-hour clock writes 12 for a
  // remainder of 0.
  for (int h = 0; h < 24; ++h) EXPECT_EQ(toHour24(toHour12(h)), h) << h;
  EXPECT_EQ(toHour12(0), (Hour12{.hour = 12, .pm = false}));
  EXPECT_EQ(toHour12(13), (Hour12{.hour = 1, .pm = true}));
}

}  // namespace
}  // namespace wendloft::panels
