/*
 * Checks the built-in plugin trees against values written out by hand, so a change to a manifest
 * has to be matched here. The shipped tree goes through manifest::Load, which gives the fully
 * loaded manifest that the first test examines. The repository's trees go through Decode instead,
 * which parses manifest.json alone, and Validate is then called separately. The last checks tie
 * the two sets together by comparing the shipped plugin's files with those of its repository
 * entry.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/json_codec.h"
#include "ext/manifest/manifest.h"
#include "plugins/plugins.h"

namespace wendloft::plugins {
namespace {

// Reads and parses the manifest without manifest::Load, since the repository's trees carry no
// entry module or rules file. A failed read, parse or conversion returns its own error, so the
// caller's message tells which step broke.
base::Result<manifest::Manifest> Decode(const base::FileTree& tree) {
  auto text = tree.Read("manifest.json", manifest::kMaxFileBytes);
  if (!text) return base::Fail(text.error());
  auto j = base::ParseJSON(*text);
  if (!j) return base::Fail(j.error());
  manifest::Manifest m;
  if (base::Error err = FromJSON(*j, m)) return base::Fail(err);
  return m;
}

TEST(Bundled, TheVideoPluginLoadsWithTheOfficialRules) {
  Trees trees = Bundled();
  // An ASSERT, because trees[0] below must exist.
  ASSERT_EQ(trees.size(), 1u);
  auto m = manifest::Load(*trees[0], true);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->ID, "official.yt-dlp");
  EXPECT_EQ(m->Name, "Video sites (yt-dlp)");
  EXPECT_EQ(m->Version, "1.0.3");
  EXPECT_EQ(m->Kind, "script");
  EXPECT_EQ(m->Type, "extractor");
  EXPECT_EQ(m->Main, "main.ts");
  EXPECT_EQ(m->Author.Name, "Wendloft");
  EXPECT_FALSE(m->Author.URL.empty());
  EXPECT_EQ(m->Languages(), (std::vector<std::string>{"en", "zh-cn"}));
  ASSERT_TRUE(m->IconSVG().has_value());
  EXPECT_TRUE(m->IconSVG()->find("viewBox=\"0 0 64 64\"") != std::string::npos);

  ASSERT_EQ(m->Handlers.size(), 1u);
  const manifest::Handler& h = m->Handlers[0];
  EXPECT_EQ(h.ID, "video");
  EXPECT_EQ(h.Rule.Domains.size(), 22u);
  EXPECT_EQ(h.Rule.Protocols, (std::vector<std::string>{"http", "https"}));
  EXPECT_EQ(h.Specificity, "site");
  EXPECT_EQ(h.Capabilities, (std::vector<std::string>{"quality", "subtitles", "merge"}));
  EXPECT_TRUE(h.Choose);
  ASSERT_EQ(h.Options.size(), 2u);
  EXPECT_EQ(h.Options[0].Key, "quality");
  EXPECT_EQ(h.Options[0].Default, std::vector<std::string>{"best"});
  EXPECT_EQ(h.Options[0].Values.size(), 9u);
  EXPECT_EQ(h.Options[0].Reresolve, std::optional<bool>(false));
  EXPECT_EQ(h.Options[1].Kind, "multi");
  EXPECT_EQ(h.Options[1].HideWhen.at("quality"), (std::vector<std::string>{"audio", "mp3"}));
  for (std::string_view link : {"https://www.youtube.com/watch?v=x", "https://b23.tv/abc", "https://v.qq.com/x/1.html"})
    EXPECT_EQ(h.Match(link).first, manifest::kPrecisionSite) << link;

  ASSERT_EQ(m->Engines.size(), 1u);
  // The protocol is "ext:", the plugin ID, a slash and the handler ID, here "video". Resolved
  // items carry the same string, so renaming the handler means changing the engine's protocol too.
  EXPECT_EQ(m->Engines[0].Protocols, std::vector<std::string>{"ext:official.yt-dlp/video"});
  const manifest::Binary& b = m->Binaries.at("yt-dlp");
  EXPECT_EQ(b.Version, "2026.08.19");
  std::vector<std::string> platforms;
  for (const auto& [p, _] : b.Platforms) platforms.push_back(p);
  // The comparison depends on order, so a new platform goes in at its alphabetical place.
  EXPECT_EQ(platforms, (std::vector<std::string>{"darwin-amd64", "darwin-arm64", "linux-amd64", "linux-arm64",
                                                 "windows-amd64", "windows-arm64"}));
  ASSERT_TRUE(b.Update.has_value());
  EXPECT_EQ(b.Update->Kind, "github-release");
  EXPECT_EQ(b.Update->Repo, "yt-dlp/yt-dlp");
  EXPECT_EQ(b.Update->Sums, "SHA2-256SUMS");
  ASSERT_EQ(m->Requires.size(), 1u);
  EXPECT_TRUE(m->Requires[0].Optional);
  EXPECT_EQ(m->Permissions.Network, std::vector<std::string>{"*"});
  // Cookie access covers exactly the handler's domains. A domain added to the rule must be added
  // to the permission as well, in the same order.
  EXPECT_EQ(m->Permissions.Cookies, h.Rule.Domains);
  EXPECT_EQ(m->Permissions.Exec, (std::vector<std::string>{"yt-dlp", "ffmpeg"}));

  for (std::string_view key :
       {"name", "description", "handlers.video.name", "handlers.video.options.quality",
        "handlers.video.options.quality.values.best", "handlers.video.options.quality.values.audio",
        "handlers.video.options.quality.values.mp3", "handlers.video.options.subtitles",
        "handlers.video.options.subtitles.values.zh", "handlers.video.options.subtitles.values.en",
        "handlers.video.options.subtitles.values.ja"}) {
    EXPECT_FALSE(m->Strings("zh-CN")[std::string(key)].empty()) << key;
    EXPECT_FALSE(m->Text("en", key).empty()) << key;
  }
  EXPECT_EQ(m->Text("en", "name"), m->Name);
  EXPECT_EQ(m->Text("zh-CN", "name"), "视频网站（yt-dlp）");
}

TEST(Repository, TwentyOfficialPlugins) {
  Trees trees = Repository();
  ASSERT_EQ(trees.size(), 20u);
  std::map<std::string, std::string> categories = Categories();
  EXPECT_EQ(categories.size(), 20u);
  const std::set<std::string> shelves = {"media", "software", "files", "remote"};
  std::vector<std::string> ids;
  for (const auto& tree : trees) {
    auto m = Decode(*tree);
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    ids.push_back(m->ID);
    // The second Validate call runs only when the check fails, to put the reason in the message.
    EXPECT_TRUE(m->Validate({.Official = true}).ok()) << m->ID << ": " << m->Validate({.Official = true}).Text();
    EXPECT_EQ(m->Author.Name, "Wendloft") << m->ID;
    EXPECT_FALSE(m->Author.URL.empty()) << m->ID;
    for (std::string_view f : {"icon.svg", "locales/en.json", "locales/zh-CN.json"})
      EXPECT_TRUE(tree->Stat(f).has_value()) << m->ID << " " << f;
    // No entry module or rules file: the repository only describes the plugins.
    EXPECT_FALSE(tree->Stat(m->Kind == "script" ? m->Main : m->Rules).has_value()) << m->ID;
    // This must come before categories[m->ID]: indexing a map with an unknown ID would add an
    // empty entry instead of failing.
    ASSERT_TRUE(categories.contains(m->ID)) << m->ID;
    EXPECT_TRUE(shelves.contains(categories[m->ID])) << m->ID;
    // The ID decides the version: the video plugin is tested first, then the "-releases" suffix,
    // and the rest are 1.0.0. Raising one plugin's version needs a new case here.
    std::string_view want = m->ID == "official.yt-dlp" ? "1.0.3"
                            : m->ID.ends_with("-releases") ? "1.1.0"
                                                           : "1.0.0";
    EXPECT_EQ(m->Version, want) << m->ID;
    // A plugin on the "remote" shelf must bring one remote engine, named after its own ID, and
    // take its network permission from the "address" field.
    if (categories[m->ID] == "remote") {
      ASSERT_EQ(m->Engines.size(), 1u) << m->ID;
      EXPECT_EQ(m->Engines[0].Protocols, std::vector<std::string>{"ext:" + m->ID + "/remote"});
      EXPECT_TRUE(m->Engines[0].Remote);
      EXPECT_EQ(m->Permissions.NetworkFrom, std::vector<std::string>{"address"});
    }
  }
  EXPECT_EQ(ids.front(), "official.aria2");
  EXPECT_EQ(ids.back(), "official.yt-dlp");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // The repository's video plugin is the shipped one's manifest, icon and texts.
  auto shipped = Bundled()[0];
  // The fallbacks differ on purpose: a file missing from both trees compares "a" with "b" and
  // fails instead of passing as equal. trees.back() is the video plugin, as the check of the last
  // ID shows.
  for (std::string_view f : {"manifest.json", "icon.svg", "locales/en.json", "locales/zh-CN.json"})
    EXPECT_EQ(trees.back()->Read(f, 1 << 20).value_or("a"), shipped->Read(f, 1 << 20).value_or("b")) << f;
  EXPECT_TRUE(shipped->Stat("main.ts").has_value());
}

}  // namespace
}  // namespace wendloft::plugins
