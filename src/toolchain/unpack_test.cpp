/*
 * Checks safeJoin by itself and unpackProgram against archives written into a temporary folder.
 * The fixture's Unpack writes the members as an archive of the wanted kind and passes it to
 * UnpackFile, which empties the content folder before it unpacks, so one test can make several
 * runs. Tests that need a hand-made or missing download call UnpackFile or unpackProgram directly.
 * Error texts are compared in full, which also shows at which stage a run stopped.
 */
#include <sys/stat.h>
#include <zlib.h>

#include "toolchain/test_support.h"
#include "toolchain/unpack.h"

namespace wendloft::toolchain {
namespace {

TEST(SafeJoin, Names) {
  EXPECT_EQ(*safeJoin("/c", "a/./b"), "/c/a/b");
  EXPECT_EQ(*safeJoin("/c", "a//b"), "/c/a/b");
  EXPECT_EQ(*safeJoin("/c", "a/b/"), "/c/a/b");
  EXPECT_EQ(*safeJoin("/c", "a/../b"), "/c/b");
  // The device names are refused in either case, below a folder, with an extension and with a
  // trailing space. The name with a NUL is built with its length, since a bare literal would end
  // at the NUL.
  for (std::string bad : std::vector<std::string>{"", ".", "..", "../x", "a/../../x", "/x", "D:/x", "a\\b", "con", "dir/nul.txt", "LPT1",
                          "com1.log", "a/aux ", std::string("a\0b", 3)}) {
    auto r = safeJoin("/c", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), base::Errorf("unsafe path %q", bad).Text());
  }
}

class UnpackTest : public ::testing::Test {
 protected:
  // Writes the archive, unpacks it and returns the result.
  base::Result<std::string> Unpack(const std::vector<Member>& members, std::string kind = "zip",
                                   std::string pathInArchive = "bin/tool", UnpackLimits limits = {}) {
    const fs::path a = tmp.Path() / ("a." + kind);
    WriteArchive(a, members, kind);
    return UnpackFile(a, kind, std::move(pathInArchive), limits);
  }
  base::Result<std::string> UnpackFile(const fs::path& a, std::string kind, std::string pathInArchive = "bin/tool",
                                       UnpackLimits limits = {}) {
    // Without this, a file left by the previous kind in a loop could satisfy or spoil the checks
    // of the next.
    fs::remove_all(content);
    fs::create_directories(content);
    Program p{.Name = "tool", .Archive = std::move(kind), .PathInArchive = std::move(pathInArchive)};
    return unpackProgram(a.string(), content.string(), p, limits);
  }

  testing::TempDir tmp;
  // Has to stay below tmp, because members are initialized in the order they are declared.
  fs::path content = tmp.Path() / "content";
};

TEST_F(UnpackTest, EachKind) {
  for (const char* kind : {"zip", "tar.gz", "tar.xz"}) {
    SCOPED_TRACE(kind);
    // The path is asked for as "./bin/tool" and comes back cleaned. The second bin/tool opens the
    // same file with truncation, so nothing of "first" remains.
    auto r = Unpack({{.name = "bin/", .type = AE_IFDIR},
                     {.name = "bin/tool", .data = "first"},
                     {.name = "share/中文.txt", .data = "名"},
                     {.name = "bin/tool", .data = "later", .mode = 0755}},
                    kind, "./bin/tool");
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, "bin/tool");
    EXPECT_EQ(Slurp(content / "bin/tool"), "later");  // the later member wins
    EXPECT_EQ(Slurp(content / "share/中文.txt"), "名");
  }
}

TEST_F(UnpackTest, ThePathInTheArchiveIsCheckedFirst) {
  // The file does not exist, so an error about the path instead of about opening shows that the
  // path is checked first. The empty path is reported as ".", the form in which rel returns it.
  auto r = UnpackFile(tmp.Path() / "never-read", "zip", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "path-in-archive: unsafe path \".\"");
  r = UnpackFile(tmp.Path() / "never-read", "tar.gz", "../x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "path-in-archive: unsafe path \"../x\"");
}

