// Store file bytes: decoding never crashes, and what decodes writes a file that decodes to the
// same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ext/script/kv/kv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto entries = kv::DecodeFile(content);
  if (!entries) return 0;
  const std::string file = kv::EncodeFile(*entries);
  const auto back = kv::DecodeFile(file);
  if (!back || *back != *entries) std::abort();
  if (kv::EncodeFile(*back) != file) std::abort();
  return 0;
}
