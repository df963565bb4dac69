// The parts the node opens besides the task store, the vault, the bus and the
// engines: the handler registry, the scheduler, the BitTorrent engine, the tool
// manager, the plugin manager and push. Each is an interface holding what the node
// calls of it; where the real part is not built yet, a small stand-in serves (see
// the factories at the end), and Parts lets the caller of OpenWith supply its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "engine/engine.h"
#include "engine/httpdl/transport.h"
#include "core/scheduler/scheduler.h"
#include "core/push/push.h"
#include "model/cookie.h"
#include "model/extension.h"
#include "model/node.h"
#include "model/push.h"
#include "model/task.h"
#include "toolchain/manager.h"

namespace wendloft::store {
class Store;
}
namespace wendloft::vault {
class Vault;
}
namespace wendloft::secret {
class Store;
}
namespace wendloft::event {
class Bus;
}
namespace wendloft::cookiegrant {
class Audit;
class Gate;
class Grants;
}
namespace wendloft::pkg {
struct Trust;
}
namespace wendloft::rules {
class Renderer;
}
namespace wendloft::plugins {
class CatalogClient;
}
namespace wendloft::base {
class FileTree;
}

namespace wendloft::core {

using ProxyFunc = httpdl::ProxyFunc;
// Done and total bytes of a download in progress.
using ProgressFunc = std::function<void(std::int64_t done, std::int64_t total)>;

// --- Handler registry: the node registers aliases and the disabled list.
class HandlerRegistry {
 public:
  virtual ~HandlerRegistry() = default;
  // Makes a retired method ID stand for a current one.
  virtual base::Error Alias(std::string_view from, std::string_view to) = 0;
  virtual base::Error SetDisabled(const std::vector<std::string>& ids) = 0;
  virtual std::vector<std::string> Disabled() const = 0;
};

// --- Scheduler.
inline constexpr std::uint32_t kHoldSuspended = scheduler::HoldSuspended;
inline constexpr std::uint32_t kHoldMetered = scheduler::HoldMetered;

using Counts = scheduler::Counts;

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Brings the stored tasks back into the queue.
  virtual base::Error Restore(const base::Context& ctx) = 0;
  // Stops the running transfers and drains the writer.
  virtual void Close() = 0;

  virtual std::vector<model::Task> Tasks() = 0;
  // Calls fn with each task in queue order, without copies where the scheduler can. fn reads
  // the task's own fields (not the URL, header or proxy of its resource) and must not call
  // the scheduler.
  virtual void EachTask(const std::function<void(const model::Task&)>& fn) {
    for (const auto& t : Tasks()) fn(t);
  }
  // Calls fn with each task as Tasks gives it, in queue order, in one record reused from
  // task to task where the scheduler can: fn may change it, but must not keep it nor call
  // the scheduler.
  virtual void EachView(const std::function<void(model::Task&)>& fn) {
    for (model::Task& t : Tasks()) fn(t);
  }
  virtual std::optional<model::Task> Task(std::string_view id) = 0;
  virtual core::Counts Counts() = 0;
  // Queues a new task with its resources (none: resolved when it starts).
  virtual base::Result<model::Task> Add(model::Task t, std::vector<model::Resource> res) = 0;
  // Queues new tasks in order, as Add does each; one result per task.
  virtual std::vector<base::Result<model::Task>> AddAll(
      std::vector<std::pair<model::Task, std::vector<model::Resource>>> tasks) {
    std::vector<base::Result<model::Task>> out;
    out.reserve(tasks.size());
    for (auto& [t, res] : tasks) out.push_back(Add(std::move(t), std::move(res)));
    return out;
  }
  // Yes: a task waiting for confirmation is queued; no: it is removed, files kept.
  virtual base::Error Confirm(std::string_view id, bool yes) = 0;

  virtual void Hold(std::uint32_t bits) = 0;
  virtual void Release(std::uint32_t bits) = 0;
  virtual void Wake() = 0;
  virtual void NetworkChanged() = 0;

  virtual base::Error Pause(std::string_view id) = 0;
  virtual base::Error Resume(std::string_view id) = 0;
  virtual void PauseAll() = 0;
  virtual void ResumeAll() = 0;
  virtual base::Error MoveToTop(std::string_view id) = 0;
  virtual base::Error Remove(std::string_view id, bool delete_files) = 0;
  virtual base::Error ScheduleStart(std::string_view id, base::Time at) = 0;
  virtual base::Error SetLimit(std::string_view id, std::int64_t limit) = 0;
  // None for every file, an empty list for no file.
  virtual base::Error SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) = 0;
  // A failed task goes to another download method and is resolved anew.
  virtual base::Error Reassign(std::string_view id, std::string_view handler_id) = 0;
  // Answers the archive-password prompt that the task's post-processing waits on.
  virtual base::Error AnswerPost(std::string_view id, std::string_view password, bool skip) = 0;
  virtual void SetMaxActive(std::int64_t n) = 0;
  virtual void SetConnections(std::int64_t n) = 0;
  // Pauses the tasks whose resource protocol passes the test (plugin engines that went away).
  virtual void PauseProtocols(const std::function<bool(std::string_view protocol)>& gone) = 0;
};

