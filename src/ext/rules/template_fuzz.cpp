// Templates of rules files: parsing never fails unsafely, and a render never passes the
// length limit. Every name has a value: the input itself, or a list of its lines for "list".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ext/rules/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::rules;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.size() > kMaxTemplateSource) return 0;
  auto t = parseTemplate(in);
  if (!t) return 0;
  val text = scalar(std::string(in));
  std::vector<std::string> lines;
  for (size_t start = 0; start <= in.size();) {
    size_t end = std::min(in.find('\n', start), in.size());
    lines.emplace_back(in.substr(start, end - start));
    start = end + 1;
  }
  val list = listOf(std::move(lines));
  Lookup lookup = [&](std::string_view name) { return name == "list" ? &list : &text; };
  Quoter twice = [](std::string_view s) { return std::string(s) + std::string(s); };
  for (Quoter q : {Quoter(nullptr), twice}) {
    auto out = t->renderWith(lookup, q);
    if (out && t->parts().size() > 1 && out->size() > kMaxRendered) {
      std::fprintf(stderr, "render of %zu bytes\n", out->size());
      std::abort();
    }
  }
  (void)t->probe(twice);
  (void)t->rowNames();
  return 0;
}
