// JSON pages as the rules read them: a value tree whose objects keep their members in the
// order of first appearance, the parser with its depth limit and number rules, the text a
// selected value is stored as, and the compact writer for selected objects and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"

namespace wendloft::rules {

// The deepest nesting of arrays and objects a page may have.
inline constexpr size_t kMaxJSONNesting = 256;

class object;

// One value of a document: null, boolean, integer, number (every other JSON number), text,
// list or object.
struct value {
  using list = std::vector<value>;
  std::variant<std::monostate, bool, std::int64_t, double, std::string, list, std::unique_ptr<object>> v;

  bool isNull() const { return v.index() == 0; }
  const list* asList() const { return std::get_if<list>(&v); }
  const object* asObject() const {
    auto* p = std::get_if<std::unique_ptr<object>>(&v);
    return p ? p->get() : nullptr;
  }
};

// Members in the order their names first appeared; a repeated name keeps its place and
// takes the later value.
class object {
 public:
  // The member's value, or null when there is none.
  const value* ValueForKey(const std::string& name) const;
  void SetValueForKey(std::string name, value v);
  const std::vector<std::string>& Keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
  std::unordered_map<std::string, value> vals_;
};

// The page's top value. Fails on syntax errors (the tokenizer's message), on nesting past
// kMaxJSONNesting, on text after the value and on numbers out of range.
base::Result<value> parseJSON(std::string_view text);

// A selected value as the run stores it: numbers in plain decimal, texts trimmed, null,
// lists and objects as compact JSON.
std::string jsonText(const value& v);

// The shortest digits that read back as d, without an exponent ("NaN", "+Inf", "-Inf").
std::string plainNumber(double d);

// Appends the compact JSON of v: object members in byte order of their names, U+2028 and
// U+2029 escaped, < > & not.
void writeJSON(std::string& out, const value& v);

}  // namespace wendloft::rules
