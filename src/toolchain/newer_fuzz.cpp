// The version order over arbitrary versions and the release-tag check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolchain/programs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::toolchain;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t bar = in.find('|');
  std::string_view a = in.substr(0, bar);
  std::string_view b = bar == std::string_view::npos ? std::string_view() : in.substr(bar + 1);
  // A strict order: never both ways, never against itself.
  if (Newer(a, b) && Newer(b, a)) __builtin_trap();
  if (Newer(a, a)) __builtin_trap();
  (void)releaseTag(a);
  return 0;
}
