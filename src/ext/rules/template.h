// The template language of rules files: literal text with references between "{{" and "}}",
// each a name or a quoted literal followed by filters ("{{ title | trim | lower }}").
// Templates are parsed once, at load, and never change; rendering keeps its state in the call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::rules {

// The longest source the loader accepts, and the longest text a render or a filter makes.
inline constexpr size_t kMaxTemplateSource = 8192;
inline constexpr size_t kMaxRendered = 262144;
// Bytes of a text quoted in a template error ("expected | before" quotes fewer).
inline constexpr size_t kTemplateExcerpt = 40;
inline constexpr size_t kTemplateRestExcerpt = 20;

// The value of a variable: one text, or a list of texts when isList.
struct val {
  std::string s;
  std::vector<std::string> list;
  bool isList = false;
};

inline val scalar(std::string s) { return val{std::move(s), {}, false}; }
inline val listOf(std::vector<std::string> l) { return val{{}, std::move(l), true}; }

// The value a name has in a run, or null when it has none. The value stays valid for the
// call that asked.
using Lookup = std::function<const val*(std::string_view name)>;
// The quoting a selector language gives each rendered reference.
using Quoter = std::string (*)(std::string_view);

struct tfilter {
  std::string name;
  std::vector<std::string> args;
};

// One reference: a name (or, with an empty name, a quoted literal) and its filters.
struct tref {
  std::string name;
  std::string lit;
  std::vector<tfilter> filters;

  // The value after the filters. src names the template in a "too long" failure.
  base::Result<val> eval(const Lookup& lookup, std::string_view src) const;
};

// A literal text or, with ref set, a reference.
struct tpart {
  std::string lit;
  std::optional<tref> ref;
};

// A parsed template. (`template` is taken by the language.)
class Template {
 public:
  Template() = default;

  const std::string& src() const { return src_; }
  const std::vector<tpart>& parts() const { return parts_; }

  // The rendered text; each reference's text goes through quote when one is given.
  base::Result<std::string> renderWith(const Lookup& lookup, Quoter quote = nullptr) const;
  // The names of all named references, in order, repeats kept.
  std::vector<std::string> names() const;
  // The names of the references whose filters include neither first nor join.
  std::vector<std::string> rowNames() const;
  // The render with "x" for every name, quoted by quote.
  base::Result<std::string> probe(Quoter quote) const;

 private:
  friend base::Result<Template> parseTemplate(std::string_view src);
  std::string src_;
  std::vector<tpart> parts_;
};

base::Result<Template> parseTemplate(std::string_view src);

}  // namespace wendloft::rules
