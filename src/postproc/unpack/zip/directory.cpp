/*
 * Finds a zip archive's central directory from the tail of a random-access source and decodes its
 * entries. ReadDirectoryEnd has FindEnd scan backwards for the end record, takes the zip64 values
 * where a locator leads to them, and checks the result against the bounds of the archive.
 * ReadEntries uses that Directory as its range and pulls headers through a buffered reader that
 * cannot pass the directory's end. An entry is then completed from its extra area: first the
 * marked sizes and offset, then the time.
 */
#include "postproc/unpack/zip/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include "base/file.h"

namespace wendloft::zip {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kDirSignature = 0x02014b50;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kDirHeaderSize = 46;
constexpr size_t kChunk = 65536;

constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kNTFSExtra = 0x000a;
constexpr std::uint16_t kUnixExtra = 0x000d;
constexpr std::uint16_t kExtTimeExtra = 0x5455;
constexpr std::uint16_t kInfoZipUnixExtra = 0x5855;

// Seconds between 1601-01-01 (the NTFS epoch) and 1970-01-01.
constexpr std::int64_t kNTFSEpoch = 11644473600;
// Times further than this from 1970 are not taken (they do not fit a TimePoint).
constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 33;

bool isEOF(const base::Error& e) { return base::Is(e, ErrEOF); }

// Reads a range of the source in order, in chunks.
class sequence {
 public:
  sequence(ReaderAt& r, std::int64_t from, std::uint64_t len) : r_(r), pos_(from), left_(len) {}

  // The next n bytes; ErrFormat when the range ends first.
  base::Result<std::string_view> take(size_t n) {
    // Consumed bytes are dropped only when the buffer runs short. With 20 bytes left over and n =
    // 46, the next read is 65536 bytes or the rest of the range, whichever is smaller.
    if (buf_.size() - at_ < n) {
      buf_.erase(0, at_);
      at_ = 0;
      size_t want = static_cast<size_t>(std::min<std::uint64_t>(left_, std::max(n - buf_.size(), kChunk)));
      // left_ caps the read, so a request past the range is a format error even where the source
      // goes on. A source that stops inside the range gives ErrUnexpectedEOF instead.
      if (buf_.size() + want < n) return base::Fail(ErrFormat);
      std::string more;
      base::Error err = ReadFull(r_, more, pos_, want);
      if (err) return base::Fail(isEOF(err) ? ErrUnexpectedEOF : err);
      buf_ += more;
      pos_ += static_cast<std::int64_t>(want);
      left_ -= want;
    }
    // The view points into buf_ and lasts only until the next take, which may erase or reallocate
    // it.
    std::string_view out(buf_.data() + at_, n);
    at_ += n;
    return out;
  }

 private:
  ReaderAt& r_;
  std::int64_t pos_;
  std::uint64_t left_;
  std::string buf_;
  size_t at_ = 0;
};

TimePoint fromSeconds(std::int64_t secs, std::int64_t nanos = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(secs) +
                                                                   std::chrono::nanoseconds(nanos)));
}

// An MS-DOS date and time as UTC; fields out of range carry over as a calendar would.
TimePoint dosTime(std::uint16_t date, std::uint16_t time) {
  using namespace std::chrono;
  // Seven bits of years since 1980, four of month, five of day: 0x5821 gives 44, 1 and 1, so
  // 2024-01-01.
  int year = 1980 + (date >> 9);
  int month = (date >> 5) & 0xf;  // 1 to 12, but 0 and 13 to 15 occur
  int day = date & 0x1f;
  int m0 = month - 1;
  // Month 0 turns into December of the year before; 13 to 15 become January to March of the next
  // year through the division below.
  if (m0 < 0) {
    m0 += 12;
    --year;
  }
  year += m0 / 12;
  m0 %= 12;
  sys_days first = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(m0 + 1)} / 1;
  // Duration arithmetic does the carrying: day 0 is the last day of the previous month, and hours
  // up to 31, minutes up to 63 or seconds up to 62 run into the next unit.
  auto t = first + days{day - 1} + hours{time >> 11} + minutes{(time >> 5) & 0x3f} + seconds{(time & 0x1f) * 2};
  return time_point_cast<TimePoint::duration>(t);
}

