/*
 * Turns template source into literal and reference parts, then renders those parts against the
 * caller's values. parseTemplate cuts the source at "{{" and gives the inside of each reference to
 * parseRef, which checks filter names and argument counts against filterTable. evalRef relies on
 * that check: it looks the filter up again and calls it without testing either. A value passes
 * through its filters from left to right, and a filter can fail in just one way, by passing
 * kMaxRendered, which evalRef reports through tooLong. The filter table is the one piece of state
 * shared between calls, and it never changes once built.
 */
#include "ext/rules/template.h"

#include <unicode/uchar.h>

#include <map>

#include "base/format.h"
#include "base/url.h"
#include "base/utf8.h"
#include "ext/resource/resource.h"

namespace wendloft::rules {

namespace {

using resource::Excerpt;

// A filter's result, or false when it would pass kMaxRendered bytes. Filters that grow
// their text stop as soon as it passes.
using FilterFn = bool (*)(const val& in, const std::vector<std::string>& args, val& out);

// min and max bound the argument count that parseRef accepts, so fn may index args up to min
// without checking. With list false, evalRef refuses a list before calling fn, which can therefore
// read in.s alone.
struct filterSpec {
  size_t min = 0;
  size_t max = 0;
  bool list = false;
  FilterFn fn = nullptr;
};

bool fits(const std::string& s) { return s.size() <= kMaxRendered; }

// Checks the size before copying, so an oversized text costs no allocation. s may view into the
// filter's input, so out must be a different val.
bool setText(val& out, std::string_view s) {
  if (s.size() > kMaxRendered) return false;
  out = scalar(std::string(s));
  return true;
}

bool urlencodeFn(const val& in, const std::vector<std::string>&, val& out) {
  // Every byte escapes to at least one byte.
  if (in.s.size() > kMaxRendered) return false;
  // The size is checked again because escaping grows the text: a space stays one byte as "+", but
  // "&" becomes the three bytes "%26".
  out = scalar(base::QueryEscape(in.s));
  return fits(out.s);
}

bool trimFn(const val& in, const std::vector<std::string>&, val& out) {
  return setText(out, base::TrimSpace(in.s));
}

// Map turns one code point into exactly one code point, so mappings that need several are not
// made: "straße" in upper case is "STRAßE".
template <UChar32 (*Map)(UChar32)>
bool caseFn(const val& in, const std::vector<std::string>&, val& out) {
  std::string s;
  // A character adds at most four bytes and the loop stops once s passes the limit, so s never
  // needs more than kMaxRendered + 4.
  s.reserve(std::min(in.s.size(), kMaxRendered + 4));
  std::string_view rest = in.s;
  while (!rest.empty()) {
    auto [r, width] = base::DecodeRune(rest);
    rest.remove_prefix(width);
    base::AppendRune(s, static_cast<char32_t>(Map(static_cast<UChar32>(r))));
    if (!fits(s)) return false;
  }
  out = scalar(std::move(s));
  return true;
}

// Trimming decides only whether the text is blank; a text that isn't blank keeps its spaces, so "
// a " stays " a ". A name without a value fails in evalRef before this runs, so the default does
// not cover it.
bool defaultFn(const val& in, const std::vector<std::string>& args, val& out) {
  return setText(out, base::TrimSpace(in.s).empty() ? std::string_view(args[0]) : std::string_view(in.s));
}

// Replaces matches from left to right without rescanning inserted text: "aabab" with "ab" to "x"
// gives "axx".
bool replaceFn(const val& in, const std::vector<std::string>& args, val& out) {
  const std::string& from = args[0];
  const std::string& to = args[1];
  std::string_view rest = in.s;
  std::string s;
  // An empty search text needs its own loop, since find would match at 0 each time and rest would
  // never shrink. "abc" with "-" gives "-a-b-c-".
  if (from.empty()) {
    // Before every character and once more at the end.
    while (true) {
      s += to;
      if (!fits(s)) return false;
      if (rest.empty()) break;
      size_t width = base::DecodeRune(rest).second;
      s += rest.substr(0, width);
      rest.remove_prefix(width);
    }
  } else {
    while (true) {
      // Without a match, at is npos and substr takes all that remains, which makes the last append
      // before the break.
      size_t at = rest.find(from);
      s += rest.substr(0, at);
      if (!fits(s)) return false;
      if (at == std::string_view::npos) break;
      s += to;
      if (!fits(s)) return false;
      rest.remove_prefix(at + from.size());
    }
  }
  out = scalar(std::move(s));
  return true;
}

// An empty list gives an empty text, not a failure, and a text passes through unchanged.
bool firstFn(const val& in, const std::vector<std::string>&, val& out) {
  if (!in.isList) return setText(out, in.s);
  return setText(out, in.list.empty() ? std::string_view() : std::string_view(in.list.front()));
}

bool joinFn(const val& in, const std::vector<std::string>& args, val& out) {
  if (!in.isList) return setText(out, in.s);
  // No argument means a comma, while an explicit empty argument (join:"") joins with nothing: a,
  // b, c gives "a,b,c" or "abc".
  std::string_view sep = args.empty() ? std::string_view(",") : std::string_view(args[0]);
  std::string s;
  for (size_t i = 0; i < in.list.size(); i++) {
    if (i > 0) s += sep;
    s += in.list[i];
    if (!fits(s)) return false;
  }
  out = scalar(std::move(s));
  return true;
}

// Built on the first call. std::less<> lets parseRef search with a string_view without making a
// string. Names match by exact case, so "Upper" is unknown.
const std::map<std::string, filterSpec, std::less<>>& filterTable() {
  static const std::map<std::string, filterSpec, std::less<>> table{
      {"urlencode", {0, 0, false, urlencodeFn}},
      {"trim", {0, 0, false, trimFn}},
      {"lower", {0, 0, false, caseFn<u_tolower>}},
      {"upper", {0, 0, false, caseFn<u_toupper>}},
      {"default", {1, 1, false, defaultFn}},
      {"replace", {2, 2, false, replaceFn}},
      {"first", {0, 0, true, firstFn}},
      {"join", {0, 1, true, joinFn}},
  };
  return table;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z0-9_-]+)*$
bool validName(std::string_view s) {
  if (s.empty() || !(isLetter(s[0]) || s[0] == '_')) return false;
  size_t i = 1;
  while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]) || s[i] == '_')) i++;
  while (i < s.size()) {
    if (s[i] != '.') return false;
    size_t start = ++i;
    while (i < s.size() && (isLetter(s[i]) || isDigit(s[i]) || s[i] == '_' || s[i] == '-')) i++;
    // A dot must be followed by at least one character, so "a..b" and "a." fail here, while
    // "a.9-b" passes.
    if (i == start) return false;
  }
  return true;
}