TEST_F(UnpackTest, UnsafeMembersEndTheRun) {
  for (const char* kind : {"zip", "tar.gz"}) {
    for (std::string bad : std::vector<std::string>{"../x", "a/../../x", "D:/x", "con", "dir/nul.txt", "LPT1"}) {
      SCOPED_TRACE(std::string(kind) + " " + bad);
      auto r = Unpack({{.name = bad, .data = "x"}}, kind);
      ASSERT_FALSE(r);
      // The name appears twice: run puts the stored name in front, and safeJoin quotes it in its
      // own text.
      EXPECT_EQ(r.error().Text(), base::Errorf("%s: unsafe path %q", bad, bad).Text());
      // From the content folder, "../x" would land exactly here.
      EXPECT_FALSE(fs::exists(tmp.Path() / "x"));
    }
  }
}

TEST_F(UnpackTest, LinksAndDevicesAreSkipped) {
  for (const char* kind : {"zip", "tar.gz"}) {
    SCOPED_TRACE(kind);
    // The link comes first and "ok" after it, so finding "ok" shows that a skipped entry does not
    // end the run.
    std::vector<Member> members = {{.name = "bin/tool", .data = "/etc/passwd", .type = AE_IFLNK},
                                   {.name = "ok", .data = "ok"}};
    // The zip writer has no named pipes.
    if (std::string_view(kind) != "zip") members.push_back({.name = "fifo", .type = AE_IFIFO});
    auto r = Unpack(members, kind);
    ASSERT_TRUE(r) << r.error().Text();
    // symlink_status does not follow links, so a link would be noticed whatever it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(content / "bin/tool")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(content / "fifo")));
    EXPECT_EQ(Slurp(content / "ok"), "ok");
  }
}

TEST_F(UnpackTest, ModesLeaveNothingWritableForOthers) {
  // With no umask, the modes on disk are those the code asked for. The old mask is put back before
  // the first ASSERT, which could otherwise leave the test early with the mask still cleared.
  const mode_t old = ::umask(0);
  auto r = Unpack({{.name = "bin/tool", .data = "x", .mode = 0777}, {.name = "lib.so", .data = "x", .mode = 0466}});
  ::umask(old);
  ASSERT_TRUE(r) << r.error().Text();
  // 0777 & 0755 gives 0755, and the owner bits 0600 are already in it.
  EXPECT_EQ(ModeOf(content / "bin/tool"), 0755u);
  // 0466 & 0755 gives 0444, and adding 0600 makes 0644: the owner gains write and the others lose
  // it.
  EXPECT_EQ(ModeOf(content / "lib.so"), 0644u);
  EXPECT_EQ(ModeOf(content / "bin"), 0755u);
}

