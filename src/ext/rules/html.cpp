/*
 * Turns page text into a libxml2 document and reads values back out of its nodes. parseHTML first
 * runs nestingScan over the raw text, so a page nested too deep is refused before a tree is built.
 * Then gumbo parses it, convert copies gumbo's tree into libxml2 nodes, and htmlTree takes
 * ownership of the result. The readers work on that document: nodeValue picks between nodeText,
 * innerHTML and nodeAttr by the name it is given. convert and innerHTML keep their own stacks
 * instead of recursing, so depth costs heap and not call stack.
 */
#include "ext/rules/html.h"

#include <gumbo.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::rules {

namespace {

using namespace std::string_view_literals;

bool isTagChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>');
}
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <size_t N>
bool among(std::string_view name, const std::array<std::string_view, N>& set) {
  for (auto s : set) {
    if (s == name) return true;
  }
  return false;
}

// Elements without content or end tag. The scan does not count them as open and innerHTML writes
// no end tag or children for them, so a change to this list alters both.
constexpr std::array kVoid = {"area"sv, "base"sv, "basefont"sv, "bgsound"sv, "br"sv, "col"sv, "embed"sv,
                              "frame"sv, "hr"sv, "image"sv, "img"sv, "input"sv, "keygen"sv, "link"sv,
                              "meta"sv, "param"sv, "source"sv, "track"sv, "wbr"sv};
constexpr std::array kRawText = {"script"sv, "style"sv, "textarea"sv, "title"sv, "xmp"sv, "iframe"sv,
                                 "noembed"sv, "noframes"sv, "noscript"sv};
// Start tags that close an open p.
constexpr std::array kClosesP = {
    "address"sv, "article"sv, "aside"sv,  "blockquote"sv, "center"sv, "details"sv, "dialog"sv,
    "dir"sv,     "div"sv,     "dl"sv,     "fieldset"sv,   "figcaption"sv, "figure"sv, "footer"sv,
    "header"sv,  "hgroup"sv,  "main"sv,   "menu"sv,       "nav"sv,    "ol"sv,     "p"sv,
    "section"sv, "summary"sv, "ul"sv,     "h1"sv,         "h2"sv,     "h3"sv,     "h4"sv,
    "h5"sv,      "h6"sv,      "pre"sv,    "listing"sv,    "form"sv,   "table"sv,  "hr"sv,
    "xmp"sv,     "li"sv,      "dd"sv,     "dt"sv};
// Elements that shield an outer p. With p and button open, a div start tag meets the button first
// and leaves the p open.
constexpr std::array kScope = {"button"sv, "table"sv, "td"sv, "th"sv, "caption"sv, "template"sv,
                               "applet"sv, "marquee"sv, "object"sv, "svg"sv, "math"sv};
constexpr std::array kHeadings = {"h1"sv, "h2"sv, "h3"sv, "h4"sv, "h5"sv, "h6"sv};

