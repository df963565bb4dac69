// The download node: the one object that owns, from Open to Close, the task store,
// the vault, the event bus, the handler registry, the live settings, the global
// speed limiter, the HTTP download client, the tool manager, the engines, the
// plugin manager, the scheduler and push, and hands them to the parts that need
// them. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "config/settings.h"
#include "engine/limiter.h"
#include "core/event/bus.h"
#include "core/parts.h"
#include "core/resolve_limit.h"
#include "core/scheduler/scheduler.h"
#include "model/batch.h"
#include "model/node.h"
#include "model/option.h"
#include "model/selection.h"
#include "model/submission.h"
#include "model/resource.h"
#include "model/route.h"
#include "model/task.h"

namespace wendloft::httpdl {
class Client;
}
namespace wendloft::handler {
class Registry;
}
namespace wendloft::cookiegrant {
class Audit;
class Gate;
class Grants;
class Source;
}

namespace wendloft::store {
struct Record;
}

namespace wendloft::core {

// The store key of the settings record.
inline constexpr std::string_view kSettingsKey = "core";
// The store key of the push channels.
inline constexpr std::string_view kPushKey = "push";
// The plugin whose programs Tools and UpdateTool show.
inline constexpr std::string_view kVideoPlugin = "official.yt-dlp";

inline constexpr std::chrono::hours kToolsEvery{24};
inline constexpr std::chrono::seconds kPluginCheckDelay{20};
inline constexpr std::chrono::hours kPluginCheckEvery{24};
inline constexpr std::chrono::seconds kLimitEvery{15};

// What the caller of Open passes; every field may stay empty.
struct NodeOptions {
  std::string Dir{};       // the data folder (made 0700 when missing)
  std::string SaveDir{};   // the save folder of the default settings
  std::string UserAgent{};
  std::shared_ptr<secret::Store> Secrets{};  // empty: the encrypted secrets file in Dir
  std::string NodeName{};                    // empty: the device name
  std::function<void(SchedulerOptions&)> TuneScheduler{};
  base::Clock* Now = nullptr;  // empty: the real clock; must outlive the node
  bool NoBT = false;
  std::function<void(BTOptions&)> TuneBT{};
  std::string CacheDir{};  // empty: "cache" under Dir
  std::shared_ptr<ToolManager> Tools{};
  std::string AppVersion{};
  std::function<std::string()> Language{};
  std::string CatalogURL{};
  bool CheckPlugins = false;  // starts the refresh of the official plugin index
  std::function<void(PushOptions&)> TunePush{};
  bool AllowLoopback = false;
  std::map<std::string, std::string> Hosts{};
  std::chrono::nanoseconds PluginCheckDelay{};  // zero: 20 seconds
  // Where plugins may get cookies besides a task's own (the browser's, for one).
  std::vector<std::shared_ptr<const cookiegrant::Source>> CookieSources{};
  // The package trust anchors of plugins; none: the program's own.
  std::shared_ptr<const pkg::Trust> Trust{};
  // Pages drawn by a browser for plugin rules; none: such rules fail.
  std::shared_ptr<rules::Renderer> Renderer{};
  // The plugins shipped with the program.
  std::vector<std::shared_ptr<const base::FileTree>> AppPlugins{};
  // The client of the official plugin index; none: the plugin manager's own.
  std::shared_ptr<plugins::CatalogClient> CatalogClient{};
};

// The settings row set once the stored video tasks were brought to the plugin.
inline constexpr std::string_view kVideoMigrated = "migrated.video-plugin";
inline constexpr std::string_view kVideoHandler = "official.yt-dlp/video";

// The current method a retired method ID stands for; none for any other ID.
std::optional<std::string_view> handlerAliasTarget(std::string_view id);
// Brings one stored task record of the retired video method to the plugin's form, in
// place; whether anything changed.
bool videoRecordMigrate(store::Record& r);

class Core;

// Builds and starts the node. A failure releases everything opened before it.
base::Result<std::unique_ptr<Core>> Open(NodeOptions opts);
// As Open, with parts built by the given factories (empty ones take the defaults).
base::Result<std::unique_ptr<Core>> OpenWith(NodeOptions opts, Parts parts);

class Core final : public client::Client, public client::systemEvents, public client::importAuditor {
 public:
  // Closes the node unless Close ran.
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Stops the node; the result is the database's close result. Later calls do nothing.
  base::Error Close();

