/*
 * Checks the settings form without a window: number parsing and printing, filling fields, listing
 * changes, surviving reloads and forgetting passwords after a save. Small builders make the
 * settings and plugins, and most tests run a table of cases, with a fresh form for each case that
 * needs one. Edits are made straight on the Field that Find returns, as a control would make them.
 * The checks after the tables follow one form through several steps, so their order matters.
 */
#include "gui/pages/plugins/settings_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wendloft::pages::plugins {
namespace {

using Settings = std::vector<model::ExtensionSetting>;

// The value comes before the default, so a call with three arguments sets a stored value, and an
// empty third argument leaves the default in force.
model::ExtensionSetting Setting(std::string key, std::string_view type, std::string value = "", std::string def = "") {
  return {.Key = std::move(key), .Type = std::string(type), .Label = "L", .Default = std::move(def), .Value = std::move(value)};
}

// Labels differ from values throughout, so a mix-up of the two shows in the results. The default,
// "2160", is also the first option.
model::ExtensionSetting Select(std::string value) {
  model::ExtensionSetting s = Setting("quality", model::kSettingSelect, std::move(value), "2160");
  s.Options = {{"2160", "4K"}, {"1080", "1080p"}, {"720", "720p"}};
  return s;
}

model::Extension Plugin(std::string id, Settings settings) {
  return {.ID = std::move(id), .Settings = std::move(settings)};
}

// The inputs cover a sign, white space, exponents, trailing text, doubled signs and both ends of a
// double's range. "1,5" must give 0 because only a point separates decimals.
TEST(SettingsFormNumber, ReadsAndWritesDecimals) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } reads[] = {
      {"1.5", 1.5},     {" 1.50 \t", 1.5}, {"+2", 2},        {"-0.25", -0.25}, {"1e3", 1000},
      {"", 0},          {"abc", 0},        {"1.5x", 0},      {"--1", 0},       {"+-1", 0},
      {"1e400", kInf},  {"-1e400", -kInf}, {"1e-400", 0},    {".5", 0.5},      {"1,5", 0},
  };
  // Equality is exact, which holds for infinities too.
  for (const auto& c : reads) EXPECT_EQ(Number(c.text), c.want) << c.text;
  // Written out in full, beyond the range either way.
  EXPECT_EQ(Number("1" + std::string(400, '0') + ".5"), kInf);
  // The 400 zeros after the point make TooLarge answer false, so the result is a zero. It is
  // negative zero, which compares equal to 0, so its sign is not checked here.
  EXPECT_EQ(Number("-0." + std::string(400, '0') + "1"), 0);
  // NaN equals nothing, itself included, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(Number("nan")));

  struct Out {
    double n;
    // 1e12 and 1.5e-7 would be shorter with an exponent; these rows pin the plain notation. The
    // "-0" row pins that the sign of zero is kept.
    const char* want;
  } writes[] = {{3, "3"}, {0.5, "0.5"}, {1e12, "1000000000000"}, {-1e12, "-1000000000000"}, {0.1, "0.1"},
                {1.5e-7, "0.00000015"}, {-0.0, "-0"}, {123456.789, "123456.789"}};
  for (const auto& w : writes) EXPECT_EQ(NumberText(w.n), w.want) << w.n;
}

