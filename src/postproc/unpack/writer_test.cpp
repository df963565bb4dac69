/*
 * Drives the writer with in-memory entries and then looks at what really lies on disk. Each test
 * gets a fresh temporary folder with the writer's root one level below it, so that anything
 * written just outside root would show up. Most tests make a new writer per case, because its
 * counters, known folders and recorded links carry over from entry to entry. The last test covers
 * the final move of an unpacked folder to a free name and needs no writer. Several expectations
 * compare whole error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/file.h"
#include "postproc/unpack/internal.h"
#include "testing/temp_dir.h"

namespace wendloft::unpack {
namespace {

namespace fs = std::filesystem;

// Serves a string as an entry's data. The end is reported only by a read that yields nothing, so
// the last bytes and the end never arrive together here.
class stringStream final : public Stream {
 public:
  explicit stringStream(std::string s) : s_(std::move(s)) {}
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    // at_ never passes the size, so the subtraction cannot wrap.
    n = std::min(buf.size(), s_.size() - at_);
    std::copy_n(s_.data() + at_, n, buf.data());
    at_ += n;
    return n == 0 ? errEOF : base::Error{};
  }

 private:
  std::string s_;
  size_t at_ = 0;
};

// Every path under root, relative, "/"-separated, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// root is built from tmp, so tmp has to be declared first.
struct WriterTest : ::testing::Test {
  testing::TempDir tmp;
  std::string root = (tmp.Path() / "root").string();
  // The writer takes its root as given and does not create it.
  void SetUp() override { fs::create_directory(root); }
  writer make(std::int64_t max_bytes = 1 << 20, int max_files = 100) {
    return writer(base::Background(), root, max_bytes, max_files, nullptr);
  }
};

TEST_F(WriterTest, UnsafeNamesWriteNothing) {
  // Covers climbing out, absolute paths, drive letters, backslashes, ".." that would stay inside,
  // and a NUL. The last string needs its explicit length, or it would end at the NUL.
  for (const std::string& bad : {std::string("../evil.txt"), std::string("/etc/x"), std::string("D:\\x"),
                                 std::string("a\\..\\..\\x"), std::string("a/../b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    auto w = make();
    stringStream s("data");
    base::Error e = w.file(bad, 0644, std::nullopt, s);
    EXPECT_TRUE(base::Is(e, ErrUnsafe)) << e.Text();
  }
  // Not even a parent folder may be left behind, so "a/../b" must not create "a".
  EXPECT_TRUE(tree(root).empty());
  // Looking one level up shows that nothing landed beside root.
  EXPECT_EQ(tree(tmp.Path()), std::vector<std::string>{"root"});
  auto w = make();
  EXPECT_EQ(w.dir("../up").Text(), "unpack: an entry reaches outside the folder: \"../up\"");
}

TEST_F(WriterTest, PortableNames) {
  struct Case {
    const char* entry;
    const char* written;
  };
  // Each row pairs an entry name with the path expected below root. "com0.txt" stays because only
  // 1 to 9 are reserved, and a nested "__MACOSX" is kept.
  const Case cases[] = {
      {"a/./b//c.txt", "a/b/c.txt"}, {"con.txt", "_con.txt"},   {"aux", "_aux"},
      {"lpt9.log", "_lpt9.log"},     {"LPT1", "_LPT1"},         {"com0.txt", "com0.txt"},
      {"a?b*.txt", "a_b_.txt"},      {"name. . .", "name"},     {"d/.../f", "d/_/f"},
      {"t\x01<>:\"|.txt", "t______.txt"}, {"x\\y.txt", "x/y.txt"}, {"deep/__MACOSX/k", "deep/__MACOSX/k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto w = make();
    stringStream s("v");
    ASSERT_FALSE(w.file(c.entry, 0644, std::nullopt, s));
    EXPECT_TRUE(fs::is_regular_file(fs::path(root) / c.written));
  }
  auto w = make();
  stringStream s("v");
  EXPECT_FALSE(w.file("__MACOSX/._x", 0644, std::nullopt, s));
  EXPECT_FALSE(fs::exists(fs::path(root) / "__MACOSX"));
  // A skipped entry must not use up the file limit.
  EXPECT_EQ(w.fileCount, 0);
}

// One writer serves the whole test, so the second "x.txt" meets the first.
TEST_F(WriterTest, DuplicatesFoldersAndTimes) {
  auto w = make();
  stringStream a("first"), b("second");
  ASSERT_FALSE(w.file("x.txt", 0644, std::nullopt, a));
  ASSERT_FALSE(w.file("x.txt", 0644, std::nullopt, b));
  EXPECT_EQ(*testing::ReadFile(fs::path(root) / "x.txt"), "first");
  EXPECT_EQ(*testing::ReadFile(fs::path(root) / "x (2).txt"), "second");

  // A folder entry cannot take a numbered name like a file does; a file in its place is an error.
  base::Error e = w.dir("x.txt");
  EXPECT_TRUE(base::Is(e, ErrUnsafe));
  EXPECT_EQ(e.Text(), "unpack: an entry reaches outside the folder: x.txt is not a folder");

  using namespace std::chrono;
  struct Case {
    const char* name;
    int year;
    bool kept;
  };
  // 1970 and 2100 lie outside the accepted years, 2020 inside.
  for (const Case& c : {Case{"t1970", 1970, false}, Case{"t2100", 2100, false}, Case{"t2020", 2020, true}}) {
    SCOPED_TRACE(c.name);
    // day is spelled out in full because the variable being declared hides the type of the same
    // name.
    sys_days day = year_month_day(year(c.year), month(3), std::chrono::day(1));
    stringStream s("t");
    ASSERT_FALSE(w.file(c.name, 0600, TimePoint(day), s));
    struct stat st {};
    ASSERT_EQ(::stat((root + "/" + c.name).c_str(), &st), 0);
    // For a rejected year the file keeps its time of writing, so the comparison must come out
    // false.
    EXPECT_EQ(st.st_mtim.tv_sec == duration_cast<seconds>(day.time_since_epoch()).count(), c.kept);
  }
}

TEST_F(WriterTest, Links) {
  auto w = make();
  ASSERT_FALSE(w.dir("sub"));
  ASSERT_FALSE(w.symlink("in", "sub/y"));
  EXPECT_EQ(fs::read_symlink(fs::path(root) / "in"), "sub/y");
  // Targets are read from "sub", so "../sub/../../x" goes up once more than it came down and ends
  // beside root.
  for (const char* target : {"../../x", "D:/x", "/etc/passwd", "../sub/../../x", ""}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(base::Is(w.symlink("sub/out", target), ErrUnsafe));
  }
  // Nothing is written through a link.
  ASSERT_FALSE(w.symlink("up", "."));
  stringStream s("x");
  // "up" points at root itself and is allowed, but it is a link and not a folder, so a file below
  // it is refused.
  EXPECT_TRUE(base::Is(w.file("up/f", 0644, std::nullopt, s), ErrUnsafe));
  EXPECT_FALSE(w.checkLinks());
  // A link that only leaves root through another link is found once the tree is done.
  auto w2 = make();
  ASSERT_FALSE(w2.dir("d"));
  // From "d", ".." is root itself, which still counts as inside.
  ASSERT_FALSE(w2.symlink("d/a", ".."));
  // As text this is "d/x". Followed on disk, "a" leads to root and the ".." after it leaves root,
  // which only checkLinks() can notice.
  ASSERT_FALSE(w2.symlink("d/b", "a/../x"));
  EXPECT_TRUE(base::Is(w2.checkLinks(), ErrUnsafe));
}

TEST_F(WriterTest, Limits) {
  // The limits are 1000 bytes and 2 files; the exact limits pass and one more of either fails.
  auto w = make(1000, 2);
  EXPECT_EQ(w.declare(3, 10).Text(), "unpack: the archive holds too many files: 3 files");
  EXPECT_EQ(w.declare(2, 1001).Text(), "unpack: the archive holds too much: 1001 bytes");
  EXPECT_TRUE(base::Is(w.declare(1, -1), ErrTooBig));
  EXPECT_FALSE(w.declare(2, 1000));

  // No size is stated for this entry, so the bytes counted while copying must stop it.
  stringStream big(std::string(1001, 'z'));
  base::Error e = w.file("big", 0644, std::nullopt, big);
  EXPECT_EQ(e.Text(), "unpack: the archive holds too much: more than 1000 bytes");
  auto counted = make(1000, 2);
  stringStream one("1"), two("2"), three("3");
  ASSERT_FALSE(counted.file("one", 0644, std::nullopt, one));
  // The link counts as the second file, so the third entry goes over the limit.
  ASSERT_FALSE(counted.symlink("two", "one"));
  EXPECT_EQ(counted.file("three", 0644, std::nullopt, three).Text(),
            "unpack: the archive holds too many files: more than 2 files");

  auto [ctx, cancel] = base::WithCancel(base::Background());
  writer wc(ctx, root, 1000, 10, nullptr);
  // Cancelled before the first entry, so the call must fail with the cancellation as its cause.
  cancel();
  stringStream s("x");
  EXPECT_TRUE(base::Is(wc.file("c", 0644, std::nullopt, s), base::ErrCanceled));
}

// A size of -1 means unknown and accepts any length. The skipped "__MACOSX" entry shows that data
// which is thrown away is still measured.
TEST_F(WriterTest, AnEntryOfAnotherLengthThanItsSizeIsDamage) {
  struct Case {
    const char* name;
    std::string data;
    std::int64_t size;
    bool ok;
  };
  const Case cases[] = {
      {"whole", "12345", 5, true},     {"unknown", "12345", -1, true}, {"short", "123", 5, false},
      {"long", "1234567", 5, false},   {"__MACOSX/skipped", "1", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = make();
    stringStream s(c.data);
    base::Error e = w.file(c.name, 0644, std::nullopt, s, c.size);
    EXPECT_EQ(!e, c.ok) << e.Text();
    if (!c.ok) EXPECT_TRUE(base::Is(e, ErrDamaged)) << e.Text();
  }
  auto w = make();
  stringStream s("123");
  EXPECT_EQ(w.file("cut", 0644, std::nullopt, s, 300000).Text(),
            "unpack: the archive is damaged: \"cut\" has 3 of its 300000 bytes");
}

TEST(PlaceTest, FreeNames) {
  testing::TempDir tmp;
  const std::string parent = tmp.Path().string();
  // Builds a folder to be placed, inside parent like the targets. Names ending in "/" become
  // folders, others small files.
  auto staged = [&](const std::vector<std::string>& entries) {
    std::string t = parent + "/.extracting-" + std::to_string(std::rand());
    fs::create_directory(t);
    for (const auto& e : entries) {
      // WriteFile works from the temporary folder, so the path is first made relative to it.
      if (e.ends_with("/")) fs::create_directories(t + "/" + e);
      else tmp.WriteFile(fs::relative(t + "/" + e, parent).string(), "x");
    }
    return t;
  };
  // One folder on top: it takes its own name, then a free one.
  auto p1 = place(staged({"data/", "data/f"}), parent, "arch");
  ASSERT_TRUE(p1);
  EXPECT_EQ(*p1, parent + "/data");
  auto p2 = place(staged({"data/", "data/g"}), parent, "arch");
  ASSERT_TRUE(p2);
  // "data" is taken by the first move, so the second gets a number.
  EXPECT_EQ(*p2, parent + "/data (2)");
  // Two top entries: the folder is named after the stem.
  std::string t = staged({"a", "b"});
  auto p3 = place(t, parent, "arch");
  ASSERT_TRUE(p3);
  EXPECT_EQ(*p3, parent + "/arch");
  // With two top entries the staged folder itself is renamed, so its old path is gone.
  EXPECT_FALSE(fs::exists(t));
  // An empty folder in the way is kept, not replaced.
  fs::create_directory(parent + "/other");
  auto p4 = place(staged({"x", "y"}), parent, "other");
  ASSERT_TRUE(p4);
  EXPECT_EQ(*p4, parent + "/other (2)");
  // Still empty, so the existing folder was neither replaced nor filled.
  EXPECT_TRUE(fs::is_empty(parent + "/other"));
}

}  // namespace
}  // namespace wendloft::unpack
