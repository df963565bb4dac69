// Durations and times: each text form reads back as the value it was written from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/format.h"
#include "base/time.h"

namespace {
[[noreturn]] void Violation(const char* what, const std::string& s) {
  std::fprintf(stderr, "time: %s: %s\n", what, s.c_str());
  std::abort();
}
}  // namespace

// The first two checks take the input as text; the last takes its leading eight bytes as a number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::base;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto d = ParseDuration(in)) {
    std::string s = DurationString(*d);
    auto back = ParseDuration(s);
    // Values are compared, not texts, since one duration has several spellings: "90m" and "1.5h"
    // are equal.
    if (!back || *back != *d) Violation("duration does not read back", s);
  }
  if (auto t = ParseRFC3339(in)) {
    std::string s = FormatRFC3339(*t);
    auto back = ParseRFC3339(s);
    if (!back || *back != *t) Violation("time does not read back", s);
    (void)FormatLocalMillis(*t);
  }
  if (size >= 8) {
    std::int64_t n;
    std::memcpy(&n, data, 8);
    std::string s = DurationString(Duration{n});
    auto back = ParseDuration(s);
    if (!back || back->count() != n) Violation("duration does not read back", s);
    Time t = FromUnixMilli(n);
    // A count beyond the clock's range is held at Time::max() or Time::min() and can't give n
    // back, so those two results are left out.
    if (n != 0 && t != Time::max() && t != Time::min() && UnixMilli(t) != n)
      Violation("milliseconds do not read back", std::to_string(n));
    (void)FromUnixSeconds(n);
  }
  return 0;
}
