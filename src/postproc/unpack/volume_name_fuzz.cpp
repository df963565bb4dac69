// Volume names and set grouping: never crashes, every grouped path is an input
// that matches, and each matching input lands in exactly one set.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/path.h"
#include "postproc/unpack/internal.h"

using namespace wendloft;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= in.size() && paths.size() < 64) {
    size_t nl = in.find('\n', start);
    if (nl == std::string::npos) nl = in.size();
    // Under a folder that does not exist, so that no real file is opened.
    paths.push_back("/nonexistent-wl-fuzz/" + in.substr(start, nl - start));
    start = nl + 1;
  }
  std::map<std::string, int> matching;
  for (const auto& p : paths) {
    auto m = unpack::match(base::Base(p));
    if (m.has_value() != unpack::IsVolume(p)) std::abort();
    if (m && m->n < 0) std::abort();
    if (m) ++matching[p];
  }
  std::map<std::string, int> grouped;
  for (const auto& s : unpack::Sets(paths)) {
    if (s.Volumes.empty()) std::abort();
    for (const auto& v : s.Volumes) ++grouped[v];
  }
  if (grouped != matching) std::abort();
  return 0;
}