// The modification time of the extended time fields, the last one found winning.
std::optional<TimePoint> extendedTime(std::string_view extra) {
  std::optional<TimePoint> out;
  WalkExtra(extra, [&](std::uint16_t id, std::string_view data) {
    const auto* p = data.data();
    switch (id) {
      case kNTFSExtra: {
        if (data.size() < 4) break;
        size_t at = 4;  // reserved
        while (data.size() - at >= 4) {
          std::uint16_t tag = Get16(p + at), len = Get16(p + at + 2);
          at += 4;
          if (len > data.size() - at) break;
          if (tag == 1 && len == 24) {
            auto ticks = static_cast<std::int64_t>(Get64(p + at));
            // Ticks are 100 ns. A count of 0 gives -11644473600 seconds, outside the bound below,
            // so it leaves out as it was; so does a count whose top bit makes it negative.
            std::int64_t secs = ticks / 10000000 - kNTFSEpoch;
            if (secs > -kMaxSeconds && secs < kMaxSeconds) out = fromSeconds(secs, (ticks % 10000000) * 100);
          }
          at += len;
        }
        break;
      }
      case kUnixExtra:
      case kInfoZipUnixExtra:
        if (data.size() >= 8) out = fromSeconds(Get32(p + 4));
        break;
      case kExtTimeExtra:
        // Bit 0 of the flags byte says that a modification time is present and comes first;
        // without it, the bytes after the flags are some other time.
        if (data.size() >= 5 && (static_cast<std::uint8_t>(p[0]) & 1) != 0) out = fromSeconds(Get32(p + 1));
        break;
      default:
        break;
    }
    // Going on after a hit is what lets a later field replace an earlier one.
    return false;
  });
  return out;
}

// Sizes and the header offset marked 0xFFFFFFFF, from the zip64 extra field.
base::Error zip64Values(Entry& e, bool needUncompressed, bool needCompressed, bool needOffset) {
  bool bad = false;
  WalkExtra(e.Extra, [&](std::uint16_t id, std::string_view data) {
    if (id != kZip64Extra) return false;
    size_t at = 0;
    auto next = [&](std::uint64_t& v) {
      if (data.size() - at < 8) {
        bad = true;
        return;
      }
      v = Get64(data.data() + at);
      at += 8;
    };
    // Only marked values take room in the field, in this order. With just the compressed size and
    // the offset marked, bytes 0 to 7 are the compressed size and 8 to 15 the offset; reading an
    // unmarked value would shift the rest.
    if (needUncompressed) {
      needUncompressed = false;
      next(e.UncompressedSize);
    }
    if (needCompressed && !bad) {
      needCompressed = false;
      next(e.CompressedSize);
    }
    if (needOffset && !bad) {
      needOffset = false;
      std::uint64_t off = 0;
      next(off);
      e.HeaderOffset = static_cast<std::int64_t>(off);
      // HeaderOffset is signed, so an offset of 2^63 or more would turn negative.
      if (off > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) bad = true;
    }
    // The first zip64 field settles it; a later one is not looked at. Need flags still set after
    // the walk mean that no such field was found.
    return true;
  });
  // An uncompressed size of exactly 0xFFFFFFFF without the field is taken as it
  // stands: old writers produced it, and the compressed size tells the data's end.
  if (bad || needCompressed || needOffset) return ErrFormat;
  return {};
}

}  // namespace

base::Error FileReader::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  n = 0;
  while (n < buf.size()) {
    // pread leaves the descriptor's own position alone. It may return fewer bytes than asked, so
    // the loop runs until buf is full or a read gives 0, the end of the file; n counts what
    // arrived even on failure.
    ssize_t got = ::pread(fd_, buf.data() + n, buf.size() - n, off + static_cast<std::int64_t>(n));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::PathError("read", name_, errno);
    }
    if (got == 0) return ErrEOF;
    n += static_cast<size_t>(got);
  }
  return {};
}

base::Error BytesReader::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  n = 0;
  if (off < 0) return base::New("zip: negative offset");
  if (off >= static_cast<std::int64_t>(s_.size())) return buf.empty() ? base::Error{} : ErrEOF;
  n = std::min(buf.size(), s_.size() - static_cast<size_t>(off));
  std::memcpy(buf.data(), s_.data() + off, n);
  return n < buf.size() ? ErrEOF : base::Error{};
}

