// The reader of a handler's options.
#include <algorithm>

#include "base/format.h"
#include "ext/rules/loader.h"
#include "model/option.h"

namespace wendloft::rules {

// Reads the entries in order and reports each problem through add without stopping. An entry that
// is not an object is left out; another is kept even when parts of it are wrong, which does no
// harm because Parse gives no rules once there is an error.
std::vector<optionSpec> loader::options(std::string_view path, const node& v, const scope& sc) {
  std::vector<optionSpec> out;
  if (!v.isList()) {
    add(std::string(path), "should be a list of options");
    return out;
  }
  if (v.items.size() > kMaxHandlerOptions) add(std::string(path), base::Sprintf("at most %d options", kMaxHandlerOptions));
  std::vector<std::string> keys;
  // Checked after the loop, because hide_when may name an option that comes later in the list.
  std::vector<std::pair<std::string, std::vector<std::string>>> hideKeys;  // hide_when path, keys
  for (size_t i = 0; i < v.items.size(); i++) {
    std::string at = indexPath(path, i);
    auto o = object(at, &v.items[i], {"key", "label", "kind", "values", "default", "hide_when", "reresolve"});
    if (!o) continue;
    optionSpec spec;
    spec.path = at;
    // Asking has first keeps the messages apart: text gives nothing for a missing key and for a
    // value of the wrong type, but reports only the second.
    if (!o->has("key")) {
      add(o->at("key"), "required");
    } else if (auto key = o->text("key")) {
      if (!model::ValidOptionKey(*key)) {
        add(o->at("key"), base::Sprintf("%q is not a key: lower case letters, digits, - and _, from a letter", *key));
      } else if (std::find(keys.begin(), keys.end(), *key) != keys.end()) {
        add(o->at("key"), base::Sprintf("%q twice", *key));
      } else {
        spec.key = *key;
        keys.push_back(*key);
      }
    }
    if (auto t = o->requiredTmpl("label", sc)) spec.label = std::move(*t);
    if (auto kind = o->text("kind")) {
      if (*kind != "single" && *kind != "multi" && *kind != "toggle") {
        add(o->at("kind"), "should be single, multi or toggle");
      }
      spec.kind = *kind;
    }
    // Read only when present, since boolean gives false for a missing key and would overwrite the
    // initial value of the spec.
    if (o->has("reresolve")) spec.reresolve = o->boolean("reresolve");
    const node* vals = o->get("values");
    if (spec.kind == "toggle") {
      if (vals) add(o->at("values"), "a toggle has no values");
    } else if (!vals) {
      add(o->at("values"), "required: the values to choose among");
    } else {
      spec.values = optionValues(o->at("values"), *vals, sc);
    }
    spec.def = o->textTmpl("default", sc);
    if (const node* hw = o->get("hide_when")) {
      // Any key is accepted here, as the keys are those of other options; they are compared with
      // the real ones at the end.
      if (auto ho = object(o->at("hide_when"), hw, {}, true)) {
        std::vector<std::string> named;
        for (const auto& [key, val] : hw->members) {
          named.push_back(key);
          std::vector<std::string> texts;
          // A single value and a list end up alike: {"format": "mp3"} gives the list ["mp3"] under
          // format.
          if (val.isList()) {
            for (size_t j = 0; j < val.items.size(); j++) {
              if (auto t = textOf(indexPath(ho->at(key), j), val.items[j])) texts.push_back(*t);
            }
          } else if (auto t = ho->text(key)) {
            texts.push_back(*t);
          }
          spec.hideWhen[key] = std::move(texts);
        }
        hideKeys.emplace_back(o->at("hide_when"), std::move(named));
      }
    }
    out.push_back(std::move(spec));
  }
  for (const auto& [at, named] : hideKeys) {
    for (const auto& key : named) {
      // An option whose own key was refused is not in keys, so a hide_when that names it is
      // reported too.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        add(at, base::Sprintf("%q is not an option of this handler", key));
      }
    }
  }
  return out;
}

// A value that is not a list is read as the only entry, and its path then has no [0]. A plain text
// is short for an object with just a value.
std::vector<valueSpec> loader::optionValues(std::string_view path, const node& v, const scope& sc) {
  std::vector<valueSpec> out;
  std::vector<std::pair<std::string, const node*>> entries;
  if (v.isList()) {
    if (v.items.empty()) add(std::string(path), "needs at least one value");
    for (size_t i = 0; i < v.items.size(); i++) entries.emplace_back(indexPath(path, i), &v.items[i]);
  } else {
    entries.emplace_back(std::string(path), &v);
  }
  for (const auto& [at, e] : entries) {
    valueSpec vs;
    vs.path = at;
    if (e->isText()) {
      auto t = tmpl(at, e->s, sc, {});
      if (!t) continue;
      vs.value = std::move(*t);
      out.push_back(std::move(vs));
      continue;
    }
    auto o = object(at, e, {"value", "label", "detail"});
    if (!o) continue;
    auto t = o->requiredTmpl("value", sc);
    vs.label = o->textTmpl("label", sc);
    vs.detail = o->textTmpl("detail", sc);
    // Tested only after label and detail are read, so that their errors are reported as well.
    if (!t) continue;
    vs.value = std::move(*t);
    out.push_back(std::move(vs));
  }
  return out;
}

}  // namespace wendloft::rules
