// What the desktop program reads from other processes and from its data folder: a
// later start's hand-over line and the preferences file. No input may crash; a
// hand-over read back re-encodes to a line that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handover.h"
#include "prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace wendloft::desktop;
  if (auto h = DecodeHandOver(in)) {
    std::string line = EncodeHandOver(*h);
    line.pop_back();
    auto again = DecodeHandOver(line);
    if (!again || EncodeHandOver(*again) != EncodeHandOver(*h)) std::abort();
  }
  PrefValues v;
  if (!DecodePrefs(in, v)) {
    PrefValues back;
    if (DecodePrefs(EncodePrefs(v), back)) std::abort();
    if (EncodePrefs(back) != EncodePrefs(v)) std::abort();
  }
  return 0;
}
