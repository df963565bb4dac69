// The parsed model of a rules file: what loading makes and the interpreter runs. Built once
// by the loader and never changed; every list from an object's keys is in byte order of the
// keys, every list from a list of the file keeps the file's order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ext/rules/field.h"
#include "ext/rules/template.h"

namespace wendloft::rules {

// Limits of a rules file.
inline constexpr size_t kMaxRulesBytes = 1048576;
inline constexpr int kMaxSteps = 300;
inline constexpr int kMaxLevels = 4;
inline constexpr int kMaxPages = 1000;
inline constexpr size_t kMaxHandlerOptions = 16;
inline constexpr size_t kMaxOptionValuesAtRun = 200;

// A request header or an item's metadata pair: the name as written and its value.
struct header {
  std::string name;
  Template val;
};

struct fetchSpec {
  Template url;
  std::string method = "GET";
  std::vector<header> headers;
  std::optional<Template> body;
  std::string as = "auto";
};

struct step;

struct paginateSpec {
  std::optional<field> next;
  std::optional<fetchSpec> fetch;
  int from = 1;
  int max = 0;
  std::string untilEmpty;
  std::vector<step> steps;
  std::vector<std::string> collect;
};

struct foreachSpec {
  std::string in;
  std::string as = "item";
  std::vector<step> steps;
  std::vector<std::string> collect;
};

struct step {
  std::string kind;
  std::string path;  // where the step stands in the rules file, such as handlers.album.steps[0].fetch
  fetchSpec fetch;
  std::vector<field> fields;
  paginateSpec paginate;
  foreachSpec foreach;
  Template render;
};

struct outputEntry {
  std::string path;
  Template url;
  std::optional<Template> filename;
  std::optional<Template> size;
  std::string protocol;
  std::vector<header> headers;
  std::string algo;
  std::optional<Template> sum;
  std::vector<header> meta;
};

struct valueSpec {
  std::string path;
  Template value;
  std::optional<Template> label;
  std::optional<Template> detail;
};

struct optionSpec {
  std::string path;
  std::string key;
  Template label;
  std::string kind = "single";
  std::vector<valueSpec> values;
  std::optional<Template> def;
  std::map<std::string, std::vector<std::string>> hideWhen;
  bool reresolve = true;
};

struct handler {
  std::string id;
  std::vector<step> steps;
  std::vector<optionSpec> options;
  std::vector<outputEntry> output;
};

}  // namespace wendloft::rules
