// An icon's SVG text: sanitising never crashes, a refusal has its mark, and what it gives is
// kept as it is by a second pass (nothing left to remove, and written the same).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ext/manifest/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  const std::string in(reinterpret_cast<const char*>(data), size);
  auto got = manifest::SanitizeIcon(in);
  if (!got) {
    if (!base::Is(got.error(), manifest::ErrBadIcon)) std::abort();
    return 0;
  }
  auto again = manifest::SanitizeIcon(*got);
  if (!again || *again != *got) {
    std::fprintf(stderr, "icon: a second pass changes\n%s\n", got->c_str());
    std::abort();
  }
  return 0;
}
