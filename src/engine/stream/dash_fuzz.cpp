// DASH manifests from any bytes: no crash, and the tracks stay within the
// segment cap with sane byte ranges.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/stream/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const base::URL kBase = *base::ParseURL("https://media.test/v/manifest.mpd");
  for (std::int64_t quality : {0, 720}) {
    auto tracks = stream::parseDASH(text, kBase, quality);
    if (!tracks) continue;
    if (tracks->empty() || tracks->size() > 2) std::abort();
    for (const auto& t : *tracks) {
      if (t.segments.empty() || static_cast<std::int64_t>(t.segments.size()) > stream::kMaxSegments) std::abort();
      for (const auto& s : t.segments)
        if (s.offset < 0 || s.length < 0 || s.key) std::abort();
    }
  }
  (void)stream::seconds(text);
  (void)stream::mediaRange(text);
  return 0;
}
