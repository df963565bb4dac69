// Pages as the rules read them: the first byte picks the Content-Type and the reading, the
// rest is the body. Making the document, sniffing its charset, parsing its HTML and writing
// it back never fail unsafely; a decoded text is UTF-8 within twice the size limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "ext/rules/charset.h"
#include "ext/rules/document.h"

namespace {
constexpr std::int64_t kMaxBytes = 1 << 16;
constexpr std::string_view kTypes[] = {"text/html", "text/html; charset=windows-1251",
                                       "text/html; charset=\"shift_jis\"", "application/json",
                                       "text/plain; charset=utf-16le", ""};
constexpr std::string_view kAs[] = {"auto", "html", "text", "json"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  using namespace wendloft::rules;
  if (size == 0) return 0;
  std::string_view type = kTypes[data[0] % std::size(kTypes)];
  std::string_view as = kAs[(data[0] / std::size(kTypes)) % std::size(kAs)];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)prescanEncoding(body);
  auto doc = makeDocument(base::ParseURL("https://h/p").value(), body, type, as, kMaxBytes);
  if (!doc) return 0;
  const std::string& text = (*doc)->text();
  if ((*doc)->kind() != "json" && text != body &&
      (!base::ValidUTF8(text) || text.size() > 2 * static_cast<size_t>(kMaxBytes))) {
    std::fprintf(stderr, "decoded text of %zu bytes, valid UTF-8: %d\n", text.size(), base::ValidUTF8(text));
    std::abort();
  }
  if (auto root = (*doc)->htmlRoot()) {
    (void)innerHTML((*root)->root());
    (void)nodeText((*root)->root());
  }
  (void)(*doc)->jsonData();
  return 0;
}