base::Error ReadFull(ReaderAt& r, std::string& out, std::int64_t off, size_t len) {
  // The whole length is allocated before reading, so the memory used follows len and not what the
  // source holds.
  out.assign(len, '\0');
  size_t n = 0;
  base::Error err = r.ReadAt({reinterpret_cast<std::uint8_t*>(out.data()), len}, off, n);
  out.resize(n);
  return err;
}

base::Result<EndRecord> FindEnd(ReaderAt& r, std::int64_t size) {
  if (size < kEndRecordSize) return base::Fail(ErrFormat);
  std::int64_t window = std::min(size, kEndWindow);
  std::int64_t from = size - window;
  std::string tail;
  base::Error err = ReadFull(r, tail, from, static_cast<size_t>(window));
  if (err && !isEOF(err)) return base::Fail(err);
  if (static_cast<std::int64_t>(tail.size()) < window) return base::Fail(ErrFormat);
  for (std::int64_t i = window - kEndRecordSize; i >= 0; --i) {
    const char* p = tail.data() + i;
    if (Get32(p) != kEndSignature) continue;
    // The stored comment length must equal what follows: in a window of 100, a record at 68 needs
    // a comment of 10. Signature bytes inside a comment are passed over unless their length field
    // happens to fit too.
    if (Get16(p + 20) != window - i - kEndRecordSize) continue;
    EndRecord e;
    e.Offset = from + i;
    e.Disk = Get16(p + 4);
    e.DirDisk = Get16(p + 6);
    e.Entries = Get16(p + 10);
    e.DirSize = Get32(p + 12);
    e.DirOffset = Get32(p + 16);
    // The locator ends where the end record starts; closer than 20 bytes to the front there is no
    // room for one.
    if (e.Offset >= static_cast<std::int64_t>(kLocatorSize)) {
      std::string loc;
      base::Error lerr = ReadFull(r, loc, e.Offset - static_cast<std::int64_t>(kLocatorSize), kLocatorSize);
      if (!lerr && loc.size() == kLocatorSize && Get32(loc.data()) == kLocatorSignature) {
        e.Zip64 = true;
        e.Zip64Disk = Get32(loc.data() + 4);
        e.Zip64Offset = Get64(loc.data() + 8);
      }
    }
    return e;
  }
  return base::Fail(ErrFormat);
}

base::Result<Directory> ReadDirectoryEnd(ReaderAt& r, std::int64_t size) {
  auto e = FindEnd(r, size);
  if (!e) return base::Fail(e.error());
  Directory d;
  d.Offset = static_cast<std::int64_t>(e->DirOffset);
  d.Size = e->DirSize;
  d.Entries = e->Entries;
  std::string rest;
  base::Error err = ReadFull(r, rest, e->Offset + kEndRecordSize, static_cast<size_t>(size - e->Offset - kEndRecordSize));
  if (err && !isEOF(err)) return base::Fail(err);
  d.Comment = std::move(rest);

  // The directory lies before the end records.
  std::int64_t limit = e->Offset;
  if (e->Zip64) {
    // A marker means that the real value stands only in the zip64 record. With none, the plain
    // values hold even if the locator leads to no such record.
    const bool marked = e->Entries == 0xFFFF || e->DirSize == 0xFFFFFFFF || e->DirOffset == 0xFFFFFFFF;
    std::string rec;
    base::Error rerr;
    // Testing size first keeps the subtraction from wrapping. An offset out of range leaves rec
    // empty and rerr unset, so the marked check decides.
    if (size >= static_cast<std::int64_t>(kZip64EndSize) &&
        e->Zip64Offset <= static_cast<std::uint64_t>(size) - kZip64EndSize) {
      rerr = ReadFull(r, rec, static_cast<std::int64_t>(e->Zip64Offset), kZip64EndSize);
    }
    if (rec.size() == kZip64EndSize && Get32(rec.data()) == kZip64EndSignature) {
      d.Entries = Get64(rec.data() + 32);
      d.Size = Get64(rec.data() + 40);
      std::uint64_t off = Get64(rec.data() + 48);
      // Compared while unsigned, as the cast could turn a huge offset negative and slip it under
      // the limit test.
      if (off > static_cast<std::uint64_t>(size)) return base::Fail(ErrFormat);
      d.Offset = static_cast<std::int64_t>(off);
      limit = static_cast<std::int64_t>(e->Zip64Offset);
    } else if (rerr && !isEOF(rerr)) {
      return base::Fail(rerr);
    } else if (marked) {
      return base::Fail(ErrFormat);
    }
  }
  // The first test makes sure that limit - d.Offset is not negative before it is cast.
  if (d.Offset > limit || d.Size > static_cast<std::uint64_t>(limit - d.Offset)) return base::Fail(ErrFormat);
  // Dividing avoids a product that could overflow: a directory of 100 bytes has room for at most 2
  // headers. This also bounds the loop in ReadEntries.
  if (d.Entries > d.Size / kDirHeaderSize) return base::Fail(ErrFormat);
  return d;
}

