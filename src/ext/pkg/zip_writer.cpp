/*
 * Builds a complete zip archive in memory and returns it as one string. For each entry, the loop
 * appends a local header and the stored bytes to one buffer and a matching directory record to a
 * second buffer. The directory and the end record follow once the entries are done, because only
 * then are the directory's offset and size known. A failed check returns an error in place of the
 * bytes gathered so far.
 */
#include "ext/pkg/zip_writer.h"

#include <zlib.h>

#include <limits>

#include "base/format.h"

namespace wendloft::pkg {

namespace {

constexpr std::uint16_t kFlagUTF8 = 0x800;

// Zip numbers are little-endian, so the low byte goes first: 0x0800 is written as 00 08. Bits
// above the sixteenth are dropped silently, which is why WriteZip checks counts and name lengths
// beforehand.
void put16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}

base::Result<std::string> deflateRaw(const std::string& data) {
  // Negative window bits make zlib write bare Deflate data without its own header and checksum,
  // which is the form that zip method 8 expects.
  z_stream zs{};
  if (deflateInit2(&zs, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return base::Fail(base::New("cannot start compressing"));
  // With deflateBound's worst-case size as room, one Z_FINISH call can complete the stream, so no
  // output loop is needed. The string is then shrunk to the bytes really written.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return base::Fail(base::New("compressing failed"));
  return out;
}

bool ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

base::Result<std::string> WriteZip(const std::vector<RawEntry>& entries) {
  constexpr std::uint64_t max32 = std::numeric_limits<std::uint32_t>::max();
  // 0xffff here and 0xffffffff in max32 are the values that send a reader to ZIP64 records, so
  // reaching them is refused too, hence >=.
  if (entries.size() >= 0xffff) return base::Fail(base::New("too many entries for a zip without ZIP64"));
  std::string out;
  std::string dir;
  for (const RawEntry& e : entries) {
    if (e.Name.size() > 0xffff) return base::Fail(base::Errorf("zip %s: the name is too long", e.Name));
    if (e.Data.size() >= max32) return base::Fail(base::Errorf("zip %s: too large for a zip without ZIP64", e.Name));
    std::string stored;
    if (e.Deflate) {
      auto d = deflateRaw(e.Data);
      if (!d) return base::Fail(base::Errorf("zip %s: %w", e.Name, d.error()));
      stored = std::move(*d);
    } else {
      stored = e.Data;
    }
    std::uint32_t crc = e.CRC.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size()))));
    std::uint64_t size = e.DeclaredSize.value_or(e.Data.size());
    std::uint16_t flags = e.Flags;
    if (!ascii(e.Name)) flags |= kFlagUTF8;
    std::uint16_t method = e.Deflate ? 8 : 0;
    // Taken before the local header is appended, since the directory record must point at that
    // header's first byte. The first entry gets 0.
    std::uint64_t offset = out.size();
    if (offset >= max32) return base::Fail(base::New("the archive is too large for a zip without ZIP64"));

    put32(out, 0x04034b50);
    put16(out, 20);  // version needed
    put16(out, flags);
    put16(out, method);
    put16(out, 0);  // time
    put16(out, 0);  // date
    put32(out, crc);
    // The compressed size is the real one even when DeclaredSize replaces the uncompressed size,
    // so the next header is still found where it lies.
    put32(out, stored.size());
    put32(out, size);
    put16(out, e.Name.size());
    put16(out, 0);  // extra
    out += e.Name;
    out += stored;

    put32(dir, 0x02014b50);
    put16(dir, e.MadeBy);
    put16(dir, 20);
    put16(dir, flags);
    put16(dir, method);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, crc);
    put32(dir, stored.size());
    put32(dir, size);
    put16(dir, e.Name.size());
    put16(dir, 0);  // extra
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, e.ExternalAttrs);
    put32(dir, offset);
    dir += e.Name;
  }
  std::uint64_t dirOffset = out.size();
  if (dirOffset + dir.size() >= max32) return base::Fail(base::New("the archive is too large for a zip without ZIP64"));
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries.size());
  put16(out, entries.size());
  put32(out, dir.size());
  put32(out, dirOffset);
  put16(out, 0);  // comment
  return out;
}

}  // namespace wendloft::pkg
