// Links from free text, text files and CSV files. No link holds a byte that ends a link
// in running text, whether written as it is or as a character reference.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <spanstream>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "linkscan/csv.h"
#include "linkscan/linkscan.h"

namespace {

void CheckLinks(const std::vector<std::string>& links) {
  for (const auto& l : links) {
    // A torrent path may hold blanks; a link may not.
    bool link = l.find("://") != std::string::npos ||
                (l.size() >= 7 && wendloft::base::EqualFoldASCII(l.substr(0, 7), "magnet:"));
    if (!link) continue;
    if (l.find_first_of("\t\n\r\f <>\"'`") != std::string::npos) {
      std::fprintf(stderr, "linkscan: link with a byte that ends links: %s\n", l.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::linkscan;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckLinks(Extract(in));
  for (const char* name : {"links.csv", "links.txt"}) {
    std::ispanstream s(std::span<const char>(in.data(), in.size()));
    if (auto links = FromFile(name, s)) CheckLinks(*links);
  }
  (void)ReadCSV(in);
  return 0;
}
