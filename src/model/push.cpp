/*
 * Gives push channels and their headers a JSON form and holds the fixed lists of kinds, events and
 * placeholders. The field tables are template specializations, which have to be declared before
 * anything instantiates them, so they stand ahead of the WL_JSON_DEFINE lines.
 */
#include "model/push.h"

#include "base/json_codec.h"

namespace wendloft::base {
template <>
struct JsonFields<model::PushHeader> {
  static constexpr std::string_view kName = "PushHeader";
  static auto Fields() { return std::tuple(Field("name", &model::PushHeader::Name), Field("value", &model::PushHeader::Value)); }
};
template <>
struct JsonFields<model::PushChannel> {
  static constexpr std::string_view kName = "PushChannel";
  static auto Fields() {
    using T = model::PushChannel;
    // Fields marked E are left out when empty; the others are written regardless, so absent Events
    // show up as null.
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("id", &T::ID), Field("kind", &T::Kind), Field("name", &T::Name),
                      Field("enabled", &T::Enabled), Field("events", &T::Events), Field("secret", &T::Secret, E),
                      Field("server", &T::Server, E), Field("chat_id", &T::ChatID, E), Field("group", &T::Group, E),
                      Field("sound", &T::Sound, E), Field("icon", &T::Icon, E),
                      Field("encrypt_key", &T::EncryptKey, E), Field("method", &T::Method, E),
                      Field("body", &T::Body, E), Field("headers", &T::Headers, E), Field("hint", &T::Hint, E),
                      Field("sent_at", &T::SentAt, E), Field("error", &T::Error, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(PushHeader)
WL_JSON_DEFINE(PushChannel)

namespace {
// These arrays have static storage, so the spans returned below stay valid for the whole run.
constexpr std::string_view kKinds[] = {kPushTelegram, kPushBark, kPushServerChan, kPushWebhook};
constexpr std::string_view kEvents[] = {kEventCompleted, kEventFailed, kEventAllDone, kEventAdded};
// kEventAdded is left out, so a channel has to opt into it.
constexpr std::string_view kDefaultEvents[] = {kEventCompleted, kEventFailed, kEventAllDone};
constexpr std::string_view kPlaceholders[] = {"event", "title", "text", "name", "size", "error", "count"};
}  // namespace

std::span<const std::string_view> PushKinds() { return kKinds; }
std::span<const std::string_view> PushEvents() { return kEvents; }
std::span<const std::string_view> DefaultPushEvents() { return kDefaultEvents; }
std::span<const std::string_view> PushPlaceholders() { return kPlaceholders; }

// Absent Events match nothing, just like an empty list. Enabled is not consulted: a disabled
// channel still answers true for a listed event.
bool PushChannel::Has(std::string_view event) const {
  if (!Events) return false;
  for (const auto& e : *Events)
    if (e == event) return true;
  return false;
}

}  // namespace wendloft::model
