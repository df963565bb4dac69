// Option picks of the choosing layer, remembered picks and the route preview, against the
// demo node.
#include <gtest/gtest.h>

#include "gui/viewmodel/fixture_test.h"

namespace wendloft::viewmodel {
namespace {

using Picked = std::optional<std::vector<std::string>>;
using V = std::vector<std::string>;

constexpr std::string_view kQBittorrent = "ext:official.qbittorrent/remote";

// The options differ in what the tests need: quality, subs, audio and format have defaults, extra
// has none, and format depends on audio. The order matters too, since the test below picks options
// by index.
std::vector<model::Option> options() {
  return {
      {.Key = "quality", .Kind = "single", .Values = {{.Value = "best"}, {.Value = "1080"}, {.Value = "720"}},
       .Default = {"best"}},
      {.Key = "subs", .Kind = "multi", .Values = {{.Value = "en"}, {.Value = "ja"}, {.Value = "zh"}}, .Default = {"en"}},
      {.Key = "audio", .Kind = "toggle", .Default = {"false"}},
      // Hidden while "audio" holds its default.
      {.Key = "format", .Kind = "single", .Values = {{.Value = "mp3"}, {.Value = "m4a"}}, .Default = {"m4a"},
       .HideWhen = {{"audio", {"false"}}}},
      {.Key = "extra", .Kind = "multi", .Values = {{.Value = "a"}}},
  };
}

// picked names only the keys a case cares about, while sent is the whole selection and is compared
// in full.
struct PicksCase {
  std::string name{};
  std::function<void(Model&)> act{};
  std::map<std::string, Picked> picked{};
  model::Selection sent{};
  bool formatShown{};
};

class PicksTest : public ::testing::TestWithParam<PicksCase>, public Fixture {};

TEST_P(PicksTest, KeepsPicksApartFromDefaults) {
  const PicksCase& c = GetParam();
  m.Options = options();
  c.act(m);
  for (const auto& [key, want] : c.picked) EXPECT_EQ(m.Picked(key), want) << key;
  EXPECT_EQ(ModelAccess::selection(m), c.sent);
  // Index 3 is format, the one option that can be hidden; index 0 is quality, which has no hiding
  // rule and must show in every case.
  EXPECT_EQ(m.OptionShown(m.Options[3]), c.formatShown);
  EXPECT_TRUE(m.OptionShown(m.Options[0]));
}

// What is sent when nobody picks anything: extra is missing because it has no default, and format
// because audio holds false.
const model::Selection kDefaults = {{"quality", {"best"}}, {"subs", {"en"}}, {"audio", {"false"}}};

INSTANTIATE_TEST_SUITE_P(
    Picks, PicksTest,
    ::testing::Values(
        PicksCase{"untouched",
                  [](Model&) {},
                  {{"quality", V{"best"}}, {"subs", V{"en"}}, {"extra", V{}}, {"nope", std::nullopt}},
                  kDefaults,
                  false},
        PicksCase{"a pick taken back",
                  [](Model& m) {
                    m.Pick("quality", {"720"});
                    // The empty list erases the entry made just before, so best shows again and is
                    // sent.
                    m.Pick("quality", {});
                  },
                  {{"quality", V{"best"}}},
                  kDefaults,
                  false},
        PicksCase{"a pick", [](Model& m) { m.Pick("quality", {"720"}); }, {{"quality", V{"720"}}},
                  {{"quality", {"720"}}, {"subs", {"en"}}, {"audio", {"false"}}}, false},
        PicksCase{"the default's only value toggled off",
                  [](Model& m) { m.PickToggle("subs", "en"); },
                  {{"subs", V{}}},
                  {{"quality", {"best"}}, {"audio", {"false"}}},
                  false},
        PicksCase{"an emptied pick toggled twice stays empty",
                  [](Model& m) {
                    // Traced through Toggle: the default en is taken out and leaves an empty list,
                    // ja makes it one value, and ja again empties it. The default must not come
                    // back, as the stored empty list still counts as a pick.
                    m.PickToggle("subs", "en");
                    m.PickToggle("subs", "ja");
                    m.PickToggle("subs", "ja");
                  },
                  {{"subs", V{}}},
                  {{"quality", {"best"}}, {"audio", {"false"}}},
                  false},
        PicksCase{"a value toggled on",
                  [](Model& m) { m.PickToggle("subs", "ja"); },
                  {{"subs", V{"en", "ja"}}},
                  {{"quality", {"best"}}, {"subs", {"en", "ja"}}, {"audio", {"false"}}},
                  false},
        PicksCase{"the hiding option switched",
                  [](Model& m) { m.PickSwitch("audio", true); },
                  {{"audio", V{"true"}}, {"format", V{"m4a"}}},
                  {{"quality", {"best"}}, {"subs", {"en"}}, {"audio", {"true"}}, {"format", {"m4a"}}},
                  true},
        PicksCase{"a hidden option's own pick is not sent",
                  [](Model& m) {
                    // Picked still reports mp3, because the pick itself is kept; only selection
                    // leaves it out while audio is false.
                    m.Pick("format", {"mp3"});
                    m.PickSwitch("audio", false);
                  },
                  {{"format", V{"mp3"}}},
                  kDefaults,
                  false}),
    [](const auto& info) { return TestName(info.param.name); });

// --- remembered picks

class RememberedTest : public ::testing::Test, public Dialog {};

// Method and site joined by a bar. As the form is spelled out here, a change to it fails these
// tests; stored entries under the old form would no longer be found.
const std::string kKey = std::string(kVideoMethod) + "|youtube.com";

TEST_F(RememberedTest, RememberedPicksComeBackFittedToTheOptions) {
  struct Case {
    std::optional<model::Selection> stored{};
    model::Selection picks{};
    bool box{};
    Picked quality{};
  };
  // With nothing stored the box stays clear. In the second case xx and the option gone fall away
  // in the fitting, while 1080 and en stay. In the third 4320 is not offered, so no pick is left
  // and quality shows its default, yet the box is ticked because an entry exists.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, {}, false, V{"best"}},
           {model::Selection{{"quality", {"1080"}}, {"subtitles", {"xx", "en"}}, {"gone", {"1"}}},
            {{"quality", {"1080"}}, {"subtitles", {"en"}}},
            true,
            V{"1080"}},
           {model::Selection{{"quality", {"4320"}}}, {}, true, V{"best"}}}) {
    store([&](config::Settings& s) {
      // The node is shared by all the cases in the loop, so the entry of the case before must go
      // first.
      s.Choices.clear();
      if (c.stored) s.Choices[kKey] = *c.stored;
    });
    resolve(kVideo);
    EXPECT_EQ(m.Picks, c.picks);
    EXPECT_EQ(m.RememberPicks, c.box);
    EXPECT_EQ(m.Picked("quality"), c.quality);
  }
  // The last case left an entry for this method and site, as the third check shows, so the first
  // two are refused for their empty part and not for lack of an entry.
  EXPECT_FALSE(ModelAccess::remembered(m, "", "youtube.com"));
  EXPECT_FALSE(ModelAccess::remembered(m, kVideoMethod, ""));
  EXPECT_TRUE(ModelAccess::remembered(m, kVideoMethod, "youtube.com"));
}

