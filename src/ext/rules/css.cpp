/*
 * Turns selector text into a tree of alternatives, compounds and simple tests, then tests libxml2
 * elements against it. The parser descends from group through complex and compoundSel to attribute
 * and pseudo, and :not leads back to group. The matcher starts at the rightmost compound and works
 * left through the combinators, following parent and prev links in the page. cssSelect keeps one
 * matcher for its whole walk, so cached sibling positions and the count towards the next context
 * test carry over between elements; cssMatches builds a new one per call. Matching does not change
 * a compiled group.
 */
#include "ext/rules/css.h"

#include <libxml/tree.h>

#include <charconv>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "ext/rules/scanner.h"

namespace wendloft::rules {

namespace {

// The positions a+b·n (n ≥ 0) of :nth-child(an+b) and its kin, counted from 1.
struct anb {
  std::int64_t a = 0;
  std::int64_t b = 0;

  // With a = -2 and b = 5, position 3 gives d = -2, which divides evenly with n = 1 and matches;
  // position 7 gives d = 2 and n = -1, so it is refused. a = 0 is split off because division by
  // zero is undefined.
  bool matches(std::int64_t pos) const {
    if (a == 0) return pos == b;
    std::int64_t d = pos - b;
    return d % a == 0 && d / a >= 0;
  }
};

// One test on one element. k decides which other fields count: name for id, cls and attr; value,
// op and icase for attr; n for the four nth kinds; inner for not_.
struct simple {
  enum class kind : std::uint8_t {
    id, cls, attr, firstChild, lastChild, onlyChild, firstOfType, lastOfType, onlyOfType,
    nthChild, nthLastChild, nthOfType, nthLastOfType, empty, root, not_
  };
  kind k = kind::id;
  std::string name{};   // id, class or attribute name
  std::string value{};  // attribute value
  char op = 0;          // 0 (present), '=', '~', '|', '^', '$', '*'
  bool icase = false;
  anb n{};
  std::shared_ptr<const cssGroup> inner{};  // :not
};

struct compound {
  std::string type{};  // empty for any element
  std::vector<simple> simples{};
};

// Compounds left to right; combinators[i] stands between parts[i] and parts[i + 1].
struct complexSel {
  // A parsed selector has at least one part and one combinator fewer than parts; matcher::complex
  // relies on this for its indexes.
  std::vector<compound> parts{};
  std::vector<char> combinators{};  // ' ', '>', '+', '~'
};

}  // namespace

struct cssGroup {
  std::vector<complexSel> list;
};

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes from 0x80 up count as name characters, so UTF-8 names pass through bytewise; the cast is
// needed because char may be signed.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

class parser : scanner {
 public:
  explicit parser(std::string_view s) : scanner(s) {}

  base::Result<std::shared_ptr<const cssGroup>> top() {
    auto g = group();
    // group stops at the first character it cannot use, such as a stray ')', so the end has to be
    // checked before the result counts.
    atEnd();
    if (err_) return base::Fail(err_);
    return g;
  }

 private:
  bool blanks() { return skip(isBlank); }

  std::shared_ptr<const cssGroup> group() {
    auto g = std::make_shared<cssGroup>();
    while (ok()) {
      blanks();
      g->list.push_back(complex());
      blanks();
      if (peek() != ',') break;
      i_++;
    }
    return g;
  }

  complexSel complex() {
    complexSel c;
    c.parts.push_back(compoundSel());
    while (ok()) {
      // Blanks are a combinator only if another compound follows: in "a , b" and ":not( a )" the
      // blank before ',' or ')' ends the selector.
      bool spaced = blanks();
      char comb = peek();
      if (comb == '>' || comb == '+' || comb == '~') {
        i_++;
        blanks();
      } else if (spaced && more() && comb != ',' && comb != ')') {
        comb = ' ';
      } else {
        break;
      }
      c.combinators.push_back(comb);
      c.parts.push_back(compoundSel());
    }
    return c;
  }

