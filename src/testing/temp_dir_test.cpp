/*
 * Checks one TempDir from creation to removal: a nested file reads back as written, the folder is
 * open to its owner alone, and the path copied into kept is gone once the scope ends.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace wendloft::testing {
namespace {

TEST(TempDirTest, WritesFilesAndRemovesEverything) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    auto p = dir.WriteFile("a/b/c.txt", "hello");
    EXPECT_EQ(p, dir.Join("a/b/c.txt"));
    auto text = ReadFile(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hello");
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace wendloft::testing
