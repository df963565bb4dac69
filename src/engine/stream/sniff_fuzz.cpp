// The track sniffer over any bytes: no crash, no read past the end, and only the
// demuxers it may name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/stream/sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  auto read = [&](std::int64_t off, std::span<std::uint8_t> buf) -> std::size_t {
    if (off < 0) std::abort();
    if (static_cast<std::uint64_t>(off) >= size) return 0;
    std::size_t n = std::min(buf.size(), size - static_cast<std::size_t>(off));
    std::memcpy(buf.data(), data + off, n);
    return n;
  };
  std::string_view d = stream::demuxerOf(static_cast<std::int64_t>(size), read);
  if (!d.empty() && d != "mpegts" && d != "aac" && d != "matroska" && d != "mp4") std::abort();
  return 0;
}
