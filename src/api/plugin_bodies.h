// The request bodies of the plugin, cookie and push routes and their checks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "model/cookie.h"
#include "model/extension.h"

namespace wendloft::api {

struct ExtensionPatch {
  std::optional<bool> Enabled{};
  std::optional<std::map<std::string, std::string>> Settings{};
};

struct HandlerPatch {
  std::optional<bool> Enabled{};
};

// A package upload read as a source or as the package bytes (the request's body).
struct PackageBody {
  std::optional<model::ExtensionSource> source{};
  std::optional<Response> failure{};  // the answer when the body does not do
};

// Whether a Content-Type names JSON: its media type, parameters ignored, without case.
bool JSONMediaType(std::string_view content_type);
PackageBody ReadPackageOrSource(const Request& req);
// The "granted" query value: none granted when empty.
base::Result<model::ExtensionPermissions> DecodeGranted(std::string_view value);
// The size limits of a cookie import and its domain, which must be its own registrable domain.
base::Error CheckImport(const model::CookieImport& imp);

}  // namespace wendloft::api

namespace wendloft::base {
template <>
struct JsonFields<api::ExtensionPatch> {
  static constexpr std::string_view kName = "ExtensionPatch";
  static auto Fields() {
    return std::tuple(Field("enabled", &api::ExtensionPatch::Enabled), Field("settings", &api::ExtensionPatch::Settings));
  }
};
template <>
struct JsonFields<api::HandlerPatch> {
  static constexpr std::string_view kName = "HandlerPatch";
  static auto Fields() { return std::tuple(Field("enabled", &api::HandlerPatch::Enabled)); }
};
}  // namespace wendloft::base