  compound compoundSel() {
    compound c;
    if (++compounds_ > kMaxCSSCompounds) {
      fail(base::Sprintf("more than %d compound selectors", kMaxCSSCompounds));
      return c;
    }
    if (peek() == '*') {
      i_++;
    } else if (isNameChar(peek()) || peek() == '\\') {
      // compoundMatches compares tag names exactly, and libxml2's HTML parser stores them in lower
      // case.
      c.type = base::ToLowerASCII(name());
    } else if (peek() != '#' && peek() != '.' && peek() != '[' && peek() != ':') {
      unexpected();
      return c;
    }
    while (ok() && more()) {
      char k = peek();
      if (k == '#') {
        i_++;
        c.simples.push_back(simple{.k = simple::kind::id, .name = name()});
      } else if (k == '.') {
        i_++;
        c.simples.push_back(simple{.k = simple::kind::cls, .name = name()});
      } else if (k == '[') {
        c.simples.push_back(attribute());
      } else if (k == ':') {
        c.simples.push_back(pseudo());
      } else {
        break;
      }
    }
    return c;
  }

  // An identifier with CSS escapes; empty fails.
  std::string name() {
    std::string out;
    while (more()) {
      if (s_[i_] == '\\') {
        if (!escape(out)) break;
      } else if (isNameChar(s_[i_])) {
        out.push_back(s_[i_++]);
      } else {
        break;
      }
    }
    if (out.empty()) fail("expected a name");
    return out;
  }

  // A backslash escape: up to six hex digits and one blank, or the next character.
  bool escape(std::string& out) {
    i_++;
    if (!more() || s_[i_] == '\n') {
      fail("a backslash at the end");
      return false;
    }
    // "\6d ain" reads 6d as 'm' and drops the blank that ends the number, so the name goes on as
    // "main". Six digits fit easily in code.
    if (isHex(s_[i_])) {
      size_t start = i_;
      while (more() && i_ - start < 6 && isHex(s_[i_])) i_++;
      std::uint32_t code = 0;
      std::from_chars(s_.data() + start, s_.data() + i_, code, 16);
      if (more() && isBlank(s_[i_])) i_++;
      if (code == 0 || code > base::kMaxRune || (code >= 0xD800 && code <= 0xDFFF)) code = base::kRuneError;
      base::AppendRune(out, code);
      return true;
    }
    auto [r, width] = base::DecodeRune(s_.substr(i_));
    out.append(s_.substr(i_, width));
    i_ += width;
    return true;
  }

  std::string string() {
    char q = s_[i_++];
    std::string out;
    while (more()) {
      char c = s_[i_];
      if (c == q) {
        i_++;
        return out;
      }
      if (c == '\n') break;
      if (c == '\\') {
        // Tested before escape, which would refuse a backslash followed by a newline.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
          i_ += 2;  // a continued line
          continue;
        }
        if (!escape(out)) return out;
        continue;
      }
      out.push_back(c);
      i_++;
    }
    fail("unclosed string");
    return out;
  }

  simple attribute() {
    i_++;  // [
    blanks();
    simple a{.k = simple::kind::attr, .name = base::ToLowerASCII(name())};
    blanks();
    if (peek() == ']') {
      i_++;
      return a;
    }
    char c = peek();
    if (c == '=') {
      a.op = '=';
      i_++;
    } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && i_ + 1 < s_.size() &&
               s_[i_ + 1] == '=') {
      a.op = c;
      i_ += 2;
    } else {
      unexpected();
      return a;
    }
    blanks();
    if (peek() == '"' || peek() == '\'') a.value = string();
    else a.value = name();
    bool spaced = blanks();
    // The flag needs a blank before it, since an unquoted value would take a touching letter into
    // its name. 's' leaves icase false, the default.
    if (spaced && (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S')) {
      a.icase = base::ToLowerASCII(peek()) == 'i';
      i_++;
      blanks();
    }
    if (peek() != ']') {
      unexpected();
      return a;
    }
    i_++;
    return a;
  }

