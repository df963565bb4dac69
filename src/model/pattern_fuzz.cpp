// Patterns that plugins supply: any text compiles or gives an error, in linear time.
#include <cstdint>
#include <string_view>

#include "model/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is the pattern, the rest the value.
  auto nl = in.find('\n');
  std::string_view pattern = in.substr(0, nl);
  std::string_view value = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  (void)wendloft::model::PatternError(pattern);
  (void)wendloft::model::MatchesWhole(pattern, value);
  return 0;
}
