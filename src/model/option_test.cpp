/*
 * Checks the rules for option lists and selections by running tables of inputs against exact error
 * texts. The checking functions answer with a base::Error, which ErrText turns into a string, so a
 * row fixes both which problem is found first and how it is worded. Later tests pass selections
 * through the hiding and fitting steps, then cover the selection's own accessors, the option lists
 * built for videos and the JSON form of handlers. The tests share helpers but no state, so they
 * can run in any order.
 */
#include "model/option.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace wendloft::model {
namespace {

// Builds an option of kind single whose values have only a Value; labels and codes stay empty. The
// arguments are taken by value and moved into the option.
Option Single(std::string key, std::vector<std::string> values, std::vector<std::string> def = {}) {
  Option o{.Key = std::move(key), .Kind = "single", .Default = std::move(def)};
  for (auto& v : values) o.Values.push_back({.Value = std::move(v)});
  return o;
}

// An error converts to true when it holds a problem, so "<nil>" marks success and a table can keep
// both outcomes as plain strings.
std::string ErrText(const base::Error& e) { return e ? e.Text() : "<nil>"; }

TEST(Options, CheckOptionsTable) {
  // Starts from a valid option and applies one change, so a failing row has a single cause and is
  // reported at options[0].
  auto with = [](auto change) {
    Option o = Single("quality", {"best", "1080"});
    change(o);
    return std::vector<Option>{o};
  };
  // One byte over kMaxOptionText (200).
  std::string long201(201, 'x');
  // The rows sit on both sides of the limits: a key of 40 letters passes and one of 41 fails,
  // because the first letter may be followed by at most 39 characters. A repeated key is reported
  // at its later position, options[2]. An overlong Code is reported under label, and an overlong
  // Detail gets the same text as an empty value.
  struct {
    std::vector<Option> options;
    std::string want;
  } cases[] = {
      {with([](Option&) {}), "<nil>"},
      {with([](Option& o) { o.Key = std::string(40, 'a'); }), "<nil>"},
      {with([](Option& o) { o.Key = std::string(41, 'a'); }),
       "options[0].key: \"" + std::string(41, 'a') + "\" is not a key (lower case letters, digits, - and _, from a letter)"},
      {with([](Option& o) { o.Key = "Quality"; }),
       R"(options[0].key: "Quality" is not a key (lower case letters, digits, - and _, from a letter))"},
      {with([](Option& o) { o.Key = "1st"; }),
       R"(options[0].key: "1st" is not a key (lower case letters, digits, - and _, from a letter))"},
      {with([](Option& o) { o.Key = "a.b"; }),
       R"(options[0].key: "a.b" is not a key (lower case letters, digits, - and _, from a letter))"},
      {with([](Option& o) { o.Key = "a-b_1"; }), "<nil>"},
      {{Single("a", {"1"}), Single("b", {"1"}), Single("a", {"1"})}, R"(options[2].key: "a" twice)"},
      {with([&](Option& o) { o.Code = long201; }), "options[0].label: too long"},
      {with([&](Option& o) { o.Pattern = long201; }), "options[0].pattern: too long"},
      {with([](Option& o) { o.Pattern = "(ab"; }), "options[0].pattern: error parsing regexp: missing closing ): `(ab`"},
      {with([](Option& o) { o.Pattern = "a**"; }),
       "options[0].pattern: error parsing regexp: invalid nested repetition operator: `**`"},
      {with([](Option& o) { o.Values.clear(); }), "options[0].values: need 1 to 200"},
      {with([](Option& o) { o.Values.resize(201, {.Value = "v"}); }), "options[0].values: need 1 to 200"},
      {with([](Option& o) { o.Values[1].Value = ""; }), "options[0].values[1]: empty or too long"},
      {with([&](Option& o) { o.Values[0].Detail = long201; }), "options[0].values[0]: empty or too long"},
      {with([](Option& o) { o.Values[1].Value = "best"; }), R"(options[0].values[1]: "best" twice)"},
      {with([](Option& o) { o.Default = {"720"}; }), R"(options[0].default: "720" is not one of the values)"},
      {with([](Option& o) { o.Default = {"best", "1080"}; }), "options[0].default: one value for a single option"},
      {with([](Option& o) { o.Kind = "multi", o.Default = {"best", "1080"}; }), "<nil>"},
      {{Option{.Key = "t", .Kind = "toggle", .Values = {{.Value = "x"}}}}, "options[0].values: a toggle has none"},
      {{Option{.Key = "t", .Kind = "toggle", .Default = {"yes"}}}, "options[0].default: true or false for a toggle"},
      {{Option{.Key = "t", .Kind = "toggle", .Default = {"true", "false"}}},
       "options[0].default: true or false for a toggle"},
      {{Option{.Key = "t", .Kind = "toggle"}}, "<nil>"},
      {{Option{.Key = "t", .Kind = "toggle", .Default = {"false"}}}, "<nil>"},
      {{Option{.Key = "t", .Kind = "radio"}}, R"(options[0].kind: "radio" is not single, multi or toggle)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrText(CheckOptions(c.options)), c.want);

  // Exactly kMaxOptions entries, which is still allowed.
  std::vector<Option> many;
  for (int i = 0; i < 16; i++) many.push_back(Single("k" + std::to_string(i), {"v"}));
  EXPECT_EQ(ErrText(CheckOptions(many)), "<nil>");
  // Breaking only the last entry shows that the check reaches the end of a full list.
  many[15].Kind = "odd";
  EXPECT_EQ(ErrText(CheckOptions(many)), R"(options[15].kind: "odd" is not single, multi or toggle)");
  // The bad kind at index 15 is still there, yet the count is what gets reported: the length of
  // the list is checked before its entries.
  many.push_back(Single("k16", {"v"}));
  EXPECT_EQ(ErrText(CheckOptions(many)), "at most 16 options");

  Option keep = Single("quality", {"best"});
  Option before = keep;
  (void)CheckOptions({keep});
  EXPECT_EQ(base::DumpJSON(ToJSON(keep)), base::DumpJSON(ToJSON(before)));
}

TEST(Options, CheckSelectionAndAgainst) {
  Selection many;
  // The keys run from k0 to k32, one more than kMaxSelectionKeys; erasing k32 brings the selection
  // back to the limit.
  for (int i = 0; i < 33; i++) many["k" + std::to_string(i)] = {"v"};
  EXPECT_EQ(ErrText(CheckSelection(many)), "at most 32 options");
  many.erase("k32");
  EXPECT_EQ(ErrText(CheckSelection(many)), "<nil>");

  // CheckSelection sees no options, so these rows concern form alone. An empty value is fine and
  // 200 bytes is the last length that passes, while a newline or a NUL byte makes a value "not
  // text". The NUL row gives the length 3 explicitly, since the string would otherwise end after
  // "a".
  struct {
    Selection sel;
    std::string want;
  } form[] = {
      {{{"ok", {""}}}, "<nil>"},
      {{{"ok", {std::string(200, 'x')}}}, "<nil>"},
      {{{"ok", {std::string(201, 'x')}}}, "ok: a value that is too long or not text"},
      {{{"ok", {"a\nb"}}}, "ok: a value that is too long or not text"},
      {{{"ok", {std::string("a\0b", 3)}}}, "ok: a value that is too long or not text"},
      {{{"ok", std::vector<std::string>(201, "v")}}, "ok: too many values"},
      {{{"Bad", {"v"}}}, R"("Bad" is not an option)"},
  };
  for (const auto& c : form) EXPECT_EQ(ErrText(CheckSelection(c.sel)), c.want);

  Option quality = Single("quality", {"best", "1080"});
  Option numbered = quality;
  numbered.Pattern = "[0-9]+";
  // The pattern "ab" is there to tell a whole match from a partial one: "ab" is taken though it is
  // not listed, and "abc" is refused.
  Option ab = Single("ab", {"x"});
  ab.Pattern = "ab";
  // The option "free" has a kind that CheckOptions would refuse; CheckAgainst lets its values
  // through unchecked.
  std::vector<Option> opts{quality, Option{.Key = "sub", .Kind = "multi", .Values = {{.Value = "en"}, {.Value = "zh"}}},
                           Option{.Key = "t", .Kind = "toggle"}, ab, Option{.Key = "free", .Kind = "text"}};
  // Problems are reported in key order, not in the order written: with zz, quality and aa all
  // wrong, aa is named. An empty list of picks passes for single, multi and toggle alike.
  // "Quality" already fails the form check, which is why its message lacks the word "here".
  struct {
    Selection sel;
    std::string want;
  } against[] = {
      {{{"quality", {"720"}}}, R"(quality: "720" is not offered)"},
      {{{"quality", {"best", "1080"}}}, "quality: one value"},
      {{{"quality", {}}, {"sub", {}}, {"t", {}}}, "<nil>"},
      {{{"sub", {"en", "zh"}}, {"t", {"true"}}}, "<nil>"},
      {{{"t", {"yes"}}}, "t: true or false"},
      {{{"t", {"true", "false"}}}, "t: true or false"},
      {{{"zz", {"1"}}, {"quality", {"720"}}, {"aa", {"1"}}}, R"("aa" is not an option here)"},
      {{{"t", {"maybe"}}, {"sub", {"fr"}}}, R"(sub: "fr" is not offered)"},
      {{{"ab", {"ab"}}}, "<nil>"},
      {{{"ab", {"abc"}}}, R"(ab: "abc" is not offered)"},
      {{{"free", {"anything"}}}, "<nil>"},
      {{{"Quality", {"x"}}}, R"("Quality" is not an option)"},
  };
  for (const auto& c : against) EXPECT_EQ(ErrText(CheckAgainst(opts, c.sel)), c.want);
  // With the pattern [0-9]+ the unlisted 720 is now accepted.
  opts[0] = numbered;
  EXPECT_EQ(ErrText(CheckAgainst(opts, {{"quality", {"720"}}})), "<nil>");
  // A pattern that does not compile matches nothing, so 720 is refused as a plain unlisted value
  // and the pattern itself is not reported.
  opts[0].Pattern = "(";
  EXPECT_EQ(ErrText(CheckAgainst(opts, {{"quality", {"720"}}})), R"(quality: "720" is not offered)");
}

TEST(Options, HiddenVisibleFit) {
  std::vector<Option> opts = VideoOptions(Media{.Qualities = {1080}, .Subtitles = {"en"}});
  // Refers into opts, so the list must not grow or be reassigned while subs is in use; changing a
  // field of another element is fine.
  const Option& subs = opts[1];
  EXPECT_TRUE(subs.Hidden(opts, {{"quality", {"audio"}}}));
  EXPECT_TRUE(subs.Hidden(opts, {{"quality", {"mp3"}}}));
  EXPECT_FALSE(subs.Hidden(opts, {{"quality", {"1080"}}}));
  EXPECT_FALSE(subs.Hidden(opts, {}));
  opts[0].Default = {"audio"};
  EXPECT_TRUE(subs.Hidden(opts, {})) << "no pick: the other option's default counts";
  // A key with an empty list counts as no pick, so the default "audio" applies here as well.
  EXPECT_TRUE(subs.Hidden(opts, {{"quality", {}}}));
  // The pick that hides the subtitles leaves the quality option itself visible.
  EXPECT_FALSE(opts[0].Hidden(opts, {{"quality", {"audio"}}}));

  // Subtitles go because audio hides them, and "empty" goes because it has no values. "other"
  // stays although no option has that key: Visible does not check whether picks are known.
  Selection visible = Visible(opts, {{"quality", {"audio"}}, {"subtitles", {"en"}}, {"other", {"x"}}, {"empty", {}}});
  EXPECT_EQ(visible, (Selection{{"quality", {"audio"}}, {"other", {"x"}}}));
  EXPECT_TRUE(Visible(opts, {{"empty", {}}}).Empty());

  // Hiding does not cascade: a option hidden by a hidden option stays visible by the selection given.
  std::vector<Option> chain{Single("a", {"1"}), Option{.Key = "b", .Kind = "single", .Values = {{.Value = "1"}},
                                                       .HideWhen = {{"a", {"1"}}}},
                            Option{.Key = "c", .Kind = "single", .Values = {{.Value = "1"}}, .HideWhen = {{"b", {"1"}}}}};
  // Both b and c are dropped. The pick a=1 hides b, and b=1 still hides c although b is itself
  // dropped, because hiding is judged by the selection as given and not by what is left of it.
  EXPECT_EQ(Visible(chain, {{"a", {"1"}}, {"b", {"1"}}, {"c", {"1"}}}), (Selection{{"a", {"1"}}}));

  Option pat = Single("q", {"best", "1080"});
  pat.Pattern = "[0-9]+";
  std::vector<Option> fitopts{pat, Option{.Key = "t", .Kind = "toggle"}, Option{.Key = "t2", .Kind = "toggle"},
                              Option{.Key = "m", .Kind = "multi", .Values = {{.Value = "a"}, {.Value = "b"}}}};
  // Fit takes listed values only, so 720 is dropped from q although the pattern matches it. A
  // single option then keeps the first pick that remains, 1080, and the toggle t keeps "true". The
  // multi option m loses x but keeps the order of the picks, b before a, not the order of the
  // option's values.
  EXPECT_EQ(Fit(fitopts, {{"q", {"720", "1080", "best"}}, {"t", {"true", "false"}}, {"t2", {"yes"}},
                          {"m", {"b", "x", "a"}}, {"unknown", {"1"}}}),
            (Selection{{"q", {"1080"}}, {"t", {"true"}}, {"m", {"b", "a"}}}));
  // A key left without values disappears instead of staying with an empty list.
  EXPECT_TRUE(Fit(fitopts, {{"q", {"720"}}, {"t2", {"yes"}}}).Empty());
}

TEST(Options, SelectionMethods) {
  // "True" with a capital and "12a" are near misses, and the two long numbers lie outside the
  // range of int64.
  Selection s{{"q", {"1080", "720"}}, {"on", {"true"}}, {"off", {"True"}}, {"n", {"-42"}},
              {"big", {"99999999999999999999"}}, {"neg", {"-99999999999999999999"}}, {"bad", {"12a"}}, {"e", {}}};
  EXPECT_EQ(s.First("q"), "1080");
  // A key with no values and a missing key both read as an empty string, so First cannot tell them
  // apart.
  EXPECT_EQ(s.First("e"), "");
  EXPECT_EQ(s.First("none"), "");
  EXPECT_TRUE(s.Values("none").empty());
  EXPECT_TRUE(s.On("on"));
  EXPECT_FALSE(s.On("off"));
  EXPECT_EQ(s.Int("n"), -42);
  // Int reads the first value, here 1080 of "1080" and "720". Numbers out of range are clamped to
  // the nearest limit, and text that is not wholly a number gives 0, the same as a missing key.
  EXPECT_EQ(s.Int("q"), 1080);
  EXPECT_EQ(s.Int("big"), INT64_MAX);
  EXPECT_EQ(s.Int("neg"), INT64_MIN);
  EXPECT_EQ(s.Int("bad"), 0);
  EXPECT_EQ(s.Int("none"), 0);
  // Setting an empty list removes the key.
  s.Set("q", {});
  EXPECT_FALSE(s.contains("q"));
  s.Set("x", {"1"});
  EXPECT_EQ(s.Values("x"), std::vector<std::string>{"1"});

  EXPECT_TRUE(Selection{}.Merge({}).Empty());
  Selection a{{"a", {"1"}}};
  Selection merged = Selection{}.Merge(a);
  EXPECT_EQ(merged, a);
  // Changing the merged selection must not reach the one it was built from.
  merged["a"].push_back("2");
  EXPECT_EQ(a.at("a").size(), 1u) << "a new map";
  // The argument wins key by key, and its list replaces the old one instead of being joined to it:
  // a becomes 9 and b stays 2.
  EXPECT_EQ((Selection{{"a", {"1"}}, {"b", {"2"}}}.Merge({{"a", {"9"}}})), (Selection{{"a", {"9"}}, {"b", {"2"}}}));
}

TEST(Options, ChoiceToSelection) {
  // AudioOnly outranks Quality, so 1080 with AudioOnly gives "audio". AudioFormat replaces "audio"
  // when AudioOnly is set and has no effect without it.
  struct {
    Choice c;
    Selection want;
  } cases[] = {
      {{}, {}},
      {{.Quality = 1080, .AudioOnly = true}, {{"quality", {"audio"}}}},
      {{.AudioOnly = true, .AudioFormat = "mp3"}, {{"quality", {"mp3"}}}},
      {{.AudioFormat = "mp3"}, {}},
      {{.Quality = 720}, {{"quality", {"720"}}}},
      {{.Subtitles = {"en", "zh"}, .Kinds = {"video", "doc"}}, {{"subtitles", {"en", "zh"}}, {"kinds", {"video", "doc"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.Selection(), c.want);
  EXPECT_TRUE(Choice{}.Empty());
  // Empty looks at the fields and not at the resulting selection: this choice is not empty, though
  // it converts to an empty selection above.
  EXPECT_FALSE(Choice{.AudioFormat = "mp3"}.Empty());
}

TEST(Options, VideoOptions) {
  // Writes a value as "value=label", or as the bare value when it has no label, so one comparison
  // covers both and the order.
  auto values = [](const Option& o) {
    std::vector<std::string> v;
    for (const auto& x : o.Values) v.push_back(x.Value + (x.Label.empty() ? "" : "=" + x.Label));
    return v;
  };
  auto opts = VideoOptions(Media{.Qualities = {2160, 1440, 1080, 720, 480, 360}, .Subtitles = {"en-US", "ja", "zh-Hans"}});
  ASSERT_EQ(opts.size(), 2u);
  // "best" comes first and the audio entries last, with the heights between them; 360 is not
  // offered.
  EXPECT_EQ(values(opts[0]), (std::vector<std::string>{"best", "2160=2160p", "1440=1440p", "1080=1080p", "720=720p",
                                                        "480=480p", "audio", "mp3"}));
  // The Chinese subtitles move to the front, and the others keep their order.
  EXPECT_EQ(values(opts[1]), (std::vector<std::string>{"zh-Hans=zh-Hans", "en-US=en-US", "ja=ja"}));
  EXPECT_EQ(base::DumpJSON(ToJSON(opts[1])),
            R"({"key":"subtitles","code":"add.subtitles","kind":"multi","values":[{"value":"zh-Hans","label":"zh-Hans"},)"
            R"({"value":"en-US","label":"en-US"},{"value":"ja","label":"ja"}],"hide_when":{"quality":["audio","mp3"]}})");
  // "best" carries a message key in place of a label, and the empty label is left out of the JSON.
  EXPECT_EQ(base::DumpJSON(ToJSON(opts[0].Values[0])), R"({"value":"best","code":"add.quality.best"})");
  EXPECT_EQ(opts[0].Default, std::vector<std::string>{"best"});

  Media many;
  for (int i = 0; i < 20; i++) many.Subtitles.push_back("l" + std::to_string(i));
  // Twenty languages are cut to twelve. The index 1 also shows that the quality option is there
  // when the media lists no qualities.
  EXPECT_EQ(VideoOptions(many)[1].Values.size(), 12u);

  // Without media there is no subtitle option, and quality keeps only the values that do not
  // depend on a height.
  auto none = VideoOptions(std::nullopt);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(values(none[0]), (std::vector<std::string>{"best", "audio", "mp3"}));

  auto group = VideoGroupOptions();
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].Values.size(), 9u);
  EXPECT_EQ(base::DumpJSON(base::EncodeJSON(group[1].Values)),
            R"([{"value":"zh","code":"language.zh"},{"value":"en","code":"language.en"},{"value":"ja","code":"language.ja"}])");
  // The built-in lists have to pass the same check as declared ones; false means no error.
  EXPECT_FALSE(CheckOptions(group));
}

TEST(Options, HandlerJSON) {
  // The handler's fields are written straight into the object of HandlerInfo, not under a key of
  // their own. Its empty fields are left out, while enabled and required are written even when
  // false.
  HandlerInfo info{.Handler = {.ID = "builtin/direct", .Badge = "official"}, .Owner = "builtin", .Builtin = true};
  EXPECT_TRUE(info.Handler.Builtin());
  // The slash is part of the prefix, so an ID that merely begins with "builtin" does not count.
  EXPECT_FALSE(Handler{.ID = "builtinx/a"}.Builtin());
  EXPECT_EQ(base::DumpJSON(ToJSON(info)),
            R"({"id":"builtin/direct","badge":"official","owner":"builtin","builtin":true,"enabled":false,"required":false})");
  HandlerInfo back;
  // Reading takes the same flat form and fills the nested Handler from it.
  ASSERT_FALSE(base::DecodeJSONText(R"({"id":"p/m","name":"M","tags":["a"],"choose":true,"owner":"p","enabled":true})", back));
  EXPECT_EQ(back.Handler.ID, "p/m");
  EXPECT_EQ(back.Handler.Tags, std::vector<std::string>{"a"});
  EXPECT_TRUE(back.Handler.Choose);
  EXPECT_TRUE(back.Enabled);
  // An absent list writes null and a present but empty one writes [], so readers can tell the two
  // apart.
  EXPECT_EQ(base::DumpJSON(ToJSON(Resolution{})), R"({"resources":null})");
  EXPECT_EQ(base::DumpJSON(ToJSON(Resolution{.Resources = std::vector<Resource>{}})), R"({"resources":[]})");
}

}  // namespace
}  // namespace wendloft::model
