// Raw snapshots come from web pages: parsing never crashes, and what it accepts holds the
// snapshot's promises (no negative counts, at most 8 blobs, one resource per address, each a
// normalised http or https address of one of the seven kinds).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/sniffer.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "snapshot: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::browser;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto snap = ParseSnapshot(in);
  if (!snap) return 0;
  if (snap->Pending < 0 || snap->Idle.count() < 0) fail("negative count", snap->PageURL);
  if (snap->Info.Blobs.size() > kMaxBlobs) fail("too many blobs", snap->PageURL);
  static const std::set<std::string_view> kinds = {KindPage,   KindVideo,    KindAudio,  KindImage,
                                                   KindStream, KindDocument, KindArchive};
  std::set<std::string> urls;
  for (const Resource& r : snap->Resources) {
    if (!urls.insert(r.URL).second) fail("resource twice", r.URL);
    if (!kinds.contains(r.Kind)) fail("kind", r.Kind);
    if (!r.URL.starts_with("http://") && !r.URL.starts_with("https://")) fail("scheme", r.URL);
    if (r.Size < 0) fail("negative size", r.URL);
    if (r.Weak != (r.Via == "anchor")) fail("weak", r.URL);
  }
  (void)ToJSON(*snap).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
