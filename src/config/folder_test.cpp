#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/settings.h"

namespace wendloft::config {
namespace {

TEST(NewSaveDir, AbsoluteNotTheRootAndWithoutControlCharacters) {
  struct {
    std::string dir;
    bool ok;
  } cases[] = {
      {"/home/u/Downloads", true},
      {"/home/u/下载 (2)", true},
      {"Downloads", false},
      {"/", false},
      {"//", false},
      {"/home/u/Down\nloads", false},
      {"/home/u/Down\rloads", false},
      {"/home/u/\tx", false},
      {std::string("/home/u/a\0b", 11), false},
      {"/home/u/a\x7f", false},
      {"/home/u/a\u0085b", false},  // a C1 control character (next line)
      {"/home/u/a\u00a0b", true},   // a no-break space is no control character
  };
  for (const auto& c : cases) {
    Settings s = Defaults(c.dir);
    EXPECT_EQ(!s.CheckNewSaveDir(), c.ok) << testing::PrintToString(c.dir);
  }
}

// A folder of its own with a link inside it that leads out.
class WithinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wl-within-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    downloads = root + "/Downloads";
    outside = root + "/outside";
    std::filesystem::create_directories(downloads + "/sub");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, downloads + "/out");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root, downloads, outside;
};

TEST_F(WithinTest, JudgedAsWrittenAndWithLinksResolved) {
  struct {
    std::string dir;
    bool within;
  } cases[] = {
      {downloads, true},
      {downloads + "/", true},
      {downloads + "/sub", true},
      {downloads + "/new/deeper", true},  // not made yet
      {downloads + "/..x", true},
      {downloads + "/out", false},          // a link inside that leads out
      {downloads + "/out/new", false},
      {downloads + "/sub/../../outside", false},
      {root, false},
      {"/etc", false},
      {downloads + "2", false},
      {"relative/Downloads", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Within(downloads, c.dir), c.within) << c.dir;
  // A save folder that is itself reached through a link holds what lies in its target.
  std::filesystem::create_directory_symlink(downloads, root + "/dl");
  EXPECT_TRUE(Within(root + "/dl", root + "/dl/sub"));
  EXPECT_FALSE(Within(root + "/dl", outside));
}

}  // namespace
}  // namespace wendloft::config
