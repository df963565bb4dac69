// The sums-file reader over arbitrary text and names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolchain/manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is the name looked up, the rest the sums file.
  const std::size_t nl = in.find('\n');
  std::string_view name = in.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto sum = wendloft::toolchain::findSum(text, name);
  if (sum && !sum->empty() && sum->size() != 64) __builtin_trap();
  return 0;
}
