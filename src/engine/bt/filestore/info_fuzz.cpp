// Info dictionaries of torrents from outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/bt/filestore/filestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto layout = wendloft::filestore::ParseInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!layout) return 0;
  // Files follow each other in the byte stream and fit in it.
  std::int64_t end = 0;
  for (const auto& f : layout->Files) {
    if (f.Length < 0 || f.Offset < end || f.Offset + f.Length > layout->Total) std::abort();
    end = f.Offset + f.Length;
  }
  return 0;
}
