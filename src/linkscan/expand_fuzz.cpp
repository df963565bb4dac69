// Numbered link patterns: Expand makes exactly the links Count tells, never more than
// kMaxLinks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linkscan/linkscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::linkscan;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int n = Count(in);
  auto links = Expand(in);
  bool ok = links ? static_cast<int>(links->size()) == n && n <= kMaxLinks
                  : n > kMaxLinks && wendloft::base::Is(links.error(), ErrTooMany);
  if (!ok) {
    std::fprintf(stderr, "linkscan: Count %d and Expand disagree on %s\n", n, std::string(in).c_str());
    std::abort();
  }
  return 0;
}
