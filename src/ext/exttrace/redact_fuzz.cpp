// Any text as a URL to redact: never a crash, never longer than the cap plus "...", always
// valid UTF-8 when the input is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "ext/exttrace/exttrace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out = wendloft::exttrace::RedactURL(in);
  if (out.size() > wendloft::exttrace::kMaxURL + 3) std::abort();
  if (wendloft::base::ValidUTF8(in) && !wendloft::base::ValidUTF8(out)) std::abort();
  (void)wendloft::exttrace::isSecret(in);
  return 0;
}
