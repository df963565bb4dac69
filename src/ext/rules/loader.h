// The loader of rules files: reads the value tree into the parsed model, collecting every
// problem with the path of its value. Private to the package.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ext/manifest/manifest.h"
#include "ext/rules/source.h"
#include "ext/rules/spec.h"

namespace wendloft::rules {

// The names a template may use at a place.
using scope = std::set<std::string, std::less<>>;
using names = std::vector<std::string>;

// The reserved words no variable may take, in the order messages list them.
inline constexpr std::string_view kReserved[] = {"input", "setting", "doc", "value", "page", "index", "option"};

std::string joinPath(std::string_view parent, std::string_view key);
std::string indexPath(std::string_view list, size_t i);
// ^[A-Za-z_][A-Za-z0-9_]*$ and no reserved word.
bool variableName(std::string_view s);
// ^[!#$%&'*+.^_`|~0-9A-Za-z-]+$
bool headerName(std::string_view s);

class loader;

// One object of the document.
struct obj {
  loader* l;
  std::string path;
  const std::map<std::string, node>* m;

  const node* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }
  std::string at(std::string_view key) const { return joinPath(path, key); }
  std::optional<std::string> text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<Template> textTmpl(std::string_view key, const scope& sc, const names& extra = {}) const;
  std::optional<Template> requiredTmpl(std::string_view key, const scope& sc, const names& extra = {}) const;
};

class loader {
 public:
  explicit loader(const manifest::Manifest& m) : m_(m) {}

  // Reads the top level; the handlers when every problem is absent.
  std::map<std::string, handler> rules(const node& root);
  std::vector<manifest::FieldError>& errs() { return errs_; }

  void add(std::string path, std::string msg) { errs_.emplace_back(std::move(path), std::move(msg)); }
  // v as an object with the keys (none: the object's own keys); null for an absent value.
  std::optional<obj> object(std::string_view path, const node* v, std::initializer_list<std::string_view> keys,
                            bool anyKeys = false);
  // A scalar as text; an error and none for lists, objects and nothing.
  std::optional<std::string> textOf(std::string_view path, const node& v);
  std::optional<Template> tmpl(std::string_view path, std::string_view text, const scope& sc, const names& extra);
  bool known(std::string_view name, const scope& sc, const names& extra) const;

  // Readers of the step kinds, output entries and options.
  std::vector<step> steps(std::string_view path, const node& v, scope& sc, int level, names& set);
  std::optional<fetchSpec> fetch(std::string_view path, const node& v, const scope& sc, const names& extra);
  std::vector<header> headers(const obj& o, std::string_view key, const scope& sc);
  std::optional<Template> renderURL(std::string_view path, const node& v, const scope& sc);
  std::vector<field> selectFields(std::string_view path, const node& v, scope& sc, names& set);
  std::optional<field> fieldSpec(std::string_view path, std::string_view name, const node& v, const scope& sc);
  void regexGroup(const obj& o, field& f);
  std::optional<paginateSpec> paginate(std::string_view path, const node& v, scope& sc, int level, names& set);
  std::optional<foreachSpec> foreach(std::string_view path, const node& v, scope& sc, int level, names& set);
  std::vector<outputEntry> output(std::string_view path, const node& v, const scope& sc);
  std::vector<optionSpec> options(std::string_view path, const node& v, const scope& sc);
  std::vector<valueSpec> optionValues(std::string_view path, const node& v, const scope& sc);

 private:
  std::optional<handler> readHandler(std::string_view path, std::string_view id, const node& v);

  const manifest::Manifest& m_;
  std::vector<manifest::FieldError> errs_;
  int nsteps_ = 0;
  std::vector<std::string> optKeys_;
};

// The keys options declare (entries that are objects with a text key), for the known names.
std::vector<std::string> optionKeys(const node* options);

void addName(names& set, scope& sc, const std::string& name);

}  // namespace wendloft::rules
