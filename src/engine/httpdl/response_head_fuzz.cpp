// Responses from outside as the transport reads them: status lines, interim answers,
// header lines with continuations, framing fields and the body. The first byte chooses
// whether redirects are followed and the size of the body's pieces. The sink sees one head
// of a final status before any body byte, a length it can use, and the body whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/httpdl/transport.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "response head: %s\n", what);
  std::abort();
}

struct Recorder final : wendloft::httpdl::Sink {
  int heads = 0;
  std::string body;
  wendloft::base::Error Head(const wendloft::httpdl::Response& r) override {
    ++heads;
    Check(r.status >= 200 && r.status <= 999, "a head of no final status");
    Check(r.content_length >= -1, "a negative length");
    (void)r.Get("Content-Range");
    return {};
  }
  wendloft::base::Error Body(std::string_view bytes) override {
    Check(heads == 1, "a body before its head");
    body.append(bytes);
    return {};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool follow = data[0] & 0x80;
  const std::size_t piece = 1 + (data[0] & 0x7f);
  std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  Recorder r;
  wendloft::httpdl::Fed fed = wendloft::httpdl::FeedResponse(raw, r, follow, piece);
  Check(r.heads <= 1, "more than one head");
  if (fed.redirect) {
    Check(follow, "a redirect taken while redirects are not followed");
    Check(r.heads == 0, "a redirect's head went to the sink");
    Check(!fed.location.empty(), "a redirect without a target");
  }
  if (r.heads == 1 && !fed.stopped) {
    // Everything after the final head is body.
    const std::size_t end = raw.size() - r.body.size();
    Check(raw.substr(end) == r.body, "body bytes lost or changed");
  }
  return 0;
}
