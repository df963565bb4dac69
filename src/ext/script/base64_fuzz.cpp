// Any text through base64Decode: never a crash, a decoded text is valid UTF-8, and what
// base64Encode makes of valid UTF-8 decodes back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "ext/script/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto out = wendloft::script::base64Decode(in);
  if (out && !wendloft::base::ValidUTF8(*out)) std::abort();
  if (wendloft::base::ValidUTF8(in)) {
    auto back = wendloft::script::base64Decode(wendloft::script::base64Encode(in));
    if (!back || *back != in) std::abort();
  }
  return 0;
}
