// JSON texts: parsing never throws or overflows the stack, and what DumpJSON writes parses
// back to the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::base;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto j = ParseJSON(in);
  if (!j) return 0;
  std::string text = DumpJSON(*j);
  auto back = ParseJSON(text);
  if (!back || *back != *j) {
    std::fprintf(stderr, "json: %s does not read back\n", text.c_str());
    std::abort();
  }
  (void)DumpJSON(*j, 2);
  std::map<std::string, std::vector<std::int64_t>> numbers;
  (void)DecodeJSON(*j, numbers);
  std::vector<std::string> texts;
  (void)DecodeJSON(*j, texts);
  return 0;
}
