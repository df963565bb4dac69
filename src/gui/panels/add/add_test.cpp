// The panel's decisions over the demo node: layers, hints, chips, the submit rule and the
// main action's toasts, the add window's hold frame by frame, the paste rule, and the option
// rows and summary.
#include "gui/panels/add/add.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::panels {
namespace {

using viewmodel::kVideoMethod;

// t7's link: five methods, the third of which asks to choose.
constexpr std::string_view kT7 = "https://youtube.com/download/WWDC26%20Keynote.mp4";

// Fixture for the tests that need a whole dialog model. The expected hints and toasts are English
// literals, so the constructor fixes the language, and the destructor resets it because the
// setting outlives the test object.
struct PanelTest : viewmodel::Dialog, ::testing::Test {
  PanelTest() { i18n::SetLanguage("en"); }
  ~PanelTest() override { i18n::SetLanguage(""); }
  // Flattens the hint bar into one string so that order, glyphs and labels are compared together.
  // A space follows each chip, the last one too, which is why the expected strings end in a blank.
  // The labels are compared as text keys, not translations.
  std::string glyphs() {
    std::string out;
    for (const KeyChip& c : keyChips(m)) out += c.glyph + "=" + c.label + " ";
    return out;
  }
};

// An empty draft and a blank one both stay in the link layer with submit off, but their hints
// differ: "" gets the general invitation, while three spaces count as an unrecognized link.
TEST_F(PanelTest, TheLayerHintChipsAndSubmitRuleFollowTheDraft) {
  struct Case {
    std::string draft;
    std::string layer, hint;
    bool enabled;
    std::string chips;
  };
  const std::string plain = "↑↓=add.keys.select ⏎=add.keys.download esc=add.keys.close ";
  const std::vector<Case> cases = {
      {"", "link",
       "HTTP / HTTPS, FTP / SFTP, magnets and torrents, m3u8 / mpd and popular video sites; paste several at once",
       false, plain},
      {"   ", "link", "This link is not recognized", false, plain},
      {"magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa", "link", "Using BT / magnet download", true,
       plain},
      {std::string(kT7), "methods", "Choose a download method", true, plain},
      {"https://example.com/a.zip\nhttps://example.com/b.zip", "batch",
       "Edit the text above; the list below follows", true,
       "Ctrl+⏎=add.keys.download_all esc=add.keys.close "},
  };
  // The same model is reopened without closing it in between, so a case also checks that nothing
  // of the preceding draft shows through. The batch row is last, and closing from there must still
  // leave an empty layer name.
  for (const Case& c : cases) {
    m.OpenAddWith(c.draft);
    EXPECT_EQ(LayerOf(m), c.layer) << c.draft;
    EXPECT_EQ(hint(m), c.hint) << c.draft;
    EXPECT_EQ(submitEnabled(m), c.enabled) << c.draft;
    EXPECT_EQ(glyphs(), c.chips) << c.draft;
  }
  m.CloseAdd();
  EXPECT_EQ(LayerOf(m), "");
}

TEST_F(PanelTest, AutoChooseHidesTheListUntilTheFirstArrow) {
  // Stored before the panel opens, because the layer is checked right after opening, with no
  // further change in between.
  store([](config::Settings& s) { s.AutoChoose = true; });
  m.OpenAddWith(kT7);
  EXPECT_EQ(LayerOf(m), "link");
  EXPECT_EQ(hint(m), "Using YouTube Video; press ↓ for other methods");
  // The first arrow only unfolds the list and leaves the selection at 0. The four steps that
  // follow reach index 4, the last of the five methods, and one more wraps round to 0.
  m.MoveSelection(+1);
  EXPECT_EQ(LayerOf(m), "methods");
  EXPECT_EQ(m.Selected, 0);
  for (int i = 0; i < 4; ++i) m.MoveSelection(+1);
  EXPECT_EQ(m.Selected, 4);
  m.MoveSelection(+1);
  EXPECT_EQ(m.Selected, 0);
}

TEST_F(PanelTest, ChoosingAVideoResolvesThenSubmitsTheChoices) {
  viewmodel::UIThread ui;
  // Routes the model's posted work into a queue the test drives by hand. Without it the state
  // between asking for the details and receiving them could not be held still and examined.
  m.Post = ui.Post();
  m.OpenAddWith(kT7);
  ASSERT_TRUE(select(kVideoMethod));
  EXPECT_EQ(submit(base::Background(), m), "");  // asks to choose: the options layer opens
  EXPECT_TRUE(m.Choosing);
  EXPECT_EQ(LayerOf(m), "choosing");
  EXPECT_EQ(hint(m), "Reading the video's details");
  EXPECT_FALSE(submitEnabled(m));
  EXPECT_EQ(glyphs(), "⏎=add.keys.download esc=add.keys.close ");
  EXPECT_EQ(submit(base::Background(), m), "");  // Enter while resolving does nothing
  // Delivers the resolution queued by the first submit. Both this and the next check are
  // assertions that stop the test, since heading() below dereferences m.Resolved.
  ASSERT_TRUE(ui.RunNext());
  ASSERT_TRUE(m.Resolved);
  EXPECT_EQ(hint(m), "Choose what to download, then press Return");
  EXPECT_TRUE(submitEnabled(m));
  const Heading h = heading(*m.Resolved);
  EXPECT_EQ(h.title, "Big Buck Bunny");
  EXPECT_EQ(h.subtitle, "Blender · 9:56");

  // The same action that opened the options layer now adds the task, because the choices are
  // resolved. The toast carries the file name, whereas the heading shows the media title without
  // an extension.
  EXPECT_EQ(submit(base::Background(), m), "Added: Big Buck Bunny.mp4");
  EXPECT_FALSE(m.Adding);
  auto subs = demo->Submissions();
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.back().Handler, kVideoMethod);
  // Drains what is still queued while ui and the model both exist; ui is a local and is destroyed
  // before the fixture's model.
  ui.RunAll();
}