std::uint32_t Entry::Mode() const {
  // Stands for creators not listed below: a regular file without permission bits.
  std::uint32_t mode = S_IFREG;
  switch (CreatorVersion >> 8) {
    case 3:    // Unix
    case 19: {  // macOS
      std::uint32_t m = ExternalAttrs >> 16;
      std::uint32_t type = m & S_IFMT;
      switch (type) {
        case S_IFSOCK:
        case S_IFLNK:
        case S_IFREG:
        case S_IFBLK:
        case S_IFDIR:
        case S_IFCHR:
        case S_IFIFO:
          break;
        default:
          type = S_IFREG;
      }
      mode = type | (m & 07777);
      break;
    }
    case 0:    // MS-DOS
    case 11:   // NTFS
    case 14:   // VFAT
      mode = (ExternalAttrs & 0x10) != 0 ? (S_IFDIR | 0777) : (S_IFREG | 0666);
      // Read-only takes away the write bits, so 0666 becomes 0444.
      if ((ExternalAttrs & 0x01) != 0) mode &= ~std::uint32_t{0222};
      break;
    default:
      break;
  }
  // Runs last, so the name overrides the type from the attributes while the permissions stay:
  // 0100644 becomes 040644.
  if (Name.ends_with('/')) mode = (mode & ~std::uint32_t{S_IFMT}) | S_IFDIR;
  return mode;
}

base::Result<std::vector<Entry>> ReadEntries(ReaderAt& r, const Directory& dir) {
  std::vector<Entry> out;
  // The count is only announced, so room for at most 65536 entries is reserved ahead; beyond that
  // the vector grows as entries are read.
  out.reserve(static_cast<size_t>(std::min<std::uint64_t>(dir.Entries, 1 << 16)));
  sequence seq(r, dir.Offset, dir.Size);
  for (std::uint64_t i = 0; i < dir.Entries; ++i) {
    auto head = seq.take(kDirHeaderSize);
    if (!head) return base::Fail(head.error());
    const char* p = head->data();
    if (Get32(p) != kDirSignature) return base::Fail(ErrFormat);
    Entry e;
    e.CreatorVersion = Get16(p + 4);
    e.ReaderVersion = Get16(p + 6);
    e.Flags = Get16(p + 8);
    e.Method = Get16(p + 10);
    e.ModifiedTime = Get16(p + 12);
    e.ModifiedDate = Get16(p + 14);
    e.CRC32 = Get32(p + 16);
    // The raw 32-bit values are kept apart for the marker tests below, since zip64Values may
    // overwrite the entry's fields.
    std::uint32_t compressed = Get32(p + 20), uncompressed = Get32(p + 24);
    e.CompressedSize = compressed;
    e.UncompressedSize = uncompressed;
    size_t nameLen = Get16(p + 28), extraLen = Get16(p + 30), commentLen = Get16(p + 32);
    e.ExternalAttrs = Get32(p + 38);
    std::uint32_t offset = Get32(p + 42);
    e.HeaderOffset = offset;
    // This take may move the buffer under p, so the fixed fields have to be read before it.
    auto rest = seq.take(nameLen + extraLen + commentLen);
    if (!rest) return base::Fail(rest.error());
    e.Name = rest->substr(0, nameLen);
    e.Extra = rest->substr(nameLen, extraLen);
    e.Comment = rest->substr(nameLen + extraLen);
    if (base::Error err = zip64Values(e, uncompressed == 0xFFFFFFFF, compressed == 0xFFFFFFFF, offset == 0xFFFFFFFF)) {
      return base::Fail(err);
    }
    e.Modified = extendedTime(e.Extra).value_or(dosTime(e.ModifiedDate, e.ModifiedTime));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace wendloft::zip
