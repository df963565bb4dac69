// A select field of a rules file: the variable it sets, its selector (CSS, XPath, JSONPath or
// a regular expression, compiled once at load) and what to take from each match. Loaded
// fields never change; a selector built from a template is compiled into a copy per run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ext/rules/jsonpath.h"
#include "ext/rules/template.h"

namespace wendloft::rules {

inline constexpr std::string_view kKindCSS = "css";
inline constexpr std::string_view kKindXPath = "xpath";
inline constexpr std::string_view kKindJSONPath = "jsonpath";
inline constexpr std::string_view kKindRegex = "regex";

struct field {
  std::string name{};  // the variable
  std::string path{};  // the field's place in the rules file
  std::string kind{};
  std::string expr{};  // as written
  std::shared_ptr<const jsonpath> jp{};
  std::optional<Template> from{};      // regex: the text to search instead of the page
  std::optional<Template> exprTmpl{};  // the expression, when it holds references
  std::string attr{};                  // lower case; empty for the text
  std::string group{};                 // a named group, or empty when groupIdx selects one
  int groupIdx = 0;
  std::optional<Template> tmpl{};  // rewrites each value
  bool all = false;
  bool optional = false;
  std::optional<bool> absolute{};
  std::vector<std::string> groups{};  // the expression's named groups, in order

  // Compiles text for the field's kind into that kind's member. Other kinds do nothing.
  [[nodiscard]] base::Error compile(std::string_view text);
};

// The texts a JSONPath field reads from a JSON document, at most `most`; a field that takes
// all values and is optional reads row by row.
base::Result<std::vector<std::string>> jsonFieldValues(const base::Context& ctx, const field& f,
                                                      const value& doc, size_t most);

}  // namespace wendloft::rules
