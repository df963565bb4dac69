#include "gui/pages/plugins/widgets.h"

#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "model/codes.h"

namespace wendloft::pages::plugins {
namespace {

struct PluginWidgets : ::testing::Test {
  void SetUp() override { i18n::SetLanguage("en"); }
};

TEST_F(PluginWidgets, TileColourFromTheID) {
  struct Case {
    const char* what;
    std::string id;
    std::uint32_t hash;
    const char* color;
  } cases[] = {
      {"one letter", "a", 97, "#4c8dff"},
      {"two letters", "ab", 3105, "#8b6cf0"},
      {"empty", "", 0, "#3fb6a8"},
      // 31^6 × 97 alone is over 2^32: the sum wraps before the remainder is taken.
      {"seven letters wrap", "abcdefg", 3088675940u, "#d08a1e"},
      {"ext.yt", "ext.yt", 3005870600u, "#d08a1e"},
      // A byte that is not UTF-8 counts as U+FFFD.
      {"invalid byte", "\xff", 0xFFFD, "#4c8dff"},
      {"two code points, not four bytes", "\xc3\xa9\xc3\xa9", 233 * 31 + 233, "#ec6aa8"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    EXPECT_EQ(TileHash(cs.id), cs.hash);
    EXPECT_EQ(theme::Hex(TileColor(cs.id)), cs.color);
  }
  // The ground: the colour at 16 %.
  EXPECT_EQ(theme::Hex(theme::Fade(TileColor("ext.yt"), kTileTint)), "#d08a1e29");
}

TEST_F(PluginWidgets, InitialAndShort) {
  struct Case {
    const char* name;
    const char* want;
  } initials[] = {
      {"YT Pro", "Y"}, {"7zip", "7"}, {"\xc3\xa9lan", "\xc3\x89"}, {"--", "?"}, {"", "?"},
      {"  ·bili", "B"}, {"\xff" "x", "X"}, {"\xe8\xa7\x86\xe9\xa2\x91", "\xe8\xa7\x86"},
  };
  for (const auto& cs : initials) EXPECT_EQ(Initial(cs.name), cs.want) << cs.name;

  const std::string digest = "3f9c1e7a52b8d04c6e1f2a9b7d3c5e8f0a4b6c2d9e1f3a5b7c8d0e2f4a6b8c1d";
  EXPECT_EQ(Short(digest), "3f9c1e7a52b8\u20264a6b8c1d");
  EXPECT_EQ(Short(digest).size(), 12u + 3u + 8u);
  EXPECT_EQ(Short("c71d4e9a0b3f58260123"), "c71d4e9a0b3f58260123");  // 20 bytes
  EXPECT_EQ(Short("c71d4e9a0b3f582601234"), "c71d4e9a0b3f\u202682601234");  // 21 bytes
}

TEST_F(PluginWidgets, StatusColourAndText) {
  struct Case {
    const char* status;
    Tone tone;
    const char* text;
  } cases[] = {
      {"active", Tone::kSuccess, "On"},
      {"disabled", Tone::kMuted, "Off"},
      {"failed", Tone::kDanger, "Failed to load"},
      {"no_runtime", Tone::kMuted, "Can't run here"},
      {"preparing", Tone::kBrand, "Preparing"},
      // An unknown status is muted and reads as whatever the catalog gives: its key.
      {"paused", Tone::kMuted, "plugins.status.paused"},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(StatusTone(cs.status), cs.tone) << cs.status;
    EXPECT_EQ(StatusText(cs.status), cs.text) << cs.status;
  }
}

TEST_F(PluginWidgets, Columns) {
  struct Case {
    double width;
    int columns;
  } cases[] = {{0, 2}, {-5, 2}, {1, 1}, {289, 1}, {591, 1}, {592, 2}, {893, 2}, {894, 3}, {1500, 5}};
  for (const auto& cs : cases) EXPECT_EQ(Columns(cs.width), cs.columns) << cs.width;
}

model::Extension Plugin(std::string status) {
  return {.ID = "ext.x", .Name = "X", .Description = "Does x", .Status = std::move(status)};
}

TEST_F(PluginWidgets, CardTextAndPreparation) {
  model::Extension failed = Plugin("failed");
  failed.Error = model::Error{.Code = std::string(model::code::kExtBadPackage),
                              .Params = {{"Detail", "rules.yaml: line 12: unknown step"}}};
  model::Extension prepNone = Plugin("preparing");
  model::Extension prepUnknown = Plugin("preparing");
  prepUnknown.Prepare = model::ExtensionPrepare{.Program = "yt-dlp", .Done = 1024, .Total = 0};
  model::Extension prepKnown = Plugin("preparing");
  prepKnown.Prepare = model::ExtensionPrepare{.Program = "yt-dlp", .Done = 5 << 20, .Total = 20 << 20};
  model::Extension overDone = Plugin("preparing");
  overDone.Prepare = model::ExtensionPrepare{.Program = "ffmpeg", .Done = 30, .Total = 20};
  model::Extension notPreparing = Plugin("active");
  notPreparing.Prepare = prepKnown.Prepare;

  struct Case {
    const char* what;
    model::Extension e;
    std::string text;
    Tone tone;
    std::string prepare;
    double fraction;  // below 0: no bar
  } cases[] = {
      {"failed with an error", failed, "This is not a valid plugin package: rules.yaml: line 12: unknown step",
       Tone::kDanger, "", -1},
      {"failed without an error", Plugin("failed"), "Does x", Tone::kMuted, "", -1},
      {"preparing, nothing reported", prepNone, "Preparing", Tone::kBrand, "Preparing", -1},
      {"preparing, no total", prepUnknown, "Preparing yt-dlp…", Tone::kBrand, "Preparing yt-dlp…", -1},
      {"preparing with a total", prepKnown, "Preparing yt-dlp · 5.0 MB of 20.0 MB", Tone::kBrand,
       "Preparing yt-dlp · 5.0 MB of 20.0 MB", 0.25},
      {"more done than the total", overDone, "Preparing ffmpeg · 30 B of 20 B", Tone::kBrand,
       "Preparing ffmpeg · 30 B of 20 B", 1},
      {"progress of a plugin no longer preparing", notPreparing, "Does x", Tone::kMuted, "", -1},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    CardText t = CardTextOf(cs.e);
    EXPECT_EQ(t.Text, cs.text);
    EXPECT_EQ(t.Color, cs.tone);
    EXPECT_EQ(PrepareText(cs.e), cs.prepare);
    auto f = PreparingFraction(cs.e);
    EXPECT_EQ(f.has_value(), cs.fraction >= 0);
    if (f) {
      EXPECT_DOUBLE_EQ(*f, cs.fraction);
    }
  }
}

TEST_F(PluginWidgets, MissingSettingDot) {
  using S = model::ExtensionSetting;
  struct Case {
    const char* what;
    std::vector<S> settings;
    bool dot;
  } cases[] = {
      {"no settings", {}, false},
      {"required with a default", {S{.Key = "a", .Required = true, .Default = "1"}}, false},
      {"required with a value", {S{.Key = "a", .Required = true, .Value = "x"}}, false},
      {"required and empty", {S{.Key = "a", .Required = true}}, true},
      {"optional and empty", {S{.Key = "a"}}, false},
      {"one of several", {S{.Key = "a", .Default = "1"}, S{.Key = "b", .Required = true}}, true},
  };
  for (const auto& cs : cases) {
    model::Extension e = Plugin("active");
    e.Settings = cs.settings;
    EXPECT_EQ(MissingSetting(e), cs.dot) << cs.what;
  }
}

TEST_F(PluginWidgets, ProgramStatusLines) {
  using P = model::ExtensionProgram;
  const viewmodel::ProgramResult same{.Version = "2026.09.27", .Latest = true};
  const viewmodel::ProgramResult newer{.Version = "2026.10.14"};
  const viewmodel::ProgramResult failed{.Err = model::Errorf(model::code::kToolUnavailable, {{"Tool", "yt-dlp"}})};
  struct Case {
    const char* what;
    P program;
    bool busy;
    const viewmodel::ProgramResult* result;
    std::string text;
    Tone tone;
    std::string result_text;
    std::string button;  // empty: no button
    bool enabled;
  } cases[] = {
      {"ready and following", P{.Name = "yt-dlp", .Version = "2026.09.27", .Ready = true, .Follows = true}, false,
       nullptr, "Version 2026.09.27 · Ready", Tone::kSuccess, "", "Check for Updates", true},
      {"ready without a version", P{.Name = "ffmpeg", .Ready = true}, false, nullptr, "Ready", Tone::kSuccess, "", "",
       false},
      {"checking", P{.Name = "yt-dlp", .Ready = true, .Follows = true}, true, &same, "Ready", Tone::kSuccess, "",
       "Checking…", false},
      {"nothing newer", P{.Name = "yt-dlp", .Ready = true, .Follows = true}, false, &same, "Ready", Tone::kSuccess,
       "Up to date", "Check for Updates", true},
      {"updated", P{.Name = "yt-dlp", .Ready = true, .Follows = true}, false, &newer, "Ready", Tone::kSuccess,
       "Updated", "Check for Updates", true},
      {"optional and failed", P{.Name = "ffmpeg", .Optional = true, .Failed = true}, false, nullptr,
       "Not available for now; it is tried again in the background", Tone::kMuted, "", "Try Again", true},
      {"a failed retry shows its error", P{.Name = "ffmpeg", .Optional = true, .Failed = true}, false, &failed,
       "Not available for now; it is tried again in the background", Tone::kMuted,
       "Could not download the tool yt-dlp; check the network and try again",
       "Try Again", true},
      {"a good retry shows nothing", P{.Name = "ffmpeg", .Optional = true}, false, &newer, "Not ready yet",
       Tone::kMuted, "", "Try Again", true},
      {"required, not ready, not following", P{.Name = "yt-dlp"}, false, nullptr, "Not ready yet", Tone::kMuted, "",
       "", false},
      {"preparing", P{.Name = "yt-dlp", .Optional = true, .Preparing = true}, false, nullptr, "Preparing",
       Tone::kMuted, "", "", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    ProgramLine line = ProgramStatus(cs.program, cs.busy, cs.result);
    EXPECT_EQ(line.Text, cs.text);
    EXPECT_EQ(line.Color, cs.tone);
    EXPECT_EQ(line.Result, cs.result_text);
    EXPECT_EQ(line.Button, !cs.button.empty());
    EXPECT_EQ(line.ButtonText, cs.button);
    EXPECT_EQ(line.Enabled, cs.enabled);
  }
}

TEST_F(PluginWidgets, UpdateButton) {
  EXPECT_EQ(UpdateText("1.1.0"), "Update to v1.1.0");
  EXPECT_EQ(UpdateLabel("GitHub Releases", "1.1.0"), "Update GitHub Releases to v1.1.0");
  viewmodel::Plugins p;
  EXPECT_FALSE(UpdateDisabled(p, "ext.a"));
  p.Busy["ext.a"] = true;
  EXPECT_TRUE(UpdateDisabled(p, "ext.a"));
  EXPECT_FALSE(UpdateDisabled(p, "ext.b"));
  p.Install = std::make_shared<viewmodel::Install>();
  EXPECT_TRUE(UpdateDisabled(p, "ext.b"));
}

}  // namespace
}  // namespace wendloft::pages::plugins
