// One tool per enabled plugin download method beside the fixed tools, kept in step
// with the node by a resync worker, and ServeWithClose, which builds the complete server.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "client/client.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "model/option.h"

namespace wendloft::mcp {

inline constexpr std::size_t kMaxPluginTools = 50;
inline constexpr std::size_t kMaxToolName = 64;
inline constexpr std::string_view kToolPrefix = "download_with_";
// The reads of one resync share this limit.
inline constexpr std::chrono::seconds kResyncLimit{10};
// Quiet after a change event, the ticker's period and the pause after each resync.
inline constexpr std::chrono::milliseconds kResyncQuiet{300};
inline constexpr std::chrono::seconds kResyncTick{30};
inline constexpr std::chrono::seconds kResyncPause{1};

// One wanted plugin tool.
struct pluginTool {
  std::string name{};
  std::string desc{};
  std::string id{};  // the method's global ID
  bool choose = false;
};

// The tool name of a method ID; taken holds the names given so far in this pass and
// gains the new one.
std::string toolName(std::string_view id, std::set<std::string>& taken);
// The tool description of a method, given its plugin's description.
std::string describeMethod(std::string_view plugin_desc, const model::Handler& h);
// The argument records of the plugin tools.
std::vector<Arg> pluginToolIn();
std::vector<Arg> pluginChooseIn();

// The resync state: which plugin tools the server holds, by name, with their signatures.
class pluginTools {
 public:
  pluginTools(Server& s, std::shared_ptr<tools> t) : s_(s), t_(std::move(t)) {}

  // The tools the node's enabled plugin methods call for now.
  std::vector<pluginTool> wanted();
  // Adds, replaces and removes plugin tools so that the server holds what is wanted.
  void sync();
  // For every plugin tool on the server, its name and signature.
  std::map<std::string, std::string> have() const;

 private:
  Server& s_;
  std::shared_ptr<tools> t_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> have_;  // guarded by mu_
};

// The server with the fixed and the plugin tools, its resync worker running on clock
// and its subscription to the node's events; close (call it once) ends the
// subscription and waits for the worker. The client and the clock must outlive close.
std::pair<std::unique_ptr<Server>, std::function<void()>> ServeWithClose(client::Client& c, std::string version,
                                                                        base::Clock& clock);
std::pair<std::unique_ptr<Server>, std::function<void()>> ServeWithClose(client::Client& c, std::string version);

}  // namespace wendloft::mcp