// Members a case does not name are expected at their defaults. "hello" is not a number, so num
// stays 0, and "yes" is not "true", so the switch stays off.
TEST(SettingsForm, FillTakesTheCurrentText) {
  struct Case {
    const char* what;
    model::ExtensionSetting setting;
    Field want;
  } cases[] = {
      {"a text's default", Setting("t", model::kSettingText, "", "hello"), {.text = "hello"}},
      {"a stored text over its default", Setting("t", model::kSettingText, "mine", "hello"), {.text = "mine"}},
      {"a number", Setting("n", model::kSettingNumber, "", "1.5"), {.text = "1.5", .num = 1.5}},
      {"a switch", Setting("b", model::kSettingBool, "", "true"), {.text = "true", .on = true}},
      {"a switch with another text", Setting("b", model::kSettingBool, "yes"), {.text = "yes"}},
      {"a choice by value", Select("1080"), {.text = "1080", .num = 1080, .choice = "1080p"}},
      {"a choice no option has", Select("480"), {.text = "480", .num = 480, .choice = "4K"}},
      {"a stored password stays out", Setting("p", model::kSettingPassword, std::string(model::kSecretMask)), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsForm form;
    // Fill runs without a Sync before it, so this also covers Fill creating the map of fields.
    form.Fill(c.setting);
    Field* f = form.Find(c.setting.Key);
    // Stops the test here, as the lines below dereference the pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->text, c.want.text);
    EXPECT_EQ(f->num, c.want.num);
    EXPECT_EQ(f->on, c.want.on);
    EXPECT_EQ(f->choice, c.want.choice);
    EXPECT_FALSE(f->changing);
  }
}

// Each case builds a form from one setting, applies one edit and compares Changes against that
// same setting, so whatever is reported comes from the edit or from how Fill read the value. The
// case with a stored "480" shows the latter: no option has it, the first label is chosen, and
// "2160" is reported with no edit made.
TEST(SettingsForm, ChangesPerType) {
  const std::string mask(model::kSecretMask);
  struct Case {
    const char* what;
    model::ExtensionSetting setting;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(Field&);
    SettingChanges want;
  } cases[] = {
      {"an untouched default", Setting("t", model::kSettingText, "", "hello"), [](Field&) {}, {}},
      {"a text typed", Setting("t", model::kSettingText, "", "hello"), [](Field& f) { f.text = "bye"; }, {{"t", "bye"}}},
      {"a text emptied", Setting("t", model::kSettingText, "x"), [](Field& f) { f.text.clear(); }, {{"t", ""}}},
      {"a link typed", Setting("u", kSettingURL), [](Field& f) { f.text = "http://nas:8080"; }, {{"u", "http://nas:8080"}}},
      {"1.50 against 1.5", Setting("n", model::kSettingNumber, "1.5"), [](Field& f) { f.num = Number("1.50"); }, {}},
      {"2 against 1.5", Setting("n", model::kSettingNumber, "1.5"), [](Field& f) { f.num = Number("2"); }, {{"n", "2"}}},
      {"the upper limit", Setting("n", model::kSettingNumber, "1"), [](Field& f) { f.num = 1e12; }, {{"n", "1000000000000"}}},
      {"NaN is always a change", Setting("n", model::kSettingNumber, "nan"), [](Field&) {}, {{"n", "nan"}}},
      {"a switch flipped", Setting("b", model::kSettingBool, "", "true"), [](Field& f) { f.on = false; }, {{"b", "false"}}},
      {"a choice stores the value", Select("1080"), [](Field& f) { f.choice = "720p"; }, {{"quality", "720"}}},
      {"a choice of no option", Select("1080"), [](Field& f) { f.choice = "8K"; }, {}},
      {"a stored value no option has", Select("480"), [](Field&) {}, {{"quality", "2160"}}},
      {"a stored password untouched", Setting("p", model::kSettingPassword, mask), [](Field&) {}, {}},
      {"typed without Change", Setting("p", model::kSettingPassword, mask), [](Field& f) { f.text = "k"; }, {}},
      {"Change with nothing typed", Setting("p", model::kSettingPassword, mask), [](Field& f) { f.changing = true; }, {}},
      {"Change and type",
       Setting("p", model::kSettingPassword, mask),
       [](Field& f) {
         // Both lines are needed: the two cases before this one set just one of them and expect no
         // change.
         f.changing = true;
         f.text = "s3cret";
       },
       {{"p", "s3cret"}}},
      {"a first password", Setting("p", model::kSettingPassword), [](Field& f) { f.text = "s3cret"; }, {{"p", "s3cret"}}},
      {"a type the form does not know", Setting("x", "colour", "red"), [](Field& f) { f.text = "blue"; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsForm form;
    // Sync on a new form has no fields to keep, so it builds them from the setting.
    form.Sync(Plugin("p", {c.setting}));
    Field* f = form.Find(c.setting.Key);
    ASSERT_NE(f, nullptr);
    c.edit(*f);
    EXPECT_EQ(form.Changes({c.setting}), c.want);
  }
  // A switch flipped twice really goes there and back.
  SettingsForm form;
  // The stored value is "false", so on = true is a change and on = false is back at the stored
  // state.
  const auto sw = Setting("b", model::kSettingBool, "false");
  form.Sync(Plugin("p", {sw}));
  form.Find("b")->on = true;
  EXPECT_EQ(form.Changes({sw}), (SettingChanges{{"b", "true"}}));
  form.Find("b")->on = false;
  EXPECT_TRUE(form.Changes({sw}).empty());
  // A setting without a field never counts.
  EXPECT_TRUE(form.Changes({Setting("other", model::kSettingText, "", "x")}).empty());
}

// Covers the ways Sync can decide. The same settings keep the form at once. Changed settings keep
// it only while there are edits against the old base, and a different plugin ID rebuilds it
// whatever was typed.
TEST(SettingsForm, SyncKeepsEditsUntilAnotherPlugin) {
  const Settings stored = {Setting("t", model::kSettingText, "a"), Setting("n", model::kSettingNumber, "1")};
  // Only the first setting's value differs; that alone makes the lists unequal.
  Settings reloaded = stored;
  reloaded[0].Value = "from elsewhere";

  struct Case {
    const char* what;
    bool edit;                   // the user typed in t first
    model::Extension next;       // what the next redraw shows
    const char* want;            // t's text afterwards
  } cases[] = {
      {"the same settings keep the edit", true, Plugin("p", stored), "typed"},
      {"a reload keeps a pending edit", true, Plugin("p", reloaded), "typed"},
      {"a reload without edits replaces the form", false, Plugin("p", reloaded), "from elsewhere"},
      {"another plugin drops the edit", true, Plugin("q", stored), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsForm form;
    form.Sync(Plugin("p", stored));
    if (c.edit) form.Find("t")->text = "typed";
    // The call under test. For the pending edit, the base still holds "a" and the field "typed",
    // so there is a change and the form stays; without the edit there is none, and the reloaded
    // text comes in.
    form.Sync(c.next);
    // Holds in both outcomes: a form that stays already has this ID, and a rebuilt one takes it
    // over.
    EXPECT_EQ(form.id, c.next.ID);
    EXPECT_EQ(form.Find("t")->text, c.want);
  }

  // A form that stayed compares with its old base to decide, and shows changes against the
  // current settings: once the node has stored the edit, nothing is unsaved.
  SettingsForm form;
  form.Sync(Plugin("p", stored));
  form.Find("t")->text = "typed";
  Settings saved = stored;
  saved[0].Value = "typed";
  // The base is still "a" here, so "typed" counts as an edit and the form stays, although the
  // incoming settings already hold the same text.
  form.Sync(Plugin("p", saved));
  EXPECT_EQ(form.Find("t")->text, "typed");
  EXPECT_TRUE(form.Changes(saved).empty());
  // Another change from elsewhere now replaces it: nothing is pending against the base.
  form.Find("t")->text = "a";
  // With t back at "a" the field matches the old base, so the differing settings replace the form.
  form.Sync(Plugin("p", reloaded));
  EXPECT_EQ(form.Find("t")->text, "from elsewhere");
}

// Edits a password and a text together to show that Saved resets the first and leaves the second
// alone.
TEST(SettingsForm, SavedForgetsPasswordsOnly) {
  const Settings settings = {Setting("p", model::kSettingPassword, std::string(model::kSecretMask)),
                             Setting("t", model::kSettingText, "a")};
  SettingsForm form;
  form.Sync(Plugin("p", settings));
  form.Find("p")->changing = true;
  form.Find("p")->text = "s3cret";
  form.Find("t")->text = "b";
  // Before Saved both edits are reported: the password has its flag and text, and the text differs
  // from "a".
  EXPECT_EQ(form.Changes(settings), (SettingChanges{{"p", "s3cret"}, {"t", "b"}}));
  form.Saved(settings);
  EXPECT_FALSE(form.Find("p")->changing);
  EXPECT_EQ(form.Find("p")->text, "");
  // The settings passed in still hold "a", so the text edit goes on counting as a change after
  // Saved. It would stop once they held "b".
  EXPECT_EQ(form.Changes(settings), (SettingChanges{{"t", "b"}}));
}

}  // namespace
}  // namespace wendloft::pages::plugins
