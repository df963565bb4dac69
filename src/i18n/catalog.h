// The catalog files: TOML with one message a line, a text or an inline table of
// plural forms, and the templates inside the texts.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "embed/file.h"
#include "i18n/i18n.h"

namespace wendloft::i18n {

// One message: its texts by plural form; a plain text is the form "other".
struct Message {
  std::map<std::string, std::string, std::less<>> forms;
};

struct Catalog {
  std::string lang;  // the file's name without ".toml"
  std::map<std::string, Message, std::less<>> messages;
};

// Reads every file under "locales/" that ends in ".toml". A file that does not
// parse fails with "i18n: %s: %v" (the file and the cause).
base::Result<std::vector<Catalog>> ParseCatalogs(std::span<const embed::File> files);

// The catalogs with their languages' plural rules and number formats; read only.
class Bundle {
 public:
  // The source language must be among the catalogs for the fallback to work.
  explicit Bundle(std::vector<Catalog> catalogs);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // The catalog language closest to a locale name or BCP 47 tag: the same language
  // and script, the region deciding between catalogs; else the source language.
  std::string Match(std::string_view tag) const;
  // The text of the key in lang, else in the source language, filled from the
  // parameters ("Count" picks the plural form). A key that neither has comes back
  // as itself, and a warning "i18n: missing message" is logged.
  std::string Text(std::string_view lang, std::string_view key, const Params& params) const;
  // The number with lang's decimal sign and grouping, with one decimal or none.
  std::string Number(std::string_view lang, double v, bool one_decimal) const;

  const std::vector<Catalog>& catalogs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The catalogs built into the program, read once; a fault in them stops the program.
const Bundle& Builtin();

// The template filled from the parameters; a parameter that is missing gives "<no value>".
base::Result<std::string> Fill(std::string_view tmpl, const Params& params);
// The parameter names of the template's placeholders, in order.
base::Result<std::vector<std::string>> Placeholders(std::string_view tmpl);

}  // namespace wendloft::i18n
