/*
 * Tests the directory reader, and the reading of entry data through Open, against archives
 * assembled byte by byte in memory. The build helper turns a list of items into a plain or zip64
 * archive, and the tests damage copies of it at known offsets to reach one fault at a time.
 * Entries come back through ReadDirectoryEnd and ReadEntries, their data through a read loop that
 * keeps both the bytes and the final error. One test reads archives made by the zip program
 * instead and is skipped where that is not installed.
 */
#include "postproc/unpack/zip/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>

#include "postproc/unpack/zip/entry.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::zip {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Appends the low bytes of v, lowest first, and drops the rest: le(0x5455, 2) gives 0x55 0x54.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// External attributes of a Unix creator.
constexpr std::uint32_t ux(std::uint32_t mode) { return mode << 16; }

std::uint32_t crcOf(std::string_view s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string deflateRaw(const std::string& in) {
  z_stream zs{};
  // Negative window bits make zlib write a raw deflate stream without its own header and checksum,
  // which is the form a zip entry holds.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives enough room for the single Z_FINISH call below to complete; the string is
  // cut to the true length afterwards.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry of a hand-made archive.
struct Item {
  // The tests fill these members by position, so their order matters.
  std::string name;
  std::string data;
  std::uint16_t method = kStore;
  // Goes into the central directory only; build writes local headers with an extra length of 0.
  std::string extra{};
  std::uint16_t creator = 3 << 8;                       // Unix
  std::uint32_t attrs = ux(S_IFREG | 0644);
  std::uint16_t dosTime = 0x6000, dosDate = 0x5821;      // 2024-01-01 12:00:00
  std::optional<std::uint32_t> crc{};                    // the stored CRC-32 when it is not the data's
};

// A single-disk archive of the items; with zip64 every size and offset stands
// in zip64 fields and the end records are the zip64 ones.
std::string build(const std::vector<Item>& items, bool zip64 = false, const std::string& comment = "") {
  std::string out, dir;
  for (const auto& it : items) {
    std::string stored = it.method == kDeflate ? deflateRaw(it.data) : it.data;
    std::uint32_t crc = it.crc.value_or(crcOf(it.data));
    // Taken before the local header is appended, so it is the position of that header.
    std::uint64_t offset = out.size();
    // This header is 30 bytes long, followed by the name and the data; the tests rely on that when
    // they compute positions in the data. It carries the real 32-bit sizes even when zip64 is set.
    out += std::string("PK\x03\x04", 4) + le(20, 2) + le(0, 2) + le(it.method, 2) + le(it.dosTime, 2) +
           le(it.dosDate, 2) + le(crc, 4) + le(stored.size(), 4) + le(it.data.size(), 4) + le(it.name.size(), 2) +
           le(0, 2) + it.name + stored;
    std::string extra = it.extra;
    std::uint64_t c32 = stored.size(), u32 = it.data.size(), o32 = offset;
    if (zip64) {
      // The three values follow the order in which zip64Values takes them: uncompressed size,
      // compressed size, offset. They make 24 bytes, and all three 32-bit fields get the marker so
      // that each is looked up.
      extra += le(1, 2) + le(24, 2) + le(it.data.size(), 8) + le(stored.size(), 8) + le(offset, 8);
      c32 = u32 = o32 = 0xFFFFFFFF;
    }
    // The creator's high byte is the system and its low byte a version, so 3 << 8 becomes 0x0314.
    // In this 46-byte header the uncompressed size is at 24, the name length at 28 and the offset
    // at 42, the places the tests overwrite.
    dir += std::string("PK\x01\x02", 4) + le(it.creator | 20, 2) + le(20, 2) + le(0, 2) + le(it.method, 2) +
           le(it.dosTime, 2) + le(it.dosDate, 2) + le(crc, 4) + le(c32, 4) + le(u32, 4) + le(it.name.size(), 2) +
           le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(it.attrs, 4) + le(o32, 4) + it.name + extra;
  }
  std::uint64_t dirOffset = out.size();
  out += dir;
  if (zip64) {
    std::uint64_t rec = out.size();
    // The record's own size field leaves out the signature and itself: 56 - 12 = 44.
    out += std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
           le(items.size(), 8) + le(items.size(), 8) + le(dir.size(), 8) + le(dirOffset, 8);
    // The locator must directly precede the end record, because FindEnd looks for it exactly 20
    // bytes before.
    out += std::string("PK\x06\x07", 4) + le(0, 4) + le(rec, 8) + le(1, 4);
    out += std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) +
           le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(comment.size(), 2) + comment;
  } else {
    out += std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(items.size(), 2) + le(items.size(), 2) +
           le(dir.size(), 4) + le(dirOffset, 4) + le(comment.size(), 2) + comment;
  }
  return out;
}

// An error from either step comes back alike, so a test need not know whether the end record or an
// entry was at fault. The entries own their strings and outlive the reader.
base::Result<std::vector<Entry>> entriesOf(const std::string& zip) {
  BytesReader r(zip);
  auto d = ReadDirectoryEnd(r, static_cast<std::int64_t>(zip.size()));
  if (!d) return base::Fail(d.error());
  return ReadEntries(r, *d);
}

// What an entry yields from the source (the archive itself unless given) up to
// its end or the error that ends it.
struct readOut {
  std::string data;
  base::Error err;  // empty at the end of the entry
};
// A separate source lets a test take the entry from an intact archive and read its data from a
// damaged one.
readOut readAll(const std::string& zip, const Entry& e, const std::string* source = nullptr) {
  const std::string& bytes = source != nullptr ? *source : zip;
  BytesReader r(bytes);
  auto s = Open(r, static_cast<std::int64_t>(bytes.size()), e);
  // A failure to open is reported like one while reading, with no data.
  if (!s) return {"", s.error()};
  readOut out;
  // Smaller than the larger test texts, so their data has to arrive over several reads.
  std::vector<std::uint8_t> buf(1000);
  for (;;) {
    size_t n = 0;
    base::Error err = (*s)->Read(buf, n);
    // The bytes are added before err is looked at, so data delivered together with an error or the
    // end is not lost.
    out.data.append(reinterpret_cast<const char*>(buf.data()), n);
    if (base::Is(err, ErrEOF)) return out;
    if (err) {
      out.err = err;
      return out;
    }
  }
}

// The whole data of an entry, or the error that ended it.
base::Result<std::string> dataOf(const std::string& zip, const Entry& e) {
  // Data read before a fault is dropped here; a test that wants to see it calls readAll.
  readOut r = readAll(zip, e);
  if (r.err) return base::Fail(r.err);
  return r.data;
}

std::string noise(size_t n) {
  // The fixed seed gives the same bytes in each run.
  std::mt19937 gen(5);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(ZipDirectoryTest, PlainAndZip64) {
  const std::string text(20000, 'a');
  const std::vector<Item> items = {
      {"dir/", "", kStore, "", 3 << 8, ux(S_IFDIR | 0755)},
      {"dir/text.txt", text, kDeflate},
      {"noise.bin", noise(3000)},
  };
  // Both forms must give the same entries and data, so the checks below do not depend on zip64.
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    const std::string zip = build(items, zip64, "the comment");
    BytesReader r(zip);
    auto d = ReadDirectoryEnd(r, static_cast<std::int64_t>(zip.size()));
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->Entries, 3u);
    EXPECT_EQ(d->Comment, "the comment");
    auto entries = entriesOf(zip);
    ASSERT_TRUE(entries) << entries.error().Text();
    ASSERT_EQ(entries->size(), 3u);
    const Entry& t = (*entries)[1];
    EXPECT_EQ(t.Name, "dir/text.txt");
    EXPECT_EQ(t.Method, kDeflate);
    EXPECT_EQ(t.UncompressedSize, text.size());
    // 20000 equal letters deflate to far less than 1000 bytes. Together with the check above, this
    // would show the two sizes being swapped, which matters most for the zip64 field.
    EXPECT_LT(t.CompressedSize, 1000u);
    EXPECT_EQ(t.Mode(), static_cast<std::uint32_t>(S_IFREG | 0644));
    EXPECT_EQ(t.Modified, sys_days(2024y / January / 1) + 12h);
    EXPECT_EQ((*entries)[0].Mode() & S_IFMT, static_cast<std::uint32_t>(S_IFDIR));
    for (size_t i = 0; i < items.size(); ++i) {
      auto data = dataOf(zip, (*entries)[i]);
      ASSERT_TRUE(data) << data.error().Text();
      EXPECT_EQ(*data, items[i].data);
    }
  }
}