TEST_F(PanelTest, AFailedResolutionKeepsThePanelAndSubmitsNothing) {
  // Scripts the node to refuse the resolution. No queue is installed in this test, so the error
  // can be checked straight after submit.
  rec->OnResolve([](const base::Context&) -> std::optional<base::Result<model::Resolution>> {
    return base::Fail(model::Errorf(model::code::kHandlerNone));
  });
  m.OpenAddWith(kT7);
  ASSERT_TRUE(select(kVideoMethod));
  submit(base::Background(), m);
  EXPECT_TRUE(m.ResolveErr);
  EXPECT_FALSE(submitEnabled(m));
  // The count is taken after the failed resolution, so the comparison isolates the second submit:
  // it must return no toast, send nothing and leave the panel open.
  const auto before = demo->Submissions().size();
  EXPECT_EQ(submit(base::Background(), m), "");
  EXPECT_EQ(demo->Submissions().size(), before);
  EXPECT_TRUE(m.Adding);
}

TEST_F(PanelTest, TheAdvancedMethodConfiguresFirstThenSubmitsWithPrimaryEnter) {
  m.OpenAddWith("https://example.com/a.zip");
  ASSERT_TRUE(select(viewmodel::kAdvancedHandler));
  // This first submit sends no task; it only moves to the advanced layer. The submission proper is
  // the later call, after the header has been corrected.
  submit(base::Background(), m);
  EXPECT_EQ(LayerOf(m), "advanced");
  EXPECT_EQ(hint(m), "Set this task's folder, threads, proxy and headers");
  EXPECT_EQ(glyphs(), "Ctrl+⏎=add.keys.download esc=add.keys.close ");
  EXPECT_TRUE(submitEnabled(m));
  // The text has no colon, so it cannot be read as a name and a value. Submitting then returns the
  // complaint as its toast and keeps the panel open, so the user can mend the text and try again.
  m.Header = "not a header line";
  m.HeaderAsText = true;
  EXPECT_NE(submit(base::Background(), m).find("This header cannot be used"), std::string::npos);
  EXPECT_TRUE(m.Adding);
  m.Header.clear();
  EXPECT_EQ(submit(base::Background(), m), "Added: a.zip");
}

