// Plugin manifests: the record read from a plugin's manifest.json, the loading of a plugin
// tree with every problem it has, the lookup of translated texts, and the small questions the
// rest of the program asks of a manifest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/tree.h"

namespace wendloft::manifest {

// The most bytes read of manifest.json, a locale file or the icon.
inline constexpr size_t kMaxFileBytes = 1 << 20;
// The most bytes of an icon.
inline constexpr size_t kMaxIconBytes = 64 << 10;

struct Author {
  std::string Name{};
  std::string URL{};
  std::string Email{};
};

// The links a handler takes.
struct Rule {
  std::vector<std::string> Domains{};
  std::vector<std::string> Patterns{};
  std::vector<std::string> Exclude{};
  std::vector<std::string> Protocols{};
};

struct HandlerOptionValue {
  std::string Value{};
  std::string Label{};
};

struct HandlerOption {
  std::string Key{};
  std::string Label{};
  std::string Kind{};  // "single" (also when empty), "multi" or "toggle"
  std::vector<HandlerOptionValue> Values{};
  std::vector<std::string> Default{};
  std::map<std::string, std::vector<std::string>> HideWhen{};  // option key -> values that hide this one
  std::string Pattern{};                                       // what a typed value must match
  std::optional<bool> Reresolve{};                             // absent differs from false
};

// One download method of a plugin.
struct Handler {
  std::string ID{};
  std::string Name{};
  manifest::Rule Rule{};
  std::string Specificity{};  // "site", "generic" or empty
  std::vector<std::string> Capabilities{};
  bool Choose = false;
  std::vector<HandlerOption> Options{};
};

// A transfer engine of a script plugin.
struct Engine {
  std::string ID{};
  std::vector<std::string> Protocols{};  // each "ext:" + plugin ID + "/" + a name
  std::vector<std::string> Accepts{};    // built-in protocols a task can be routed from
  bool Remote = false;
};

// One build of a program.
struct Download {
  std::string URL{};
  std::string SHA256{};
  std::string Archive{};
  std::string PathInArchive{};
};

// Where newer builds of a program come from.
struct Update {
  std::string Kind{};
  std::string Repo{};
  std::string Sums{};
};

// A program the plugin ships.
struct Binary {
  std::string Version{};
  std::map<std::string, Download> Platforms{};  // "<os>-<arch>" -> build
  std::optional<manifest::Update> Update{};
};

// A shared tool the plugin needs.
struct Require {
  std::string Name{};
  bool Optional = false;
};

// What a plugin may reach, as its manifest declares it.
struct Permissions {
  std::vector<std::string> Network{};  // host names, "*." + domain, or "*"
  std::vector<std::string> Cookies{};  // domains whose cookies it may ask for
  bool Browser = false;
  std::vector<std::string> Exec{};         // programs it may run
  std::vector<std::string> NetworkFrom{};  // setting keys whose typed addresses it may reach

  bool IsZero() const;
};

// One choice of a select setting.
struct Option {
  std::string Value{};
  std::string Label{};
};

// A value the user sets for the plugin.
struct Setting {
  std::string Key{};
  std::string Type{};  // "text", "url", "number", "bool", "select" or "password"
  std::string Label{};
  std::string Description{};
  std::shared_ptr<const base::Json> Default{};  // none when absent or null
  bool Required = false;
  std::vector<Option> Options{};
};

// How a manifest is loaded and validated.
struct Options {
  bool Official = false;  // the package carries the official signature
};

// One validation problem: the JSON path of the member (or empty for the whole file) and the
// message. A payload of base::Error.
struct FieldError : base::Payload {
  std::string Path;
  std::string Msg;

  FieldError() = default;
  FieldError(std::string path, std::string msg) : Path(std::move(path)), Msg(std::move(msg)) {}
  // "path: msg", or msg alone without a path.
  std::string Text() const;
  bool operator==(const FieldError& o) const { return Path == o.Path && Msg == o.Msg; }
};

// The problems of one manifest or rules file, in the order found. A payload of base::Error.
struct Errors : base::Payload {
  std::vector<FieldError> List;

  // The texts of the members joined by line feeds.
  std::string Text() const;
};

// An error whose text is the field error's, with it as the payload.
base::Error NewFieldError(FieldError fe);
// An error with the list as its Errors payload that unwraps into one error per member
// (each with its FieldError); empty when the list is.
base::Error NewErrors(std::vector<FieldError> list);

// A plugin's manifest.json.
struct Manifest {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Version{};
  std::string Icon{};  // path of the SVG icon inside the plugin
  std::string Kind{};  // "rules" or "script"
  std::string Type{};
  std::string Main{};   // script plugins: the entry module
  std::string Rules{};  // rules plugins: the rules file
  std::string MinAppVersion{};
  manifest::Author Author{};
  std::vector<Handler> Handlers{};
  std::vector<Engine> Engines{};
  std::map<std::string, Binary> Binaries{};
  std::vector<Require> Requires{};
  manifest::Permissions Permissions{};
  std::vector<Setting> Settings{};
  std::vector<std::string> Locales{};

  // Filled by Load, never written to JSON: the locale files' texts by normalised language
  // tag, and the icon's bytes.
  std::map<std::string, std::map<std::string, std::string>> LocaleTexts{};
  std::optional<std::string> IconBytes{};

  // Every validation problem as one Errors error; none when the manifest is valid.
  base::Error Validate(const manifest::Options& options) const;
  // The same problems as a list.
  std::vector<FieldError> validate(bool official) const;

  // The text of a key in the language: its locale texts, then English, then the manifest's
  // own text; empty when there is none.
  std::string Text(std::string_view language, std::string_view key) const;
  // Every key of the locale files with its Text, keys of empty text left out.
  std::map<std::string, std::string> Strings(std::string_view language) const;
  // The loaded language tags in byte order.
  std::vector<std::string> Languages() const;
  const std::optional<std::string>& IconSVG() const { return IconBytes; }
  // The first requirement of that name, or null.
  const Require* Requirement(std::string_view name) const;
  // "ext:" + ID + "/" + name.
  std::string EngineProtocol(std::string_view name) const;
  // ID + "/" + the handler's ID.
  std::string GlobalID(const Handler& h) const;
  // The first handler whose global ID is exactly the text, or null.
  const Handler* FindHandler(std::string_view global_id) const;
  // Whether the plugin runs on this program version.
  bool Compatible(std::string_view program_version) const;
};

WL_JSON_DECLARE(Manifest);

// Loads a plugin tree: manifest.json decoded and validated, the main or rules file, the icon
// and the locale files. Problems come back together as one Errors error; a manifest.json that
// cannot be read (missing, unreadable, over kMaxFileBytes) ends the load with a plain error.
base::Result<Manifest> Load(const base::FileTree& tree, bool official);

// Normalises a language tag: trimmed, "_" read as "-", lower case ("zh_CN" -> "zh-cn").
std::string NormalizeLanguage(std::string_view tag);

}  // namespace wendloft::manifest
