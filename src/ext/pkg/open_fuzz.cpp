// Fuzz target: package bytes through Open and Check, and SIGNATURE and key-file texts through
// their readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ext/pkg/pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace wendloft;
  (void)pkg::parseSignature(bytes);
  (void)pkg::ParsePrivateKey(bytes);
  auto p = pkg::OpenBytes(bytes);
  if (!p) return 0;
  (void)p->Digest();
  (void)pkg::Check(*p, pkg::BuiltinTrust());
  return 0;
}
