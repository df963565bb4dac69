// The verification record's reader: whatever it accepts writes back and reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolchain/programs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::toolchain;
  auto r = parseRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  auto again = parseRecord(recordText(*r));
  if (!again || again->size != r->size || again->modTime != r->modTime) __builtin_trap();
  return 0;
}