  simple pseudo() {
    i_++;  // :
    if (peek() == ':') {
      fail("pseudo-elements select no element");
      return {};
    }
    size_t at = i_;
    std::string n = base::ToLowerASCII(name());
    using k = simple::kind;
    // Built on first use, which C++ makes thread-safe, and only read after that.
    static const std::unordered_map<std::string, k> plain{
        {"first-child", k::firstChild},   {"last-child", k::lastChild},   {"only-child", k::onlyChild},
        {"first-of-type", k::firstOfType}, {"last-of-type", k::lastOfType}, {"only-of-type", k::onlyOfType},
        {"empty", k::empty},              {"root", k::root}};
    static const std::unordered_map<std::string, k> nth{
        {"nth-child", k::nthChild}, {"nth-last-child", k::nthLastChild},
        {"nth-of-type", k::nthOfType}, {"nth-last-of-type", k::nthLastOfType}};
    if (auto it = plain.find(n); it != plain.end()) return simple{.k = it->second};
    if (peek() != '(' || !ok()) {
      i_ = at;
      fail(base::Sprintf("unknown pseudo-class :%s", n));
      return {};
    }
    i_++;
    if (auto it = nth.find(n); it != nth.end()) {
      size_t close = s_.find(')', i_);
      if (close == std::string_view::npos) {
        fail("unclosed (");
        return {};
      }
      simple p{.k = it->second};
      if (!parseANB(s_.substr(i_, close - i_), p.n)) {
        fail("not an+b");
        return {};
      }
      i_ = close + 1;
      return p;
    }
    if (n == "not") {
      // Checked before the recursion into group, which limits the stack depth here and later in
      // matching.
      if (++depth_ > kMaxCSSNesting) {
        fail(base::Sprintf("nested more than %d levels deep", kMaxCSSNesting));
        return {};
      }
      simple p{.k = k::not_, .inner = group()};
      depth_--;
      blanks();
      if (peek() != ')') unexpected();
      else i_++;
      return p;
    }
    i_ = at;
    fail(base::Sprintf("unknown pseudo-class :%s()", n));
    return {};
  }

  // Accepts a string that is one signed number and nothing else. from_chars takes no '+', so it is
  // removed first. The bound of a billion on either side keeps pos - b far from overflow in 64
  // bits.
  static bool parseInt(std::string_view s, std::int64_t& v) {
    if (s.starts_with('+')) s.remove_prefix(1);
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size() && v > -1000000000 &&
           v < 1000000000;
  }

  // "-2n + 5" becomes "-2n+5" and splits at the n into a = -2 and b = 5; "-n+2" gives a = -1;
  // without an n, "3" gives a = 0 and b = 3.
  static bool parseANB(std::string_view text, anb& out) {
    std::string s;
    for (char c : text) {
      if (!isBlank(c)) s.push_back(base::ToLowerASCII(c));
    }
    // These words go first because "even" itself contains an n.
    if (s == "odd" || s == "even") {
      out = {2, s == "odd" ? 1 : 0};
      return true;
    }
    size_t n = s.find('n');
    if (n == std::string::npos) {
      out.a = 0;
      return parseInt(s, out.b);
    }
    std::string_view a(s.data(), n), b(s.data() + n + 1, s.size() - n - 1);
    if (a.empty() || a == "+") out.a = 1;
    else if (a == "-") out.a = -1;
    else if (!parseInt(a, out.a)) return false;
    if (b.empty()) {
      out.b = 0;
      return true;
    }
    if (b[0] != '+' && b[0] != '-') return false;
    return parseInt(b, out.b);
  }

  size_t compounds_ = 0;
  size_t depth_ = 0;
};

// ---- Matching

std::string_view nameOf(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

const xmlNode* parentElement(const xmlNode* n) {
  const xmlNode* p = n->parent;
  return p && p->type == XML_ELEMENT_NODE ? p : nullptr;
}
const xmlNode* prevElement(const xmlNode* n) {
  for (n = n->prev; n; n = n->prev) {
    if (n->type == XML_ELEMENT_NODE) return n;
  }
  return nullptr;
}

// out points into the tree and is good for as long as the tree is. An attribute without a value
// has no child node: it gives "" and still returns true, so [name] matches it.
bool attrValue(const xmlNode* e, std::string_view name, std::string_view& out) {
  for (const xmlAttr* a = e->properties; a; a = a->next) {
    if (reinterpret_cast<const char*>(a->name) != name) continue;
    out = a->children && a->children->content ? reinterpret_cast<const char*>(a->children->content) : "";
    return true;
  }
  return false;
}

bool equalText(std::string_view a, std::string_view b, bool icase) {
  return icase ? base::EqualFoldASCII(a, b) : a == b;
}

// A word with a blank in it can equal no single item, so [class~="box wide"] fails at once, even
// on class="box wide".
bool hasWord(std::string_view list, std::string_view word, bool icase) {
  if (word.empty() || word.find_first_of(" \t\n\r\f") != std::string_view::npos) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isBlank(list[i])) i++;
    size_t start = i;
    while (i < list.size() && !isBlank(list[i])) i++;
    if (i > start && equalText(list.substr(start, i - start), word, icase)) return true;
  }
  return false;
}

