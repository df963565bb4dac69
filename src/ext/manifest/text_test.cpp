/*
 * Checks how a manifest's texts are looked up: through the language chain, then in the manifest's
 * own fields. A shared builder returns a fresh manifest for each test, so one test can clear its
 * locale texts without touching the others. Tables of keys then go through Text, and the last test
 * compares the full results of Languages and Strings.
 */
#include <gtest/gtest.h>

#include "ext/manifest/manifest.h"

namespace wendloft::manifest {
namespace {

// The locales overlap on purpose: k1 is in all four, k2 in three, k3 in two and k4 in one, so the
// text that comes back shows how far the search went.
Manifest WithTexts() {
  Manifest m;
  m.Name = "Own name";
  m.Description = "Own description";
  m.Handlers = {Handler{
      .ID = "video",
      .Name = "Video",
      .Options = {HandlerOption{.Key = "speed",
                                .Label = "Speed",
                                .Values = {{.Value = "1.5x"}, {.Value = "2.0x", .Label = "Double"}}}}}};
  m.Settings = {Setting{.Key = "mode",
                        .Label = "Mode",
                        .Description = "How",
                        .Options = {{.Value = "a.b", .Label = "A dot B"}, {.Value = "c"}}}};
  // As Load stores them: under normalised tags.
  m.LocaleTexts = {
      {"en", {{"k1", "en1"}, {"k2", "en2"}, {"k3", "en3"}, {"k4", "en4"}, {"blank", "en blank"}}},
      {"zh", {{"k1", "zh1"}, {"k2", "zh2"}}},
      {"zh-cn", {{"k1", "cn1"}, {"k2", "cn2"}, {"k3", "cn3"}, {"blank", ""}}},
      {"zh-tw", {{"k1", "tw1"}, {"empty-only", ""}}},
  };
  return m;
}

TEST(Text, LanguageChainThenTheManifest) {
  const Manifest m = WithTexts();
  struct {
    const char* language;
    const char* key;
    const char* want;
  } cases[] = {
      // zh-TW tries zh-tw, zh, zh-cn, en, then the manifest.
      {"zh-TW", "k1", "tw1"},
      {"zh-TW", "k2", "zh2"},
      {"zh-TW", "k3", "cn3"},
      {"zh-TW", "k4", "en4"},
      {"zh-TW", "name", "Own name"},
      {"zh_tw", "k1", "tw1"},
      {" ZH-tw ", "k1", "tw1"},
      // zh-hk has no texts of its own: zh, then the other zh tags in order.
      {"zh-Hant-HK", "k3", "cn3"},
      {"zh-HK", "k1", "zh1"},
      // An empty language goes to English first.
      {"", "k1", "en1"},
      {"", "description", "Own description"},
      {"fr", "k2", "en2"},
      // An empty text does not hide the next language.
      {"zh-CN", "blank", "en blank"},
      {"zh-TW", "empty-only", ""},
  };
  // No locale has "name" or "description", so those keys reach the manifest's own fields whatever
  // the language.
  for (const auto& c : cases) EXPECT_EQ(m.Text(c.language, c.key), c.want) << c.language << " " << c.key;
}

TEST(Text, TheManifestsOwnTexts) {
  Manifest m = WithTexts();
  // With no locale texts left, each lookup falls through to the manifest's own texts.
  m.LocaleTexts.clear();
  struct {
    const char* key;
    const char* want;
  } cases[] = {
      {"name", "Own name"},
      {"description", "Own description"},
      {"handlers.video.name", "Video"},
      {"handlers.video.options.speed", "Speed"},
      {"handlers.video.options.speed.values.1.5x", "1.5x"},  // no label: the value itself
      {"handlers.video.options.speed.values.2.0x", "Double"},
      {"handlers.video.options.speed.values.3x", ""},
      {"handlers.video.options.speed.values", ""},
      {"handlers.video.options.speed.label", ""},
      {"handlers.video.options.pace", ""},
      {"handlers.video.name.more", ""},
      {"handlers.audio.name", ""},
      {"settings.mode.label", "Mode"},
      {"settings.mode.description", "How"},
      {"settings.mode.options.a.b", "A dot B"},
      {"settings.mode.options.c", ""},  // an empty label stays empty
      {"settings.mode.options", ""},
      {"settings.other.label", ""},
      {"name.x", ""},
      {"handlers", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(m.Text("en", c.key), c.want) << c.key;
  EXPECT_TRUE(m.Languages().empty());
  // Strings collects its keys from the locale texts alone, so the manifest's own texts do not
  // appear.
  EXPECT_TRUE(m.Strings("en").empty());
}

TEST(Text, StringsAndLanguages) {
  const Manifest m = WithTexts();
  EXPECT_EQ(m.Languages(), (std::vector<std::string>{"en", "zh", "zh-cn", "zh-tw"}));
  // Each value is what Text gives for zh-TW, so one map mixes four sources: k1 from zh-tw, k2 from
  // zh, k3 from zh-cn and k4 from en. "empty-only" has no text anywhere and drops out.
  const std::map<std::string, std::string> want = {
      {"blank", "en blank"}, {"k1", "tw1"}, {"k2", "zh2"}, {"k3", "cn3"}, {"k4", "en4"},
  };
  EXPECT_EQ(m.Strings("zh-TW"), want) << "keys of empty text are left out";
  EXPECT_EQ(NormalizeLanguage(" zh_CN\t"), "zh-cn");
}

}  // namespace
}  // namespace wendloft::manifest
