// The built-in engines that the node opens besides "http".
#pragma once

#include <memory>
#include <string>

#include "engine/httpdl/client.h"
#include "core/parts.h"

namespace wendloft::handler {
class Registry;
}

namespace wendloft::core {

// The node's handler registry: the registry of download methods itself.
class RealHandlers : public HandlerRegistry {
 public:
  virtual handler::Registry& Registry() = 0;
};
std::unique_ptr<HandlerRegistry> NewHandlers();
// Registers the built-in methods as the group "builtin" in a registry of NewHandlers;
// the BitTorrent method when its engine runs, and one that answers with bt_off when
// the engine failed to start.
base::Error RegisterBuiltins(HandlerRegistry& handlers, bool bt, const base::Error& bt_off = {});

// The plugin manager over the data folder's plugins, the node's registry and settings.
base::Result<std::shared_ptr<PluginManager>> NewPlugins(const PluginOptions& opts);

// "hls" and "dash" (one stream engine) and "ftp".
void AddBuiltinEngines(Engines& engines, const std::shared_ptr<httpdl::Client>& http,
                       const std::shared_ptr<ToolManager>& tools, const std::string& known_hosts,
                       const std::shared_ptr<engine::Limiter>& limiter);
// The scheduler over the node's store, vault, bus and engines.
std::shared_ptr<Scheduler> NewScheduler(const SchedulerOptions& opts);
// The BitTorrent engine for "bt" and "magnet".
base::Result<std::shared_ptr<BTEngine>> NewBT(const BTOptions& opts);

}  // namespace wendloft::core