TEST_F(RememberedTest, RememberPicksWritesOrDeletesItsOwnEntry) {
  struct Case {
    std::string name{};
    std::optional<model::Selection> stored{};
    bool box{};
    model::Selection picks{};
    std::string draft{};
    std::optional<model::Selection> want{};
    // How often the settings are written. Zero tells an entry left alone from one written back
    // unchanged, which want can't show.
    int writes{};
  };
  const model::Selection q720 = {{"quality", {"720"}}};
  const model::Selection q1080 = {{"quality", {"1080"}}};
  // Two links, so the draft has no single site and rememberedKey gives an empty string, even
  // though both links share a host.
  const std::string batch = "https://www.youtube.com/watch?v=a https://www.youtube.com/watch?v=b";
  for (const Case& c : std::vector<Case>{
           {"remembered", std::nullopt, true, q720, std::string(kVideo), q720, 1},
           {"replaced", q1080, true, q720, std::string(kVideo), q720, 1},
           {"nothing picked or defaulted", std::nullopt, true, {}, std::string(kVideo), std::nullopt, 0},
           {"nothing picked keeps the old entry", q1080, true, {}, std::string(kVideo), q1080, 0},
           {"the box cleared", q1080, false, q720, std::string(kVideo), std::nullopt, 1},
           {"nothing to forget", std::nullopt, false, q720, std::string(kVideo), std::nullopt, 0},
           {"a batch has no key", std::nullopt, true, q720, batch, std::nullopt, 0}}) {
    SCOPED_TRACE(c.name);
    store([&](config::Settings& s) {
      // The entry of another method and site must outlive each write and delete, as only the
      // case's own key may change.
      s.Choices = {{"builtin/bt|example.com", {{"kinds", {"video"}}}}};
      if (c.stored) s.Choices[kKey] = *c.stored;
    });
    m.OpenAddWith(c.draft);
    // Set after the dialog has opened, because startPicks sets this flag from the stored entry and
    // could overwrite the case's value.
    m.RememberPicks = c.box;
    // Drops the write that store has just made, so that only those of rememberPicks are counted.
    rec->Clear();
    ModelAccess::rememberPicks(m, std::string(kVideoMethod), c.picks);
    EXPECT_EQ(settingsWrites(), c.writes);
    // One copy serves both find and end. Settings gives the settings anew on each call, and
    // iterators of two different maps must not be compared.
    const auto choices = demo->Settings().Choices;
    auto it = choices.find(kKey);
    EXPECT_EQ(it == choices.end() ? std::nullopt : std::optional(it->second), c.want);
    EXPECT_TRUE(choices.contains("builtin/bt|example.com"));
  }
  // Relies on the batch case being the last in the loop, since the model still holds its draft.
  EXPECT_EQ(ModelAccess::rememberedKey(m, kVideoMethod), "");  // the batch draft
  m.OpenAddWith(kVideo);
  EXPECT_EQ(ModelAccess::rememberedKey(m, kVideoMethod), kKey);
  EXPECT_EQ(ModelAccess::rememberedKey(m, ""), "");
}

