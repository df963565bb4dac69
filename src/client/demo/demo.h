// The demo service: an in-memory Client with ten sample tasks that advance once a second,
// sample tools, settings, push channels and plugins, and a plugin catalogue made from the
// official plugins built into the program. The desktop program runs on it in demo mode;
// nothing here touches a database, a secret store, the network or a file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "client/client.h"
#include "client/demo/progress.h"

namespace wendloft::demo {

// The fixed start-up limit of tasks the clock runs at once.
inline constexpr int kDemoActive = 3;
// Bytes per second a task starts at.
inline constexpr std::int64_t kStartSpeed = 4'194'304;
// The size of every task added to the demo.
inline constexpr std::int64_t kAddedSize = 335'544'320;
inline constexpr std::int64_t kDemoFreeSpace = 442'381'631'488;
inline constexpr std::string_view kDemoNodeName = "MacBook Pro";
inline constexpr std::string_view kDemoSaveDir = "/home/demo/Downloads";
inline constexpr std::string_view kMask = "********";

// The hook that TestPushChannel asks instead of a push service.
using PushTestFunc = std::function<base::Error(const model::PushChannel&)>;

class Client final : public client::Client {
 public:
  // The samples built at the clock's current time; the seed fixes every random layout, speed
  // and history, so that the same seed and clock give the same data.
  Client(base::Clock& clock, std::uint64_t seed);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The clock: a tick every second of the client's clock until ctx ends.
  void Run(const base::Context& ctx);
  // One tick at now, as Run makes it: the step under the lock, then the subscribers.
  void Tick(base::Time now);
  // The secret-store kind that Overview reports; tells nobody.
  void SetSecretStore(std::string kind);
  // Copies of every submission Submit received, in order.
  std::vector<model::Submission> Submissions();
  // Runs change on the live task under the lock, then tells the subscribers.
  base::Error Tweak(std::string_view task_id, const std::function<void(model::Task&)>& change);
  // Appends a demo plugin; tells nobody.
  void AddPlugin(model::Extension ext);
  // Sets the hook of TestPushChannel; an empty function lets every test succeed.
  void SetPushTest(PushTestFunc fn);

