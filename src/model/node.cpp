/*
 * Holds the JSON field tables for the node's summary, identity, engines and external programs.
 * Each table pairs a key with a member, and the macros at the end supply the conversions declared
 * in the header. Keys are part of the format that clients read, so renaming one changes that
 * format even if the member stays the same.
 */
#include "model/node.h"

#include "base/json_codec.h"

namespace wendloft::base {
// Only the limit's end time and the secret store are marked to be left out when empty; the
// counters are not, so an idle node still reports its zeros.
template <>
struct JsonFields<model::Overview> {
  static constexpr std::string_view kName = "Overview";
  static auto Fields() {
    using T = model::Overview;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("node_name", &T::NodeName), Field("speed", &T::Speed), Field("running", &T::Running),
                      Field("active", &T::Active), Field("paused", &T::Paused), Field("free_space", &T::FreeSpace),
                      Field("speed_limit", &T::SpeedLimit), Field("speed_limit_until", &T::SpeedLimitUntil, E),
                      Field("secret_store", &T::SecretStore, E));
  }
};
// Neither list is marked kEmpty, which is what lets an absent one show up as null instead of
// vanishing.
template <>
struct JsonFields<model::Capabilities> {
  static constexpr std::string_view kName = "Capabilities";
  static auto Fields() {
    using T = model::Capabilities;
    return std::tuple(Field("engines", &T::Engines), Field("features", &T::Features));
  }
};
template <>
struct JsonFields<model::NodeInfo> {
  static constexpr std::string_view kName = "NodeInfo";
  static auto Fields() {
    using T = model::NodeInfo;
    return std::tuple(Field("id", &T::ID), Field("name", &T::Name), Field("protocol_version", &T::ProtocolVersion),
                      Field("app_version", &T::AppVersion), Field("platform", &T::Platform),
                      Field("headless", &T::Headless), Field("capabilities", &T::Capabilities),
                      Field("free_space", &T::FreeSpace), Field("download_dirs", &T::DownloadDirs));
  }
};
template <>
struct JsonFields<model::EngineInfo> {
  static constexpr std::string_view kName = "EngineInfo";
  static auto Fields() {
    using T = model::EngineInfo;
    return std::tuple(Field("id", &T::ID), Field("plugin", &T::Plugin), Field("name", &T::Name),
                      Field("accepts", &T::Accepts, Omit::kEmpty), Field("remote", &T::Remote, Omit::kEmpty));
  }
};
// Done and Total are left out at 0, so a reader must take a missing figure as zero. Managed
// carries no such mark.
template <>
struct JsonFields<model::Tool> {
  static constexpr std::string_view kName = "Tool";
  static auto Fields() {
    using T = model::Tool;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("name", &T::Name), Field("version", &T::Version, E), Field("path", &T::Path, E),
                      Field("managed", &T::Managed), Field("optional", &T::Optional, E),
                      Field("preparing", &T::Preparing, E), Field("done", &T::Done, E), Field("total", &T::Total, E),
                      Field("error", &T::Error, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {
// These follow the tables because a template must be specialised before the first use that would
// instantiate it.
WL_JSON_DEFINE(Overview)
WL_JSON_DEFINE(Capabilities)
WL_JSON_DEFINE(NodeInfo)
WL_JSON_DEFINE(EngineInfo)
WL_JSON_DEFINE(Tool)
}  // namespace wendloft::model