TEST(ZipDirectoryTest, BrokenDirectories) {
  const std::string good = build({{"a.txt", "hello"}, {"b.txt", "world"}});
  // The first central header and the last end record; the cases below count their offsets from
  // these two.
  const size_t dir = good.find("PK\x01\x02", 0, 4), end = good.rfind("PK\x05\x06", std::string::npos, 4);
  // Overwrites bytes in place and keeps the length, so the end record still reaches the end of the
  // source and only the chosen field is wrong.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string z = good;
    z.replace(at, bytes.size(), bytes);
    return z;
  };
  std::string zip64Marked = build({{"a.txt", "hello"}});
  // Marks the header offset in an archive that has no zip64 field to supply it.
  zip64Marked.replace(zip64Marked.find("PK\x01\x02", 0, 4) + 42, 4, le(0xFFFFFFFF, 4));
  std::string lostZip64 = build({{"a.txt", "hello"}}, true);
  // The locator still points at the record, whose signature is now gone. As the plain end record
  // holds only markers, there is nothing to fall back on.
  lostZip64.replace(lostZip64.find("PK\x06\x06", 0, 4), 4, "XXXX");
  // The directory of good is 2 * (46 + 5) = 102 bytes. It cannot fit in the 10 bytes before the
  // end record, has no room for 40 headers of 46 bytes, and leaves 56 bytes after the first header
  // where a name of 500 is claimed.
  const std::pair<const char*, std::string> cases[] = {
      {"shorter than an end record", "PK\x05\x06"},
      {"no end record", std::string(100, 'x')},
      {"comment not reaching the end", good + "!"},
      {"directory past the end record", with(end + 16, le(end - 10, 4))},
      {"more entries than the directory holds", with(end + 10, le(40, 2))},
      {"entry without its signature", with(dir, "PK\x01\x09")},
      {"name running past the directory", with(dir + 28, le(500, 2))},
      {"offset marked without the zip64 field", zip64Marked},
      {"zip64 end record missing", lostZip64},
  };
  for (const auto& [label, zip] : cases) {
    SCOPED_TRACE(label);
    auto entries = entriesOf(zip);
    ASSERT_FALSE(entries);
    EXPECT_TRUE(base::Is(entries.error(), ErrFormat)) << entries.error().Text();
  }
}

