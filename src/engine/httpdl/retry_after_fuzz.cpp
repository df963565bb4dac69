// Retry-After values read at any moment: the wait stays between 0 and the cap,
// and a date that reads as one stays within the clock's range.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/httpdl/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  // The first 8 bytes pick the moment of reading, the rest is the value.
  std::int64_t nanos = 0;
  if (size >= sizeof nanos) {
    std::memcpy(&nanos, data, sizeof nanos);
    data += sizeof nanos;
    size -= sizeof nanos;
  }
  const system_clock::time_point now{nanoseconds(nanos)};
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const nanoseconds wait = wendloft::httpdl::retryAfter(value, now);
  if (wait < nanoseconds::zero() || wait > wendloft::httpdl::kMaxRetryAfter) std::abort();
  (void)wendloft::httpdl::parseHTTPDate(value);
  return 0;
}