TEST_F(UnpackTest, Limits) {
  // The runs below sit on both sides of each limit: 100 + 100 = 200 bytes pass, a file of 101
  // breaks fileBytes, and 100 + 100 + 51 = 251 breaks totalBytes by one.
  const UnpackLimits small{.entries = 4, .fileBytes = 100, .totalBytes = 250};
  auto r = Unpack({{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = std::string(100, 'b')}}, "zip",
                  "a", small);
  EXPECT_TRUE(r) << r.error().Text();
  r = Unpack({{.name = "a", .data = std::string(100, 'a')}, {.name = "b", .data = std::string(101, 'b')}}, "tar.gz",
             "a", small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "b: the archive unpacks to too much");
  r = Unpack({{.name = "a", .data = std::string(100, 'a')},
              {.name = "b", .data = std::string(100, 'b')},
              {.name = "c", .data = std::string(51, 'c')}},
             "zip", "a", small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "c: the archive unpacks to too much");
  // Five entries against a limit of four, the folder being the first. The error names no member,
  // because the count is checked before the name is read.
  r = Unpack({{.name = "d/", .type = AE_IFDIR}, {.name = "a"}, {.name = "b"}, {.name = "c"}, {.name = "e"}}, "zip",
             "a", small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the archive has too many files");
}

TEST_F(UnpackTest, FiftyThousandEntries) {
  // Folder entries count like files (and rewriting one file 50,000 times is slow on disk).
  std::vector<Member> members(49'999, Member{.name = "d/", .type = AE_IFDIR});
  // This is entry 50,000, exactly the default limit; the folder added further down is one too
  // many.
  members.push_back(Member{.name = "f", .data = "x"});
  auto r = Unpack(members, "zip", "f");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Slurp(content / "f"), "x");
  members.push_back(Member{.name = "d/", .type = AE_IFDIR});
  r = Unpack(members, "zip", "f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "the archive has too many files");
}

// The multiplication scatters the numbers so that the text does not shrink to almost nothing when
// compressed. The lines have at least 22 bytes, which makes 880,000 or more in all and so many
// reads of 64 KiB. The largest product, 39999 * 7919 = 316752081, still fits an int.
std::string Lines() {
  std::string s;
  for (int i = 0; i < 40000; i++) s += "line " + std::to_string(i * 7919 % 10007) + " of the program\n";
  return s;
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  // Window bits of 15 give the largest window, and the added 16 selects a gzip wrapper instead of
  // a zlib one.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for the smaller zlib wrapper; the extra 64 bytes leave room for the gzip
  // header and trailer, so a single deflate call can finish.
  std::string out(compressBound(data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(UnpackTest, GzipStreams) {
  // A plain tar, compressed in two members one after the other.
  const fs::path tarPath = tmp.Path() / "plain.tar";
  {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, tarPath.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    const std::string data = Lines();
    archive_entry_set_pathname(e, "bin/tool");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    // Tar stores the size in the header, so it has to be known before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  const std::string tar = Slurp(tarPath);
  // Byte 700 lies inside the second 512-byte tar block, so the reader must join a block from the
  // two gzip members.
  const std::string two = Gzip(tar.substr(0, 700)) + Gzip(tar.substr(700));
  tmp.WriteFile("two.tar.gz", two);
  auto r = UnpackFile(tmp.Path() / "two.tar.gz", "tar.gz");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Slurp(content / "bin/tool"), Lines());

  // A damaged header: the decompressor's own text, not tied to a member.
  std::string bad = Gzip(tar);
  bad[2] = 7;  // not deflate
  tmp.WriteFile("bad.tar.gz", bad);
  r = UnpackFile(tmp.Path() / "bad.tar.gz", "tar.gz");
  ASSERT_FALSE(r);
  // Opening fails before run starts, which is why no member name comes first.
  EXPECT_EQ(r.error().Text(), "Unrecognized archive format");

  // A stream that breaks off inside the member's data: the member's name and the reader's text.
  std::string inner = Gzip(tar);
  // Keeping 60 percent leaves the tar header whole and cuts the stream within the program's text.
  inner.resize(inner.size() * 6 / 10);
  tmp.WriteFile("inner.tar.gz", inner);
  r = UnpackFile(tmp.Path() / "inner.tar.gz", "tar.gz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "bin/tool: truncated gzip input");
}

// With no archive kind the download is renamed to the program's name, so it must be gone from its
// old place afterwards.
TEST_F(UnpackTest, APlainProgramIsMoved) {
  const std::string download = tmp.WriteFile("download-1", "prog").string();
  fs::create_directories(content);
  Program p{.Name = "tool"};
  auto r = unpackProgram(download, content.string(), p);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "tool");
  EXPECT_EQ(Slurp(content / "tool"), "prog");
  EXPECT_FALSE(fs::exists(download));
}

}  // namespace
}  // namespace wendloft::toolchain