TEST_F(PanelTest, OutcomesBecomeToasts) {
  const base::Error reason = model::Errorf(model::code::kHandlerNone);
  struct Case {
    viewmodel::Submitted s;
    std::string toast;
  };
  // One added task is named, several are counted. When an error comes with a positive count, both
  // are told, with "1 task" and "3 tasks" covering singular and plural. An error without a count
  // gives the reason alone.
  const std::vector<Case> cases = {
      {{.Task = {.Name = "a.zip"}, .Count = 1}, "Added: a.zip"},
      {{.Task = {.Name = "a.zip"}, .Count = 2}, "Added 2 tasks"},
      {{.Count = 3, .Err = reason}, "Added 3 tasks; the rest were not added: This link is not recognized"},
      {{.Count = 1, .Err = reason}, "Added 1 task; the rest were not added: This link is not recognized"},
      {{.Err = model::Errorf(model::code::kInputEmpty)}, "Paste a link first"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.s), c.toast);
}

TEST_F(PanelTest, ABatchThatAddsSomeToastsTheReason) {
  // Answers the batch with a partial success: three links really become tasks of the demo node,
  // and the fourth is reported as failed.
  rec->OnSubmitBatch([&](const model::BatchSubmission&) -> std::optional<base::Result<model::BatchResult>> {
    model::BatchResult r;
    // Tasks has to hold a list before the loop can push into it through the arrow.
    r.Tasks.emplace();
    for (const char* link : {"https://example.com/1.zip", "https://example.com/2.zip", "https://example.com/3.zip"}) {
      auto t = demo->Add(base::Background(), link, "builtin/direct");
      if (t) r.Tasks->push_back(*t);
    }
    r.Failed = std::vector<model::Failure>{
        {.Input = "https://example.com/4.zip", .Error = model::ErrorOf(model::Errorf(model::code::kHandlerNone))}};
    return r;
  });
  m.OpenAddWith("https://example.com/1.zip\nhttps://example.com/2.zip\nhttps://example.com/3.zip\n"
                "https://example.com/4.zip");
  EXPECT_EQ(submit(base::Background(), m),
            "Added 3 tasks; the rest were not added: This link is not recognized");
  // A partial success closes the panel, unlike a failed resolution or a bad header; the toast is
  // then what tells of the link left out.
  EXPECT_FALSE(m.Adding);
}

