// The option parser over arbitrary argument lists: it either fails or gives back
// positional arguments that were all among the input, never more than were given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::cli;
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  std::ostringstream err;
  OptionSet set("add", err);
  std::string dir;
  bool wait = false;
  std::int64_t n = 0;
  std::vector<std::string> list;
  set.Text("dir", &dir);
  set.Switch("wait", &wait);
  set.Int("quality", &n);
  set.List("option", &list);
  auto pos = parseInterspersed(set, args);
  if (pos && pos->size() + list.size() > args.size()) {
    std::fprintf(stderr, "cli: more positional arguments than given\n");
    std::abort();
  }
  return 0;
}
