/*
 * Turns XML text into a tree of xmlNode and the tree into JSON text. hostXMLParse checks the
 * length and calls parseXML, which drops a byte order mark and forbidden characters and gives the
 * rest to a Parser; toJSON then walks the tree. The Parser feeds tokens into a stack of open
 * elements and a list of namespace bindings that grows and shrinks with that stack. A document
 * that breaks off inside its root yields the part already read, whereas passing the element or
 * depth limit is a failure.
 */
#include "ext/script/xml/xml.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/utf8.h"
#include "ext/script/xml/tokenizer.h"
#include "model/error.h"

namespace wendloft::xml {
namespace {

constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A character XML does not allow, or a byte outside valid UTF-8, at the start of s: its length.
std::size_t forbiddenAt(std::string_view s) {
  // s must not be empty. A result of 0 means the character may stay.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? 1 : 0;
  const auto [r, n] = base::DecodeRune(s);
  // DecodeRune gives U+FFFD for a byte outside valid UTF-8, which goes the same way.
  return (r == 0xFFFD || r == 0xFFFE || r == 0xFFFF) ? n : 0;
}

// The text without the characters XML does not allow; copied only when it holds one.
std::string_view clean(std::string_view text, std::string& storage) {
  // The first pass only looks for something to drop; text without it comes back as the same view.
  // Otherwise the result points into storage, which must outlive it.
  std::size_t i = 0;
  while (i < text.size()) {
    if (forbiddenAt(text.substr(i)) != 0) break;
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : base::DecodeRune(text.substr(i)).second;
  }
  if (i == text.size()) return text;
  storage.assign(text.substr(0, i));
  while (i < text.size()) {
    if (const std::size_t bad = forbiddenAt(text.substr(i))) {
      i += bad;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : base::DecodeRune(text.substr(i)).second;
    storage.append(text.substr(i, n));
    i += n;
  }
  return storage;
}

struct QName {
  std::string_view Prefix;
  std::string_view Local;
};

QName split(std::string_view name) {
  const std::size_t colon = name.find(':');
  // A colon at either end splits nothing, so ":a" and "a:" stay whole local names; "a:b:c" gives
  // the prefix "a" and the local name "b:c".
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return {{}, name};
  return {name.substr(0, colon), name.substr(colon + 1)};
}

// An element whose end has not come yet. Node stays valid that long: a parent's Children grows
// only while the parent is innermost, that is, after its earlier children were closed.
struct Open {
  xmlNode* Node;
  std::string_view Name;  // as written
  std::string Text;
  std::size_t Bindings;  // namespace declarations in scope below this element
};

class Parser {
 public:
  explicit Parser(const Limits& limits) : limits_(limits) {}

  base::Result<xmlNode> parse(std::string_view text) {
    Tokenizer tok(text);
    Token t;
    for (;;) {
      auto more = tok.next(t);
      if (!more) {
        // A cut-off document gives what was read.
        if (root_ && !open_.empty()) break;
        return std::unexpected(more.error());
      }
      if (!*more) break;
      switch (t.Type) {
        case Token::Kind::Start:
          if (auto err = start(t)) return std::unexpected(err);
          break;
        case Token::Kind::End:
          end(t.Name);
          break;
        case Token::Kind::Text:
          // Pieces on both sides of a child are joined: in "<a>x<b/>y</a>" the text of a is "xy".
          // Text outside the root is dropped.
          if (!open_.empty()) open_.back().Text += t.Text;
          break;
      }
    }
    while (!open_.empty()) pop();
    if (!root_) return std::unexpected(base::New("no element in the text: not XML"));
    return std::move(*root_);
  }

 private:
  std::string resolve(std::string_view prefix) const {
    // Searched from the newest binding back, so an inner declaration hides an outer one of the
    // same prefix.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    if (prefix == "xml") return std::string(kXMLNamespace);
    return std::string(prefix);  // undeclared: the prefix stands for itself
  }

  base::Error start(const Token& t) {
    if (++count_ > limits_.MaxElements) return errXMLTooBig;
    if (open_.size() >= limits_.MaxDepth) return base::Errorf("elements nested more than %d deep", limits_.MaxDepth);
    // The length before this element's own declarations; pop cuts the list back to it, which ends
    // their scope.
    const std::size_t outer = bindings_.size();
    // Declarations are gathered before any name is resolved, since an element may use a prefix
    // that it declares itself.
    for (const auto& a : t.Attrs) {
      const QName q = split(a.Name);
      if (q.Prefix.empty() && q.Local == "xmlns") {
        bindings_.emplace_back(std::string(), a.Value);
      } else if (q.Prefix == "xmlns") {
        bindings_.emplace_back(std::string(q.Local), a.Value);
      }
    }
    xmlNode node;
    const QName name = split(t.Name);
    node.Name = std::string(name.Local);
    node.Namespace = resolve(name.Prefix);
    for (const auto& a : t.Attrs) {
      const QName q = split(a.Name);
      if ((q.Prefix.empty() && q.Local == "xmlns") || q.Prefix == "xmlns") continue;
      // With x:id="1", id="2" and y:id="3" in that order, id ends as "2".
      auto [it, added] = node.Attrs.try_emplace(std::string(q.Local), a.Value);
      // An unprefixed attribute wins over prefixed ones; of several prefixed, the first stays.
      if (!added && q.Prefix.empty()) it->second = a.Value;
    }
    xmlNode* placed;
    if (!open_.empty()) {
      placed = &open_.back().Node->Children.emplace_back(std::move(node));
    } else if (root_) {
      bindings_.resize(outer);
      return base::New("more than one root element");
    } else {
      placed = &root_.emplace(std::move(node));
    }
    // Self-closing elements go through the stack as well, so that pop drops their bindings.
    open_.push_back({placed, t.Name, {}, outer});
    if (t.SelfClosing) pop();
    return {};
  }

  // Closes the innermost element of that name and any still open inside it; an end tag that
  // matches no open element is ignored.
  void end(std::string_view name) {
    // In "<a><b></a>" the end tag finds a at i = 0 and both elements are closed, b first.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i].Name == name) {
        while (open_.size() > i) pop();
        return;
      }
    }
  }