TEST(Clock, MinutesBelowAnHourElseHours) {
  // Minutes are unpadded below an hour and take two digits above it: 596 is 9 * 60 + 56, so
  // "9:56", and 3725 is 3600 + 2 * 60 + 5, so "1:02:05". A negative length reads as zero.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0:00"}, {65, "1:05"}, {596, "9:56"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
      {-4, "0:00"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(clock(s), want) << s;
}

TEST(Heading, TitleFromTheMediaElseTheFileName) {
  EXPECT_EQ(heading({.Filename = "a.zip"}).title, "a.zip");
  EXPECT_EQ(heading({.Filename = "a.zip"}).subtitle, "");
  // The fraction is dropped, not rounded: 65.9 seconds give "1:05". With only one of uploader and
  // duration present, the subtitle holds that part without a separator.
  const model::Resource noUploader{.Filename = "v.mp4", .Media = model::Media{.Title = "T", .Duration = 65.9}};
  EXPECT_EQ(heading(noUploader).subtitle, "1:05");
  const model::Resource noDuration{.Filename = "v.mp4", .Media = model::Media{.Title = "T", .Uploader = "U"}};
  EXPECT_EQ(heading(noDuration).subtitle, "U");
}

TEST(Hold, HidesAtLeastTwoFramesUntilTheHeightCatchesUpAndAtMostNine) {
  // The window's height in each frame after the change to "choosing", and the frames
  // the layers area stays hidden.
  struct Case {
    std::string name;
    std::vector<double> window;  // height at each frame's start
    int hidden;
  };
  const std::vector<Case> cases = {
      {"already there", {300, 300, 300, 300}, 2},
      {"resized in frame 4", {104, 104, 104, 300, 300, 300}, 3},
      {"within a pixel", {104, 299.5, 299.5, 299.5}, 2},
      {"never resized", std::vector<double>(12, 104), 9},
  };
  for (const Case& c : cases) {
    AddState st;
    // One frame of the old layer comes first, so that "choosing" is a change from it. The fresh
    // state makes this frame a layer change as well, and "already there" still hides two more
    // frames, so a new change starts the count again.
    BeginFrame(st, "link", true, 104);
    EndFrame(st, 104);
    int hidden = 0;
    for (std::size_t f = 0; f < c.window.size(); ++f) {
      // The window height is known when a frame begins, the content's height only when it ends.
      // The 300 given to EndFrame is thus what later frames compare with: in "resized in frame 4"
      // the window stays at 104 for three frames, and the fourth, at 300, shows the layers.
      if (BeginFrame(st, "choosing", true, c.window[f])) ++hidden;
      EndFrame(st, 300);
    }
    EXPECT_EQ(hidden, c.hidden) << c.name;
  }
}

// With follows_height false even a change of layer hides nothing, and the window height passed is
// irrelevant.
TEST(Hold, WithoutAHeightFunctionNothingIsHidden) {
  AddState st;
  EXPECT_FALSE(BeginFrame(st, "link", false, 0));
  EndFrame(st, 104);
  EXPECT_FALSE(BeginFrame(st, "choosing", false, 0));
}

TEST(Hold, EveryFrameGetsOneFollowUp) {
  AddState st;
  // The first frame after opening is a layer change: held frames each ask for another.
  std::vector<bool> again;
  for (int f = 0; f < 6; ++f) {
    BeginFrame(st, "link", true, 104);
    again.push_back(EndFrame(st, 104));
  }
  // Hidden in frames 0 and 1 (asking again), released in frame 2 (asks for its follow-up),
  // frame 3 is that follow-up and the loop rests; frames 4 and 5 are a new pair.
  EXPECT_EQ(again, (std::vector<bool>{true, true, true, false, true, false}));
}

TEST(Paste, SeveralLinksJoinTheDraftOneLinkPastesNormally) {
  struct Case {
    std::string draft, text;
    std::optional<std::string> want;
  };
  // No value means the field pastes the text itself. Otherwise the result is the whole new draft:
  // the old one, a line break, then the pasted text with its outer whitespace trimmed. An empty
  // draft adds no leading break.
  const std::vector<Case> cases = {
      {"", "https://example.com/a.zip", std::nullopt},
      {"https://x.org/1", "https://example.com/a.zip", std::nullopt},
      {"https://x.org/1", "https://example.com/a.zip https://example.com/b.zip",
       "https://x.org/1\nhttps://example.com/a.zip https://example.com/b.zip"},  // two on one line
      {"https://x.org/1", "https://example.com/a.zip\nhttps://example.com/a.zip", std::nullopt},  // not distinct
      {"https://x.org/1", "https://example.com/a.zip\nhttps://example.com/b.zip\n",
       "https://x.org/1\nhttps://example.com/a.zip\nhttps://example.com/b.zip"},
      {"", "  https://example.com/a.zip\nhttps://example.com/b.zip  ",
       "https://example.com/a.zip\nhttps://example.com/b.zip"},
      {"", "hello\nworld", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pasted(c.draft, c.text), c.want) << c.text;
}

// --- option rows

// Picks over an option list, as the model keeps them.
struct FakePicker final : picker {
  std::vector<model::Option> options;
  model::Selection picks;
  // Visibility is judged on the effective selection: defaults first, then picks laid over them.
  // The order matters, as a pick must beat its default, and a default nobody touched must still be
  // able to hide another option.
  bool OptionShown(const model::Option& o) const override {
    model::Selection sel;
    for (const auto& opt : options)
      if (!opt.Default.empty()) sel[opt.Key] = opt.Default;
    for (const auto& [k, v] : picks) sel[k] = v;
    return !o.Hidden(options, sel);
  }
  // An empty list removes the pick, so the default applies again. That differs from PickToggle,
  // which may store an empty list to mean that nothing is chosen.
  void Pick(std::string_view key, std::vector<std::string> values) override {
    if (values.empty()) {
      picks.erase(std::string(key));
    } else {
      picks[std::string(key)] = std::move(values);
    }
  }
  // Off is stored as "false" rather than erased; otherwise a switch that is on by default could
  // not be turned off.
  void PickSwitch(std::string_view key, bool on) override { picks[std::string(key)] = {on ? "true" : "false"}; }
  // Starts from the values in effect, so the first toggle copies the defaults into the picks. With
  // defaults en and ja, toggling en leaves {ja}, and toggling it again appends it: {ja, en}.
  void PickToggle(std::string_view key, std::string_view value) override {
    auto values = Picked(key);
    auto it = std::ranges::find(values, value);
    if (it == values.end()) {
      values.emplace_back(value);
    } else {
      values.erase(it);
    }
    picks[std::string(key)] = values;
  }
  // A stored pick wins even when it is empty; the default is used only when the key has no pick,
  // and an unknown key gives an empty list.
  std::vector<std::string> Picked(std::string_view key) const override {
    if (auto it = picks.find(key); it != picks.end()) return it->second;
    for (const auto& o : options)
      if (o.Key == key) return o.Default;
    return {};
  }
};

// Builds a single choice with values "0" to n-1 labelled "v0", "v1" and so on. The detail goes to
// the first value only, and no default is set.
model::Option single(std::string key, int n, std::string detail = "") {
  model::Option o{.Key = std::move(key), .Kind = std::string(model::kOptionSingle)};
  for (int i = 0; i < n; ++i)
    o.Values.push_back({.Value = std::to_string(i), .Label = "v" + std::to_string(i), .Detail = i == 0 ? detail : ""});
  return o;
}

TEST(ValueText, ShortTextWithTheDetail) {
  // There is no fixture here, so the test sets the language for the translated "Best" and resets
  // it at the end for the tests that follow.
  i18n::SetLanguage("en");
  EXPECT_EQ(valueText("1080", "1080p", "", ""), "1080p");
  EXPECT_EQ(valueText("1080", "1080p", "", "60 fps"), "1080p · 60 fps");
  EXPECT_EQ(valueText("best", "", "add.quality.best", ""), "Best");
  EXPECT_EQ(valueText("raw", "", "", ""), "raw");
  i18n::SetLanguage("");
}

TEST(OptionRows, TheSingleChoiceControlFollowsTheValues) {
  model::Option longTexts = single("long", 3);
  // Three short values would be segmented, so only the length of the text can turn this one into a
  // select.
  longTexts.Values[0].Label = std::string(41, 'x');  // 45 code points in all
  struct Case {
    model::Option o;
    std::string control;
  };
  // Eight values still fit the segmented control and nine do not. The "detail" case has 15
  // characters in its entries, fewer than the 16 of "eight", so it is the detail itself that asks
  // for a select.
  const std::vector<Case> cases = {
      {single("three", 3), "segmented"},
      {single("eight", 8), "segmented"},
      {single("nine", 9), "select"},
      {single("detail", 3, "4K HDR"), "select"},
      {longTexts, "select"},
  };
  for (const Case& c : cases) {
    FakePicker p;
    p.options = {c.o};
    auto rows = optionRows(p.options, p);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].control, c.control) << c.o.Key;
  }
  FakePicker p;
  p.options = {single("detail", 3, "4K HDR")};
  EXPECT_EQ(optionRows(p.options, p)[0].entries, (std::vector<std::string>{"v0 · 4K HDR", "v1", "v2"}));
}

