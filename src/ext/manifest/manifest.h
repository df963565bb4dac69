// Plugin manifests: the record read from a plugin's manifest.json, the loading of a plugin
// tree with every problem it has, the lookup of translated texts, and the small questions the
// rest of the program asks of a manifest: which links a handler takes, which hosts and
// addresses a plugin may reach, whether it runs on this version of the program.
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

// How precisely a handler matched a link: higher is more precise, 0 with no match.
using Precision = std::uint8_t;
inline constexpr Precision kPrecisionGeneric = 1;   // any web link
inline constexpr Precision kPrecisionProtocol = 2;  // a link recognised by its protocol only
inline constexpr Precision kPrecisionSite = 3;      // a site's own method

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

  // Whether the handler takes the link, and how precisely (0 when not).
  std::pair<Precision, bool> Match(std::string_view link) const;
  // Whether the handler took the link only through a pattern, outside its domains.
  bool Narrow(std::string_view link) const;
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

// A host and port the user typed into a plugin's setting.
struct Address {
  std::string Host{};  // an IP address in its canonical form or a normalised host name
  int Port = 0;

  // "host:port", "[host]:port" for an IPv6 address.
  std::string String() const;
  bool operator==(const Address&) const = default;
};

// What a plugin may reach, as its manifest declares it.
struct Permissions {
  std::vector<std::string> Network{};  // host names, "*." + domain, or "*"
  std::vector<std::string> Cookies{};  // domains whose cookies it may ask for
  bool Browser = false;
  std::vector<std::string> Exec{};         // programs it may run
  std::vector<std::string> NetworkFrom{};  // setting keys whose typed addresses it may reach

  bool IsZero() const;
  // Whether "network" allows the host (which may carry a port).
  bool AllowsHost(std::string_view host) const;
  // The addresses typed into the settings that "networkFrom" names, in its order; values
  // that are not addresses are skipped.
  std::vector<Address> Addresses(const std::map<std::string, std::string>& values) const;
  bool AllowsAddress(const std::map<std::string, std::string>& values, std::string_view host,
                     int port) const;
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
  // tag, and the icon's SVG as SanitizeIcon gives it (none when it refuses the icon).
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
WL_JSON_DECLARE(Permissions);

// Loads a plugin tree: manifest.json decoded and validated, the main or rules file, the icon
// and the locale files. Problems come back together as one Errors error; a manifest.json that
// cannot be read (missing, unreadable, over kMaxFileBytes) ends the load with a plain error.
base::Result<Manifest> Load(const base::FileTree& tree, bool official);

// Normalises a language tag: trimmed, "_" read as "-", lower case ("zh_CN" -> "zh-cn").
std::string NormalizeLanguage(std::string_view tag);

// A host name in the form hosts are compared in: lower case, ideographic and full-width full
// stops read as ".", one trailing "." dropped, non-ASCII labels in their "xn--" form.
std::string NormHost(std::string_view host);

// Whether the host lies in the domain (both normalised first): equal, or a subdomain; an IP
// address lies in nothing but itself.
bool HostIn(std::string_view host, std::string_view domain);

// Reads what a user typed as an address: an optional http:// or https://, a host or IP
// address and an optional port (80, or 443 after https://).
base::Result<Address> ParseAddress(std::string_view text);
// Whether an entry has exactly the host (brackets dropped, normalised) and port.
bool MatchAddress(const std::vector<Address>& list, std::string_view host, int port);

}  // namespace wendloft::manifest
