// The kept copy of the official index and the index itself, read through their caps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/plugins/catalog_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)wendloft::plugins::parseCatalogCache(text, "https://index.test/ext/index.json");
  if (text.size() > wendloft::catalog::kMaxIndexBytes + 1) text = text.substr(0, wendloft::catalog::kMaxIndexBytes + 1);
  (void)wendloft::catalog::Parse(text);
  return 0;
}
