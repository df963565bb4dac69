/*
 * Reads JSON text into a value tree and writes such trees back as text. parseJSON feeds the text
 * through nlohmann's event parser into builder, which assembles the tree and refuses deep nesting.
 * In the other direction jsonText gives a bare string or hands over to writeJSON, which recurses
 * through lists and objects and leaves numbers, booleans and null to writeScalar. Doubles go
 * through plainNumber, which writes them without an exponent.
 */
#include "ext/rules/json_doc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::rules {

// Null means that the name is absent; a member holding JSON null gives a pointer to a null value.
const value* object::ValueForKey(const std::string& name) const {
  auto it = vals_.find(name);
  return it == vals_.end() ? nullptr : &it->second;
}

// A repeated name replaces the value but keeps its first place: {"a":1,"b":2,"a":3} has the keys
// a, b, and a is 3. keys_ and vals_ thus hold the same names.
void object::SetValueForKey(std::string name, value v) {
  auto it = vals_.find(name);
  if (it != vals_.end()) {
    it->second = std::move(v);
    return;
  }
  keys_.push_back(name);
  vals_.emplace(std::move(name), std::move(v));
}

namespace {

// nlohmann's message without its "[json.exception.parse_error.101] " prefix.
std::string libraryMessage(const nlohmann::json::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    if (size_t end = s.find("] "); end != std::string_view::npos) s.remove_prefix(end + 2);
  }
  return std::string(s);
}

// Builds the tree from the library's events. Containers being read stand on a stack; an
// object's member waits under its name until its value is complete.
class builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  value top;
  base::Error err;

  bool null() override { return put(value{}); }
  bool boolean(bool b) override { return put(value{b}); }
  bool number_integer(number_integer_t n) override { return put(value{std::int64_t{n}}); }
  // Integers past the int64 range turn into doubles and lose digits: 18446744073709551615 is
  // written back as 18446744073709552000.
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(value{static_cast<std::int64_t>(n)});
    }
    return put(value{static_cast<double>(n)});
  }
  bool number_float(number_float_t d, const string_t&) override { return put(value{double{d}}); }
  bool string(string_t& s) override { return put(value{std::move(s)}); }
  bool binary(binary_t&) override { return false; }  // not in JSON text

  bool start_object(std::size_t) override { return open(value{std::make_unique<object>()}); }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(value{value::list{}}); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    // Once the top value is complete, an error can only come from what follows it, as in "[1] x".
    if (done_) err = base::New("unexpected text after the JSON value");
    else err = base::New(libraryMessage(e));
    return false;
  }

 private:
  struct open_container {
    value v;
    std::string key;
  };

  // Gives a finished value to the innermost open container, or makes it the result when none is
  // open.
  bool put(value v) {
    if (stack_.empty()) {
      top = std::move(v);
      done_ = true;
      return true;
    }
    open_container& c = stack_.back();
    if (auto* l = std::get_if<value::list>(&c.v.v)) l->push_back(std::move(v));
    else std::get<std::unique_ptr<object>>(c.v.v)->SetValueForKey(std::move(c.key), std::move(v));
    return true;
  }

  bool open(value v) {
    if (stack_.size() >= kMaxJSONNesting) {
      err = base::Errorf("nested more than %d levels deep", kMaxJSONNesting);
      return false;
    }
    stack_.push_back(open_container{std::move(v), {}});
    return true;
  }

  // A container reaches its parent only when complete. For {"a":[1]} the list is taken off the
  // stack and stored under "a", then the object is taken off and becomes top. The pop must precede
  // put, which looks at the new back.
  bool close() {
    value v = std::move(stack_.back().v);
    stack_.pop_back();
    return put(std::move(v));
  }

  std::vector<open_container> stack_;
  bool done_ = false;
};

}  // namespace

// Takes the shortest digits that read back as d and places the point by hand. 12.5 prints as
// 1.25e+01: digits 125, point 2, so "12.5". 0.001 has point -2, giving "0.", two zeros and 1. 1e23
// has point 24, so 23 zeros follow the 1.
std::string plainNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return "0";  // -0 too, as the integer -0 reads
  std::string out;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  if (mant.front() == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  // The value is 0.digits × 10^(exp + 1).
  int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

namespace {

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    // A width of 1 marks a broken byte; a real U+FFFD in the text is three bytes long and is
    // copied below.
    if (r == base::kRuneError && width == 1) {
      base::AppendRune(out, base::kRuneError);
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (r < 0x20 || r == 0x2028 || r == 0x2029) {
      switch (r) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
      }
    } else {
      out.append(s.substr(0, width));
    }
    s.remove_prefix(width);
  }
  out.push_back('"');
}

void writeScalar(std::string& out, const value& v) {
  // The cases are positions in the variant of value, so reordering its alternatives would change
  // what is written here.
  switch (v.v.index()) {
    case 1: out += std::get<bool>(v.v) ? "true" : "false"; break;
    case 2: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v.v));
      out.append(buf, res.ptr);
      break;
    }
    case 3: out += plainNumber(std::get<double>(v.v)); break;
    default: out += "null";
  }
}

}  // namespace

base::Result<value> parseJSON(std::string_view text) {
  // The tokenizer refuses bytes that are not UTF-8; they read as U+FFFD.
  std::string repaired;
  if (!base::ValidUTF8(text)) {
    repaired = base::ToValidUTF8(text);
    text = repaired;
  }
  builder b;
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::New(libraryMessage(e)));
  }
  // The result of sax_parse is not needed: open and parse_error set err before they return false.
  if (b.err) return base::Fail(b.err);
  return std::move(b.top);
}

std::string jsonText(const value& v) {
  // A string on its own comes out bare and trimmed; inside a list or object it keeps its quotes
  // and blanks.
  if (auto* s = std::get_if<std::string>(&v.v)) return std::string(base::TrimSpace(*s));
  std::string out;
  writeJSON(out, v);
  return out;
}

void writeJSON(std::string& out, const value& v) {
  if (auto* s = std::get_if<std::string>(&v.v)) {
    writeString(out, *s);
  } else if (auto* l = v.asList()) {
    out.push_back('[');
    for (size_t i = 0; i < l->size(); i++) {
      if (i > 0) out.push_back(',');
      writeJSON(out, (*l)[i]);
    }
    out.push_back(']');
  } else if (auto* o = v.asObject()) {
    // Names are sorted by bytes, so the output does not depend on the order in the document:
    // {"b":1,"a":[true]} gives {"a":[true],"b":1}. Pointers spare copying the names.
    std::vector<const std::string*> names;
    names.reserve(o->Keys().size());
    for (const auto& k : o->Keys()) names.push_back(&k);
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    out.push_back('{');
    for (size_t i = 0; i < names.size(); i++) {
      if (i > 0) out.push_back(',');
      writeString(out, *names[i]);
      out.push_back(':');
      writeJSON(out, *o->ValueForKey(*names[i]));
    }
    out.push_back('}');
  } else {
    writeScalar(out, v);
  }
}

}  // namespace wendloft::rules