// The depth of the open elements as the page's tags go, with the end tags that the parsing
// rules imply for the usual cases (lists, paragraphs, tables, options, links). Linear; it
// stops at the first tag past the limit.
class nestingScan {
 public:
  // Returns true as soon as a start tag takes the stack past the limit. Every branch moves i
  // forward, and a '<' that begins no tag, as in "a < b", is stepped over as text.
  bool tooDeep(std::string_view s) {
    size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
      // Must come before the "<!" test: a comment runs to "-->" and may hold '>' and whole tags,
      // which would otherwise be counted.
      if (s.substr(i).starts_with("<!--")) {
        size_t end = s.find("-->", i + 4);
        i = end == std::string_view::npos ? s.size() : end + 3;
      } else if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) {
        i = skipTo(s, i, '>');
      } else if (i + 2 < s.size() && s[i + 1] == '/' && isASCIILetter(s[i + 2])) {
        size_t start = i + 2;
        i = start;
        while (i < s.size() && isTagChar(s[i])) i++;
        endTag(base::ToLowerASCII(s.substr(start, i - start)));
        i = skipTo(s, i, '>');
      } else if (i + 1 < s.size() && isASCIILetter(s[i + 1])) {
        size_t start = i + 1;
        i = start;
        while (i < s.size() && isTagChar(s[i])) i++;
        std::string name = base::ToLowerASCII(s.substr(start, i - start));
        bool selfClosing = false;
        i = tagEnd(s, i, selfClosing);
        if (!startTag(name, selfClosing)) return true;
        if (name == "plaintext") return false;
        // i stops on the "</" itself, so the next pass reads the end tag and takes the element off
        // the stack.
        if (among(name, kRawText)) i = rawTextEnd(s, i, name);
      } else {
        i++;
      }
    }
    return false;
  }

 private:
  static size_t skipTo(std::string_view s, size_t i, char c) {
    size_t end = s.find(c, i);
    return end == std::string_view::npos ? s.size() : end + 1;
  }

  // After the tag's '>', past quoted attribute values.
  static size_t tagEnd(std::string_view s, size_t i, bool& selfClosing) {
    while (i < s.size()) {
      char c = s[i];
      if (c == '>') {
        selfClosing = s[i - 1] == '/';
        return i + 1;
      }
      // A quote opens a value only after '=' and optional blanks. In <div title='<div>'> the '>'
      // inside the value is therefore skipped, while an apostrophe elsewhere in the tag does not
      // swallow what follows.
      if (c == '=') {
        i++;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
          size_t close = s.find(s[i], i + 1);
          i = close == std::string_view::npos ? s.size() : close + 1;
        }
        continue;
      }
      i++;
    }
    return i;
  }

  // Where "</name" starts after a raw-text element's content.
  static size_t rawTextEnd(std::string_view s, size_t i, std::string_view name) {
    while ((i = s.find("</", i)) != std::string_view::npos) {
      if (base::EqualFoldASCII(s.substr(i + 2, name.size()), name)) return i;
      i += 2;
    }
    return s.size();
  }

  // Closes what this tag implies, then opens it; false once more than kMaxHTMLNesting elements are
  // open. In "<ul><li>x<li>y" the stack is ul, li when the second li arrives; it pops the first
  // and takes its place, so the depth stays 2. html, head and body are not counted.
  bool startTag(const std::string& name, bool selfClosing) {
    if (name == "html" || name == "head" || name == "body" || among(name, kVoid)) return true;
    // Self-closing syntax has an effect only inside svg or math; elsewhere <div/> opens a div.
    if (selfClosing && (open_["svg"] > 0 || open_["math"] > 0)) return true;
    if (among(name, kClosesP)) closeTo({"p"}, kScope);
    if (name == "li") closeTo({"li"}, std::array{"ul"sv, "ol"sv, "menu"sv});
    if (name == "dd" || name == "dt") closeTo({"dd", "dt"}, std::array{"dl"sv});
    // Closing a tr also pops the cell standing above it, so rows of unclosed cells stay at table,
    // tr, td.
    if (name == "tr") closeTo({"tr"}, std::array{"table"sv});
    if (name == "td" || name == "th") closeTo({"td", "th"}, std::array{"tr"sv, "table"sv});
    if (name == "thead" || name == "tbody" || name == "tfoot") {
      closeTo({"thead", "tbody", "tfoot"}, std::array{"table"sv});
    }
    if (name == "a" || name == "nobr" || name == "button" || name == "option" || name == "form") {
      closeTo({name}, std::array<std::string_view, 0>{});
    }
    if (name == "optgroup") closeTo({"optgroup", "option"}, std::array{"select"sv});
    if (name == "rb" || name == "rp" || name == "rt" || name == "rtc") {
      closeTo({"rb", "rp", "rt", "rtc"}, std::array{"ruby"sv});
    }
    if (among(name, kHeadings) && !stack_.empty() && among(stack_.back(), kHeadings)) pop();
    stack_.push_back(name);
    open_[name]++;
    return stack_.size() <= kMaxHTMLNesting;
  }

  // A stray end tag is dropped here; without the count check the loop below would find no match
  // and empty the stack. A matching one also closes what was left open inside it.
  void endTag(const std::string& name) {
    if (name == "html" || name == "body" || name == "head" || open_[name] == 0) return;
    while (!stack_.empty()) {
      bool found = stack_.back() == name;
      pop();
      if (found) return;
    }
  }

  // Closes the nearest open element named in targets, unless a boundary comes first.
  template <size_t N>
  void closeTo(std::initializer_list<std::string_view> targets, const std::array<std::string_view, N>& bounds) {
    bool any = false;
    for (auto t : targets) any = any || open_[std::string(t)] > 0;
    if (!any) return;
    for (size_t k = stack_.size(); k-- > 0;) {
      const std::string& n = stack_[k];
      bool target = false;
      for (auto t : targets) target = target || n == t;
      if (target) {
        while (stack_.size() > k) pop();
        return;
      }
      if (among(n, bounds)) return;
    }
  }

  // Keeps open_ in step with stack_; the counts change only here and at the end of startTag. The
  // stack must not be empty.
  void pop() {
    open_[stack_.back()]--;
    stack_.pop_back();
  }

  std::vector<std::string> stack_;
  std::unordered_map<std::string, int> open_;
};

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The element's name in lower case. gumbo knows a fixed set of tags; for others the name is cut
// from the source text, so <My-Card> becomes my-card. That piece points into the parsed page,
// which must still be alive here.
std::string elementName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (piece.length == 0) return "unknown";
  return base::ToLowerASCII(std::string_view(piece.data, piece.length));
}

