// Legacy zip names: the guess and the decoding never crash, and every decoded
// name is valid UTF-8.
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "postproc/unpack/name_decode.h"

using namespace wendloft;

// Splits the input at newlines into at most 64 names, which both choose the code page and are then
// decoded with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  size_t start = 0;
  // With <= an empty input still gives one empty name, and so does the end of an input that closes
  // with a newline.
  while (start <= in.size() && names.size() < 64) {
    size_t nl = in.find('\n', start);
    if (nl == std::string::npos) nl = in.size();
    names.push_back(in.substr(start, nl - start));
    start = nl + 1;
  }
  unpack::nameDecoder d(names);
  for (const auto& n : names) {
    std::string out = d.decode(n);
    int32_t i = 0, len = static_cast<int32_t>(out.size());
    while (i < len) {
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(out.data()), i, len, c);
      // Aborting makes the fuzzer record the input as a crash.
      if (c < 0) std::abort();
    }
    (void)unpack::unicodePath(n, n);
  }
  return 0;
}
