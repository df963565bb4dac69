/*
 * Builds RAR4 and RAR5 volumes as byte strings and saves one file per volume. Each writer starts a
 * volume with the signature, then adds the archive block, the file blocks and, where the RarEnd
 * choice asks for it, an end block. The block helpers put checksum and length around fields their
 * callers have laid out; the file helpers append the stored data behind the block, outside both.
 */
#include "postproc/unpack/rar_fixture.h"

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace wendloft::unpack::fixture {

namespace {

std::uint32_t crc(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

void le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Seven bits go into each byte, lowest group first, and the top bit says that more follow: 300
// becomes AC 02. The loop tests at its end so that 0 still yields one byte.
void vint(std::string& s, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v != 0);
}

// 2021-06-15 12:30:00 in the DOS form and as Unix seconds.
constexpr std::uint32_t kDosTime = (41u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (30u << 5);
constexpr std::uint32_t kUnixTime = 1623760200u;

void save(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// In the old naming the first volume takes the plain .rar name, so the numbers run behind i: index
// 1 gives .r00 and index 11 gives .r10.
std::string volumeName(const std::string& base, int i, int volumes, RarNaming naming) {
  if (volumes == 1) return base + ".rar";
  if (naming == RarNaming::kOld) return i == 0 ? base + ".rar" : base + ".r" + (i - 1 < 10 ? "0" : "") + std::to_string(i - 1);
  return base + ".part" + std::to_string(i + 1) + ".rar";
}

bool endBlock(RarEnd end, int v, int volumes) {
  return end == RarEnd::kBlock || (end == RarEnd::kNoneLast && v < volumes - 1);
}

// The pieces one file's data is cut into.
std::vector<std::string> pieces(const std::string& data, int volumes) {
  std::vector<std::string> out;
  // Rounds up so that the pieces cover all the data: 10 bytes over 4 volumes give a step of 3 and
  // pieces of 3, 3, 3 and 1.
  size_t step = (data.size() + static_cast<size_t>(volumes) - 1) / static_cast<size_t>(volumes);
  for (int i = 0; i < volumes; ++i) {
    // Rounding up can exhaust the data early: 5 bytes over 4 volumes give 2, 2, 1 and an empty
    // piece. The clamp matters there, as substr throws for a start beyond the end.
    size_t from = std::min(data.size(), step * static_cast<size_t>(i));
    out.push_back(data.substr(from, std::min(step, data.size() - from)));
  }
  return out;
}

std::string rar4Block(std::uint8_t type, std::uint16_t flags, const std::string& rest) {
  std::string h;
  h.push_back(static_cast<char>(type));
  le(h, flags, 2);
  // The length counts the whole header: checksum, type, flags and this field are 2 + 1 + 2 + 2 = 7
  // bytes. Data behind the block is left out.
  le(h, 7 + rest.size(), 2);
  h += rest;
  std::string out;
  le(out, crc(h) & 0xFFFF, 2);
  return out + h;
}

std::string rar4File(const RarEntry& e, const std::string& piece, std::uint32_t fileCrc, std::uint16_t split) {
  std::string r;
  // Must stay the first field: the scan reads the length of the data from offset 7 of the block
  // and skips that far to the next one.
  le(r, piece.size(), 4);
  le(r, e.declared >= 0 ? static_cast<std::uint64_t>(e.declared) : e.data.size(), 4);
  r.push_back(3);  // Unix
  le(r, fileCrc, 4);
  le(r, kDosTime, 4);
  r.push_back(29);
  r.push_back(0x30);  // stored
  le(r, e.name.size(), 2);
  le(r, e.dir ? 040755 : 0100644, 4);
  r += e.name;
  std::uint16_t flags = static_cast<std::uint16_t>(0x8000 | split | (e.dir ? 0x00E0 : 0) | (e.encrypted ? 0x0004 : 0));
  return rar4Block(0x74, flags, r) + piece;
}

std::string rar5Block(std::uint64_t type, std::uint64_t flags, const std::string& fields,
                      const std::string& extra, std::uint64_t dataSize) {
  std::string h;
  vint(h, type);
  // A caller passes 0x02 itself to get a size field even for 0 bytes, as for an empty file. Flag
  // and field must appear together, or a reader takes the fields behind them wrongly.
  vint(h, flags | (extra.empty() ? 0 : 0x01) | (dataSize > 0 || (flags & 0x02) ? 0x02 : 0));
  if (!extra.empty()) vint(h, extra.size());
  if (dataSize > 0 || (flags & 0x02)) vint(h, dataSize);
  h += fields;
  h += extra;
  std::string sized;
  // The length leaves itself out but the checksum covers it: a header of 01 00 00 is stored as 4
  // checksum bytes, then 03 01 00 00.
  vint(sized, h.size());
  sized += h;
  std::string out;
  le(out, crc(sized), 4);
  return out + sized;
}

std::string rar5File(const RarEntry& e, const std::string& piece, std::uint32_t fileCrc, std::uint64_t split) {
  std::string f;
  vint(f, (e.dir ? 0x01 : 0) | 0x02 | (e.dir ? 0 : 0x04));
  vint(f, e.declared >= 0 ? static_cast<std::uint64_t>(e.declared) : e.data.size());
  vint(f, e.dir ? 040755 : 0100644);
  le(f, kUnixTime, 4);
  if (!e.dir) le(f, fileCrc, 4);
  vint(f, 0);  // version 0, stored
  vint(f, 1);  // Unix
  vint(f, e.name.size());
  f += e.name;
  std::string extra;
  if (e.encrypted) {
    std::string rec;
    vint(rec, 1);  // encryption record
    vint(rec, 0);
    vint(rec, 0);
    rec.push_back(15);
    rec.append(32, '\x11');
    // The record's length counts from its type on, 3 + 1 + 32 = 36 bytes, so extra holds 37.
    vint(extra, rec.size());
    extra += rec;
  }
  return rar5Block(2, split | 0x02, f, extra, piece.size()) + piece;
}

}  // namespace

std::vector<std::string> WriteRar4(const std::string& dir, const std::string& base,
                                   const std::vector<RarEntry>& entries, int volumes, RarNaming naming,
                                   bool encrypted_headers, RarEnd end) {
  std::vector<std::string> paths;
  auto parts = volumes > 1 ? pieces(entries.at(0).data, volumes) : std::vector<std::string>{};
  for (int v = 0; v < volumes; ++v) {
    // The explicit length keeps the closing zero byte, at which a plain C string would stop.
    std::string out("Rar!\x1A\x07\x00", 7);
    std::uint16_t mainFlags = 0;
    if (volumes > 1) mainFlags |= 0x0001 | (naming == RarNaming::kParts ? 0x0010 : 0) | (v == 0 ? 0x0100 : 0);
    if (encrypted_headers) mainFlags |= 0x0080;
    out += rar4Block(0x73, mainFlags, std::string(6, '\0'));
    if (volumes == 1) {
      for (const auto& e : entries) out += rar4File(e, e.data, crc(e.data), 0);
    } else {
      const auto& e = entries.at(0);
      bool lastVol = v == volumes - 1;
      std::uint16_t split = static_cast<std::uint16_t>((v > 0 ? 0x01 : 0) | (lastVol ? 0 : 0x02));
      // The last volume carries the checksum of the whole file, the earlier ones that of their own
      // piece.
      out += rar4File(e, parts[static_cast<size_t>(v)], lastVol ? crc(e.data) : crc(parts[static_cast<size_t>(v)]), split);
    }
    if (endBlock(end, v, volumes)) out += rar4Block(0x7B, v < volumes - 1 ? 0x0001 : 0, "");
    std::string path = dir + "/" + volumeName(base, v, volumes, naming);
    save(path, out);
    paths.push_back(path);
  }
  return paths;
}

std::vector<std::string> WriteRar5(const std::string& dir, const std::string& base,
                                   const std::vector<RarEntry>& entries, int volumes, bool encrypted_headers,
                                   RarEnd end) {
  std::vector<std::string> paths;
  auto parts = volumes > 1 ? pieces(entries.at(0).data, volumes) : std::vector<std::string>{};
  for (int v = 0; v < volumes; ++v) {
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    if (encrypted_headers) {
      std::string f;
      vint(f, 0);  // AES-256
      vint(f, 0);
      f.push_back(15);
      f.append(16, '\x22');
      out += rar5Block(4, 0, f, "", 0);
    }
    std::string m;
    std::uint64_t archiveFlags = volumes > 1 ? 0x0001 | (v > 0 ? 0x0002 : 0) : 0;
    vint(m, archiveFlags);
    // The first volume has no number field, which matches 0x0002 being clear in its flags; the
    // second writes 1.
    if (v > 0) vint(m, static_cast<std::uint64_t>(v));
    out += rar5Block(1, 0, m, "", 0);
    if (volumes == 1) {
      for (const auto& e : entries) out += rar5File(e, e.data, crc(e.data), 0);
    } else {
      const auto& e = entries.at(0);
      bool lastVol = v == volumes - 1;
      // Three volumes get 0x10, 0x18 and 0x08: goes on, continued and goes on, continued.
      std::uint64_t split = (v > 0 ? 0x08 : 0) | (lastVol ? 0 : 0x10);
      out += rar5File(e, parts[static_cast<size_t>(v)], lastVol ? crc(e.data) : crc(parts[static_cast<size_t>(v)]), split);
    }
    if (endBlock(end, v, volumes)) {
      std::string endFlags;
      vint(endFlags, v < volumes - 1 ? 1 : 0);
      out += rar5Block(5, 0, endFlags, "", 0);
    }
    std::string path = dir + "/" + volumeName(base, v, volumes, RarNaming::kParts);
    save(path, out);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace wendloft::unpack::fixture