// The gumbo tree as a libxml2 document, walked without recursion.
xmlDocPtr convert(const GumboNode* document) {
  xmlDocPtr doc = htmlNewDocNoDtD(nullptr, nullptr);
  if (!doc) return nullptr;
  struct pending {
    const GumboNode* node;
    xmlNodePtr parent;
  };
  std::vector<pending> stack;
  auto pushChildren = [&](const GumboVector& children, xmlNodePtr parent) {
    // Last child first, so that the stack hands them out in document order and xmlAddChild can
    // append.
    for (unsigned k = children.length; k-- > 0;) {
      stack.push_back({static_cast<const GumboNode*>(children.data[k]), parent});
    }
  };
  pushChildren(document->v.document.children, reinterpret_cast<xmlNodePtr>(doc));
  while (!stack.empty()) {
    auto [g, parent] = stack.back();
    stack.pop_back();
    xmlNodePtr made = nullptr;
    switch (g->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = g->v.element;
        made = xmlNewDocNode(doc, nullptr, X(elementName(e).c_str()), nullptr);
        if (!made) break;
        for (unsigned k = 0; k < e.attributes.length; k++) {
          auto* a = static_cast<const GumboAttribute*>(e.attributes.data[k]);
          xmlNewProp(made, X(a->name), X(a->value));
        }
        xmlAddChild(parent, made);
        pushChildren(e.children, made);
        continue;
      }
      case GUMBO_NODE_COMMENT:
        made = xmlNewDocComment(doc, X(g->v.text.text));
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        made = xmlNewDocText(doc, X(g->v.text.text));
        break;
      default:
        continue;
    }
    // Reached with null from the break in the element case too. Freeing doc also releases the
    // nodes linked to it so far.
    if (!made) {
      xmlFreeDoc(doc);
      return nullptr;
    }
    xmlAddChild(parent, made);  // text next to text is merged into it
  }
  return doc;
}

// Elements whose text is written without escaping. title and textarea are in kRawText but not
// here: the parser decodes references in them, so "a & b" in a title has to go out as "a &amp; b".
constexpr std::array kSerializeRaw = {"style"sv, "script"sv, "xmp"sv, "iframe"sv, "noembed"sv,
                                      "noframes"sv, "plaintext"sv, "noscript"sv};

// Quotes are escaped only in attribute values and angle brackets only in text. The no-break space
// is the byte pair C2 A0 in UTF-8, hence the look at two bytes and the extra step.
void escapeInto(std::string& out, std::string_view s, bool attribute) {
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      i++;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
}

