/*
 * Compiles JSONPath text into a list of fragments and runs that list over a parsed JSON document.
 * The parser works by recursive descent, appending fragments as it goes and building an expression
 * tree for each filter. The evaluator applies the first fragment to a value and calls itself with
 * the rest for each match, handing final values to a sink by reference. Filters run further walks
 * through the same evaluator, so they share its step counter and error. A walk that returns false
 * was stopped by its sink or by an error, and only err tells which.
 */
#include "ext/rules/jsonpath.h"

#include <charconv>

#include "base/format.h"
#include "base/utf8.h"
#include "ext/rules/failed.h"
#include "ext/rules/scanner.h"

namespace wendloft::rules {

// One side of a comparison, or the path of an existence test.
struct operand {
  bool isPath = false;
  bool absolute = false;  // "$" rather than "@"
  std::vector<fragment> path;
  value lit;
};

// A node of a filter's tree. The fields in use depend on o: or_ and and_ have both children, not_
// only a, exists reads only l, and comparisons read l and r. A child in use is null only after a
// parse error, when the tree is dropped.
struct jpExpr {
  enum class op : std::uint8_t { or_, and_, not_, exists, eq, ne, lt, le, gt, ge };
  op o = op::exists;
  std::unique_ptr<jpExpr> a, b;  // or, and, not
  operand l, r;                  // exists (l), comparisons
};

namespace {

// ---- Parsing

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Operator characters end a dotted name too, so @.a&&@.b needs no blanks. A name that holds one of
// these characters must be quoted in brackets, as in $['a.b'].
bool endsName(char c) {
  return isBlank(c) || std::string_view(".[]()'\",=!<>&|").find(c) != std::string_view::npos;
}

class parser : scanner {
 public:
  explicit parser(std::string_view s) : scanner(s) {}

  base::Result<jsonpath> top() {
    jsonpath p;
    if (eat('$')) segments(p.frags);
    else fail("a JSONPath starts with $");
    atEnd();
    if (err_) return base::Fail(err_);
    return p;
  }

 private:
  bool eat(char c) {
    if (!more() || peek() != c) return false;
    i_++;
    return true;
  }
  void blanks() { skip(isBlank); }
  bool expect(char c) {
    blanks();
    if (eat(c)) return true;
    fail(base::Sprintf("expected %q", std::string(1, c)));
    return false;
  }
  // Counts a fragment or an operand against kMaxJSONPathFragments, which also bounds the
  // length of || and && chains.
  bool count() {
    // The count runs over the whole text, filters included: $.a[?(@.b == 1)] counts 5, for a, the
    // operand @, its b, the operand 1 and the filter itself.
    if (++frags_ <= kMaxJSONPathFragments) return true;
    fail(base::Sprintf("more than %d steps", kMaxJSONPathFragments));
    return false;
  }
  void push(std::vector<fragment>& out, fragment f) {
    if (count()) out.push_back(std::move(f));
  }
  bool enter() {
    // Called before the parser recurses into a filter, a ! or a parenthesis, which bounds its call
    // depth. Callers lower depth_ on return; after a failure here it stays raised, since the parse
    // is over.
    if (++depth_ > kMaxJSONPathNesting) {
      fail(base::Sprintf("nested more than %d levels deep", kMaxJSONPathNesting));
      return false;
    }
    return true;
  }

  // Fragments up to the first character that starts none.
  void segments(std::vector<fragment>& out) {
    while (ok() && more()) {
      if (peek() == '.' && peek(1) == '.') {
        // A descent is a fragment of its own and needs a step after it: $..a gives a descent and
        // the child a, while $.. alone fails in dotted().
        i_ += 2;
        push(out, fragment{.k = fragment::kind::descent});
        if (peek() == '[') bracket(out);
        else dotted(out);
      } else if (peek() == '.') {
        i_++;
        dotted(out);
      } else if (peek() == '[') {
        bracket(out);
      } else {
        return;
      }
    }
  }