  // client::Client
  base::Result<model::Task> Add(const base::Context& ctx, std::string_view input,
                                std::string_view handler_id) override;
  base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) override;
  std::optional<model::Batch> Batch(std::string_view batch_id) override;
  std::vector<model::Batch> Batches() override;
  std::vector<model::Handler> Candidates(std::string_view input) override;
  base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) override;
  base::Error Confirm(std::string_view task_id, bool yes) override;
  base::Result<std::vector<model::CookieGrant>> CookieGrants() override;
  base::Result<std::vector<model::CookieUse>> CookieUses(int limit) override;
  std::vector<model::EngineInfo> Engines() override;
  base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view plugin_id, int limit) override;
  base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context& ctx,
                                                                  std::string_view plugin_id) override;
  std::vector<model::Extension> Extensions() override;
  std::vector<model::HandlerInfo> Handlers() override;
  base::Result<model::Extension> InstallExtension(const base::Context& ctx, std::string_view package,
                                                  const model::ExtensionPermissions& granted) override;
  base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx, const model::ExtensionSource& source,
                                                      const model::ExtensionPermissions& granted) override;
  base::Result<model::Extension> LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) override;
  base::Error MoveToTop(std::string_view task_id) override;
  model::Overview Overview() override;
  base::Error Pause(std::string_view task_id) override;
  void PauseAll() override;
  base::Error PostPassword(std::string_view task_id, std::string_view password) override;
  base::Error PostSkip(std::string_view task_id) override;
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx, std::string_view package) override;
  base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context& ctx,
                                                             const model::ExtensionSource& source) override;
  std::vector<model::PushChannel> PushChannels() override;
  base::Error Remove(std::string_view task_id, bool delete_files) override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view input,
                                                     std::string_view handler_id) override;
  base::Result<model::Resolution> ResolveOptions(const base::Context& ctx, std::string_view input,
                                                 std::string_view handler_id,
                                                 const model::Selection& selection) override;
  base::Error Resume(std::string_view task_id) override;
  void ResumeAll() override;
  base::Error RetryWith(std::string_view task_id, std::string_view handler_id) override;
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) override;
  base::Result<model::Extension> RollbackExtension(std::string_view plugin_id) override;
  model::RouteResult RoutePreview(std::string_view input, const std::optional<model::Resource>& resource) override;
  base::Error ScheduleStart(std::string_view task_id, base::Time at) override;
  base::Error SelectFiles(std::string_view task_id, const std::optional<std::vector<int>>& indexes) override;
  base::Error SetExtensionEnabled(std::string_view plugin_id, bool on) override;
  base::Error SetExtensionSettings(std::string_view plugin_id,
                                   const std::map<std::string, std::string>& values) override;
  base::Error SetHandlerEnabled(std::string_view handler_id, bool on) override;
  base::Error SetPushChannels(const std::vector<model::PushChannel>& channels) override;
  base::Error SetSettings(const config::Settings& settings) override;
  void SetSpeedLimit(std::int64_t limit) override;
  base::Error SetTaskLimit(std::string_view task_id, std::int64_t limit) override;
  config::Settings Settings() override;
  base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) override;
  base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission& sub) override;
  client::Cancel Subscribe(std::function<void()> fn) override;
  std::optional<model::Task> Task(std::string_view task_id) override;
  std::vector<model::Task> Tasks() override;
  base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) override;
  std::vector<model::Tool> Tools() override;
  base::Error UninstallExtension(std::string_view plugin_id) override;
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name,
                                                 const client::ProgressFunc& progress) override;

 private:
  struct Subscription;

  // Finds the first task with the ID and changes it under the lock, then notifies;
  // "task.not_found" without notifying when there is none.
  base::Error update(std::string_view task_id, const std::function<void(model::Task&)>& change);
  // Calls every subscriber, outside the lock, on the calling thread.
  void notify();
  // The clock's tick; the lock is held.
  void step(base::Time now);
  // The samples; the lock is held (or the client not yet shared).
  void buildSamples(base::Time now);
  // The tools, made on first use; the lock is held.
  std::vector<model::Tool>& toolsLocked();
  // The canned methods for an input, before the remembered one is put first.
  std::vector<model::Handler> candidates(std::string_view input) const;
  // Pauses a live task in place.
  static void pauseTask(model::Task& t);
  // Takes the first task with the ID off the list; false when there is none.
  bool removeLocked(std::string_view task_id);

  // The plugin operations below run with the lock held.
  // The download methods: the built-in ones, then those of the plugins that loaded.
  std::vector<model::HandlerInfo> handlerInfos() const;
  // The position of the first installed plugin with the ID, or -1.
  int indexOfPlugin(std::string_view id) const;
  // A copy of a stored plugin with the update the repository offers for it.
  model::Extension handOut(const model::Extension& e) const;
  // Puts the record in place of the installed plugin with its ID, which becomes its previous
  // version, or at the end; a copy of it.
  model::Extension putPlugin(model::Extension record);
  // The preview of the sample package the bytes yield.
  model::ExtensionPreview demoPackage(std::string_view bytes) const;
  // The catalogue in the current language.
  model::Catalog catalogLocked() const;
  // The preview of an official plugin by its catalogue ID.
  base::Result<model::ExtensionPreview> previewOfficial(std::string_view id) const;

  // Runs the change on the installed plugin under the lock and, when it succeeds, tells the
  // subscribers; a copy of the plugin afterwards. "ext.not_found" when there is none.
  base::Result<model::Extension> changePlugin(std::string_view id,
                                              const std::function<base::Error(model::Extension&)>& change);

  base::Clock& clock_;
  std::mutex mu_;
  Rand rand_;
  std::vector<model::Task> tasks_;
  std::int64_t seq_ = 100;
  std::map<std::int64_t, std::shared_ptr<Subscription>> subs_;
  std::int64_t subID_ = 0;
  std::int64_t limit_ = 0;
  config::Settings settings_;
  std::vector<model::Batch> batches_;
  std::vector<model::Submission> sent_;
  std::vector<model::PushChannel> pushChans_;
  std::int64_t pushSeq_ = 0;
  PushTestFunc pushTest_;
  std::vector<model::Tool> tools_;
  std::vector<model::Extension> plugins_;
  base::Time catalogAt_{};
  std::vector<std::string> off_;
  std::vector<model::CookieUse> uses_;
  std::string secrets_ = "keyring";
};

// The demo client on the real clock with a fresh seed.
std::unique_ptr<Client> New();
// The demo client on the given clock and seed (tests, the screenshot harness).
std::unique_ptr<Client> New(base::Clock& clock, std::uint64_t seed);

}  // namespace wendloft::demo
