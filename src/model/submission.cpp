/*
 * Maps Submission and BatchSubmission to JSON through tables that pair a key with a member
 * pointer. The tables are specializations in the base namespace and stand before the
 * WL_JSON_DEFINE lines, because C++ needs a specialization declared before its first use.
 */
#include "model/submission.h"

#include "base/json_codec.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Submission> {
  static constexpr std::string_view kName = "Submission";
  static auto Fields() {
    using T = model::Submission;
    constexpr auto E = Omit::kEmpty;
    // Every field carries E, so the ones a front end leaves empty are not written.
    return std::tuple(Field("input", &T::Input, E), Field("resource", &T::Resource, E),
                      Field("handler", &T::Handler, E), Field("name", &T::Name, E), Field("options", &T::Options, E),
                      Field("choice", &T::Choice, E), Field("header", &T::Header, E), Field("cookies", &T::Cookies, E),
                      Field("connections", &T::Connections, E), Field("proxy", &T::Proxy, E),
                      Field("save_dir", &T::SaveDir, E), Field("origin", &T::Origin, E),
                      Field("start_at", &T::StartAt, E), Field("engine", &T::Engine, E));
  }
};
template <>
struct JsonFields<model::BatchSubmission> {
  static constexpr std::string_view kName = "BatchSubmission";
  static auto Fields() {
    using T = model::BatchSubmission;
    constexpr auto E = Omit::kEmpty;
    // "items" is the one field without E: a batch without a list still shows the key.
    return std::tuple(Field("items", &T::Items), Field("save_dir", &T::SaveDir, E), Field("folder", &T::Folder, E),
                      Field("paused", &T::Paused, E), Field("origin", &T::Origin, E),
                      Field("start_at", &T::StartAt, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {
WL_JSON_DEFINE(Submission)
WL_JSON_DEFINE(BatchSubmission)
}  // namespace wendloft::model