  void dotted(std::vector<fragment>& out) {
    if (eat('*')) {
      push(out, fragment{.k = fragment::kind::wild});
      return;
    }
    size_t start = i_;
    while (more() && !endsName(s_[i_])) i_++;
    if (i_ == start) {
      fail("expected a name");
      return;
    }
    push(out, fragment{.k = fragment::kind::child, .name = std::string(s_.substr(start, i_ - start))});
  }

  // Pushes at most one fragment for the whole bracket. Names and indexes are gathered first,
  // because their number decides the kind: ['a'] is a child, [2] an nth and ['a',2] a union.
  void bracket(std::vector<fragment>& out) {
    i_++;  // [
    blanks();
    if (eat('*')) {
      if (expect(']')) push(out, fragment{.k = fragment::kind::wild});
      return;
    }
    if (eat('?')) {
      if (!enter()) return;
      auto e = orExpr();
      depth_--;
      if (!ok() || !expect(']')) return;
      push(out, fragment{.k = fragment::kind::filter, .expr = std::shared_ptr<const jpExpr>(std::move(e))});
      return;
    }
    std::vector<std::variant<std::string, std::int64_t>> keys;
    bool sliced = false;
    fragment slice{.k = fragment::kind::slice};
    while (ok()) {
      blanks();
      if (peek() == '\'' || peek() == '"') {
        std::string name;
        if (!quoted(name)) return;
        keys.emplace_back(std::move(name));
      } else {
        // Stays empty when nothing stands before the colon, which a slice keeps as a missing
        // start: [:3] has only the end 3, while [1:4:2] has start 1, end 4 and step 2. A missing
        // step leaves the fragment's default in place.
        std::optional<std::int64_t> n;
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          std::int64_t v = 0;
          if (!integer(v)) return;
          n = v;
        }
        blanks();
        if (peek() == ':') {
          sliced = true;
          slice.start = n;
          i_++;
          slice.end = optionalInteger();
          blanks();
          if (eat(':')) {
            if (auto step = optionalInteger()) slice.step = *step;
          }
          // optionalInteger() gives nothing both for a missing number and for a bad one; only ok()
          // tells them apart.
          if (!ok()) return;
        } else if (n) {
          keys.emplace_back(*n);
        } else {
          unexpected();
          return;
        }
      }
      blanks();
      if (!eat(',')) break;
    }
    if (!ok() || !expect(']')) return;
    if (sliced) {
      if (!keys.empty()) {
        fail("a union holds names and indexes");
        return;
      }
      push(out, std::move(slice));
    } else if (keys.size() > 1) {
      // Without a slice, each pass of the loop added a key or returned, so keys holds at least one
      // entry and keys[0] below is valid.
      push(out, fragment{.k = fragment::kind::union_, .keys = std::move(keys)});
    } else if (auto* name = std::get_if<std::string>(&keys[0])) {
      push(out, fragment{.k = fragment::kind::child, .name = std::move(*name)});
    } else {
      push(out, fragment{.k = fragment::kind::nth, .index = std::get<std::int64_t>(keys[0])});
    }
  }

  std::optional<std::int64_t> optionalInteger() {
    blanks();
    if (peek() != '-' && !(peek() >= '0' && peek() <= '9')) return std::nullopt;
    std::int64_t v = 0;
    if (!integer(v)) return std::nullopt;
    return v;
  }

  // Takes an optional minus and a run of digits and lets from_chars judge them, so a lone - and a
  // value past 64 bits, such as 9223372036854775808, both fail. The position then goes back to the
  // start of the number.
  bool integer(std::int64_t& v) {
    size_t start = i_;
    if (peek() == '-') i_++;
    while (more() && s_[i_] >= '0' && s_[i_] <= '9') i_++;
    auto res = std::from_chars(s_.data() + start, s_.data() + i_, v);
    if (res.ec != std::errc() || res.ptr != s_.data() + i_) {
      i_ = start;
      fail("not an index");
      return false;
    }
    return true;
  }