TEST(ZipDirectoryTest, DataFaults) {
  const std::string text = "some text that deflates " + std::string(500, 'z');
  struct Case {
    const char* label;
    std::string zip;
    base::Error want;
  };
  std::string cut = build({{"t.txt", text, kDeflate}});
  // Keeps the 30-byte header, the 5-byte name and 8 bytes of deflate data. The end record is lost
  // too, so this one serves only as a source for an entry read elsewhere.
  cut.erase(cut.find("PK\x03\x04", 0, 4) + 30 + 5 + 8);  // the local header and a few bytes
  std::string badLocal = build({{"a.txt", "hello"}});
  badLocal[2] = 'X';
  std::string corrupt = build({{"t.txt", text, kDeflate}});
  // The first byte of the compressed data. Its low three bits are the final flag and the block
  // type, and type 3 is not a valid one.
  corrupt[30 + 5] = static_cast<char>(0xFF);  // a reserved block type
  std::string longer = build({{"a.txt", "hello"}});
  // Only the uncompressed size in the directory changes, to 3 here and 9 below, while the entry
  // still stores the 5 bytes of "hello".
  longer.replace(longer.find("PK\x01\x02", 0, 4) + 24, 4, le(3, 4));
  std::string shorter = build({{"a.txt", "hello"}});
  shorter.replace(shorter.find("PK\x01\x02", 0, 4) + 24, 4, le(9, 4));
  const Case cases[] = {
      {"stored CRC differs", build({{"a.txt", "hello", kStore, "", 3 << 8, 0, 0x6000, 0x5821, 1}}), ErrChecksum},
      {"deflate CRC differs", build({{"t.txt", text, kDeflate, "", 3 << 8, 0, 0x6000, 0x5821, 1}}), ErrChecksum},
      {"corrupt deflate data", corrupt, ErrDeflate},
      {"method 12", build({{"b.bz2", "x", 12}}), ErrAlgorithm},
      {"local header without its signature", badLocal, ErrFormat},
      {"data longer than its size", longer, ErrFormat},
      {"data shorter than its size", shorter, ErrUnexpectedEOF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto entries = entriesOf(c.zip);
    // The faults lie in the data or show only when it is read, so the directory itself must still
    // be accepted.
    ASSERT_TRUE(entries) << entries.error().Text();
    auto data = dataOf(c.zip, entries->front());
    ASSERT_FALSE(data);
    EXPECT_TRUE(base::Is(data.error(), c.want)) << data.error().Text();
  }
  // Nothing past the declared size is passed on.
  auto longEntries = entriesOf(longer);
  ASSERT_TRUE(longEntries);
  // Not even the three declared bytes come out before the error.
  EXPECT_EQ(readAll(longer, longEntries->front()).data, "");
  // A source that ends inside the entry's data: the directory still reads from
  // an intact copy, the data does not.
  const std::string whole = build({{"t.txt", text, kDeflate}});
  auto entries = entriesOf(whole);
  ASSERT_TRUE(entries);
  // The size passed to Open is that of the cut source, while the entry describes the whole one.
  readOut r = readAll(whole, entries->front(), &cut);
  EXPECT_TRUE(base::Is(r.err, ErrUnexpectedEOF)) << r.err.Text();
}

TEST(ZipDirectoryTest, ModesAndTimes) {
  struct Case {
    const char* label;
    std::uint16_t creator;
    std::uint32_t attrs;
    std::string name;
    std::uint32_t mode;
  };
  // The unknown creator has all attribute bits set and still gets a bare regular file, which shows
  // that its attributes are not consulted. The slash case keeps 0644 and changes only the type.
  const Case cases[] = {
      {"unix file", 3 << 8, ux(S_IFREG | 0755), "x", S_IFREG | 0755},
      {"unix link", 3 << 8, ux(S_IFLNK | 0777), "l", S_IFLNK | 0777},
      {"unix fifo", 3 << 8, ux(S_IFIFO | 0644), "p", S_IFIFO | 0644},
      {"unix without type", 3 << 8, ux(0644), "x", S_IFREG | 0644},
      {"macOS", 19 << 8, ux(S_IFREG | 0600), "x", S_IFREG | 0600},
      {"MS-DOS read-only", 0, 0x01, "x", S_IFREG | 0444},
      {"NTFS folder", 11 << 8, 0x10, "d", S_IFDIR | 0777},
      {"unknown creator", 7 << 8, 0xFFFFFFFF, "x", S_IFREG},
      {"name ending in a slash", 3 << 8, ux(S_IFREG | 0644), "d/", S_IFDIR | 0644},
  };
  // Mode depends on just these three fields, so the entries need no archive around them.
  for (const auto& c : cases) {
    Entry e;
    e.CreatorVersion = c.creator;
    e.ExternalAttrs = c.attrs;
    e.Name = c.name;
    EXPECT_EQ(e.Mode(), c.mode) << c.label;
  }

  // Extended times win over the MS-DOS fields; out-of-range MS-DOS fields carry over.
  const auto unix2001 = sys_seconds{seconds{1000000000}};
  // The 5 extra ticks of 100 ns must come back as 500 ns, so the part below a second is checked
  // too.
  const std::uint64_t ntfsTicks = (1000000000ull + 11644473600ull) * 10000000ull + 5;
  struct TimeCase {
    const char* label;
    std::string extra;
    std::uint16_t dosDate, dosTime;
    TimePoint want;
  };
  // Month 0 of 2024 is December 2023, and day 0 of that is 30 November. Where an extended time
  // should win, the MS-DOS fields hold another date, so falling back to them would fail. With
  // flags of 2 the modification bit is clear and the MS-DOS time stands.
  const TimeCase times[] = {
      {"MS-DOS", "", 0x5821, 0x6000, sys_days(2024y / January / 1) + 12h},
      {"MS-DOS month 0 and day 0", "", (44 << 9) | (0 << 5) | 0, 0, sys_days(2023y / November / 30)},
      {"extended time", le(0x5455, 2) + le(5, 2) + "\x01" + le(1000000000, 4), 0x5821, 0x6000, unix2001},
      {"extended time without mtime", le(0x5455, 2) + le(5, 2) + "\x02" + le(1000000000, 4), 0x5821, 0x6000,
       sys_days(2024y / January / 1) + 12h},
      {"NTFS", le(0x000a, 2) + le(32, 2) + le(0, 4) + le(1, 2) + le(24, 2) + le(ntfsTicks, 8) + std::string(16, '\0'), 0, 0,
       unix2001 + nanoseconds(500)},
      {"Info-ZIP Unix", le(0x5855, 2) + le(8, 2) + le(0, 4) + le(1000000000, 4), 0, 0, unix2001},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.label);
    auto entries = entriesOf(build({{"x", "", kStore, t.extra, 3 << 8, 0, t.dosTime, t.dosDate}}));
    ASSERT_TRUE(entries) << entries.error().Text();
    EXPECT_EQ(entries->front().Modified, t.want);
  }
}