  // System events.
  void Suspend() override;
  void Wake() override;
  void NetworkChanged() override;
  void HoldForMetered(bool on) override;

  // The programs the video plugin may run, with their state.
  std::vector<model::Tool> Tools() override;
  // Updates one of them; the program's record comes back beside the error.
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name,
                                                 const ProgressFunc& progress) override;

  model::Overview Overview() override;
  std::vector<model::Task> Tasks() override;
  void ListTasks(const std::function<void(model::Task&)>& fn) override;
  std::optional<model::Task> Task(std::string_view id) override;
  // fn runs after every event of the bus, progress and Resync included.
  client::Cancel Subscribe(std::function<void()> fn) override;

  base::Error Pause(std::string_view id) override;
  base::Error Resume(std::string_view id) override;
  void PauseAll() override;
  void ResumeAll() override;
  base::Error MoveToTop(std::string_view id) override;
  base::Error Remove(std::string_view id, bool delete_files) override;
  base::Error ScheduleStart(std::string_view id, base::Time at) override;
  base::Error SetTaskLimit(std::string_view id, std::int64_t limit) override;
  base::Error SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) override;
  // An empty password is "api.bad_request"; else the answer to the waiting prompt.
  base::Error PostPassword(std::string_view id, std::string_view password) override;
  base::Error PostSkip(std::string_view id) override;

  // Intake. Submit validates, resolves (or takes the ready resource), routes and
  // queues one task, or one per entry of a playlist in a new batch; the first task.
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override;
  // Submit of the input alone, origin "gui".
  base::Result<model::Task> Add(const base::Context& ctx, std::string_view input,
                                std::string_view handler_id) override;
  // Resolution without a task: no checks of headers, cookies or resources, no routing.
  base::Result<model::Resolution> ResolveOptions(const base::Context& ctx, std::string_view input,
                                                 std::string_view handler_id, const model::Selection& sel) override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view input,
                                                     std::string_view handler_id) override;
  // The enabled methods that take the input, best first, the site's remembered one leading.
  std::vector<model::Handler> Candidates(std::string_view input) override;
  // Yes queues a task that waits for confirmation; no removes it, its files kept.
  base::Error Confirm(std::string_view id, bool yes) override;
  // Retries a failed task with another download method, one of the candidates for
  // its input ("handler.none" otherwise); it is resolved anew when it starts.
  base::Error RetryWith(std::string_view id, std::string_view handler_id) override;

  // Batch intake: one unresolved task per input item (resource items resolved), each
  // item's failure reported beside the others; no error however many failed.
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override;
  // Every batch that has tasks, with its sums, oldest first (then by ID).
  std::vector<model::Batch> Batches() override;
  // One batch with its sums; none when unknown or without tasks.
  std::optional<model::Batch> Batch(std::string_view id) override;

  // The settings with every proxy password masked.
  config::Settings Settings() override;
  // Replaces the settings: checked, proxy passwords sealed, stored, then applied.
  // Masked passwords keep the stored ones for the same user; the disabled handlers
  // and plugin values are kept as they are. Nothing changes when any step fails.
  base::Error SetSettings(const config::Settings& s) override;
  // An override until the end of the speed period in force, else the general limit.
  void SetSpeedLimit(std::int64_t limit) override;
  // Applies a change to the current settings and stores them; no event.
  base::Error mutateSettings(const std::function<void(config::Settings&)>& change);

  // Where a link (or the resource, when given) would go without submitting it.
  model::RouteResult RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) override;
  // The engines that plugins provide, sorted by ID; the built-in engines are not listed.
  std::vector<model::EngineInfo> Engines() override;
  // Push channels: credentials shown masked; a refused list is logged and returned.
  std::vector<model::PushChannel> PushChannels() override;
  base::Error SetPushChannels(const std::vector<model::PushChannel>& list) override;
  base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& ch) override;
  // The credentials the vault holds for the current channels: texts to scrub.
  std::vector<std::string> PushSecrets();

  // Plugins and download methods, through the plugin manager; every change that
  // succeeds is announced with ExtensionsChanged.
  std::vector<model::Extension> Extensions() override;
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx, std::string_view package) override;
  base::Result<model::Extension> InstallExtension(const base::Context& ctx, std::string_view package,
                                                  const model::ExtensionPermissions& granted) override;
  base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) override;
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context& ctx,
                                                             const model::ExtensionSource& source) override;
  base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source,
                                                      const model::ExtensionPermissions& granted) override;
  base::Result<model::Extension> LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) override;
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context& ctx,
                                                                  std::string_view plugin_id) override;
  base::Error SetExtensionEnabled(std::string_view plugin_id, bool on) override;
  base::Result<model::Extension> RollbackExtension(std::string_view plugin_id) override;
  // Also drops the plugin's values and its methods from the disabled list.
  base::Error UninstallExtension(std::string_view plugin_id) override;
  base::Error SetExtensionSettings(std::string_view plugin_id,
                                   const std::map<std::string, std::string>& values) override;
  // Every registered method in the registry's order.
  std::vector<model::HandlerInfo> Handlers() override;
  // "handler.none" {Handler} for an ID nobody knows, "handler.required" {ID} for an
  // essential method; the disabled list is stored with the settings.
  base::Error SetHandlerEnabled(std::string_view handler_id, bool on) override;

  // Cookie grants and the audit of hand-outs.
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override;
  base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) override;
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) override;
  base::Result<std::vector<model::CookieUse>> CookieUses(int limit) override;
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view plugin_id, int limit) override;
  // Records that the domain's sign-in cookies were imported from the named source.
  base::Error AuditCookieImport(std::string_view source, std::string_view domain) override;

  // The cookie gate that plugins get cookies through.
  const std::shared_ptr<cookiegrant::Gate>& CookieGate() const { return gate_; }

  // The parts, for those the node hands them to.
  store::Store& Store() const { return *store_; }
  vault::Vault& Vault() const { return *vault_; }
  event::Bus& Bus() { return bus_; }
  HandlerRegistry& HandlerParts() const { return *handlers_; }
  const std::shared_ptr<engine::Limiter>& Limiter() const { return limiter_; }
  const std::shared_ptr<httpdl::Client>& HTTP() const { return http_; }
  const core::Engines& BuiltinEngines() const { return engines_; }
  // Why the BitTorrent engine did not start; empty when it runs or is off.
  const base::Error& BTError() const { return btErr_; }
  const std::string& SecretStoreKind() const { return secretStore_; }
  base::Clock& Clock() const { return *now_; }

 private:
  friend base::Result<std::unique_ptr<Core>> OpenWith(NodeOptions opts, Parts parts);
  Core() = default;

  // Runs the steps of Close for the parts that exist.
  base::Error shutdown();

  // Settings (live record, limit in force, proxy choosers).
  config::Settings liveSettings() const;
  // With setMu_ held: seals next against the current record, stores it and makes it
  // live; stored passwords that next drops go only once the record is stored.
  base::Error writeSettings(const config::Settings& cur, const config::Settings& next);
  config::Settings recoverSettings(const config::Settings& stored);
  // With mu_ held.
  std::pair<std::int64_t, std::optional<base::Time>> limit();
  void applyLimit();
  base::Result<std::optional<base::URL>> proxy(const base::URL& target) const;
  base::Result<std::optional<base::URL>> btProxy(const base::URL& target) const;

  // The registry of download methods; an empty one under a stand-in.
  handler::Registry& registry() const;
  // Gives a playlist's first task a new stored batch; on a store failure it stays without.
  void ensureBatch(model::Task& t);
  // One task per further playlist entry; the first refusal ends the loop.
  void addMore(std::vector<model::Resource> res, const std::vector<model::Selection>& sels,
               const model::Task& first);
  // Fills HandlerName of a copy handed out, from the cache when given.
  // What a task added unresolved brought for its resolution; in memory only.
  struct carried {
    std::map<std::string, std::string> header{};
    std::vector<model::Cookie> cookies{};
    std::string engine{};
  };
  void carry(const std::string& id, std::string_view input, const std::map<std::string, std::string>& header,
             const std::vector<model::Cookie>& cookies, std::string_view engine);
  carried carriedOf(std::string_view id);
  void forgetCarried(std::string_view id);
  // The scheduler's resolver of a task added without resources, within the slots.
  base::Result<scheduler::Resolved> resolveLater(const base::Context& ctx, const model::Task& t);

  void nameHandler(model::Task& t, std::map<std::string, std::string, std::less<>>* cache) const;

  // Picks the engine of every resource (the submission's engine, else the rules).
  base::Error route(std::vector<model::Resource>& resources, std::string_view engine);

  // The post-processing steps the current settings plan, in their order.
  postproc::StepList postSteps() const;

  void pushEvent(const event::Event& e);

  // Once per data folder, before the scheduler restores the tasks: rewrites the stored
  // tasks of the retired video method. Every problem is logged; none stops the opening.
  void migrateVideoTasks(const base::Context& ctx);
  // The yt-dlp the tool manager downloaded, offered to the video plugin.
  std::vector<Adoption> adoptVideoTools() const;
  // Told of each program a plugin took over.
  void adopted(const Adoption& a);

  // The cookie grants from the store, the audit and the gate over both.
  base::Error openCookies(const std::vector<std::shared_ptr<const cookiegrant::Source>>& sources);
  void extensionsChanged();
  // The plugin values store of the plugin manager.
  std::optional<std::map<std::string, std::string>> extValues(std::string_view plugin_id) const;
  base::Error setExtValues(std::string_view plugin_id, const std::map<std::string, std::string>& values);

  // Batches.
  std::map<std::string, model::Batch> sumBatches();
  void forgetBatch(const std::string& id);
  // The task of one link of a batch and its resources, checked and ready to be queued.
  base::Result<std::pair<model::Task, std::vector<model::Resource>>> batchItem(
      const model::Submission& item, const model::Batch& batch, const model::BatchSubmission& sub,
      const config::Settings& s, std::set<std::string>& seen);
  void startLoops(const NodeOptions& opts);

  struct overrideLimit {
    std::int64_t limit = 0;
    base::Time until{};
  };

  std::unique_ptr<store::Store> store_;
  std::unique_ptr<vault::Vault> vault_;
  event::Bus bus_;
  std::unique_ptr<HandlerRegistry> handlers_;
  std::shared_ptr<Scheduler> sched_;
  std::atomic<std::shared_ptr<Scheduler>> pausing_;
  std::shared_ptr<engine::Limiter> limiter_;
  std::shared_ptr<httpdl::Client> http_;
  core::Engines engines_;
  std::shared_ptr<BTEngine> bt_;
  base::Error btErr_;
  std::shared_ptr<ToolManager> tools_;
  std::shared_ptr<PluginManager> ext_;
  std::shared_ptr<PushManager> push_;
  std::shared_ptr<cookiegrant::Grants> grants_;
  std::shared_ptr<cookiegrant::Audit> audit_;
  std::shared_ptr<cookiegrant::Gate> gate_;
  event::Cancel pushStop_;
  base::CancelFunc stop_;
  std::vector<std::jthread> loops_;
  std::string nodeName_;
  std::string secretStore_;

  std::mutex setMu_;  // serialises the writers of the settings; before mu_
  mutable std::mutex mu_;
  config::Settings settings_;            // guarded by mu_; proxy passwords in clear
  std::optional<overrideLimit> over_;    // guarded by mu_

  base::Clock* now_ = &base::RealClock();

  std::mutex bmu_;
  std::map<std::string, model::Batch, std::less<>> batches_;  // guarded by bmu_

  std::mutex cmu_;
  std::map<std::string, carried, std::less<>> carrying_;  // guarded by cmu_
  resolveLimit resolving_;

  bool closed_ = false;
};

}  // namespace wendloft::core