// --- the route preview

struct RouteCase {
  std::string name{};
  std::string draft{};
  std::string rule{};  // the target of the one routing rule; empty: none
  // Handed to ChooseEngine: an engine's ID, builtin for the built-in engine, or empty for no
  // choice.
  std::string choice{};
  std::string protocol{};
  // IDs of the engines that accept the protocol, in the order of the engine list; empty when there
  // is no route.
  std::vector<std::string> choices{};
  bool shown{};
  // ID and name of the engine in use, both empty for the built-in one.
  std::pair<std::string, std::string> now{};
};

class RouteTest : public ::testing::TestWithParam<RouteCase>, public Dialog {};

// Each case stores at most one rule, opens the dialog with the draft and then makes the choice, so
// the expected engine comes from the rule unless a choice overrides it.
TEST_P(RouteTest, PreviewsTheEngine) {
  const RouteCase& c = GetParam();
  store([&](config::Settings& s) {
    s.Routes.clear();
    if (!c.rule.empty()) s.Routes.push_back({.ID = "r1", .Name = "my rule", .Target = c.rule});
  });
  m.OpenAddWith(c.draft);
  // Opened by hand so that the check after ChooseEngine shows that choosing closes it, even when
  // the choice is empty.
  m.RouteOpen = true;
  m.ChooseEngine(c.choice);
  EXPECT_FALSE(m.RouteOpen);
  EXPECT_EQ(m.Route.Protocol, c.protocol);
  EXPECT_EQ(m.Route.Rule, c.rule.empty() ? "" : "r1");
  std::vector<std::string> ids{};
  for (const auto& e : m.RouteChoices()) ids.push_back(e.ID);
  EXPECT_EQ(ids, c.choices);
  EXPECT_EQ(m.RouteShown(), c.shown);
  EXPECT_EQ(m.EngineNow(), c.now);
  // Holds for batches and for text without a link too, since refreshRoute reads the engines before
  // it looks at the draft.
  EXPECT_EQ(m.Engines.size(), 2u);
}

// Strings, because the case fields are strings and a string_view does not convert to one
// implicitly.
const std::string kAria2ID(kAria2);
const std::string kQBID(kQBittorrent);
// Both engines accept this protocol, while only one accepts http, so the two kinds of link give
// different choices.
const std::string kMagnet = "magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056";

// A choice beats the rule, and builtin beats it with an empty pair. A batch has no route and hides
// the line, yet an engine chosen for it still counts in EngineNow.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(
        RouteCase{"no rule", "https://example.com/a.zip", "", "", "http", {kAria2ID}, true, {"", ""}},
        RouteCase{"a rule to an engine", "https://example.com/a.zip", kAria2ID, "", "http", {kAria2ID}, true,
                  {kAria2ID, "aria2"}},
        RouteCase{"a rule to the built-in engine", "https://example.com/a.zip", "builtin", "", "http", {kAria2ID}, true,
                  {"", ""}},
        RouteCase{"the built-in engine chosen", "https://example.com/a.zip", kAria2ID, "builtin", "http", {kAria2ID},
                  true, {"", ""}},
        RouteCase{"another engine chosen", kMagnet, "", kQBID, "magnet", {kAria2ID, kQBID}, true,
                  {kQBID, "qBittorrent"}},
        RouteCase{"an engine that is gone", kMagnet, "", "ext:gone/remote", "magnet", {kAria2ID, kQBID}, true,
                  {"", ""}},
        RouteCase{"a batch", "https://example.com/a.zip https://example.com/b.zip", "", "", "", {}, false, {"", ""}},
        RouteCase{"a batch with an engine chosen", "https://example.com/a.zip https://example.com/b.zip", "", kAria2ID,
                  "", {}, false, {kAria2ID, "aria2"}},
        RouteCase{"nobody takes the link", "no link", "", "", "", {}, false, {"", ""}}),
    [](const auto& info) { return TestName(info.param.name); });

TEST_F(RememberedTest, EditingTheDraftDropsTheEngineChoice) {
  m.OpenAddWith("https://example.com/a.zip");
  m.ChooseEngine(kAria2);
  m.RouteOpen = true;
  m.Draft = "https://example.com/b.zip";
  // Setting Draft alone changes nothing else; this call makes the model take up the new text. The
  // choice was made for the old link, so it is dropped, while the route is previewed again for the
  // new one.
  m.DraftChanged();
  EXPECT_EQ(m.EngineChoice, "");
  EXPECT_FALSE(m.RouteOpen);
  EXPECT_EQ(m.Route.Protocol, "http");
}

}  // namespace
}  // namespace wendloft::viewmodel
