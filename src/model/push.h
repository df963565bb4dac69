// Push channels: the places the node tells of its downloads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "model/error.h"

namespace wendloft::model {

// "telegram", "bark", "serverchan" or "webhook".
using PushKind = std::string;
inline constexpr std::string_view kPushTelegram = "telegram";
inline constexpr std::string_view kPushBark = "bark";
inline constexpr std::string_view kPushServerChan = "serverchan";
inline constexpr std::string_view kPushWebhook = "webhook";
std::span<const std::string_view> PushKinds();

// "completed", "failed", "all_done" or "added".
using PushEvent = std::string;
inline constexpr std::string_view kEventCompleted = "completed";
inline constexpr std::string_view kEventFailed = "failed";
inline constexpr std::string_view kEventAllDone = "all_done";
inline constexpr std::string_view kEventAdded = "added";
std::span<const std::string_view> PushEvents();
// The events a new channel starts with.
std::span<const std::string_view> DefaultPushEvents();

// The names a webhook body template may hold, each inside double braces ("{{event}}").
std::span<const std::string_view> PushPlaceholders();

// One extra header of a webhook; its value is a credential.
struct PushHeader {
  std::string Name{};
  std::string Value{};
};

struct PushChannel {
  std::string ID{};
  PushKind Kind{};
  std::string Name{};
  bool Enabled = false;
  std::optional<std::vector<PushEvent>> Events{};  // written as null when absent
  std::string Secret{};  // bot token, device key, send key or the webhook's link
  std::string Server{};
  std::string ChatID{};
  std::string Group{};
  std::string Sound{};
  std::string Icon{};
  std::string EncryptKey{};
  std::string Method{};  // webhook; empty for POST
  std::string Body{};
  std::vector<PushHeader> Headers{};
  std::string Hint{};  // set by the node: scheme and host of a webhook's link
  std::optional<base::Time> SentAt{};
  std::optional<model::Error> Error{};

  // The event is in Events.
  bool Has(std::string_view event) const;
};

WL_JSON_DECLARE(PushHeader);
WL_JSON_DECLARE(PushChannel);

}  // namespace wendloft::model
