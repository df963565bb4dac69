// CSS selectors: the first line is the selector, the rest the page. Compiling and matching
// never fail unsafely; and any text quoted by cssString (as an attribute value) and by
// xpathString (when it is made of XML characters) selects the element whose title is it.
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "ext/rules/field.h"

namespace {

void CheckQuoting(std::string_view s) {
  using namespace wendloft;
  using namespace wendloft::rules;
  if (!base::ValidUTF8(s) || s.find('\0') != std::string_view::npos) return;
  xmlDocPtr doc = htmlNewDocNoDtD(nullptr, nullptr);
  xmlNodePtr e = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("p"), nullptr);
  xmlAddChild(reinterpret_cast<xmlNodePtr>(doc), e);
  std::string value(s);
  xmlNewProp(e, reinterpret_cast<const xmlChar*>("title"), reinterpret_cast<const xmlChar*>(value.c_str()));
  htmlTree tree(doc);

  auto g = compileCSS("p[title=" + cssString(s) + "]");
  if (!g || !cssMatches(**g, e)) {
    std::fprintf(stderr, "cssString does not select its text: %s\n", g ? "no match" : g.error().Text().c_str());
    std::abort();
  }
  // XPath literals hold XML characters only, so a value with other controls cannot be one.
  bool xmlChars = true;
  for (std::string_view rest = s; !rest.empty();) {
    auto [r, width] = base::DecodeRune(rest);
    rest.remove_prefix(width);
    xmlChars = xmlChars && (r >= 0x20 || r == '\t' || r == '\n' || r == '\r') && r != 0xFFFE && r != 0xFFFF;
  }
  if (!xmlChars) return;
  auto x = compileXPath("//p[@title=" + xpathString(s) + "]/@title");
  auto got = x ? xpathValues(base::Background(), **x, tree, "", 2, false) : base::Fail(x.error());
  if (!got || got->size() != 1) {
    std::fprintf(stderr, "xpathString does not select its text: %s\n", got ? "no match" : got.error().Text().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  using namespace wendloft::rules;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view sel = in.substr(0, nl);
  CheckQuoting(sel);
  auto g = compileCSS(sel);
  if (!g) return 0;
  std::string_view page = nl == std::string_view::npos ? "<ul><li class=a>1<li id=b>2</ul><p>x" : in.substr(nl + 1);
  auto tree = parseHTML(page);
  if (!tree) return 0;
  (void)cssSelect(base::Background(), **g, (*tree)->root(), [](const _xmlNode*) { return true; });
  return 0;
}
