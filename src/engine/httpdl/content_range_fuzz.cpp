// Content-Range values: a valid answer holds FIRST <= LAST, a total of "*" or at
// least 0, and prints back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/format.h"
#include "engine/httpdl/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const wendloft::httpdl::ContentRange r = wendloft::httpdl::contentRange(text);
  if (!r.valid) return 0;
  if (r.first < 0 || r.last < r.first || r.total < -1) std::abort();
  const std::string total = r.total < 0 ? std::string("*") : wendloft::base::Sprintf("%d", r.total);
  const std::string again = wendloft::base::Sprintf("bytes %d-%d/%s", r.first, r.last, total);
  const wendloft::httpdl::ContentRange back = wendloft::httpdl::contentRange(again);
  if (!back.valid || back.first != r.first || back.last != r.last || back.total != r.total) std::abort();
  return 0;
}
