/*
 * Names a container format from its leading bytes, or returns an empty view when nothing matches.
 * ID3 tags in front are skipped first, and the signature tests then run at the offset behind them.
 * Byte counts returned by the read callback guard the comparisons.
 */
#include "engine/stream/sniff.h"

#include <array>
#include <cstring>

namespace wendloft::stream {

namespace {

// More leading tags than this is no media.
constexpr int kMaxID3Tags = 16;
constexpr std::int64_t kTSPacket = 188;

bool isBox(const std::uint8_t* t) {
  static constexpr std::array<const char*, 11> kBoxes = {"ftyp", "styp", "moof", "moov", "sidx", "free",
                                                         "mdat", "skip", "emsg", "prft", "uuid"};
  for (const char* b : kBoxes) {
    if (std::memcmp(t, b, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::string_view demuxerOf(std::int64_t size, const ReadAt& read) {
  std::int64_t off = 0;
  std::array<std::uint8_t, 10> head{};
  for (int i = 0; i < kMaxID3Tags; ++i) {
    if (read(off, head) < head.size() || std::memcmp(head.data(), "ID3", 3) != 0) break;
    // Ten header bytes, a size of four 7-bit bytes, and ten more with a footer.
    std::int64_t body = 0;
    for (int k = 6; k < 10; ++k) {
      if ((head[static_cast<std::size_t>(k)] & 0x80) != 0) return {};
      // Size bytes 0, 0, 1, 0 give 1 << 7 = 128, so the tag takes 138 bytes with its header.
      body = (body << 7) | head[static_cast<std::size_t>(k)];
    }
    off += 10 + body + ((head[5] & 0x10) != 0 ? 10 : 0);
    if (off >= size) return {};
  }
  std::array<std::uint8_t, 8> b{};
  std::size_t n = read(off, b);
  if (n >= 1 && b[0] == 0x47) {
    std::array<std::uint8_t, 1> next{};
    // One 0x47 may be chance, so the next packet must start with it too, unless the file ends
    // first.
    if (off + kTSPacket >= size || (read(off + kTSPacket, next) == 1 && next[0] == 0x47)) return "mpegts";
    return {};
  }
  // The mask ignores the MPEG version and CRC bits: 0xF1 and 0xF9 pass, an MP3's 0xFB does not.
  if (n >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0) return "aac";  // ADTS: 12-bit sync, layer 0
  if (n >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return "matroska";  // EBML
  if (n >= 8 && isBox(b.data() + 4)) return "mp4";
  return {};
}

}  // namespace wendloft::stream