TEST(OptionRows, PicksDefaultsAndChanges) {
  FakePicker p;
  model::Option q = single("q", 3);
  // The default names a value, while the row reports a position; here value "2" is also at index
  // 2. An option without a default reports index 0 although nothing was picked.
  q.Default = {"2"};
  model::Option none = single("none", 3);
  model::Option audio{.Key = "audio", .Label = "Audio only", .Kind = std::string(model::kOptionToggle),
                      .Default = {"true"}};
  model::Option subs{.Key = "subs", .Label = "Subtitles", .Kind = std::string(model::kOptionMulti),
                     .Values = {{.Value = "en"}, {.Value = "ja"}, {.Value = "zh"}}, .Default = {"en", "ja"}};
  model::Option hidden = single("hidden", 2);
  hidden.HideWhen = {{"audio", {"true"}}};
  p.options = {q, none, audio, subs, hidden};

  auto rows = optionRows(p.options, p);
  ASSERT_EQ(rows.size(), 4u);  // hidden while audio is on by default
  EXPECT_EQ(rows[0].index, 2);
  EXPECT_EQ(rows[1].index, 0);
  EXPECT_TRUE(rows[2].checked);
  EXPECT_EQ(rows[3].on, (std::vector<bool>{true, true, false}));

  // Choosing goes by index but stores the value found there, so a pick keeps its meaning apart
  // from the row's position.
  choose(p.options, p, "none", 1);
  EXPECT_EQ(p.picks["none"], (std::vector<std::string>{"1"}));
  flip(p, "audio", false);
  // Rows are a snapshot, so they are built again after the flip. With audio off, the condition
  // that hid the fifth option no longer holds.
  rows = optionRows(p.options, p);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_FALSE(rows[2].checked);
  toggleChip(p.options, p, "subs", 0);
  EXPECT_EQ(p.picks["subs"], (std::vector<std::string>{"ja"}));
  toggleChip(p.options, p, "subs", 0);
  EXPECT_EQ(p.picks["subs"], (std::vector<std::string>{"ja", "en"}));
  toggleChip(p.options, p, "subs", 7);  // out of range: nothing
  EXPECT_EQ(p.picks["subs"], (std::vector<std::string>{"ja", "en"}));
  // Maps a select's text back to its index; text that matches no entry falls back to the first.
  EXPECT_EQ(entryIndex(rows[0], "v1"), 1);
  EXPECT_EQ(entryIndex(rows[0], "nothing"), 0);
}