std::string_view nameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
std::string_view contentOf(const xmlNode* n) {
  return n->content ? reinterpret_cast<const char*>(n->content) : "";
}

}  // namespace

htmlTree::~htmlTree() { xmlFreeDoc(doc_); }

base::Result<std::unique_ptr<htmlTree>> parseHTML(std::string_view text) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (nestingScan().tooDeep(text)) {
    return base::Fail(base::Errorf("elements nested more than %d levels deep", kMaxHTMLNesting));
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // recorded errors can take gigabytes
  GumboOutput* out = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!out) return base::Fail(base::New("the parser ran out of memory"));
  // The new tree holds its own copies, so gumbo's output is released straight away, whether or not
  // convert succeeded.
  xmlDocPtr doc = convert(out->document);
  gumbo_destroy_output(&options, out);
  if (!doc) return base::Fail(base::New("the parser ran out of memory"));
  return std::make_unique<htmlTree>(doc);
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    if (base::IsSpace(r)) {
      // A blank is owed, not written, until the next visible character. Leading space finds out
      // empty and owes nothing, and trailing space is never paid: "  a \n b " gives "a b".
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  return out;
}

std::string nodeText(const _xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return {};
  std::string out = collapseSpace(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return out;
}

bool nodeAttr(const _xmlNode* node, std::string_view name, std::string& out) {
  // Must come first: attribute and document nodes have another layout, in which properties cannot
  // be read.
  if (node->type != XML_ELEMENT_NODE) return false;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (reinterpret_cast<const char*>(a->name) != name) continue;
    // An attribute with no value still counts as present: out is empty and the answer is true.
    out = a->children ? std::string(base::TrimSpace(contentOf(a->children))) : std::string();
    return true;
  }
  return false;
}

bool nodeValue(const _xmlNode* node, std::string_view attr, std::string& out) {
  // These words, and "html" below, win over attributes of the same name, so such an attribute
  // cannot be read through here.
  if (attr.empty() || attr == "text") {
    out = nodeText(node);
    return true;
  }
  if (attr == "html") {
    out = innerHTML(node);
    return true;
  }
  return nodeAttr(node, attr, out);
}

std::string innerHTML(const _xmlNode* node) {
  std::string out;
  // Each entry is a node to write, or (closing) the end tag of an element.
  struct step {
    const xmlNode* n;
    bool closing;
  };
  std::vector<step> stack;
  auto pushChildren = [&](const xmlNode* parent) {
    std::vector<const xmlNode*> kids;
    for (const xmlNode* c = parent->children; c; c = c->next) kids.push_back(c);
    for (size_t k = kids.size(); k-- > 0;) stack.push_back({kids[k], false});
  };
  pushChildren(node);
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += "</";
      out += nameOf(n);
      out += '>';
      continue;
    }
    switch (n->type) {
      case XML_ELEMENT_NODE: {
        out += '<';
        out += nameOf(n);
        for (const xmlAttr* a = n->properties; a; a = a->next) {
          out += ' ';
          out += reinterpret_cast<const char*>(a->name);
          out += "=\"";
          if (a->children) escapeInto(out, contentOf(a->children), true);
          out += '"';
        }
        out += '>';
        if (among(nameOf(n), kVoid)) break;
        // The end tag goes below the children, so it comes off after the last of them: "<b>", then
        // "hi", then "</b>".
        stack.push_back({n, true});
        pushChildren(n);
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        // The parent's type is checked first, since the text of an attribute has the attribute as
        // its parent and is escaped.
        if (n->parent && n->parent->type == XML_ELEMENT_NODE && among(nameOf(n->parent), kSerializeRaw)) {
          out += contentOf(n);
        } else {
          escapeInto(out, contentOf(n), false);
        }
        break;
      case XML_COMMENT_NODE:
        out += "<!--";
        out += contentOf(n);
        out += "-->";
        break;
      default:
        break;
    }
  }
  return std::string(base::TrimSpace(out));
}

}  // namespace wendloft::rules
