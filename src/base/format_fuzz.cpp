// Formatting: any format text with arguments of every kind; widths and precisions from
// the text or from "*" arguments.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"

namespace {
struct Named {
  std::string text;
  std::string String() const { return text; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::base;
  // The first 8 bytes give a number (for "*" and the integer verbs), the rest the format.
  std::int64_t n = 0;
  if (size >= 8) {
    std::memcpy(&n, data, 8);
    data += 8;
    size -= 8;
  }
  std::string_view f(reinterpret_cast<const char*>(data), size);
  std::vector<Named> names{{"a name longer than the short-string buffer"}, {std::string(f.substr(0, 8))}};
  std::vector<int> ints{1, -2};
  Error cause = New("cause");
  (void)Sprintf(f, n, f, 1.5, static_cast<double>(n), names, ints, cause, static_cast<std::uint64_t>(n),
                U'\u4e2d', true, std::chrono::nanoseconds(n), Named{"x"});
  (void)Errorf(f, n, cause, n, f, names);
  (void)Errorf(f);
  (void)Quote(f);
  (void)QuoteToASCII(f);
  return 0;
}