// Where the reference that starts s ends: the first "}}" outside a double-quoted string.
size_t refEnd(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quoted) {
      // Skips the escaped character, so the \" in "q\"}}" does not end the string and the braces
      // after it stay inside.
      if (c == '\\') i++;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '}' && i + 1 < s.size() && s[i + 1] == '}') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The quoted literal at the start of s (which begins with '"'); s is left after it.
base::Result<std::string> readQuoted(std::string_view& s) {
  std::string out;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      // s moves only on success, so the failure message below quotes from the opening quote on.
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (++i == s.size()) break;
      char e = s[i];
      // An escaped character other than n or t stands for itself, which covers \" and \\.
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
    } else {
      out.push_back(c);
    }
  }
  return base::Fail(base::Errorf("unclosed string in %q", Excerpt(s, kTemplateExcerpt)));
}

// Takes the bytes before the first of stops and leaves the stop at the front of s for the caller
// to examine. Without a stop it takes everything; the result may be empty.
std::string_view upTo(std::string_view& s, std::string_view stops) {
  size_t n = std::min(s.find_first_of(stops), s.size());
  std::string_view head = s.substr(0, n);
  s.remove_prefix(n);
  return head;
}

std::string arity(const filterSpec& f) {
  if (f.max == 0) return "no arguments";
  if (f.min == f.max) return base::Sprintf("%d argument(s)", f.min);
  return base::Sprintf("%d to %d arguments", f.min, f.max);
}

base::Result<tref> parseRef(std::string_view s) {
  s = base::TrimSpace(s);
  if (s.empty()) return base::Fail(base::New("empty {{ }}"));
  tref r;
  if (s.front() == '"') {
    auto lit = readQuoted(s);
    if (!lit) return base::Fail(lit.error());
    r.lit = std::move(*lit);
  } else {
    // A newline is not a stop, so it becomes part of the name and validName refuses "a\n".
    std::string_view name = upTo(s, " \t|");
    if (!validName(name)) {
      return base::Fail(base::Errorf("%q is not a name", Excerpt(name, kTemplateExcerpt)));
    }
    r.name = std::string(name);
  }
  while (true) {
    s = base::TrimSpace(s);
    if (s.empty()) break;
    if (s.front() != '|') {
      return base::Fail(base::Errorf("expected | before %q", Excerpt(s, kTemplateRestExcerpt)));
    }
    s = base::TrimLeftSpace(s.substr(1));
    std::string_view name = upTo(s, " \t|:");
    auto spec = filterTable().find(name);
    if (spec == filterTable().end()) {
      return base::Fail(base::Errorf("unknown filter %q", Excerpt(name, kTemplateExcerpt)));
    }
    tfilter f{std::string(name), {}};
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      // No space is skipped after the colon or a comma, so "default: x" has one empty argument and
      // then fails on the leftover "x". A trailing comma adds an empty argument: "replace:b,"
      // deletes each b.
      while (true) {
        if (!s.empty() && s.front() == '"') {
          auto arg = readQuoted(s);
          if (!arg) return base::Fail(arg.error());
          f.args.push_back(std::move(*arg));
        } else {
          f.args.emplace_back(upTo(s, " \t|,"));
        }
        if (s.empty() || s.front() != ',') break;
        s.remove_prefix(1);
      }
    }
    if (f.args.size() < spec->second.min || f.args.size() > spec->second.max) {
      return base::Fail(base::Errorf("filter %s takes %s", f.name, arity(spec->second)));
    }
    r.filters.push_back(std::move(f));
  }
  return r;
}

