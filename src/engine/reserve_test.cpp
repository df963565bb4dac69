#include "engine/reserve.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/file.h"
#include "testing/deadline.h"
#include "testing/temp_dir.h"

namespace wendloft::engine {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(Reserve, PicksTheFirstFreeName) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // files already in the folder
    const char* want;
  };
  const Case cases[] = {
      {"a.txt", {}, "a.txt"},
      {"a.txt", {"a.txt", "a (1).txt.wendpart"}, "a (2).txt"},
      {"a.txt", {"a.txt.wendpart"}, "a (1).txt"},
      {"README", {"README"}, "README (1)"},
      {".profile", {".profile"}, ".profile (1)"},
      {"x.tar.gz", {"x.tar.gz"}, "x.tar (1).gz"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    for (const auto& p : c.present) tmp.WriteFile(p, "x");
    auto got = Reserve(tmp.Path().string(), c.name);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, (tmp.Path() / c.want).string());
    EXPECT_FALSE(fs::exists(*got)) << "only the placeholder is made";
    struct stat st;
    ASSERT_EQ(::stat((*got + ".wendpart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
  }
}

TEST(Reserve, LinksCountAsTaken) {
  testing::TempDir tmp;
  fs::create_symlink(tmp.Path() / "nowhere", tmp.Path() / "a.txt");  // dangling
  auto got = Reserve(tmp.Path().string(), "a.txt");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (tmp.Path() / "a (1).txt").string());
}

TEST(Reserve, CreatesAMissingFolder) {
  testing::TempDir tmp;
  fs::path dir = tmp.Path() / "new" / "deeper";
  auto got = Reserve(dir.string(), "a.txt");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (dir / "a.txt").string());
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Reserve, NamesLeadingOutsideCreateNothing) {
  for (const char* name : {"../x.txt", "/tmp/x.txt", "a/../../x.txt", "", "."}) {
    SCOPED_TRACE(name);
    testing::TempDir tmp;
    fs::path dir = tmp.Path() / "inner";
    auto got = Reserve(dir.string(), name);
    EXPECT_FALSE(got);
    EXPECT_FALSE(fs::exists(dir)) << "not even the folder";
    EXPECT_TRUE(Entries(tmp.Path()).empty());
  }
}

TEST(Reserve, ConcurrentCallersGetDistinctNames) {
  testing::Deadline deadline(60s);
  testing::TempDir tmp;
  constexpr int kThreads = 32;
  std::mutex mu;
  std::vector<std::string> got;
  std::vector<std::string> errors;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; i++) {
      threads.emplace_back([&] {
        auto r = Reserve(tmp.Path().string(), "a.txt");
        std::lock_guard lock(mu);
        if (r) got.push_back(*r);
        else errors.push_back(r.error().Text());
      });
    }
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(Entries(tmp.Path()).size(), static_cast<size_t>(kThreads));
}

TEST(Reserve, AllNamesTaken) {
  testing::TempDir tmp;
  tmp.WriteFile("a.txt", "");
  for (int i = 1; i <= kMaxNameNumber; i++) tmp.WriteFile("a (" + std::to_string(i) + ").txt.wendpart", "");
  auto got = Reserve(tmp.Path().string(), "a.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "engine: no free name for a.txt in " + tmp.Path().string());
}

TEST(Reserve, LookupFailuresAreReturned) {
  testing::TempDir tmp;
  tmp.WriteFile("file", "x");
  // "file/a.txt": the lookup runs through a file.
  auto got = Reserve(tmp.Path().string(), "file/a.txt");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("not a directory"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace wendloft::engine
