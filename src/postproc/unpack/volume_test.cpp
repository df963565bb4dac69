/*
 * Checks volume names, their grouping into sets and the search for missing volumes. Name matching
 * and most grouping cases work on strings alone, while the cases that depend on disk counts or
 * sizes write small files into a temporary folder. The expected results fix the volume order, the
 * missing flag and the exact error texts, so a change of wording in the errors fails here too. The
 * completeness test rewrites volumes under an existing set, relying on sizes being read anew at
 * each check.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "postproc/unpack/internal.h"
#include "testing/temp_dir.h"

namespace wendloft::unpack {
namespace {

// Runs each name through match() and, behind a folder, through IsVolume(), so both must agree on
// what is an archive.
TEST(MatchTest, FileNames) {
  struct Case {
    const char* name;
    bool archive;
    Layout layout;
    Format format;
    std::int64_t n;
    const char* stem;
    bool last;
  };
  // The rejected rows mark the borders: "c.7z.1" has too few digits, "c.001" names no format, and
  // "zip" has no dot at all.
  const Case cases[] = {
      {"c.7z.001", true, layout7zNumbered, Format::k7z, 1, "c", false},
      {"C.7Z.0012", true, layout7zNumbered, Format::k7z, 12, "C", false},
      {"d.zip.003", true, layoutZipNumbered, Format::kZip, 3, "d", false},
      {"Film.Part1.RAR", true, layoutRarParts, Format::kRar, 1, "Film", false},
      {"b.z02", true, layoutZipSplit, Format::kZip, 2, "b", false},
      {"a.r00", true, layoutRarOld, Format::kRar, 2, "a", false},
      {"a.r01", true, layoutRarOld, Format::kRar, 3, "a", false},
      {"x.ZIP", true, layoutSingle, Format::kZip, 1, "x", true},
      {"x.y.7z", true, layoutSingle, Format::k7z, 1, "x.y", true},
      {"x.rar", true, layoutSingle, Format::kRar, 1, "x", true},
      {"c.7z.1", false, layoutSingle, Format::kNone, 0, "", false},
      {"c.001", false, layoutSingle, Format::kNone, 0, "", false},
      {"notes.txt", false, layoutSingle, Format::kNone, 0, "", false},
      {"zip", false, layoutSingle, Format::kNone, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = match(c.name);
    ASSERT_EQ(m.has_value(), c.archive);
    EXPECT_EQ(IsVolume(std::string("dir/") + c.name), c.archive);
    // The remaining fields of a rejected row are only fillers and are not compared.
    if (!m) continue;
    EXPECT_EQ(m->layout, c.layout);
    EXPECT_EQ(m->format, c.format);
    EXPECT_EQ(m->n, c.n);
    EXPECT_EQ(m->stem, c.stem);
    EXPECT_EQ(m->last, c.last);
  }
  EXPECT_EQ(String(Format::kZip), "zip");
  EXPECT_EQ(String(Format::kRar), "rar");
  // A value outside the named formats must reach the default branch.
  EXPECT_EQ(String(static_cast<Format>(9)), "unknown");
}

// A zip end record alone (an empty archive) that says it sits on disk `disk`.
std::string endRecord(std::uint16_t disk) {
  // The record is 22 bytes: four of signature, two of disk number with the low byte first, and
  // sixteen zeros for the rest. Disk 2 is therefore stored as 02 00.
  std::string r("PK\x05\x06", 4);
  r.push_back(static_cast<char>(disk & 0xFF));
  r.push_back(static_cast<char>(disk >> 8));
  r.append(16, '\0');
  return r;
}

// Each case lists names in mixed order and expects the sets sorted, with their volumes in reading
// order.
TEST(SetsTest, Grouping) {
  testing::TempDir tmp;
  const std::string d = tmp.Path().string();
  // These two must exist on disk, since their names alone look like ordinary single archives and
  // only the end record tells them apart.
  tmp.WriteFile("lone_disk2.zip", endRecord(2));
  tmp.WriteFile("lone_disk0.zip", endRecord(0));

  struct Case {
    const char* label;
    std::vector<std::string> in;  // names under d
    std::vector<std::pair<std::vector<std::string>, bool>> want;  // volumes, missing
  };
  // Gaps show through the numbers: a.rar and a.r01 are 1 and 3, so the set counts as missing a
  // volume. Without a .zip, the split set has no end and is missing one as well, although 1 and 2
  // are in sequence.
  const Case cases[] = {
      {"rar parts", {"film.part3.rar", "Film.Part1.RAR", "film.part2.rar"},
       {{{"Film.Part1.RAR", "film.part2.rar", "film.part3.rar"}, false}}},
      {"rar parts gap", {"film.part3.rar", "Film.Part1.RAR"}, {{{"Film.Part1.RAR", "film.part3.rar"}, true}}},
      {"rar old", {"a.r01", "a.rar", "a.r00"}, {{{"a.rar", "a.r00", "a.r01"}, false}}},
      {"rar old without r00", {"a.rar", "a.r01"}, {{{"a.rar", "a.r01"}, true}}},
      {"rar alone", {"a.rar"}, {{{"a.rar"}, false}}},
      {"zip split", {"b.zip", "b.z02", "b.z01"}, {{{"b.z01", "b.z02", "b.zip"}, false}}},
      {"zip split no end", {"b.z02", "b.z01"}, {{{"b.z01", "b.z02"}, true}}},
      {"lone zip on disk 2", {"lone_disk2.zip"}, {{{"lone_disk2.zip"}, true}}},
      {"lone zip on disk 0", {"lone_disk0.zip"}, {{{"lone_disk0.zip"}, false}}},
      {"7z gap", {"c.7z.003", "c.7z.001"}, {{{"c.7z.001", "c.7z.003"}, true}}},
      {"no archives", {"c.7z.1", "c.001"}, {}},
      {"two formats", {"e.zip", "e.rar"}, {{{"e.rar"}, false}, {{"e.zip"}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> in;
    for (const auto& n : c.in) in.push_back(d + "/" + n);
    auto sets = Sets(in);
    ASSERT_EQ(sets.size(), c.want.size());
    for (size_t i = 0; i < sets.size(); ++i) {
      std::vector<std::string> want;
      for (const auto& n : c.want[i].first) want.push_back(d + "/" + n);
      EXPECT_EQ(sets[i].Volumes, want);
      EXPECT_EQ(sets[i].Missing, c.want[i].second);
    }
  }

  // The same name in two folders makes two sets, ordered by path and not by input.
  auto ordered = Sets({"b/x.zip", "a/x.zip"});
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(ordered[0].First(), "a/x.zip");
  EXPECT_EQ(ordered[0].Stem(), "x");
  EXPECT_EQ(ordered[1].Format, Format::kZip);
}

// Covers the two size checks: equal-sized zip parts, and the length a 7z start header asks for.
TEST(CheckCompleteTest, NumberedVolumes) {
  testing::TempDir tmp;
  tmp.WriteFile("d.zip.001", std::string(100, 'a'));
  tmp.WriteFile("d.zip.002", std::string(100, 'b'));
  tmp.WriteFile("d.zip.003", std::string(100, 'c'));
  auto sets = Sets({tmp.Join("d.zip.001").string(), tmp.Join("d.zip.002").string(), tmp.Join("d.zip.003").string()});
  ASSERT_EQ(sets.size(), 1u);
  // Three parts of 100 bytes each: the last is not smaller than the first, so it cannot be taken
  // for the end.
  base::Error e = checkComplete(sets[0]);
  EXPECT_TRUE(base::Is(e, ErrMissingVolume));
  EXPECT_EQ(e.Text(), "unpack: a volume is missing: the last volume is not the end");
  // With 40 bytes the last part is smaller than the first. The set holds paths only, so the same
  // object sees the new size.
  tmp.WriteFile("d.zip.003", std::string(40, 'c'));
  EXPECT_FALSE(checkComplete(sets[0]));

  // A 7z start header that asks for more bytes than the volumes hold.
  std::string head("7z\xBC\xAF\x27\x1C", 6);
  // Padding up to offset 12, where the check reads the first of its two numbers.
  head.append(6, '\0');
  std::string off(8, '\0'), size(8, '\0');
  // The numbers are stored lowest byte first, so setting byte 0 alone gives 100 and 20.
  off[0] = 100;
  size[0] = 20;
  head += off + size;
  // Four more bytes complete the 32-byte header; with fewer the check would not judge the file.
  head.append(4, '\0');
  tmp.WriteFile("s.7z.001", head + std::string(40, 'x'));
  tmp.WriteFile("s.7z.002", std::string(10, 'y'));
  auto seven = Sets({tmp.Join("s.7z.001").string(), tmp.Join("s.7z.002").string()});
  e = checkComplete(seven[0]);
  // Held are 32 + 40 + 10 = 82 bytes; needed are 32 + 100 + 20 = 152.
  EXPECT_EQ(e.Text(), "unpack: a volume is missing: the volumes hold 82 of 152 bytes");
  // 80 bytes in the second volume bring the sum to exactly 152, which is enough.
  tmp.WriteFile("s.7z.002", std::string(80, 'y'));
  EXPECT_FALSE(checkComplete(seven[0]));
  // Not a 7z start: left to the reader.
  tmp.WriteFile("s.7z.001", "short");
  // Five bytes are less than a full header, so no error is raised.
  EXPECT_FALSE(checkComplete(seven[0]));
}

}  // namespace
}  // namespace wendloft::unpack
