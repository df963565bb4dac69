// The zip end record and the spanned-zip view over bytes cut into volumes: never
// crashes, and what the view reads has the length the stream has.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "postproc/unpack/internal.h"

using namespace wendloft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte cuts the rest into that many volumes (1 to 4) of equal size.
  const int volumes = 1 + data[0] % 4;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  unpack::bytesReader r(bytes);
  const auto total = static_cast<std::int64_t>(bytes.size());
  auto e = unpack::findEOCD(r, total);
  if (e && (e->Offset < 0 || e->Offset + 22 > total)) std::abort();

  std::vector<std::int64_t> starts;
  for (int i = 0; i < volumes; ++i) starts.push_back(total * i / volumes);
  auto view = unpack::zipDiskReader(r, total, starts);
  if (!view) return 0;
  std::string buf(static_cast<size_t>(std::min<std::int64_t>(total, 4096)), '\0');
  size_t n = 0;
  (void)(*view)->ReadAt({reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()}, 0, n);
  if (n != buf.size()) std::abort();
  return 0;
}