  void pop() {
    Open& o = open_.back();
    o.Node->Text = std::string(trim(o.Text));
    bindings_.resize(o.Bindings);
    open_.pop_back();
  }

  const Limits& limits_;
  std::optional<xmlNode> root_;
  std::vector<Open> open_;
  std::vector<std::pair<std::string, std::string>> bindings_;
  std::size_t count_ = 0;
};

// The recursion goes no deeper than the parser's MaxDepth let the tree grow.
base::Json toJSON(const xmlNode& n) {
  base::Json j = base::Json::object();
  j["name"] = n.Name;
  if (!n.Namespace.empty()) j["ns"] = n.Namespace;
  if (!n.Attrs.empty()) {
    base::Json attrs = base::Json::object();
    for (const auto& [k, v] : n.Attrs) attrs[k] = v;
    j["attrs"] = std::move(attrs);
  }
  if (!n.Text.empty()) j["text"] = n.Text;
  if (!n.Children.empty()) {
    base::Json children = base::Json::array();
    for (const auto& c : n.Children) children.push_back(toJSON(c));
    j["children"] = std::move(children);
  }
  return j;
}

base::Error limitError(CallFailure& call, std::string_view limit) {
  auto err = model::Errorf("ext.limit", {{"Limit", limit}});
  call.fail(err);
  return err;
}

}  // namespace

base::Result<xmlNode> parseXML(std::string_view text, const Limits& limits) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  // storage must live until parse returns, because the parser keeps views of the text; the tree it
  // gives back holds its own strings. Of the limits, MaxBytes is not looked at here but in
  // hostXMLParse.
  std::string storage;
  text = clean(text, storage);
  return Parser(limits).parse(text);
}

std::string ToJSON(const xmlNode& node) { return base::DumpJSON(toJSON(node)); }

base::Result<std::string> hostXMLParse(std::string_view text, CallFailure* call, const Limits& limits) {
  if (text.size() > limits.MaxBytes) {
    if (call) return std::unexpected(limitError(*call, "size"));
    return std::unexpected(base::New("ctx.xml.parse: the text is too long"));
  }
  auto root = parseXML(text, limits);
  if (!root) {
    // Only the element count is recorded on the call as a limit here; nesting that is too deep
    // takes the general failure below.
    if (call && base::Is(root.error(), errXMLTooBig)) return std::unexpected(limitError(*call, "items"));
    return std::unexpected(base::Errorf("ctx.xml.parse: %w", root.error()));
  }
  return ToJSON(*root);
}

}  // namespace wendloft::xml