// An empty wanted value fails for ^=, $= and *=, where it would otherwise fit any string. |= with
// "en" takes "en" and "en-US" but not "english", because the next character has to be '-'.
bool attrMatches(const simple& a, std::string_view v) {
  std::string_view want = a.value;
  auto prefix = [&](std::string_view s) { return s.size() >= want.size() && equalText(s.substr(0, want.size()), want, a.icase); };
  switch (a.op) {
    case 0: return true;
    case '=': return equalText(v, want, a.icase);
    case '~': return hasWord(v, want, a.icase);
    case '|': return equalText(v, want, a.icase) || (prefix(v) && v.size() > want.size() && v[want.size()] == '-');
    case '^': return !want.empty() && prefix(v);
    case '$': return !want.empty() && v.size() >= want.size() && equalText(v.substr(v.size() - want.size()), want, a.icase);
    case '*': {
      if (want.empty()) return false;
      if (!a.icase) return v.find(want) != std::string_view::npos;
      for (size_t i = 0; i + want.size() <= v.size(); i++) {
        if (base::EqualFoldASCII(v.substr(i, want.size()), want)) return true;
      }
      return false;
    }
  }
  return false;
}

// How far a failure reaches: this element alone; also the siblings before it; or its ancestors as
// well, so that no further candidate is worth trying.
enum class outcome : std::uint8_t { matches, failsLocally, failsAllSiblings, failsCompletely };

// Matches elements against a group, with the sibling positions of each parent's children
// counted once.
class matcher {
 public:
  explicit matcher(const base::Context* ctx) : ctx_(ctx) {}

  base::Error err;

  // Counts both the elements cssSelect visits and the steps of complex, so a costly selector tests
  // the context after fewer elements. Once err is set this returns false from then on, which
  // unwinds the search.
  bool tick() {
    if (err) return false;
    if (ctx_ && ++ticks_ % kCSSCheckEvery == 0 && ctx_->Err()) err = ctx_->Cause();
    return !err;
  }

  // False can mean no match or a stop; err tells them apart.
  bool group(const cssGroup& g, const xmlNode* e) {
    for (const auto& c : g.list) {
      if (complex(c, c.parts.size() - 1, e) == outcome::matches) return true;
      if (err) return false;
    }
    return false;
  }

 private:
  struct position {
    std::int64_t index = 0, fromEnd = 0, typeIndex = 0, typeFromEnd = 0;
  };

  // Right to left; a failure that no other choice of ancestor or sibling can mend stops the
  // search (so matching stays polynomial).
  outcome complex(const complexSel& c, size_t i, const xmlNode* e) {
    if (!tick()) return outcome::failsCompletely;
    // i is the compound e must match, and the combinator before it says where to look for i - 1.
    // For "div > p" on a p, i = 1 passes and the parent is tried with i = 0.
    if (!compoundMatches(c.parts[i], e)) return outcome::failsLocally;
    if (i == 0) return outcome::matches;
    switch (c.combinators[i - 1]) {
      case ' ':
        for (const xmlNode* a = parentElement(e); a; a = parentElement(a)) {
          outcome r = complex(c, i - 1, a);
          if (r == outcome::matches || r == outcome::failsCompletely) return r;
        }
        // The search ran out of ancestors; e's siblings share them and its ancestors have fewer,
        // so no retry can succeed.
        return outcome::failsCompletely;
      case '>': {
        const xmlNode* p = parentElement(e);
        if (!p) return outcome::failsCompletely;
        outcome r = complex(c, i - 1, p);
        // Running out of siblings was said of p's row, not of e's, so for e it counts as a local
        // failure.
        return r == outcome::failsAllSiblings ? outcome::failsLocally : r;
      }
      case '+': {
        const xmlNode* s = prevElement(e);
        if (!s) return outcome::failsAllSiblings;
        return complex(c, i - 1, s);
      }
      default:  // '~'
        for (const xmlNode* s = prevElement(e); s; s = prevElement(s)) {
          outcome r = complex(c, i - 1, s);
          // Siblings further left have even fewer before them, so failsAllSiblings ends the loop
          // as well.
          if (r != outcome::failsLocally) return r;
        }
        return outcome::failsAllSiblings;
    }
  }

  bool compoundMatches(const compound& c, const xmlNode* e) {
    if (!c.type.empty() && nameOf(e) != c.type) return false;
    for (const auto& s : c.simples) {
      if (!simpleMatches(s, e)) return false;
    }
    return true;
  }

