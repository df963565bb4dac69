/*
 * Turns embedded TOML files into catalogs and fills the templates inside their texts.
 * ParseCatalogs reads each file and hands its root table to AddMessages, which flattens nested
 * tables into dotted keys. Fill and Placeholders both rest on Scan, so they accept exactly the
 * same placeholder syntax. Errors come back as results, and the first one ends the call without
 * partial output.
 */
#include "i18n/catalog.h"

#include <toml++/toml.h>

#include "base/format.h"

namespace wendloft::i18n {

namespace {

constexpr std::string_view kPluralForms[] = {"zero", "one", "two", "few", "many", "other"};

bool IsPluralForm(std::string_view k) {
  for (auto f : kPluralForms) {
    if (k == f) return true;
  }
  return false;
}

// Every key must be a plural form and every value a text. A single other key, as in {one, other,
// title}, makes the table a group of messages, with "one" and "other" as ordinary keys below it.
bool IsPluralTable(const toml::table& t) {
  if (t.empty()) return false;
  for (auto&& [k, v] : t) {
    if (!IsPluralForm(k.str()) || !v.is_string()) return false;
  }
  return true;
}

// Adds the messages of a table; a table that is not a set of plural forms holds
// further keys below its own (an unquoted dotted key).
base::Error AddMessages(const toml::table& t, const std::string& prefix, Catalog& c) {
  for (auto&& [k, v] : t) {
    // The prefix already ends in a dot: "title" in the table "task" becomes "task.title".
    std::string key = prefix + std::string(k.str());
    if (auto s = v.value<std::string>(); s && v.is_string()) {
      c.messages[key].forms["other"] = *s;
    } else if (const toml::table* sub = v.as_table()) {
      if (IsPluralTable(*sub)) {
        Message m;
        // Reading the value without a check relies on IsPluralTable having found only texts.
        for (auto&& [f, text] : *sub) m.forms[std::string(f.str())] = *text.value<std::string>();
        c.messages[key] = std::move(m);
      } else if (auto err = AddMessages(*sub, key + ".", c)) {
        return err;
      }
    } else {
      // Numbers, dates and arrays end here; they are not turned into text.
      return base::Errorf("message %q is neither a text nor a table of plural forms", key);
    }
  }
  return {};
}

}  // namespace

base::Result<std::vector<Catalog>> ParseCatalogs(std::span<const embed::File> files) {
  std::vector<Catalog> out;
  for (const embed::File& f : files) {
    std::string_view name = f.name;
    // Other embedded files are skipped without an error.
    if (!name.starts_with("locales/") || !name.ends_with(".toml")) continue;
    std::string_view base = name.substr(name.rfind('/') + 1);
    Catalog c;
    // The 5 is the length of ".toml", which the check above guarantees: "locales/en.toml" gives
    // "en".
    c.lang = std::string(base.substr(0, base.size() - 5));
    try {
      toml::table t = toml::parse(f.data, name);
      if (auto err = AddMessages(t, "", c)) {
        return base::Fail(base::Errorf("i18n: %s: %w", name, err));
      }
    } catch (const toml::parse_error& e) {
      // The parser reports a bad file by throwing; the exception is turned into a result here,
      // with the place where the fault begins.
      const auto& at = e.source().begin;
      return base::Fail(base::Errorf("i18n: %s: %s at line %d, column %d", name,
                                     std::string(e.description()), static_cast<int>(at.line),
                                     static_cast<int>(at.column)));
    }
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Calls on_text for literal parts and on_param for each placeholder's name.
template <class OnText, class OnParam>
base::Error Scan(std::string_view tmpl, OnText on_text, OnParam on_param) {
  // Walks from one "{{" to the next. The callbacks run as parts are found, so some may have run
  // before a later placeholder turns out bad. A "}}" without an opening is plain text.
  size_t i = 0;
  while (i < tmpl.size()) {
    size_t open = tmpl.find("{{", i);
    if (open == std::string_view::npos) {
      on_text(tmpl.substr(i));
      break;
    }
    on_text(tmpl.substr(i, open - i));
    size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) return base::Errorf("i18n: unclosed placeholder in %q", tmpl);
    std::string_view inner = tmpl.substr(open + 2, close - open - 2);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    // After trimming, a dot and an identifier must remain: "{{ .Count }}" passes "Count" on, while
    // "{{Count}}" and "{{.}}" fail.
    bool ok = inner.size() >= 2 && inner[0] == '.' && IsIdentStart(inner[1]);
    for (size_t k = 2; ok && k < inner.size(); k++) ok = IsIdent(inner[k]);
    // The error quotes the whole placeholder, braces included.
    if (!ok) return base::Errorf("i18n: bad placeholder %q", tmpl.substr(open, close + 2 - open));
    on_param(inner.substr(1));
    i = close + 2;
  }
  return {};
}

}  // namespace

base::Result<std::string> Fill(std::string_view tmpl, const Params& params) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  auto err = Scan(
      tmpl, [&](std::string_view s) { out += s; },
      [&](std::string_view name) {
        auto it = params.find(name);
        if (it == params.end()) {
          out += "<no value>";
        } else if (const auto* s = std::get_if<std::string>(&it->second)) {
          out += *s;
        } else {
          out += std::to_string(std::get<std::int64_t>(it->second));
        }
      });
  // Whatever was already put together is dropped, so a caller never gets half a text.
  if (err) return base::Fail(err);
  return out;
}

base::Result<std::vector<std::string>> Placeholders(std::string_view tmpl) {
  std::vector<std::string> names;
  auto err = Scan(
      tmpl, [](std::string_view) {}, [&](std::string_view name) { names.emplace_back(name); });
  if (err) return base::Fail(err);
  return names;
}

}  // namespace wendloft::i18n
