// Master and media playlists from any bytes: no crash, and every segment a
// media playlist yields has a sane byte range.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/stream/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const base::URL kBase = *base::ParseURL("https://media.test/v/index.m3u8");
  if (auto m = stream::parseMaster(text, kBase)) {
    if (m->variants.empty()) std::abort();
    (void)m->pick(1080);
    (void)m->pick(0);
  }
  if (auto m = stream::parseMedia(text, kBase)) {
    if (m->segments.empty() || static_cast<std::int64_t>(m->segments.size()) > stream::kMaxSegments) std::abort();
    for (const auto& s : m->segments) {
      if (s.offset < 0 || s.length < 0) std::abort();
      if (s.key && s.key->iv && s.key->iv->size() != 16) std::abort();
    }
  }
  (void)stream::attrs(text);
  return 0;
}
