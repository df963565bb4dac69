// Tracker lists, DNS-over-HTTPS addresses and node files from outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/bt/trackers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto list = wendloft::bt::ParseTrackers(in);
  // Parsing a list it printed gives the same list.
  std::string text;
  for (const auto& u : list) text += u + "\n";
  if (wendloft::bt::ParseTrackers(text) != list) std::abort();
  (void)wendloft::bt::IsFakeIP(in);
  auto nodes = wendloft::bt::DecodeDHTNodes(in);
  if (wendloft::bt::DecodeDHTNodes(wendloft::bt::EncodeDHTNodes(nodes)) != nodes) std::abort();
  return 0;
}
