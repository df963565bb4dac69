// Extension plugins as front ends see them: installed plugins, install previews, traces and
// the official catalog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "model/error.h"
#include "model/option.h"

namespace wendloft::model {

inline constexpr std::string_view kExtensionRules = "rules";
inline constexpr std::string_view kExtensionScript = "script";

// How a package was signed: "official", "reviewed", "community", "unsigned", "dev".
inline constexpr std::string_view kSourceOfficial = "official";
inline constexpr std::string_view kSourceReviewed = "reviewed";
inline constexpr std::string_view kSourceCommunity = "community";
inline constexpr std::string_view kSourceUnsigned = "unsigned";
inline constexpr std::string_view kSourceDev = "dev";

using ExtensionStatus = std::string;
inline constexpr std::string_view kExtActive = "active";
inline constexpr std::string_view kExtDisabled = "disabled";
inline constexpr std::string_view kExtFailedStatus = "failed";
inline constexpr std::string_view kExtPreparing = "preparing";
inline constexpr std::string_view kExtNoRuntime = "no_runtime";

// Setting types: "text", "number", "bool", "select", "password".
inline constexpr std::string_view kSettingText = "text";
inline constexpr std::string_view kSettingNumber = "number";
inline constexpr std::string_view kSettingBool = "bool";
inline constexpr std::string_view kSettingSelect = "select";
inline constexpr std::string_view kSettingPassword = "password";

// The mask shown for a stored secret value.
inline constexpr std::string_view kSecretMask = "********";

// A plugin's permissions in user terms, as declared or as granted.
struct ExtensionPermissions {
  std::vector<std::string> Network{};
  std::vector<std::string> Cookies{};
  bool Browser = false;
  std::vector<std::string> Exec{};
  std::vector<std::string> NetworkFrom{};  // setting keys whose typed addresses it may reach

  // Nothing at all is allowed.
  bool Empty() const;
};

struct ExtensionHandler {
  std::string ID{};  // plugin ID + "/" + method ID
  std::string Name{};
  std::vector<std::string> Tags{};
  bool Enabled = false;
};

struct ExtensionPrepare {
  std::string Program{};
  std::int64_t Done = 0;
  std::int64_t Total = 0;
};

struct ExtensionProgram {
  std::string Name{};
  std::string Source{};
  std::string SHA256{};
  std::string Version{};
  bool Ready = false;
  bool Follows = false;
  bool Optional = false;
  bool Preparing = false;
  bool Failed = false;
};

struct ExtensionOption {
  std::string Value{};
  std::string Label{};
};

struct ExtensionSetting {
  std::string Key{};
  std::string Type{};
  std::string Label{};
  std::string Description{};
  bool Required = false;
  std::string Default{};
  std::vector<ExtensionOption> Options{};
  std::string Value{};  // for a password, the mask when a value is stored
  bool Network = false;
  std::string Reach{};
};

struct Extension {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Version{};
  std::string Icon{};  // an SVG document
  std::string PreviousVersion{};
  std::string Kind{};
  std::string Source{};
  model::Badge Badge{};
  std::string Author{};
  std::string UpdateAvailable{};
  bool Bundled = false;
  std::string Fingerprint{};
  bool Enabled = false;
  ExtensionStatus Status{};
  std::optional<model::Error> Error{};
  std::optional<ExtensionPrepare> Prepare{};
  std::vector<ExtensionHandler> Handlers{};
  ExtensionPermissions Declared{};
  ExtensionPermissions Granted{};
  std::vector<std::string> RevokedCookies{};
  std::vector<ExtensionProgram> Programs{};
  std::vector<ExtensionSetting> Settings{};
  base::Time InstalledAt{};
  bool Dev = false;
  std::string DevDir{};
};

// What installing or updating a package would bring.
struct ExtensionPreview {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Version{};
  std::string Icon{};
  std::string Kind{};
  std::string Source{};
  model::Badge Badge{};
  std::string Author{};
  std::string Fingerprint{};
  bool Update = false;
  std::string InstalledVersion{};
  std::vector<ExtensionHandler> Handlers{};
  ExtensionPermissions Declared{};
  ExtensionPermissions Ask{};
  std::vector<ExtensionProgram> Programs{};
};

// Where a package comes from: one of a catalog ID or an https link.
struct ExtensionSource {
  std::string ID{};
  std::string URL{};
};

// A request to load a development plugin.
struct DevRequest {
  std::string Dir{};
  bool AllowExec = false;
  bool AllowCookies = false;
};

inline constexpr std::string_view kLogDebug = "debug";
inline constexpr std::string_view kLogInfo = "info";
inline constexpr std::string_view kLogWarn = "warn";
inline constexpr std::string_view kLogError = "error";

struct ExtensionLog {
  base::Time At{};
  std::string Level{};
  std::string Message{};
};

struct ExtensionRequest {
  base::Time At{};
  std::string Method{};
  std::string URL{};  // without credentials
  std::int64_t Status = 0;
  std::int64_t Millis = 0;
  std::string Error{};
};

// One recorded resolve of a plugin.
struct ExtensionTrace {
  base::Time At{};
  std::string Handler{};
  std::string Input{};
  std::int64_t Millis = 0;
  std::optional<model::Error> Error{};
  std::int64_t Items = 0;
  std::vector<ExtensionLog> Logs{};
  std::vector<ExtensionRequest> Fetched{};
  std::int64_t Dropped = 0;
};

// One plugin of the official catalog, in the node's language.
struct CatalogEntry {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::string Version{};
  std::string Icon{};
  std::string Kind{};
  std::string Author{};
  std::string MinAppVersion{};
  std::int64_t Size = 0;
  std::vector<std::string> Handlers{};
  ExtensionPermissions Declared{};
  std::string Category{};
  bool Installed = false;
  std::string InstalledVersion{};
  bool Update = false;
  bool Incompatible = false;
};

// The official catalog as the node last read it.
struct Catalog {
  std::optional<std::vector<CatalogEntry>> Entries{};  // by ID; written as null when absent
  base::Time CheckedAt{};                              // zero when never read
  std::optional<model::Error> Error{};

  // How many entries have Update set.
  std::int64_t Updates() const;
};

WL_JSON_DECLARE(ExtensionPermissions);
WL_JSON_DECLARE(ExtensionHandler);
WL_JSON_DECLARE(ExtensionPrepare);
WL_JSON_DECLARE(ExtensionProgram);
WL_JSON_DECLARE(ExtensionOption);
WL_JSON_DECLARE(ExtensionSetting);
WL_JSON_DECLARE(Extension);
WL_JSON_DECLARE(ExtensionPreview);
WL_JSON_DECLARE(ExtensionSource);
WL_JSON_DECLARE(DevRequest);
WL_JSON_DECLARE(ExtensionLog);
WL_JSON_DECLARE(ExtensionRequest);
WL_JSON_DECLARE(ExtensionTrace);
WL_JSON_DECLARE(CatalogEntry);
WL_JSON_DECLARE(Catalog);

}  // namespace wendloft::model
