// Program output cut into lines: whatever the bytes and however they arrive in pieces,
// the lines are the same, valid UTF-8, without line feeds and within the line cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ext/exec/lines.h"

namespace {

using wendloft::exec::Line;
using wendloft::exec::LineReader;

std::vector<Line> Split(std::string_view in, std::size_t max, std::size_t piece) {
  std::vector<Line> out;
  LineReader r(1, max, [&out](const Line& l) { out.push_back(l); });
  while (!in.empty()) {
    std::size_t n = piece == 0 ? in.size() : std::min(piece, in.size());
    r.Feed(in.substr(0, n));
    in.remove_prefix(n);
  }
  r.Finish();
  return out;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "lines: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte sets the line cap, the second the size of the pieces.
  std::size_t max = 1 + data[0] % 64;
  std::size_t piece = 1 + data[1] % 17;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  auto whole = Split(in, max, 0);
  auto pieces = Split(in, max, piece);
  if (whole.size() != pieces.size()) Fail("the pieces change the number of lines");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    const Line& l = whole[i];
    if (l.Text != pieces[i].Text || l.Truncated != pieces[i].Truncated) Fail("the pieces change a line");
    if (!wendloft::base::ValidUTF8(l.Text)) Fail("a line is not valid UTF-8");
    if (l.Text.find('\n') != std::string::npos) Fail("a line holds a line feed");
    // Each kept byte becomes at most the three bytes of U+FFFD.
    if (l.Text.size() > 3 * max) Fail("a line is longer than its cap");
  }
  return 0;
}
