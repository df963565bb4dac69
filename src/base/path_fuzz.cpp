// The checked joins: a name from outside joined to a root never leads out of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/path.h"

namespace {

void Check(std::string_view root, std::string_view name) {
  using namespace wendloft::base;
  auto joined = SafeJoin(root, name);
  (void)IsLocal(name);
  (void)Clean(name);
  (void)IsLocalWindows(name);
  if (!joined) return;
  const std::string clean_root = Clean(root);
  const std::string& j = *joined;
  bool below = clean_root == "/" ? j.size() > 1 && j.starts_with('/')
                                 : j.size() > clean_root.size() + 1 && j.starts_with(clean_root + "/");
  if (clean_root == ".") below = !j.empty() && j != "." && IsLocal(j);
  if (!below || j.find('\0') != std::string::npos || Clean(j) != j) {
    std::fprintf(stderr, "path: %s joined to %s leaves it: %s\n", std::string(name).c_str(),
                 std::string(root).c_str(), j.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line may name a root of its own; the rest is the name.
  auto nl = in.find('\n');
  std::string_view name = nl == std::string_view::npos ? in : in.substr(nl + 1);
  for (std::string_view root : {"/srv/downloads", "/srv/downloads/", "rel/root", "/", "."}) Check(root, name);
  if (nl != std::string_view::npos && in.substr(0, nl).find('\0') == std::string_view::npos)
    Check(in.substr(0, nl), name);
  return 0;
}
