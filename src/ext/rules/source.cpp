/*
 * Reads JSON or YAML text into one common tree of nodes. Both parsers report events, which jsonSax
 * and yamlEvents pass to a builder that keeps the open collections on a stack; a finished
 * collection is taken off the stack and then put into its parent just like a scalar. The builder
 * limits how many collections may be open at once, and the YAML side also limits the number of
 * values, since aliases multiply them. Parser exceptions are turned into error results here and do
 * not reach the caller.
 */
#include "ext/rules/source.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "base/format.h"
#include "ext/rules/json_doc.h"

namespace wendloft::rules {

std::string_view kindWord(const node& n) {
  switch (n.k) {
    case node::kind::null: return "nothing";
    case node::kind::list: return "a list";
    case node::kind::whole:
    case node::kind::number: return "a number";
    case node::kind::text: return "a string";
    case node::kind::boolean: return "true or false";
    case node::kind::object: return "an object";
  }
  return "an object";
}

namespace {

std::string tooDeep() { return base::Sprintf("nested more than %d levels deep", kMaxSourceNesting); }

// Builds the tree from values handed over in document order: each value either goes into
// the open list, becomes the open object's next key, or takes that key as its value.
class builder {
 public:
  // False (with err set) when the value would nest too deep.
  bool open(node::kind k) {
    // Checked before the push, so at most kMaxSourceNesting collections are open at a time.
    if (stack_.size() >= kMaxSourceNesting) {
      err = tooDeep();
      return false;
    }
    node n;
    n.k = k;
    stack_.push_back(frame{std::move(n), {}, false});
    return true;
  }
  // Needs an open collection. The caller must put the returned node back, and only after the pop,
  // so that it lands in the parent.
  node close() {
    node n = std::move(stack_.back().n);
    stack_.pop_back();
    return n;
  }
  // With nothing open, the value is the root. In an object, haveKey makes YAML values alternate
  // between key and value, while JSON sets its keys through key().
  void put(node v) {
    if (stack_.empty()) {
      root = std::move(v);
      done = true;
      return;
    }
    frame& f = stack_.back();
    if (f.n.k == node::kind::list) {
      f.n.items.push_back(std::move(v));
    } else if (!f.haveKey) {
      // A key that is not text is written out as text: 1 becomes "1", the list [a, b] becomes "[a
      // b]" and an object takes the form "map[k:v]".
      f.key = keyText(v);
      f.haveKey = true;
    } else {
      // A repeated key replaces the value stored earlier, so the last one wins.
      f.n.members[std::move(f.key)] = std::move(v);
      f.haveKey = false;
    }
  }
  void key(std::string k) {
    frame& f = stack_.back();
    f.key = std::move(k);
    f.haveKey = true;
  }
  size_t depth() const { return stack_.size(); }

  node root{};
  bool done = false;
  std::string err{};

 private:
  struct frame {
    node n;
    std::string key;
    bool haveKey;
  };
  static void print(std::string& out, const node& v) {
    switch (v.k) {
      case node::kind::null: out += "null"; break;
      case node::kind::boolean: out += v.b ? "true" : "false"; break;
      case node::kind::whole: out += std::to_string(v.i); break;
      case node::kind::number: out += plainNumber(v.d); break;
      case node::kind::text: out += v.s; break;
      case node::kind::list:
        out += "[";
        for (size_t i = 0; i < v.items.size(); i++) {
          if (i) out += " ";
          print(out, v.items[i]);
        }
        out += "]";
        break;
      case node::kind::object:
        out += "map[";
        for (auto it = v.members.begin(); it != v.members.end(); ++it) {
          if (it != v.members.begin()) out += " ";
          out += it->first + ":";
          print(out, it->second);
        }
        out += "]";
        break;
    }
  }
  static std::string keyText(const node& v) {
    if (v.k == node::kind::text) return v.s;
    std::string out;
    print(out, v);
    return out;
  }

  std::vector<frame> stack_;
};

node decimal(double d) {
  node n;
  n.k = node::kind::number;
  n.d = d;
  return n;
}

// Returning true lets the parser go on and false stops it. A refused open has already set the
// builder's err, which readJSONSource then reports.
struct jsonSax {
  builder b;