  // A string between apostrophes or double quote marks, with JSON's escapes and \'.
  bool quoted(std::string& out) {
    char q = s_[i_++];
    while (more()) {
      char c = s_[i_++];
      if (c == q) return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (!more()) break;
      char e = s_[i_++];
      switch (e) {
        case '\\': case '\'': case '"': case '/': out.push_back(e); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t r = 0;
          if (!hex4(r)) return false;
          if (r >= 0xD800 && r <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            size_t back = i_;
            i_ += 2;
            char32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            else i_ = back;
          }
          base::AppendRune(out, r);  // a lone surrogate is written as U+FFFD
          break;
        }
        default:
          i_--;
          fail("unknown escape");
          return false;
      }
    }
    fail("unclosed string");
    return false;
  }

  bool hex4(char32_t& r) {
    if (i_ + 4 > s_.size()) {
      fail("expected four hex digits");
      return false;
    }
    unsigned v = 0;
    auto res = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, v, 16);
    // from_chars stops at the first character that is no hex digit, so the end pointer shows
    // whether all four were read; 00g1 fails here.
    if (res.ptr != s_.data() + i_ + 4) {
      fail("expected four hex digits");
      return false;
    }
    i_ += 4;
    r = v;
    return true;
  }

  // ---- Filter expressions: || over && over ! over comparisons and parentheses.

  std::unique_ptr<jpExpr> binary(jpExpr::op o, std::unique_ptr<jpExpr> a, std::unique_ptr<jpExpr> b) {
    auto e = std::make_unique<jpExpr>();
    e->o = o;
    e->a = std::move(a);
    e->b = std::move(b);
    return e;
  }

  // Builds a left-leaning tree: a || b || c becomes or(or(a, b), c). Each term is a whole &&
  // chain, which makes && bind tighter. A single | ends the loop and is then refused by the
  // caller, which expects ] or ).
  std::unique_ptr<jpExpr> orExpr() {
    auto e = andExpr();
    while (ok()) {
      blanks();
      if (peek() != '|' || peek(1) != '|') break;
      i_ += 2;
      e = binary(jpExpr::op::or_, std::move(e), andExpr());
    }
    return e;
  }

  std::unique_ptr<jpExpr> andExpr() {
    auto e = unary();
    while (ok()) {
      blanks();
      if (peek() != '&' || peek(1) != '&') break;
      i_ += 2;
      e = binary(jpExpr::op::and_, std::move(e), unary());
    }
    return e;
  }

  std::unique_ptr<jpExpr> unary() {
    blanks();
    // A ! takes in the whole comparison after it, so !@.a == 1 means not (@.a == 1). Looking one
    // character ahead keeps != from being read as a negation.
    if (peek() == '!' && peek(1) != '=') {
      i_++;
      if (!enter()) return nullptr;
      auto e = binary(jpExpr::op::not_, unary(), nullptr);
      depth_--;
      return e;
    }
    if (eat('(')) {
      if (!enter()) return nullptr;
      auto e = orExpr();
      depth_--;
      expect(')');
      return e;
    }
    return comparison();
  }

  std::unique_ptr<jpExpr> comparison() {
    auto e = std::make_unique<jpExpr>();
    if (!operandOf(e->l)) return e;
    blanks();
    // The first match wins, so <= and >= must stand before < and >, which are their prefixes.
    static constexpr std::pair<std::string_view, jpExpr::op> kOps[] = {
        {"==", jpExpr::op::eq}, {"!=", jpExpr::op::ne}, {"<=", jpExpr::op::le},
        {">=", jpExpr::op::ge}, {"<", jpExpr::op::lt},  {">", jpExpr::op::gt}};
    for (const auto& [text, o] : kOps) {
      if (s_.substr(i_).starts_with(text)) {
        i_ += text.size();
        e->o = o;
        blanks();
        operandOf(e->r);
        return e;
      }
    }
    if (!e->l.isPath) fail("a filter tests a path or compares two values");
    e->o = jpExpr::op::exists;
    return e;
  }

  bool operandOf(operand& o) {
    if (!count()) return false;
    blanks();
    char c = peek();
    if (c == '@' || c == '$') {
      i_++;
      o.isPath = true;
      o.absolute = c == '$';
      segments(o.path);
      return ok();
    }
    if (c == '\'' || c == '"') {
      std::string s;
      if (!quoted(s)) return false;
      o.lit = value{std::move(s)};
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(o.lit);
    // Here 1 means true, 0 false and -1 null. The test of the character after the word keeps
    // trueish from being read as true.
    for (auto [word, v] : {std::pair{"true", 1}, {"false", 0}, {"null", -1}}) {
      std::string_view w(word);
      if (s_.substr(i_).starts_with(w) && (i_ + w.size() == s_.size() || endsName(s_[i_ + w.size()]))) {
        i_ += w.size();
        o.lit = v < 0 ? value{} : value{v == 1};
        return true;
      }
    }
    unexpected();
    return false;
  }

  // A JSON number: an integer when it is one and fits 64 bits, else a double.
  bool number(value& out) {
    size_t start = i_;
    auto digits = [&] {
      size_t from = i_;
      while (more() && s_[i_] >= '0' && s_[i_] <= '9') i_++;
      return i_ > from;
    };
    eat('-');
    bool whole = true;
    bool good = digits();
    if (good && peek() == '.') {
      i_++;
      whole = false;
      good = digits();
    }
    if (good && (peek() == 'e' || peek() == 'E')) {
      i_++;
      whole = false;
      if (peek() == '+' || peek() == '-') i_++;
      good = digits();
    }
    if (!good) {
      fail("not a number");
      return false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    // An integer too large for 64 bits isn't an error: 9223372036854775808 falls through and is
    // read as a double. Only a number that double can't take either, such as 1e400, fails.
    if (whole) {
      std::int64_t n = 0;
      if (std::from_chars(first, last, n).ec == std::errc()) {
        out = value{n};
        return true;
      }
    }
    double d = 0;
    if (std::from_chars(first, last, d).ec != std::errc()) {
      i_ = start;
      fail("a number out of range");
      return false;
    }
    out = value{d};
    return true;
  }

  size_t frags_ = 0;
  size_t depth_ = 0;
};

// ---- Comparing values

std::optional<long double> numberOf(const value& v) {
  // One common type lets an integer and a double be compared, so 1 equals 1.0. Where long double
  // has a 64-bit mantissa, it holds each 64-bit integer exactly.
  if (auto* i = std::get_if<std::int64_t>(&v.v)) return static_cast<long double>(*i);
  if (auto* d = std::get_if<double>(&v.v)) return static_cast<long double>(*d);
  return std::nullopt;
}

bool equalValues(const value& a, const value& b) {
  auto na = numberOf(a), nb = numberOf(b);
  if (na || nb) return na && nb && *na == *nb;
  if (a.v.index() != b.v.index()) return false;
  if (auto* s = std::get_if<std::string>(&a.v)) return *s == std::get<std::string>(b.v);
  if (auto* x = std::get_if<bool>(&a.v)) return *x == std::get<bool>(b.v);
  if (auto* la = a.asList()) {
    const auto& lb = *b.asList();
    if (la->size() != lb.size()) return false;
    for (size_t i = 0; i < la->size(); i++) {
      if (!equalValues((*la)[i], lb[i])) return false;
    }
    return true;
  }
  if (auto* oa = a.asObject()) {
    const object& ob = *b.asObject();
    if (oa->Keys().size() != ob.Keys().size()) return false;
    // Names in Keys() don't repeat, so equal counts plus finding each name in the other object
    // prove the same set of names. Their order plays no part.
    for (const auto& k : oa->Keys()) {
      const value* other = ob.ValueForKey(k);
      if (!other || !equalValues(*oa->ValueForKey(k), *other)) return false;
    }
    return true;
  }
  return true;  // both null
}

// Only two numbers or two texts have an order; other pairs give false both ways. Texts compare by
// bytes, so "10" comes before "9".
bool lessThan(const value& a, const value& b) {
  auto na = numberOf(a), nb = numberOf(b);
  if (na && nb) return *na < *nb;
  auto* sa = std::get_if<std::string>(&a.v);
  auto* sb = std::get_if<std::string>(&b.v);
  return sa && sb && *sa < *sb;
}

// ---- Evaluation

class evaluator {
 public:
  evaluator(const base::Context& ctx, const value& root) : ctx_(ctx), root_(root) {}

  base::Error err;

  // Calls sink with each result of frags from v; false when stopped (by the sink or err).
  bool walk(std::span<const fragment> frags, const value& v, const jpSink& sink) {
    if (!tick()) return false;
    if (frags.empty()) return sink(v);
    const fragment& f = frags.front();
    auto rest = frags.subspan(1);
    auto next = [&](const value& c) { return walk(rest, c, sink); };
    switch (f.k) {
      case fragment::kind::child:
        if (auto* o = v.asObject()) {
          if (auto* m = o->ValueForKey(f.name)) return next(*m);
        }
        return true;
      case fragment::kind::nth:
        if (auto* item = at(v, f.index)) return next(*item);
        return true;
      case fragment::kind::wild:
        return eachChild(v, next);
      case fragment::kind::descent:
        return descend(v, next);
      case fragment::kind::union_:
        // Results follow the order of the keys in the path, not of the document, and a repeated
        // key gives its value twice: [2,0,0] gives item 2, then item 0 two times.
        for (const auto& key : f.keys) {
          const value* c = nullptr;
          if (auto* name = std::get_if<std::string>(&key)) {
            if (auto* o = v.asObject()) c = o->ValueForKey(*name);
          } else {
            c = at(v, std::get<std::int64_t>(key));
          }
          if (c && !next(*c)) return false;
        }
        return true;
      case fragment::kind::slice:
        return slice(v, f, next);
      case fragment::kind::filter:
        return eachChild(v, [&](const value& c) {
          bool pass = test(*f.expr, c);
          // After an error the result of test() means nothing, and a ! may have turned it into
          // true, so err is checked before pass is used.
          if (err) return false;
          return !pass || next(c);
        });
    }
    return true;
  }

 private:
  bool tick() {
    if (err) return false;
    // The context is asked only once in kJSONPathCheckEvery steps. Once err is set, the check
    // above makes later steps fail at once, so nested walks unwind.
    if (++ticks_ % kJSONPathCheckEvery == 0 && ctx_.Err()) err = ctx_.Cause();
    return !err;
  }

  static const value* at(const value& v, std::int64_t index) {
    auto* l = v.asList();
    if (!l) return nullptr;
    auto n = static_cast<std::int64_t>(l->size());
    // Negative indexes count from the end: with 3 items, -1 becomes 2, while -4 becomes -1 and
    // finds nothing.
    if (index < 0) index += n;
    if (index < 0 || index >= n) return nullptr;
    return &(*l)[static_cast<size_t>(index)];
  }

  template <class Fn>
  static bool eachChild(const value& v, Fn&& fn) {
    if (auto* l = v.asList()) {
      for (const auto& item : *l) {
        if (!fn(item)) return false;
      }
    } else if (auto* o = v.asObject()) {
      for (const auto& k : o->Keys()) {
        if (!fn(*o->ValueForKey(k))) return false;
      }
    }
    return true;
  }

  // v and every value under it, parents before children, without recursion.
  template <class Fn>
  bool descend(const value& v, Fn&& fn) {
    // The starting value comes first, so $..a also finds an a directly under the root. On
    // {"a":{"a":1}} it gives {"a":1} and then 1.
    if (!fn(v)) return false;
    struct level {
      const value* v;
      size_t i;
    };
    std::vector<level> stack{{&v, 0}};
    while (!stack.empty()) {
      level& top = stack.back();
      const value* child = nullptr;
      if (auto* l = top.v->asList()) {
        if (top.i < l->size()) child = &(*l)[top.i];
      } else if (auto* o = top.v->asObject()) {
        if (top.i < o->Keys().size()) child = o->ValueForKey(o->Keys()[top.i]);
      }
      // Must come before the push below, which may move the stack's storage and leave top
      // dangling.
      top.i++;
      if (!child) {
        stack.pop_back();
        continue;
      }
      if (!tick() || !fn(*child)) return false;
      if (child->asList() || child->asObject()) stack.push_back({child, 0});
    }
    return true;
  }

  template <class Fn>
  static bool slice(const value& v, const fragment& f, Fn&& fn) {
    auto* l = v.asList();
    if (!l || f.step == 0) return true;
    using wide = __int128;
    // The wide type keeps sums from overflowing, such as i plus a step near the limits of 64 bits.
    const wide n = static_cast<wide>(l->size());
    auto norm = [&](std::int64_t i) { return i >= 0 ? wide{i} : n + i; };
    auto clamp = [](wide x, wide lo, wide hi) { return x < lo ? lo : x > hi ? hi : x; };
    const wide step = f.step;
    if (step > 0) {
      // Forward, upper is excluded and both ends are clamped to 0..n. With 5 items, [-2:] gives
      // lower 3 and upper 5, so items 3 and 4.
      wide lower = f.start ? clamp(norm(*f.start), 0, n) : 0;
      wide upper = f.end ? clamp(norm(*f.end), 0, n) : n;
      for (wide i = lower; i < upper; i += step) {
        if (!fn((*l)[static_cast<size_t>(i)])) return false;
      }
    } else {
      // Backward, lower is the excluded end, and -1 lets the walk reach item 0: with 5 items,
      // [::-2] gives 4, 2, 0. A written end of -1 is different, as it means the last item:
      // [4:-1:-1] has upper 4 and lower 4 and selects nothing.
      wide upper = f.start ? clamp(norm(*f.start), -1, n - 1) : n - 1;
      wide lower = f.end ? clamp(norm(*f.end), -1, n - 1) : -1;
      for (wide i = upper; i > lower; i += step) {
        if (!fn((*l)[static_cast<size_t>(i)])) return false;
      }
    }
    return true;
  }

  // The first value of an operand at cur, or null for none.
  const value* first(const operand& o, const value& cur) {
    if (!o.isPath) return &o.lit;
    const value* got = nullptr;
    // The sink stops at the first value, so false is the normal outcome here and the result is
    // ignored; callers look at err. The pointer outlives the walk because values are passed by
    // reference.
    walk(o.path, o.absolute ? root_ : cur, [&](const value& v) {
      got = &v;
      return false;
    });
    return got;
  }

  bool test(const jpExpr& e, const value& cur) {
    using op = jpExpr::op;
    switch (e.o) {
      case op::or_: return test(*e.a, cur) || (!err && test(*e.b, cur));
      case op::and_: return test(*e.a, cur) && !err && test(*e.b, cur);
      case op::not_: return !test(*e.a, cur);
      case op::exists: return first(e.l, cur) != nullptr;
      default: break;
    }
    const value* a = first(e.l, cur);
    const value* b = first(e.r, cur);
    if (err) return false;
    switch (e.o) {
      // A path that finds nothing differs from one that finds null. With x missing, @.x == null is
      // false and @.x != null is true, while two paths that both find nothing count as equal.
      case op::eq: return a && b ? equalValues(*a, *b) : a == b;
      case op::ne: return a && b ? !equalValues(*a, *b) : a != b;
      case op::lt: return a && b && lessThan(*a, *b);
      case op::gt: return a && b && lessThan(*b, *a);
      // Built from < and ==, so null <= null holds although null < null doesn't.
      case op::le: return a && b && (lessThan(*a, *b) || equalValues(*a, *b));
      case op::ge: return a && b && (lessThan(*b, *a) || equalValues(*a, *b));
      default: return false;
    }
  }

  const base::Context& ctx_;
  const value& root_;
  size_t ticks_ = 0;
};

}  // namespace

