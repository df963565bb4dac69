// The add panel's text read as links and as request headers: every header read back from its
// own text is the same, and every row of the rows form is one that the text form takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gui/viewmodel/viewmodel.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "draft: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::viewmodel;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Parsed p = parse(in);
  for (const auto& l : p.links) Check(!l.empty(), "an empty link");

  auto [header, bad] = ParseHeader(in);
  Check(header.has_value() == (bad == 0), "a result and a bad line together");
  if (header) {
    auto [again, bad_again] = ParseHeader(HeaderText(*header));
    Check(bad_again == 0 && again == header, "headers changed through their own text");
  }
  std::vector<HeaderRow> rows = HeaderRowsOf(in);
  for (const HeaderRow& r : rows) Check(!r.Empty(), "an empty row");
  (void)HeaderRowsText(rows);
  return 0;
}
