// JSON pages: parsing never fails unsafely, and what writeJSON writes parses back to a value
// that is written the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ext/rules/json_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::rules;
  auto v = parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  std::string once;
  writeJSON(once, *v);
  (void)jsonText(*v);
  auto again = parseJSON(once);
  if (!again) {
    std::fprintf(stderr, "written JSON does not parse: %s\n", again.error().Text().c_str());
    std::abort();
  }
  std::string twice;
  writeJSON(twice, *again);
  if (twice != once) {
    std::fprintf(stderr, "written differently:\n%s\n%s\n", once.c_str(), twice.c_str());
    std::abort();
  }
  return 0;
}