using Engines = scheduler::Engines;

// What the node gives the scheduler; TuneScheduler may change it first.
using SchedulerOptions = scheduler::Options;

// --- BitTorrent engine.
struct BTOptions {
  std::string Dir{};
  std::int64_t Port = 0;
  std::shared_ptr<engine::Limiter> Limiter{};
  std::string UserAgent{};
  ProxyFunc Proxy{};
  std::function<std::chrono::nanoseconds()> SeedTime{};
};

class BTEngine : public engine::Engine {
 public:
  virtual base::Error Close() = 0;
};

// --- Tool manager.
using ToolStatus = toolchain::Status;
using ToolManager = toolchain::Manager;

// --- Plugin manager.
// A program file on this machine that a plugin may take over as one of its programs.
struct Adoption {
  std::string Plugin{};
  std::string Program{};
  std::string Version{};
  std::string Path{};
  bool operator==(const Adoption&) const = default;
};

struct PluginOptions {
  std::string Dir{};  // the installed-plugin store
  std::string AppVersion{};
  HandlerRegistry* Handlers = nullptr;
  std::shared_ptr<secret::Store> Secrets{};
  std::function<std::string()> Language{};
  std::string UserAgent{};
  ProxyFunc Proxy{};
  std::string StorageDir{};
  bool AllowLoopback = false;
  std::map<std::string, std::string> Hosts{};
  std::shared_ptr<ToolManager> Tools{};
  std::string BinDir{};
  std::string RunDir{};
  // The global speed limit in force (bytes a second, 0 for none); empty: none.
  std::function<std::int64_t()> GlobalLimit{};
  // Told which engine protocols went away.
  std::function<void(const std::function<bool(std::string_view protocol)>& gone)> EnginesGone{};
  std::function<void()> OnChange{};
  std::string CatalogURL{};
  std::string CatalogCache{};
  std::function<bool()> Debug{};
  // The plugin values kept in the settings: a plugin's map, none when it has none; an
  // empty map removes the plugin's entry.
  std::function<std::optional<std::map<std::string, std::string>>(std::string_view plugin)> GetValues{};
  std::function<base::Error(std::string_view plugin, const std::map<std::string, std::string>& values)> SetValues{};
  // The one place where plugins get cookies, with the grants and the audit it uses.
  std::shared_ptr<cookiegrant::Gate> Cookies{};
  std::shared_ptr<cookiegrant::Grants> Grants{};
  std::shared_ptr<cookiegrant::Audit> Audit{};
  // The package trust anchors; none: the program's own.
  std::shared_ptr<const pkg::Trust> Trust{};
  // Pages drawn by a browser for rules that ask for it; none: such rules fail.
  std::shared_ptr<rules::Renderer> Renderer{};
  // The plugins shipped with the program, one file tree each.
  std::vector<std::shared_ptr<const base::FileTree>> Bundled{};
  // The client of the official index and its packages; none: the manager's own.
  std::shared_ptr<plugins::CatalogClient> CatalogClient{};
  // Programs the plugins may take over; Adopted is told of each one taken over or
  // found already in place.
  std::vector<Adoption> Adopt{};
  std::function<void(const Adoption&)> Adopted{};
};

