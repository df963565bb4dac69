// A select field of a rules file: the variable it sets, its selector (CSS, XPath, JSONPath or
// a regular expression, compiled once at load) and what to take from each match. Loaded
// fields never change; a selector built from a template is compiled into a copy per run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ext/rules/css.h"
#include "ext/rules/html.h"
#include "ext/rules/jsonpath.h"
#include "ext/rules/template.h"
#include "ext/rules/xpath.h"

namespace re2 {
class RE2;
}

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
  std::shared_ptr<const cssGroup> css{};
  std::shared_ptr<const xpathExpr> xp{};
  std::shared_ptr<const jsonpath> jp{};
  std::shared_ptr<const re2::RE2> re{};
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

// Quoting of a value for each selector language, so that it can only be a string there.
std::string cssString(std::string_view s);
std::string xpathString(std::string_view s);
std::string quoteMeta(std::string_view s);  // regular expressions
// The quoting of a kind ("jsonpath": jsonpathString, any kind but css and xpath: quoteMeta).
Quoter quoterFor(std::string_view kind);

// Whether a reference of t stands right behind a quote mark of the author's (it would be
// quoted twice); never for "regex".
bool quotedRef(const Template& t, std::string_view kind);

// (Not "bind": a call with a Lookup would find std::bind.)
// The field to evaluate: f itself when its expression holds no references, else scratch
// compiled from the expression rendered with lookup and quoted for the field's kind.
base::Result<const field*> bindField(const field& f, const Lookup& lookup, field& scratch);

// The values of a css or xpath field over a page, at most `most`, each node's value by the
// field's attr; a node without it gives an empty value for a field that takes all values and
// is optional, else none.
// Each value is taken from the budget (takeBytes): "ext.limit" {Limit: "size"} once it is spent.
base::Result<std::vector<std::string>> htmlValues(const base::Context& ctx, const field& f,
                                                  const htmlTree& tree, size_t most,
                                                  std::int64_t* budget = nullptr);

// What a regex field finds in a text: at most `most` values (leftmost first, not
// overlapping, trimmed) and the named groups of the first match as matched.
struct regexFound {
  std::vector<std::string> values;
  std::vector<std::pair<std::string, std::string>> groups;
};
regexFound regexValues(const field& f, std::string_view text, size_t most);

// The texts a JSONPath field reads from a JSON document, at most `most`; a field that takes
// all values and is optional reads row by row.
base::Result<std::vector<std::string>> jsonFieldValues(const base::Context& ctx, const field& f,
                                                      const value& doc, size_t most,
                                                      std::int64_t* budget = nullptr);

}  // namespace wendloft::rules