  bool null() {
    b.put(node{});
    return true;
  }
  bool boolean(bool v) {
    node n;
    n.k = node::kind::boolean;
    n.b = v;
    b.put(std::move(n));
    return true;
  }
  // JSON integers are stored as decimals like its other numbers, so 1 has the kind number here but
  // whole when read from YAML.
  bool number_integer(std::int64_t v) { return number_float(static_cast<double>(v), {}); }
  bool number_unsigned(std::uint64_t v) { return number_float(static_cast<double>(v), {}); }
  bool number_float(double v, const std::string&) {
    b.put(decimal(v));
    return true;
  }
  bool string(std::string& v) {
    node n;
    n.k = node::kind::text;
    n.s = std::move(v);
    b.put(std::move(n));
    return true;
  }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return b.open(node::kind::object); }
  bool key(std::string& k) {
    b.key(std::move(k));
    return true;
  }
  bool end_object() {
    b.put(b.close());
    return true;
  }
  bool start_array(std::size_t) { return b.open(node::kind::list); }
  bool end_array() { return end_object(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    b.err = ex.what();
    return false;
  }
};

// Stops the YAML parser from inside its event handler.
struct yamlStop {
  std::string msg;
};

// Empty input gives false, which keeps a bare "0x" or "-" from being taken for a number.
bool allOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// A plain scalar typed by the YAML 1.2 core schema.
node typed(const std::string& s) {
  node n;
  // Only the listed spellings count, here and for booleans below; "yes" or "tRUE" stays text.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return n;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    n.k = node::kind::boolean;
    n.b = s[0] == 't' || s[0] == 'T';
    return n;
  }
  std::string_view v = s;
  // Both ways out return a node, so the callers can dereference the result without a check.
  auto whole = [&](std::string_view digits, int base, bool negative) -> std::optional<node> {
    std::uint64_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
    node w;
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // The negative range reaches one further: -9223372036854775808 is still whole, while the
      // same digits without the minus become a decimal.
      if (u <= kMax || (negative && u == kMax + 1)) {
        w.k = node::kind::whole;
        // Negating in unsigned arithmetic avoids signed overflow for the lowest value, whose
        // magnitude has no positive int64 counterpart.
        w.i = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
        return w;
      }
    }
    // Too large for a whole number: its value as a decimal one.
    double d = 0;
    if (base == 10) {
      std::from_chars(digits.data(), digits.data() + digits.size(), d);
    } else {
      // Builds the value digit by digit; c | 0x20 turns a letter into lower case, so 'F' gives 'f'
      // - 'a' + 10 = 15.
      for (char c : digits) d = d * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return decimal(negative ? -d : d);
  };
  // Octal and hex take no sign, so "-0x1" ends up as text. A leading zero alone does not mean
  // octal: "010" is ten.
  if (v.starts_with("0o") && allOf(v.substr(2), "01234567")) return *whole(v.substr(2), 8, false);
  if (v.starts_with("0x") && allOf(v.substr(2), "0123456789abcdefABCDEF")) return *whole(v.substr(2), 16, false);
  std::string_view unsigned_ = v;
  bool negative = false;
  if (!unsigned_.empty() && (unsigned_[0] == '-' || unsigned_[0] == '+')) {
    negative = unsigned_[0] == '-';
    unsigned_.remove_prefix(1);
  }
  if (allOf(unsigned_, "0123456789")) return *whole(unsigned_, 10, negative);
  if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF") {
    return decimal(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  // Compared with the sign still on, so "-.nan" is text, unlike "-.inf" above.
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return decimal(std::numeric_limits<double>::quiet_NaN());
  // [-+]? ( . digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < unsigned_.size() && unsigned_[i] >= '0' && unsigned_[i] <= '9') i++;
    return i > start;
  };
  bool ok;
  if (i < unsigned_.size() && unsigned_[i] == '.') {
    i++;
    ok = digits();
  } else {
    ok = digits();
    if (ok && i < unsigned_.size() && unsigned_[i] == '.') {
      i++;
      // The result is ignored because digits after the point are optional: "1." is a number,
      // whereas "." and "1e" are text.
      digits();
    }
  }
  if (ok && i < unsigned_.size() && (unsigned_[i] == 'e' || unsigned_[i] == 'E')) {
    i++;
    if (i < unsigned_.size() && (unsigned_[i] == '-' || unsigned_[i] == '+')) i++;
    ok = digits();
  }
  if (ok && i == unsigned_.size()) {
    double d = 0;
    // from_chars accepts a leading minus but no plus, so the plus is dropped first.
    std::string_view num = v[0] == '+' ? v.substr(1) : v;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
    if (ec == std::errc() || ec == std::errc::result_out_of_range) {
      if (ec == std::errc::result_out_of_range && std::abs(d) >= 1) {
        d = d < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      }
      return decimal(d);
    }
  }
  n.k = node::kind::text;
  n.s = s;
  return n;
}

// Turns the parser's events into the tree. An alias copies its anchor's value, counted
// as the values it stands for; an alias inside its own anchor is refused.
class yamlEvents final : public YAML::EventHandler {
 public:
  builder b;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { leaf(node{}, anchor); }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    // Tested first because an anchor enters anchors_ only when its collection ends; until then the
    // lookup below would wrongly report that there is no such anchor.
    if (open_.contains(anchor)) throw yamlStop{"an alias refers to a node that contains it"};
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw yamlStop{"an alias refers to no anchor"};
    // Counted before the copy is made, so an expansion past the limit stops without building it.
    count(it->second.values);
    b.put(it->second.n);
  }
  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    node n;
    // yaml-cpp gives a plain untagged scalar the tag "?". Quoted or explicitly tagged ones stay
    // text, so "true" in quotes is a string.
    if (tag == "?") {
      n = typed(value);
    } else {
      n.k = node::kind::text;
      n.s = value;
    }
    leaf(std::move(n), anchor);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    start(node::kind::list, anchor);
  }
  void OnSequenceEnd() override { end(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    start(node::kind::object, anchor);
  }
  void OnMapEnd() override { end(); }

 private:
  struct anchored {
    node n;
    size_t values = 0;
  };
  struct openColl {
    YAML::anchor_t anchor;
    size_t firstValue;
  };

  void count(size_t n) {
    // Written as a subtraction so the sum cannot overflow; total_ never exceeds the limit.
    if (n > kMaxSourceValues - total_) {
      throw yamlStop{base::Sprintf("aliases expand to more than %d values", kMaxSourceValues)};
    }
    total_ += n;
  }
  void leaf(node n, YAML::anchor_t anchor) {
    count(1);
    // The anchor's copy must be taken before n is moved into the tree. Anchor 0 means the node has
    // none.
    if (anchor) anchors_[anchor] = anchored{n, 1};
    b.put(std::move(n));
  }
  void start(node::kind k, YAML::anchor_t anchor) {
    // Taken before the collection counts itself, so an anchored [a, b] stands for 3 values: the
    // list and its two items.
    size_t first = total_;
    count(1);
    if (!b.open(k)) throw yamlStop{b.err};
    colls_.push_back(openColl{anchor, first});
    if (anchor) open_.insert(anchor);
  }
  void end() {
    openColl c = colls_.back();
    colls_.pop_back();
    node n = b.close();
    if (c.anchor) {
      open_.erase(c.anchor);
      // total_ has grown by whatever was added since the start, including expanded aliases, so an
      // alias to this collection is charged its full size.
      anchors_[c.anchor] = anchored{n, total_ - c.firstValue};
    }
    b.put(std::move(n));
  }

  size_t total_ = 0;
  std::map<YAML::anchor_t, anchored> anchors_;
  std::set<YAML::anchor_t> open_;
  std::vector<openColl> colls_;
};

}  // namespace

base::Result<node> readJSONSource(std::string_view data) {
  jsonSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(data.begin(), data.end(), &sax);
  } catch (const std::exception& e) {
    if (sax.b.err.empty()) sax.b.err = e.what();
  }
  // The parser's or builder's own message is preferred; the fixed text serves when neither left
  // one.
  if (!ok || !sax.b.done) return base::Fail(base::New(sax.b.err.empty() ? "not a JSON value" : sax.b.err));
  return std::move(sax.b.root);
}

base::Result<node> readYAMLSource(std::string_view data) {
  std::istringstream in{std::string(data)};
  yamlEvents events;
  try {
    YAML::Parser parser(in);
    // Called once, so just the first document of a stream is read.
    parser.HandleNextDocument(events);
  } catch (const yamlStop& s) {
    return base::Fail(base::New(s.msg));
  } catch (const std::exception& e) {
    return base::Fail(base::New(e.what()));
  }
  // Input without a document, such as empty text, reads as null and is not an error.
  if (!events.b.done) return node{};
  return std::move(events.b.root);
}

}  // namespace wendloft::rules
