// The updates-file reader: what it reads writes back and reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolchain/programs.h"

// Parses arbitrary bytes with parseUpdates, skips what does not parse, writes the rest with
// updatesText, parses that again and traps if the entry count, a key, an Official flag or the
// presence of an Update changes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::toolchain;
  auto u = parseUpdates(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!u) return 0;
  auto again = parseUpdates(updatesText(*u));
  if (!again || again->size() != u->size()) __builtin_trap();
  for (const auto& [k, p] : *u) {
    auto it = again->find(k);
    if (it == again->end() || it->second.Official != p.Official || it->second.Update.has_value() != p.Update.has_value())
      __builtin_trap();
  }
  return 0;
}
