// JSONPath: the first line is the expression, the rest the document (a fixed one when it
// does not parse). Compiling never fails unsafely, evaluation ends by its deadline, and a
// name quoted by jsonpathString reads back as itself.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "ext/rules/jsonpath.h"

namespace {
constexpr std::string_view kDoc =
    R"({"a":[{"t":"x","n":1},{"n":2.5},{"t":null}],"b":{"c":{"t":"y"},"d":[1,[2,[3]]]},"e":true})";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  using namespace wendloft::rules;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view expr = in.substr(0, nl);
  std::string_view doc_text = nl == std::string_view::npos ? kDoc : in.substr(nl + 1);

  if (base::ValidUTF8(expr)) {
    auto p = compileJSONPath("$[" + jsonpathString(expr) + "]");
    if (!p || p->frags.size() != 1 || p->frags[0].name != expr) {
      std::fprintf(stderr, "quoted name does not read back\n");
      std::abort();
    }
  }
  auto p = compileJSONPath(expr);
  if (!p) return 0;
  auto doc = parseJSON(doc_text);
  if (!doc) doc = parseJSON(kDoc);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  for (bool rows : {false, true}) (void)jsonpathTexts(ctx, *p, *doc, 1001, rows);
  cancel();
  return 0;
}
