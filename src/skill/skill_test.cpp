/*
 * Checks the skill text, the agent table and the way from an absent skill to a current one. The
 * text tests compare Generate with Kept piece by piece. The state and install tests work on real
 * files in a temporary home folder, because State reads the disk on each call.
 */
#include "skill/skill.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace wendloft::skill {
namespace {

namespace fs = std::filesystem;

TEST(Generate, TheKeptFileAndThePathParagraph) {
  // Pins the size of the embedded text, so an edit of the skill file needs a new number here.
  EXPECT_EQ(Kept().size(), 3217u);
  EXPECT_TRUE(Kept().starts_with("---\nname: wendloft\ndescription: "));
  EXPECT_EQ(Generate(""), Kept());

  std::string got = Generate("/opt/Wend Loft/bin/wend");
  const std::string para =
      "\nOn this computer `wend` is `/opt/Wend Loft/bin/wend`: run it by that path if\n"
      "the shell does not find `wend`.\n";
  // The size and the three pieces below together show that the paragraph was put in and nothing
  // else changed.
  EXPECT_EQ(got.size(), Kept().size() + para.size());
  auto at = Kept().find("\n## ");
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_EQ(got.substr(0, at), Kept().substr(0, at));
  EXPECT_EQ(got.substr(at, para.size()), para);
  EXPECT_EQ(got.substr(at + para.size()), Kept().substr(at));
  // One blank line before the paragraph and one after it, the introduction above it.
  EXPECT_NE(got.find("onto the PATH.\n\nOn this computer"), std::string::npos);
  EXPECT_NE(got.find("does not find `wend`.\n\n## Downloading\n"), std::string::npos);
}

TEST(Agents, TheTable) {
  const char* ids[] = {"claude-code", "codex", "cursor", "gemini", "copilot", "opencode"};
  ASSERT_EQ(Agents().size(), std::size(ids));
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(Agents()[i].ID, ids[i]);
  ASSERT_TRUE(Find("codex"));
  // Codex is found by .codex but keeps its skills under .agents, so the two paths cannot be
  // derived from each other.
  EXPECT_EQ(Find("codex")->Folder("/home/u"), "/home/u/.agents/skills/wendloft");
  EXPECT_EQ(Find("opencode")->Folder("/home/u"), "/home/u/.config/opencode/skills/wendloft");
  EXPECT_EQ(Find("opencode")->Detect, ".config/opencode");
  EXPECT_FALSE(Find("Codex"));
  EXPECT_FALSE(Find(""));
}

TEST(State, FromAbsentToCurrentAndStale) {
  testing::TempDir home;
  const std::string h = home.Path().string();
  const Agent codex = *Find("codex");
  const std::string text = Generate("/usr/bin/wend");
  EXPECT_EQ(codex.State(h, text), kAbsent);
  // The agent's folder alone, without a skill file, is enough to move the state on.
  fs::create_directories(home.Join(".codex"));
  EXPECT_EQ(codex.State(h, text), kMissing);

  // Installed as callers do: into the folder that holds the agent's skill folder.
  auto [dir, err] = Install(h + "/.agents/skills", text);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(dir, codex.Folder(h));
  const fs::path file = home.Join(".agents/skills/wendloft/SKILL.md");
  EXPECT_EQ(testing::ReadFile(file).value_or(""), text);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(codex.State(h, text), kCurrent);

  // The program moved: the installed file is stale until installed again.
  const std::string moved = Generate("/opt/wend");
  // Nothing on disk has changed; only the text to compare with is another one.
  EXPECT_EQ(codex.State(h, moved), kStale);
  ASSERT_FALSE(Install(h + "/.agents/skills", moved).second);
  EXPECT_EQ(codex.State(h, moved), kCurrent);
}

TEST(Install, AFolderThatCannotBeMade) {
  testing::TempDir dir;
  // A plain file stands where a folder is needed, so making the subfolder fails whatever rights
  // the user has.
  const fs::path blocker = dir.WriteFile("file", "x");
  auto [path, err] = Install(blocker.string(), Generate(""));
  EXPECT_TRUE(err);
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace wendloft::skill