base::Error tooLong(std::string_view src) {
  return base::Errorf("the text of %q is too long", Excerpt(src, kTemplateExcerpt));
}

}  // namespace

namespace {

// The reference's value after its filters: the looked-up value itself when no filter
// applies, else the last filter's result, kept in owned.
base::Result<const val*> evalRef(const tref& r, const Lookup& lookup, std::string_view src,
                                 val& owned) {
  const val* cur = &owned;
  if (r.name.empty()) {
    owned = scalar(r.lit);
  } else {
    // An empty Lookup is treated like a name without a value. The pointer stays borrowed until a
    // filter writes a result to owned.
    cur = lookup ? lookup(r.name) : nullptr;
    if (!cur) return base::Fail(base::Errorf("%s has no value", r.name));
  }
  for (const auto& f : r.filters) {
    const filterSpec& spec = filterTable().find(f.name)->second;
    // Tested before each filter, not once, because first and join turn a list into text: "tags |
    // first | upper" is accepted.
    if (cur->isList && !spec.list) {
      return base::Fail(base::Errorf("%s is a list, which filter %s cannot take", r.name, f.name));
    }
    // The result goes to a separate val because cur may point at owned, which the filter is still
    // reading.
    val next;
    if (!spec.fn(*cur, f.args, next)) return base::Fail(tooLong(src));
    owned = std::move(next);
    cur = &owned;
  }
  return cur;
}

}  // namespace

// Unlike renderWith, this accepts a list as the result. The caller gets its own val, independent
// of the one the lookup pointed to.
base::Result<val> tref::eval(const Lookup& lookup, std::string_view src) const {
  val owned;
  auto v = evalRef(*this, lookup, src, owned);
  if (!v) return base::Fail(v.error());
  if (*v == &owned) return owned;
  return **v;
}

base::Result<Template> parseTemplate(std::string_view src) {
  Template t;
  t.src_ = std::string(src);
  std::string_view rest = src;
  while (true) {
    size_t open = rest.find("{{");
    if (open == std::string_view::npos) {
      if (!rest.empty()) t.parts_.push_back(tpart{std::string(rest), std::nullopt});
      break;
    }
    // Empty literals are not stored, so an empty source has no parts and adjacent references have
    // nothing between them.
    if (open > 0) t.parts_.push_back(tpart{std::string(rest.substr(0, open)), std::nullopt});
    std::string_view after = rest.substr(open + 2);
    size_t end = refEnd(after);
    if (end == std::string_view::npos) {
      return base::Fail(base::Errorf("unclosed {{ in %q", Excerpt(after, kTemplateExcerpt)));
    }
    auto ref = parseRef(after.substr(0, end));
    if (!ref) return base::Fail(ref.error());
    t.parts_.push_back(tpart{{}, std::move(*ref)});
    rest = after.substr(end + 2);
  }
  return t;
}

base::Result<std::string> Template::renderWith(const Lookup& lookup, Quoter quote) const {
  if (parts_.size() == 1 && !parts_[0].ref) return parts_[0].lit;
  std::string out;
  for (const auto& p : parts_) {
    if (!p.ref) {
      out += p.lit;
      continue;
    }
    val owned;
    auto got = evalRef(*p.ref, lookup, src_, owned);
    if (!got) return base::Fail(got.error());
    const val* v = *got;
    if (v->isList) {
      return base::Fail(base::Errorf(
          "%s is a list: use foreach, a filter such as first or join, or an output entry to take "
          "items from it",
          p.ref->name));
    }
    // Quoting comes after the filters and also applies to quoted literals in references; text
    // outside the braces is added as written.
    if (quote) out += quote(v->s);
    else out += v->s;
    if (out.size() > kMaxRendered) return base::Fail(tooLong(src_));
  }
  return out;
}

std::vector<std::string> Template::names() const {
  std::vector<std::string> out;
  for (const auto& p : parts_) {
    if (p.ref && !p.ref->name.empty()) out.push_back(p.ref->name);
  }
  return out;
}

// One first or join anywhere in the chain leaves the name out, so "c | trim | join:-" is not
// reported. Repeats are kept.
std::vector<std::string> Template::rowNames() const {
  std::vector<std::string> out;
  for (const auto& p : parts_) {
    if (!p.ref || p.ref->name.empty()) continue;
    bool joins = false;
    for (const auto& f : p.ref->filters) joins = joins || f.name == "first" || f.name == "join";
    if (!joins) out.push_back(p.ref->name);
  }
  return out;
}

// Each name has the text "x", so missing values and lists cannot make this fail; a text that grows
// too long still can. The val is static so the lookup can return its address without a capture.
base::Result<std::string> Template::probe(Quoter quote) const {
  static const val x = scalar("x");
  return renderWith([](std::string_view) { return &x; }, quote);
}

}  // namespace wendloft::rules
