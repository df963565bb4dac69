// Fuzz target: index bytes through Parse; an index that parses writes JSON that parses back to
// the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ext/catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  auto idx = catalog::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!idx) {
    if (idx.error().Text().empty()) std::abort();
    return 0;
  }
  auto text = idx->Marshal();
  if (!text) return 0;
  auto back = catalog::Parse(*text);
  if (!back || back->Plugins.size() != idx->Plugins.size()) std::abort();
  for (const auto& e : idx->Plugins) {
    (void)catalog::Text(e.Name, "zh-CN");
    if (!back->Find(e.ID).second) std::abort();
  }
  (void)idx->Describe();
  return 0;
}
