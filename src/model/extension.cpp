/*
 * Gives the extension and catalog records their JSON form and answers two small questions about
 * them. In base, one field list for each record pairs JSON keys with members and marks the ones
 * that are left out when empty; in model, a WL_JSON_DEFINE line for the same record follows. A new
 * record needs both, with the list first, because a template specialisation has to be declared
 * before code that uses it. Nothing here keeps state between calls.
 */
#include "model/extension.h"

#include <algorithm>

#include "base/json_codec.h"

namespace wendloft::base {

// Expands to a JsonFields specialisation for one record. The argument list is variadic because the
// field list contains commas. It is pasted inside Fields(), where R is the record type and E the
// leave-out-when-empty mark, so both short names work in the lists without leaking out of the
// function. Lists such as ExtensionOption do not use E, hence maybe_unused. The record's own name,
// made into a string, becomes kName. The macro is undefined after the last list.
#define WL_FIELDS(T, ...)                                        \
  template <>                                                    \
  struct JsonFields<model::T> {                                  \
    static constexpr std::string_view kName = #T;                \
    static auto Fields() {                                       \
      using R = model::T;                                        \
      [[maybe_unused]] constexpr auto E = Omit::kEmpty;          \
      return std::tuple(__VA_ARGS__);                            \
    }                                                            \
  };

// The quoted keys are the wire format, so renaming a member is harmless to stored or sent JSON
// while changing a key is not. Some keys differ from their members: Millis is "ms", and Fetched is
// "requests". A field without E is written even when empty. Here all five fields carry E, so empty
// permissions become an empty object, yet the "declared" key of an Extension still appears, since
// that field has no E of its own.
WL_FIELDS(ExtensionPermissions, Field("network", &R::Network, E), Field("cookies", &R::Cookies, E),
          Field("browser", &R::Browser, E), Field("exec", &R::Exec, E), Field("network_from", &R::NetworkFrom, E))
WL_FIELDS(ExtensionHandler, Field("id", &R::ID), Field("name", &R::Name), Field("tags", &R::Tags, E),
          Field("enabled", &R::Enabled))
WL_FIELDS(ExtensionPrepare, Field("program", &R::Program), Field("done", &R::Done), Field("total", &R::Total, E))
WL_FIELDS(ExtensionProgram, Field("name", &R::Name), Field("source", &R::Source, E), Field("sha256", &R::SHA256, E),
          Field("version", &R::Version, E), Field("ready", &R::Ready, E), Field("follows", &R::Follows, E),
          Field("optional", &R::Optional, E), Field("preparing", &R::Preparing, E), Field("failed", &R::Failed, E))
WL_FIELDS(ExtensionOption, Field("value", &R::Value), Field("label", &R::Label))
WL_FIELDS(ExtensionSetting, Field("key", &R::Key), Field("type", &R::Type), Field("label", &R::Label),
          Field("description", &R::Description, E), Field("required", &R::Required, E),
          Field("default", &R::Default, E), Field("options", &R::Options, E), Field("value", &R::Value, E),
          Field("network", &R::Network, E), Field("reach", &R::Reach, E))
WL_FIELDS(Extension, Field("id", &R::ID), Field("name", &R::Name), Field("description", &R::Description, E),
          Field("version", &R::Version), Field("icon", &R::Icon, E), Field("previous_version", &R::PreviousVersion, E),
          Field("kind", &R::Kind), Field("source", &R::Source), Field("badge", &R::Badge),
          Field("author", &R::Author, E), Field("update_available", &R::UpdateAvailable, E),
          Field("bundled", &R::Bundled, E), Field("fingerprint", &R::Fingerprint, E), Field("enabled", &R::Enabled),
          Field("status", &R::Status), Field("error", &R::Error, E), Field("prepare", &R::Prepare, E),
          Field("handlers", &R::Handlers, E), Field("declared", &R::Declared), Field("granted", &R::Granted),
          Field("revoked_cookies", &R::RevokedCookies, E), Field("programs", &R::Programs, E),
          Field("settings", &R::Settings, E), Field("installed_at", &R::InstalledAt), Field("dev", &R::Dev, E),
          Field("dev_dir", &R::DevDir, E))
WL_FIELDS(ExtensionPreview, Field("id", &R::ID), Field("name", &R::Name), Field("description", &R::Description, E),
          Field("version", &R::Version), Field("icon", &R::Icon, E), Field("kind", &R::Kind),
          Field("source", &R::Source), Field("badge", &R::Badge), Field("author", &R::Author, E),
          Field("fingerprint", &R::Fingerprint, E), Field("update", &R::Update, E),
          Field("installed_version", &R::InstalledVersion, E), Field("handlers", &R::Handlers, E),
          Field("declared", &R::Declared), Field("ask", &R::Ask), Field("programs", &R::Programs, E))
WL_FIELDS(ExtensionSource, Field("id", &R::ID, E), Field("url", &R::URL, E))
WL_FIELDS(DevRequest, Field("dir", &R::Dir), Field("allow_exec", &R::AllowExec, E),
          Field("allow_cookies", &R::AllowCookies, E))
WL_FIELDS(ExtensionLog, Field("at", &R::At), Field("level", &R::Level), Field("message", &R::Message))
WL_FIELDS(ExtensionRequest, Field("at", &R::At), Field("method", &R::Method), Field("url", &R::URL),
          Field("status", &R::Status, E), Field("ms", &R::Millis), Field("error", &R::Error, E))
WL_FIELDS(ExtensionTrace, Field("at", &R::At), Field("handler", &R::Handler), Field("input", &R::Input),
          Field("ms", &R::Millis), Field("error", &R::Error, E), Field("items", &R::Items),
          Field("logs", &R::Logs, E), Field("requests", &R::Fetched, E), Field("dropped", &R::Dropped, E))
WL_FIELDS(CatalogEntry, Field("id", &R::ID), Field("name", &R::Name), Field("description", &R::Description, E),
          Field("version", &R::Version), Field("icon", &R::Icon, E), Field("kind", &R::Kind),
          Field("author", &R::Author, E), Field("min_app_version", &R::MinAppVersion, E),
          Field("size", &R::Size, E), Field("handlers", &R::Handlers, E), Field("declared", &R::Declared),
          Field("category", &R::Category), Field("installed", &R::Installed, E),
          Field("installed_version", &R::InstalledVersion, E), Field("update", &R::Update, E),
          Field("incompatible", &R::Incompatible, E))
WL_FIELDS(Catalog, Field("entries", &R::Entries), Field("checked_at", &R::CheckedAt), Field("error", &R::Error, E))

#undef WL_FIELDS

}  // namespace wendloft::base

