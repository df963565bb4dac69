// The RAR header scan: never crashes or runs away.
#include <cstdint>

#include "postproc/unpack/internal.h"

using namespace wendloft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  unpack::bytesReader r(bytes);
  (void)unpack::rarScan(r, static_cast<std::int64_t>(size));
  return 0;
}