TEST(OptionsSummary, OnlyWhatDiffersFromTheDefaults) {
  i18n::SetLanguage("en");
  model::Option q = single("q", 3);
  q.Default = {"0"};
  model::Option audio{.Key = "audio", .Label = "Audio only", .Kind = std::string(model::kOptionToggle)};
  model::Option subs{.Key = "subs", .Label = "Subtitles", .Kind = std::string(model::kOptionMulti),
                     .Values = {{.Value = "en", .Label = "English"}, {.Value = "ja", .Label = "Japanese"},
                                {.Value = "zh", .Label = "Chinese"}}};
  model::Option hidden = single("hidden", 2);
  hidden.HideWhen = {{"audio", {"true"}}};
  const std::vector<model::Option> options = {q, audio, subs, hidden};
  struct Case {
    model::Selection sel;
    std::string want;
  };
  // Picks that equal the default, unknown values such as "9" and two values for a single choice
  // are left out, and "Options" stands when nothing remains. A pick of a hidden option counts only
  // while that option shows. Multi values follow the option's order, not the picking order: {zh,
  // en} reads English before Chinese.
  const std::vector<Case> cases = {
      {{}, "Options"},
      {{{"q", {"0"}}, {"audio", {"false"}}}, "Options"},
      {{{"q", {"2"}}}, "v2"},
      {{{"q", {"0", "1"}}}, "Options"},
      {{{"q", {"9"}}}, "Options"},
      {{{"audio", {"true"}}, {"hidden", {"1"}}}, "Audio only"},
      {{{"hidden", {"1"}}}, "v1"},
      {{{"subs", {"zh", "en"}}}, "Subtitles English、Chinese"},
      {{{"q", {"1"}}, {"audio", {"true"}}, {"subs", {"ja"}}}, "v1 · Audio only · Subtitles Japanese"},
  };
  for (const Case& c : cases) EXPECT_EQ(optionsSummary(options, c.sel), c.want) << c.want;
  i18n::SetLanguage("");
}

}  // namespace
}  // namespace wendloft::panels
