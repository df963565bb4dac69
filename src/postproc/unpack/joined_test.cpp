/*
 * Checks the joined and patched views on small temporary files, and the search for a zip end
 * record on byte strings built in memory. The helpers le and endRecord put such records together
 * field by field, so a case can state a disk number or offset that no real archive would carry.
 * The spanned-zip tests then join two volumes and expect zipDiskReader to refuse them, comparing
 * the whole error text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "postproc/unpack/internal.h"
#include "testing/temp_dir.h"

namespace wendloft::unpack {
namespace {

// Cuts the result to the count the reader reported, so a short read shows up as a shorter string
// next to its error.
std::string readAt(ReaderAt& r, std::int64_t off, size_t len, base::Error& err) {
  std::string out(len, '\0');
  size_t n = 0;
  err = r.ReadAt({reinterpret_cast<std::uint8_t*>(out.data()), len}, off, n);
  out.resize(n);
  return out;
}

// The empty middle volume shares its start with the third, which is the case where picking the
// wrong volume would end the read early.
TEST(JoinedTest, ReadsAcrossVolumes) {
  testing::TempDir tmp;
  std::vector<std::string> paths = {tmp.WriteFile("a", "0123456789").string(), tmp.WriteFile("b", "").string(),
                                    tmp.WriteFile("c", "abcde").string()};
  auto j = openJoined(paths);
  ASSERT_TRUE(j) << j.error().Text();
  EXPECT_EQ((*j)->size, 15);
  EXPECT_EQ((*j)->starts, (std::vector<std::int64_t>{0, 10, 10}));
  base::Error err;
  EXPECT_EQ(readAt(**j, 10, 5, err), "abcde");
  EXPECT_FALSE(err);
  // Bytes 8 to 11 take two from the first volume and two from the third.
  EXPECT_EQ(readAt(**j, 8, 4, err), "89ab");
  EXPECT_FALSE(err);
  // Only 3 of the 10 bytes asked for exist past 12, so they arrive together with errEOF.
  EXPECT_EQ(readAt(**j, 12, 10, err), "cde");
  EXPECT_TRUE(base::Is(err, errEOF));
  EXPECT_EQ(readAt(**j, 15, 1, err), "");
  EXPECT_TRUE(base::Is(err, errEOF));
  readAt(**j, -1, 1, err);
  EXPECT_EQ(err.Text(), "unpack: negative offset");

  patched p;
  p.r = j->get();
  // The first patch straddles the volume border at 10 and the second replaces the last byte,
  // turning 89abcde into 8XYbcdZ.
  p.patches = {{9, "XY"}, {14, "Z"}};
  EXPECT_EQ(readAt(p, 8, 7, err), "8XYbcdZ");
  EXPECT_FALSE((*j)->Close());

  EXPECT_FALSE(openJoined({paths[0], tmp.Join("absent").string()}));
}

// The lowest byte comes first, as zip stores numbers.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// An end record: this disk, the directory's disk, entries, directory size and offset, comment.
std::string endRecord(std::uint16_t disk, std::uint16_t cdDisk, std::uint16_t entries, std::uint32_t cdSize,
                      std::uint32_t cdOffset, const std::string& comment) {
  return std::string("PK\x05\x06", 4) + le(disk, 2) + le(cdDisk, 2) + le(entries, 2) + le(entries, 2) +
         le(cdSize, 4) + le(cdOffset, 4) + le(comment.size(), 2) + comment;
}

TEST(FindEOCDTest, Records) {
  struct Case {
    const char* label;
    std::string bytes;
    bool ok;
    std::int64_t offset;
  };
  const std::string rec = endRecord(0, 0, 3, 100, 200, "hi");
  // The fixed part is 22 bytes, so 21 are too few. A comment must end exactly where the data does,
  // which the extra "!" prevents. In the last case the inner record is the outer one's comment and
  // starts at 10 + 22 = 32.
  const Case cases[] = {
      {"too short", std::string(21, 'x'), false, 0},
      {"plain", std::string(50, 'x') + rec, true, 50},
      {"comment that does not reach the end", std::string(50, 'x') + rec + "!", false, 0},
      {"no record", std::string(100, 'x'), false, 0},
      {"comment holding a record-like text", std::string(10, 'x') + endRecord(0, 0, 1, 0, 0, endRecord(0, 0, 0, 0, 0, "")),
       true, 32},  // the last record that fits wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bytesReader r(c.bytes);
    auto e = findEOCD(r, static_cast<std::int64_t>(c.bytes.size()));
    ASSERT_EQ(e.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(base::Is(e.error(), ErrDamaged));
      continue;
    }
    EXPECT_EQ(e->Offset, c.offset);
  }
  const std::string recBytes = std::string(50, 'x') + rec;
  bytesReader r(recBytes);
  auto e = findEOCD(r, 50 + static_cast<std::int64_t>(rec.size()));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Entries, 3u);
  EXPECT_EQ(e->DirSize, 100u);
  EXPECT_EQ(e->DirOffset, 200u);
  EXPECT_FALSE(e->Zip64);

  // A locator for a record on disk 2 at 0x1234, of 3 disks. The data is only 72 bytes long, so the
  // test also shows that findEOCD reports the locator's values without needing the record itself.
  std::string loc = std::string("PK\x06\x07", 4) + le(2, 4) + le(0x1234, 8) + le(3, 4);
  std::string z = std::string(30, 'x') + loc + endRecord(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "");
  bytesReader rz(z);
  auto ez = findEOCD(rz, static_cast<std::int64_t>(z.size()));
  ASSERT_TRUE(ez);
  EXPECT_TRUE(ez->Zip64);
  EXPECT_EQ(ez->Zip64Disk, 2u);
  EXPECT_EQ(ez->Zip64Offset, 0x1234u);
}

TEST(ZipDiskReaderTest, DirectoryPastFourGigabytesNeedsZip64) {
  testing::TempDir tmp;
  std::string first = tmp.WriteFile("b.z01", "").string();
  // Lengthens the empty file to 4 GB and 10 bytes without writing any data.
  ASSERT_EQ(::truncate(first.c_str(), (std::int64_t{1} << 32) + 10), 0);
  // The directory is at offset 0 of disk 1, thus at 2^32 + 10 in the joined stream, which a 32-bit
  // field cannot hold.
  std::string last = tmp.WriteFile("b.zip", endRecord(1, 1, 0, 0, 0, "")).string();
  auto j = openJoined({first, last});
  ASSERT_TRUE(j);
  auto p = zipDiskReader(**j);
  ASSERT_FALSE(p);
  EXPECT_TRUE(base::Is(p.error(), ErrUnsupported));
  EXPECT_EQ(p.error().Text(), "unpack: not supported: a zip of disks past 4 GB without zip64");

  // Disk 5 of a set of two volumes is refused before its number can index the starts.
  tmp.WriteFile("b.zip", endRecord(1, 5, 0, 0, 0, ""));
  auto j2 = openJoined({first, last});
  auto p2 = zipDiskReader(**j2);
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error().Text(), "unpack: the archive is damaged: a disk 5 the archive does not have");
}

}  // namespace
}  // namespace wendloft::unpack