namespace wendloft::model {

// Fifteen lines for the fifteen field lists above, in the same order, which makes a missing one
// easy to spot. The specialisations belong to base and the records to model, so the namespace
// changes between the two halves.
WL_JSON_DEFINE(ExtensionPermissions)
WL_JSON_DEFINE(ExtensionHandler)
WL_JSON_DEFINE(ExtensionPrepare)
WL_JSON_DEFINE(ExtensionProgram)
WL_JSON_DEFINE(ExtensionOption)
WL_JSON_DEFINE(ExtensionSetting)
WL_JSON_DEFINE(Extension)
WL_JSON_DEFINE(ExtensionPreview)
WL_JSON_DEFINE(ExtensionSource)
WL_JSON_DEFINE(DevRequest)
WL_JSON_DEFINE(ExtensionLog)
WL_JSON_DEFINE(ExtensionRequest)
WL_JSON_DEFINE(ExtensionTrace)
WL_JSON_DEFINE(CatalogEntry)
WL_JSON_DEFINE(Catalog)

bool ExtensionPermissions::Empty() const {
  // Checks the same five members as the field list above; a new permission has to be added in both
  // places. NetworkFrom counts by itself, so permissions with an empty Network but a filled
  // NetworkFrom are not empty.
  return Network.empty() && Cookies.empty() && !Browser && Exec.empty() && NetworkFrom.empty();
}

// Counts the entries whose Update flag is set. Nothing else is consulted: no versions are
// compared, and an entry marked Incompatible counts as well if its flag is set.
std::int64_t Catalog::Updates() const {
  // Entries can be absent, which is different from an empty list but gives the same count, zero.
  // The test has to come before the dereference below.
  if (!Entries) return 0;
  return std::count_if(Entries->begin(), Entries->end(), [](const CatalogEntry& e) { return e.Update; });
}

}  // namespace wendloft::model