class PluginManager {
 public:
  virtual ~PluginManager() = default;
  // Stops the plugin engines and programs.
  virtual void Close() = 0;
  // Updates the programs that plugins declare; how many were updated.
  virtual int UpdatePrograms(const base::Context& ctx) = 0;
  // The official index, downloaded when forced or stale.
  virtual base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) = 0;
  // The programs a plugin may run, with their state; empty when it is not installed.
  virtual std::vector<model::Tool> Tools(std::string_view plugin) = 0;
  // "ext.not_found" {ID} when the plugin is not installed or does not list the program.
  virtual base::Error UpdateProgram(const base::Context& ctx, std::string_view plugin, std::string_view program,
                                    const ProgressFunc& progress) = 0;
  // The engine an enabled plugin serves under exactly this "ext:" name, or null.
  virtual std::shared_ptr<engine::Engine> Engine(std::string_view name) = 0;
  // One entry per engine of each loaded plugin, sorted by ID.
  virtual std::vector<model::EngineInfo> Engines() = 0;

  // The operations below answer as a manager without plugins does until a real one
  // overrides them: no plugin is known ("ext.not_found" {ID}), nothing can be installed
  // or loaded ("ext.failed" {Detail}), the lists are empty.
  virtual std::vector<model::Extension> Extensions();
  // One plugin's view.
  virtual base::Result<model::Extension> Extension(std::string_view id);
  virtual base::Result<model::ExtensionPreview> Preview(const std::string& package);
  // Installs the package with the permissions granted; the plugin's ID.
  virtual base::Result<std::string> Install(const std::string& package, const model::ExtensionPermissions& granted);
  virtual base::Result<model::ExtensionPreview> PreviewFrom(const base::Context& ctx,
                                                            const model::ExtensionSource& source);
  virtual base::Result<std::string> InstallFrom(const base::Context& ctx, const model::ExtensionSource& source,
                                                const model::ExtensionPermissions& granted);
  virtual base::Result<model::Extension> LoadDev(const model::DevRequest& req);
  virtual base::Result<std::vector<model::ExtensionTrace>> Debug(std::string_view id);
  virtual base::Error SetEnabled(std::string_view id, bool on);
  virtual base::Error Rollback(std::string_view id);
  virtual base::Error Uninstall(std::string_view id);
  // Checks the values and stores them through the plugin values of the node.
  virtual base::Error SetSettings(std::string_view id, const std::map<std::string, std::string>& values);
  // Whether an installed plugin declares a handler of this global ID, registered or not.
  virtual bool HasHandler(std::string_view id);
  // Every plugin's grants and revocations, with the plugin's name and where each came from.
  virtual std::vector<model::CookieGrant> CookieGrants();
  virtual base::Error AllowCookies(std::string_view id, std::string_view domain);
  virtual base::Error RevokeCookies(std::string_view id, std::string_view domain);
};

// What installing or loading answers without a plugin manager.
base::Error pluginsUnavailable();

// --- Push.
using PushOptions = push::Options;

class PushManager {
 public:
  virtual ~PushManager() = default;
  virtual void Close() = 0;
  // Notes a task's state without reporting anything.
  virtual void Seed(const model::Task& task) = 0;
  virtual void Observe(const model::Task& task, bool added) = 0;
  virtual void Forget(std::string_view id) = 0;
  // The channels with their credentials masked, and their IDs.
  virtual std::vector<model::PushChannel> Channels() = 0;
  virtual std::vector<std::string> IDs() = 0;
  virtual base::Error SetChannels(const std::vector<model::PushChannel>& list) = 0;
  // Sends the test message through the channel.
  virtual base::Error Test(const base::Context& ctx, const model::PushChannel& ch) = 0;
};

// The push manager.
std::shared_ptr<PushManager> NewPush(const PushOptions& opts);

// --- What OpenWith builds each part with. An empty factory takes the stand-in.
struct Parts {
  std::function<std::unique_ptr<HandlerRegistry>()> Handlers{};
  // Registers the built-in methods as the group "builtin"; bt: the BitTorrent engine runs;
  // bt_off: why it failed to start, when it did.
  std::function<base::Error(HandlerRegistry&, bool bt, const base::Error& bt_off)> Builtins{};
  // Empty: this build has no BitTorrent engine.
  std::function<base::Result<std::shared_ptr<BTEngine>>(const BTOptions&)> BT{};
  std::function<base::Result<std::shared_ptr<PluginManager>>(const PluginOptions&)> Plugins{};
  // Empty: the scheduler itself.
  std::function<std::shared_ptr<core::Scheduler>(const SchedulerOptions&)> Scheduler{};
  std::function<std::shared_ptr<PushManager>(const PushOptions&)> Push{};
  // Called after each step of opening with the step's name; an error fails the
  // opening there (for tests of the unwinding).
  std::function<base::Error(std::string_view step)> Fault{};
};

// The stand-ins.

// Aliases and the disabled list in memory.
std::unique_ptr<HandlerRegistry> NewHandlerStandIn();
// The node's tool manager over the folder dir: the fixed sources table, the
// maker's mirror and the code-hosting services, downloading through http (a
// client of its own when null).
std::shared_ptr<ToolManager> NewTools(std::string dir, std::shared_ptr<httpdl::Client> http = nullptr);
// No plugin is installed: the store's folder is made, nothing loads.
base::Result<std::shared_ptr<PluginManager>> OpenPluginStandIn(const PluginOptions& opts);

}  // namespace wendloft::core
