// Content-Disposition values: the file name taken from one never holds a path
// separator or a control character, is valid UTF-8 and is never "." or "..".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "base/utf8.h"
#include "engine/httpdl/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  (void)wendloft::httpdl::parseMediaType(value);
  static const wendloft::base::URL url = *wendloft::base::ParseURL("http://example.com/dir/");
  const std::string name = wendloft::httpdl::filename(value, url);
  if (name.empty() || name == "." || name == "..") std::abort();
  if (!wendloft::base::ValidUTF8(name)) std::abort();
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) std::abort();
  }
  return 0;
}
