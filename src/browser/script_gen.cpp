// Build step: writes the page script with the extension table filled in from the program's
// own table, so that the two cannot differ.
//   browser_script_gen <script in> <script out>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "browser/extensions.h"

namespace {

constexpr std::string_view kMarker = "/*@EXTENSIONS@*/";
constexpr std::string_view kOnce[] = {"__WEND_SNIFF_KEY__", "__WEND_SNIFF_SECRET__", kMarker};

// Counts occurrences that do not overlap. The text looked for must not be empty, or the search
// would stay in one place and not end.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// Writes one quoted pair for each extension, without braces: a group of kind video holding mp4 and
// webm gives 'mp4': 'video', 'webm': 'video'. When no space is left, the rest is the last
// extension.
std::string table() {
  std::string out;
  for (const auto& g : wendloft::browser::kExtensionTable) {
    std::string_view rest = g.extensions;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      if (!out.empty()) out += ", ";
      out += '\'';
      out += rest.substr(0, sp);
      out += "': '";
      out += g.kind;
      out += '\'';
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: browser_script_gen <script in> <script out>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "browser_script_gen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text = buf.str();
  // Checked before the output is opened, so a wrong input leaves an existing output as it was. The
  // key and secret marks are only counted and stay in the text.
  for (std::string_view what : kOnce) {
    if (count(text, what) != 1) {
      std::fprintf(stderr, "browser_script_gen: %s must hold %.*s exactly once\n", argv[1],
                   static_cast<int>(what.size()), what.data());
      return 1;
    }
  }
  text.replace(text.find(kMarker), kMarker.size(), table());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Closing writes out what is still buffered, so only a check after it catches a full disk.
  if (!out) {
    std::fprintf(stderr, "browser_script_gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