// Archives of Info-ZIP's zip: modes, links, times and both methods come through.
TEST(ZipDirectoryTest, InfoZipArchive) {
  testing::TempDir tmp;
  auto has = testing::RunProgram({"/bin/sh", "-c", "command -v zip"});
  if (!has || has->exit_code != 0) GTEST_SKIP() << "zip is not installed";
  const std::string text(30000, 't');
  tmp.WriteFile("src/top/text.txt", text);
  tmp.WriteFile("src/top/run.sh", "#!/bin/sh\n");
  // Set explicitly, so the mode expected below does not depend on the umask.
  fs::permissions(tmp.Join("src/top/run.sh"), fs::perms(0750));
  fs::create_symlink("text.txt", tmp.Join("src/top/link"));
  // The odd second matters: MS-DOS times count in steps of two, so an exact match can only come
  // from an extended time field.
  const auto when = sys_days(2021y / March / 4) + 5h + 6min + 7s;
  fs::last_write_time(tmp.Join("src/top/text.txt"), fs::file_time_type::clock::from_sys(when));
  for (const char* level : {"-6", "-0"}) {
    SCOPED_TRACE(level);
    const std::string out = tmp.Join(std::string("a") + level + ".zip").string();
    // Running inside src makes the stored names start at "top". The y option stores a symbolic
    // link as a link instead of the file it leads to.
    auto r = testing::RunProgram({"/usr/bin/env", "-C", tmp.Join("src").string(), "zip", "-qry", level, out, "top"});
    ASSERT_TRUE(r && r->exit_code == 0);
    std::string zip = *testing::ReadFile(out);
    auto entries = entriesOf(zip);
    ASSERT_TRUE(entries) << entries.error().Text();
    std::map<std::string, const Entry*> byName;
    // The map points into entries, which must stay unchanged while it is in use.
    for (const auto& e : *entries) byName[e.Name] = &e;
    // The folder has an entry of its own next to the two files and the link.
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["top/"]->Mode() & S_IFMT, static_cast<std::uint32_t>(S_IFDIR));
    EXPECT_EQ(byName["top/run.sh"]->Mode(), static_cast<std::uint32_t>(S_IFREG | 0750));
    EXPECT_EQ(byName["top/link"]->Mode() & S_IFMT, static_cast<std::uint32_t>(S_IFLNK));
    // A link's target is stored as the data of its entry.
    EXPECT_EQ(*dataOf(zip, *byName["top/link"]), "text.txt");
    const Entry& t = *byName["top/text.txt"];
    EXPECT_EQ(t.Modified, when);
    EXPECT_EQ(t.Method, std::string(level) == "-0" ? kStore : kDeflate);
    EXPECT_EQ(*dataOf(zip, t), text);
  }
}

TEST(ZipDirectoryTest, WalkExtra) {
  // Three fields: id 1 with two bytes, id 7 with none, and id 9, which claims 50 bytes where only
  // 5 follow.
  const std::string extra = le(1, 2) + le(2, 2) + "ab" + le(7, 2) + le(0, 2) + le(9, 2) + le(50, 2) + "short";
  std::vector<std::pair<std::uint16_t, std::string>> seen;
  bool found = WalkExtra(extra, [&](std::uint16_t id, std::string_view data) {
    seen.emplace_back(id, std::string(data));
    return false;
  });
  EXPECT_FALSE(found);
  // The empty field is still passed on, while the one that does not fit ends the walk without
  // reaching the callback.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint16_t, std::string>>{{1, "ab"}, {7, ""}}));
  // Stopping at id 7 gives true, although a broken field comes after it.
  EXPECT_TRUE(WalkExtra(extra, [](std::uint16_t id, std::string_view) { return id == 7; }));
}

}  // namespace
}  // namespace wendloft::zip
