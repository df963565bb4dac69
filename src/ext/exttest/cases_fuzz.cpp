// Fuzz target: case files through DecodeCases; a failure always has a text, and a file that
// decodes decodes the same way again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ext/exttest/exttest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto f = exttest::DecodeCases(in);
  if (!f) {
    if (f.error().Text().empty()) std::abort();
    return 0;
  }
  auto again = exttest::DecodeCases(in);
  if (!again || again->Cases.size() != f->Cases.size() || again->Routes.size() != f->Routes.size() ||
      again->EngineCases.size() != f->EngineCases.size()) {
    std::abort();
  }
  (void)f->Cases.empty();
  return 0;
}
