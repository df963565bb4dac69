// HTML pages as the rules read them: parsed by the HTML Standard's rules (gumbo) into a
// libxml2 document without namespaces, which XPath and our CSS matcher both walk.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct _xmlDoc;
struct _xmlNode;

namespace wendloft::rules {

// Pages whose elements nest deeper are refused (browsers stop nesting there too).
inline constexpr size_t kMaxHTMLNesting = 512;

// A parsed page. Immutable after parsing; owned by the document that made it.
class htmlTree {
 public:
  explicit htmlTree(_xmlDoc* doc) : doc_(doc) {}
  ~htmlTree();
  htmlTree(const htmlTree&) = delete;
  htmlTree& operator=(const htmlTree&) = delete;

  _xmlDoc* doc() const { return doc_; }
  // The document node, the context of XPath and the root of CSS matching.
  _xmlNode* root() const { return reinterpret_cast<_xmlNode*>(doc_); }

 private:
  _xmlDoc* doc_;
};

// The page parsed. Fails only for pages nested deeper than kMaxHTMLNesting.
base::Result<std::unique_ptr<htmlTree>> parseHTML(std::string_view text);

// All the text inside the node (comments left out), runs of white space made one blank and
// none at the ends.
std::string nodeText(const _xmlNode* node);
// The node's children written back as HTML, trimmed.
std::string innerHTML(const _xmlNode* node);
// The element's attribute of that name, trimmed; false when it has none.
bool nodeAttr(const _xmlNode* node, std::string_view name, std::string& out);

// The node's value by attr: its text for "" and "text", its inner HTML for "html", else the
// attribute of that name; false when the node has no such attribute.
bool nodeValue(const _xmlNode* node, std::string_view attr, std::string& out);

// s with each run of white space made one blank and none at the ends.
std::string collapseSpace(std::string_view s);

}  // namespace wendloft::rules