  bool simpleMatches(const simple& s, const xmlNode* e) {
    using k = simple::kind;
    std::string_view v;
    switch (s.k) {
      case k::id: return attrValue(e, "id", v) && v == s.name;
      case k::cls: return attrValue(e, "class", v) && hasWord(v, s.name, false);
      case k::attr: return attrValue(e, s.name, v) && attrMatches(s, v);
      case k::firstChild: return pos(e).index == 1;
      case k::lastChild: return pos(e).fromEnd == 1;
      case k::onlyChild: return pos(e).index == 1 && pos(e).fromEnd == 1;
      case k::firstOfType: return pos(e).typeIndex == 1;
      case k::lastOfType: return pos(e).typeFromEnd == 1;
      case k::onlyOfType: return pos(e).typeIndex == 1 && pos(e).typeFromEnd == 1;
      case k::nthChild: return s.n.matches(pos(e).index);
      case k::nthLastChild: return s.n.matches(pos(e).fromEnd);
      case k::nthOfType: return s.n.matches(pos(e).typeIndex);
      case k::nthLastOfType: return s.n.matches(pos(e).typeFromEnd);
      case k::empty:
        // White space is a text node and counts as content; comments do not.
        for (const xmlNode* c = e->children; c; c = c->next) {
          if (c->type != XML_COMMENT_NODE) return false;
        }
        return true;
      case k::root: return e->parent && e->parent->type != XML_ELEMENT_NODE;
      // An interrupted group returns false, which would read as a match without the test of err.
      case k::not_: return !group(*s.inner, e) && !err;
    }
    return false;
  }

  // Counts the whole row on the first question about one of its children, so asking about each
  // child of a long list stays linear. For the fourth of five li, index is 4 and fromEnd is 5 - 4
  // + 1 = 2.
  const position& pos(const xmlNode* e) {
    if (auto it = positions_.find(e); it != positions_.end()) return it->second;
    // Every element child of the parent at once.
    std::vector<const xmlNode*> kids;
    std::unordered_map<std::string_view, std::int64_t> perType;
    for (const xmlNode* c = e->parent ? e->parent->children : e; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      kids.push_back(c);
      position& p = positions_[c];
      p.index = static_cast<std::int64_t>(kids.size());
      p.typeIndex = ++perType[nameOf(c)];
    }
    for (const xmlNode* c : kids) {
      position& p = positions_[c];
      p.fromEnd = static_cast<std::int64_t>(kids.size()) - p.index + 1;
      p.typeFromEnd = perType[nameOf(c)] - p.typeIndex + 1;
    }
    return positions_[e];
  }

  const base::Context* ctx_;
  size_t ticks_ = 0;
  // Keyed by node address and not cleared, so the tree must stay unchanged while the matcher
  // lives.
  std::unordered_map<const xmlNode*, position> positions_;
};

}  // namespace

// Names and values are copied into the group's own strings, so text need not outlive the call.
base::Result<std::shared_ptr<const cssGroup>> compileCSS(std::string_view text) {
  return parser(base::TrimSpace(text)).top();
}

// Without a context the search cannot be stopped, and err stays empty. Positions are counted anew
// on each call.
bool cssMatches(const cssGroup& g, const _xmlNode* element) {
  return matcher(nullptr).group(g, element);
}

// Walks by links instead of recursion, so a deeply nested page needs no deep stack. root itself is
// not tested.
base::Error cssSelect(const base::Context& ctx, const cssGroup& g, const _xmlNode* root,
                      const std::function<bool(const _xmlNode*)>& each) {
  matcher m(&ctx);
  const xmlNode* n = root->children;
  while (n) {
    if (n->type == XML_ELEMENT_NODE) {
      if (!m.tick()) return m.err;
      // A false from each is a normal end and gives no error; group's own false may be a stop, so
      // err is looked at next.
      if (m.group(g, n) && !each(n)) return {};
      if (m.err) return m.err;
      if (n->children) {
        n = n->children;
        continue;
      }
    }
    // Climbs from a last child until some ancestor has a next sibling; the test against root comes
    // before its next is read, so the walk does not leave the subtree.
    while (n && !n->next) {
      n = n->parent;
      if (n == root) return {};
    }
    if (n) n = n->next;
  }
  return {};
}

}  // namespace wendloft::rules
