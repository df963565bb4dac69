// The intake rules that single submissions and batches share: where a task may save,
// which ready resources are taken, the canonical form of the former video protocol,
// how a task is named, and task and batch IDs. No state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/time.h"
#include "model/resource.h"
#include "model/selection.h"
#include "model/task.h"

namespace wendloft::core {

// The protocol of the former built-in video method and the one it became.
inline constexpr std::string_view kMediaProtocol = "media";
inline constexpr std::string_view kVideoProtocol = "ext:official.yt-dlp/video";
// The handler ID of a task made from a ready resource without a named method.
inline constexpr std::string_view kResourceHandler = "resource";

// The folder a task saves into: the settings' folder when none is wanted; "~/" is the
// user's home; origins other than "gui" stay inside the settings' folder
// ("task.save_dir" {Dir}).
base::Result<std::string> saveDir(std::string_view settings_dir, std::string_view wanted, std::string_view origin);

// Whether a ready resource can be downloaded: "handler.none" for a URL its protocol
// does not take, "engine.unavailable" {Protocol} for a protocol without an engine.
// plugin_engine tells whether a plugin serves exactly an "ext:" protocol.
base::Error checkResource(const model::Resource& r, const std::function<bool(std::string_view)>& plugin_engine);

// A "media" resource as the video plugin's, its video fields turned into a selection;
// any other resource unchanged and no selection.
std::pair<model::Resource, std::optional<model::Selection>> canonicalResource(model::Resource r);

// The display name of a link.
std::string nameOf(std::string_view link);
// The site a resource comes from.
std::string sourceOf(const model::Resource& r);
// Name, Kind, Source and Size of the task from its first resource.
void describe(model::Task& t, const model::Resource& first);

// "t", the time in Unix milliseconds in base 36, 8 hex digits of random bytes.
std::string newID(base::Time now);

}  // namespace wendloft::core
