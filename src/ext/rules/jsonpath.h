// JSONPath over JSON pages: "$" followed by fragments (.name, ['name'], [n], [*], .., unions,
// slices [a:b:c] and filters [?( )] comparing @ and $ paths with literals). Results come in
// document order: list items by index, object members in the order of Keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ext/rules/json_doc.h"

namespace wendloft::rules {

// The most fragments of one expression, counting those of its filters, and the deepest
// nesting of filters and parentheses.
inline constexpr size_t kMaxJSONPathFragments = 256;
inline constexpr size_t kMaxJSONPathNesting = 32;
// Values visited between two tests of the context.
inline constexpr size_t kJSONPathCheckEvery = 4096;

struct jpExpr;

struct fragment {
  enum class kind : std::uint8_t { child, nth, wild, descent, union_, slice, filter };
  kind k = kind::child;
  std::string name{};                                     // child
  std::int64_t index = 0;                                 // nth
  std::vector<std::variant<std::string, std::int64_t>> keys{};  // union: names and indexes
  std::optional<std::int64_t> start{}, end{};             // slice
  std::int64_t step = 1;                                  // slice
  std::shared_ptr<const jpExpr> expr{};                   // filter
};

// A compiled expression: the fragments after "$".
struct jsonpath {
  std::vector<fragment> frags;
};

base::Result<jsonpath> compileJSONPath(std::string_view text);

// A JSONPath string literal: between apostrophes, \ and ' escaped, control characters as
// \u00xx, invalid UTF-8 as U+FFFD.
std::string jsonpathString(std::string_view s);

// Called with each result; false stops the evaluation.
using jpSink = std::function<bool(const value&)>;

// Evaluates frags against start (with root as "$" of the filters), calling each for every
// result. Ends early with the context's cause once the context is done.
base::Error evalJSONPath(const base::Context& ctx, std::span<const fragment> frags,
                         const value& start, const value& root, const jpSink& each);

// The texts a field reads: each non-null result's jsonText, at most `most`. With rows (a
// field that takes all values and is optional) one text per row of the expression's last
// multi-valued fragment, empty where the row has no value.
base::Result<std::vector<std::string>> jsonpathTexts(const base::Context& ctx, const jsonpath& p,
                                                     const value& doc, size_t most, bool rows,
                                                     std::int64_t* budget = nullptr);

}  // namespace wendloft::rules
