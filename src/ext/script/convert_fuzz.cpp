// A handler's returned value (as JSON text) through the result conversion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ext/script/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = wendloft::base::ParseJSON(text);
  if (!v) return 0;
  wendloft::script::Converter c;
  c.Items = 8;
  c.Protos = {"ext:demo/fast"};
  auto r = c.result(*v, "https://example.com/page/");
  (void)r;
  return 0;
}