base::Result<jsonpath> compileJSONPath(std::string_view text) {
  // Trimmed here because the parser wants $ as the very first character.
  return parser(base::TrimSpace(text)).top();
}

std::string jsonpathString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    // Width 1 marks a byte that isn't valid UTF-8. A real U+FFFD in the text is three bytes long
    // and is copied below.
    if (r == base::kRuneError && width == 1) {
      base::AppendRune(out, base::kRuneError);
    } else if (r == '\\' || r == '\'') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r < 0x20 || r == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[r >> 4]);
      out.push_back(kHex[r & 0xF]);
    } else {
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  out.push_back('\'');
  return out;
}

// start is where frags begin, while root is what $ inside a filter refers to. The result of the
// walk is dropped, because false may just mean that the sink had enough; only err reports a
// failure.
base::Error evalJSONPath(const base::Context& ctx, std::span<const fragment> frags,
                         const value& start, const value& root, const jpSink& each) {
  evaluator ev(ctx, root);
  ev.walk(frags, start, each);
  return ev.err;
}

// Without rows, nulls and missing values are left out; with rows, each row gives exactly one text,
// empty when its value is missing or null. For $.items[*].name over items named a, unnamed and b,
// the result is "a", "b" without rows and "a", "", "b" with them.
base::Result<std::vector<std::string>> jsonpathTexts(const base::Context& ctx, const jsonpath& p,
                                                     const value& doc, size_t most, bool rows,
                                                     std::int64_t* budget) {
  std::vector<std::string> out;
  // Needed because the limit is tested after each push, which would let one text through.
  if (most == 0) return out;
  std::span<const fragment> frags = p.frags;
  // Rows come from the last fragment that gives several values, unless a descent follows it.
  std::optional<size_t> split;
  for (size_t i = frags.size(); rows && i-- > 0;) {
    auto k = frags[i].k;
    if (k == fragment::kind::descent) break;
    if (k == fragment::kind::wild || k == fragment::kind::union_ || k == fragment::kind::slice ||
        k == fragment::kind::filter) {
      split = i;
      break;
    }
  }
  evaluator ev(ctx, doc);
  if (!split) {
    ev.walk(frags, doc, [&](const value& v) {
      if (v.isNull()) return true;
      out.push_back(jsonText(v));
      // Charged after the push; if the budget doesn't cover it, the error drops the whole list,
      // not just this text.
      if (!takeBytes(budget, out.back().size())) {
        ev.err = limit("size");
        return false;
      }
      return out.size() < most;
    });
  } else {
    // The loop above stops at the other kinds, so only child and nth steps are left here and a row
    // gives at most one value.
    auto tail = frags.subspan(*split + 1);
    ev.walk(frags.first(*split + 1), doc, [&](const value& row) {
      const value* got = &row;
      if (!tail.empty()) {
        got = nullptr;
        ev.walk(tail, row, [&](const value& v) {
          got = &v;
          return false;
        });
        // The tail walk also returns false when it finds its value, so err must be asked;
        // otherwise an error would be stored as an empty row.
        if (ev.err) return false;
      }
      out.push_back(got && !got->isNull() ? jsonText(*got) : std::string());
      if (!takeBytes(budget, out.back().size())) {
        ev.err = limit("size");
        return false;
      }
      return out.size() < most;
    });
  }
  if (ev.err) return base::Fail(ev.err);
  return out;
}

}  // namespace wendloft::rules
