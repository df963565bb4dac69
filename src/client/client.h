// The one interface through which every front end uses a download node: the local
// API, the GUI's view model and pages, the built-in browser and the desktop program
// call it in process on the node; the command-line program reaches the same
// operations over the local API through the remote client; the demo service
// implements it in memory.
//
// Every implementation may be called from any thread and concurrently. Failures that
// reach users are coded errors (model::Error carried by base::Error).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "config/settings.h"
#include "model/batch.h"
#include "model/cookie.h"
#include "model/extension.h"
#include "model/node.h"
#include "model/option.h"
#include "model/push.h"
#include "model/resource.h"
#include "model/route.h"
#include "model/selection.h"
#include "model/submission.h"
#include "model/task.h"

namespace wendloft::client {

// Ends a subscription. Calling it more than once is harmless; no callback runs once
// it has returned.
using Cancel = std::function<void()>;
// Done and total bytes of a download in progress.
using ProgressFunc = std::function<void(std::int64_t done, std::int64_t total)>;

class Client {
 public:
  virtual ~Client();

  // Submits one input with the given download method (empty: the best candidate),
  // origin "gui"; the new task.
  virtual base::Result<model::Task> Add(const base::Context& ctx, std::string_view input,
                                        std::string_view handler_id) = 0;
  // Gives a plugin back its access to a domain's cookies; the plugin's view.
  virtual base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id,
                                                               std::string_view domain) = 0;
  // One batch with its totals summed from its current tasks.
  virtual std::optional<model::Batch> Batch(std::string_view batch_id) = 0;
  // Every batch with its totals, in display order.
  virtual std::vector<model::Batch> Batches() = 0;
  // The download methods that can take the input, best first, the method remembered
  // for the input's site preferred.
  virtual std::vector<model::Handler> Candidates(std::string_view input) = 0;
  // The official plugin index as front ends see it, refreshed when forced or stale.
  virtual base::Result<model::Catalog> Catalog(const base::Context& ctx, bool force) = 0;
  // Answers a task that waits for confirmation: yes queues it, no removes it.
  virtual base::Error Confirm(std::string_view task_id, bool yes) = 0;
  // Every plugin's cookie grants and revocations.
  virtual base::Result<std::vector<model::CookieGrant>> CookieGrants() = 0;
  // The newest cookie hand-outs of all plugins, at most limit.
  virtual base::Result<std::vector<model::CookieUse>> CookieUses(int limit) = 0;
  // The download engines that plugins add.
  virtual std::vector<model::EngineInfo> Engines() = 0;
  // The newest cookie hand-outs of one plugin, at most limit.
  virtual base::Result<std::vector<model::CookieUse>> ExtensionCookieUses(std::string_view plugin_id,
                                                                          int limit) = 0;
  // The recent traced calls of a plugin.
  virtual base::Result<std::vector<model::ExtensionTrace>> ExtensionDebug(const base::Context& ctx,
                                                                          std::string_view plugin_id) = 0;
  // Every installed and development plugin.
  virtual std::vector<model::Extension> Extensions() = 0;
  // Every registered download method with owner, built-in, enabled and required flags.
  virtual std::vector<model::HandlerInfo> Handlers() = 0;
  // Installs a plugin package with the permissions the user granted.
  virtual base::Result<model::Extension> InstallExtension(const base::Context& ctx, std::string_view package,
                                                          const model::ExtensionPermissions& granted) = 0;
  // Installs a plugin from the official index (by ID) or from a link (by URL).
  virtual base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx,
                                                              const model::ExtensionSource& source,
                                                              const model::ExtensionPermissions& granted) = 0;
  // Loads a development plugin from a folder.
  virtual base::Result<model::Extension> LoadDevExtension(const base::Context& ctx,
                                                          const model::DevRequest& req) = 0;
  // Moves a task to the front of the queue.
  virtual base::Error MoveToTop(std::string_view task_id) = 0;
  // The node's running totals.
  virtual model::Overview Overview() = 0;
  virtual base::Error Pause(std::string_view task_id) = 0;
  // Pauses every task that can be paused.
  virtual void PauseAll() = 0;
  // Gives the archive password that a waiting extraction asked for; an empty password
  // is refused with "api.bad_request".
  virtual base::Error PostPassword(std::string_view task_id, std::string_view password) = 0;
  // Skips the extraction that waits for a password.
  virtual base::Error PostSkip(std::string_view task_id) = 0;
  // What installing a package would bring, before installing.
  virtual base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx,
                                                                 std::string_view package) = 0;
  // The same for a plugin of the official index or a link.
  virtual base::Result<model::ExtensionPreview> PreviewExtensionFrom(const base::Context& ctx,
                                                                     const model::ExtensionSource& source) = 0;
  // The push channels, credentials masked.
  virtual std::vector<model::PushChannel> PushChannels() = 0;
  // Removes a task, and its files when asked.
  virtual base::Error Remove(std::string_view task_id, bool delete_files) = 0;
  // What a download method finds for an input, with no selection.
  virtual base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view input,
                                                             std::string_view handler_id) = 0;
  // The same with the user's picks: the resources and the options offered.
  virtual base::Result<model::Resolution> ResolveOptions(const base::Context& ctx, std::string_view input,
                                                         std::string_view handler_id,
                                                         const model::Selection& selection) = 0;
  virtual base::Error Resume(std::string_view task_id) = 0;
  // Resumes every paused task.
  virtual void ResumeAll() = 0;
  // Retries a task with another download method, which must be a candidate for its input.
  virtual base::Error RetryWith(std::string_view task_id, std::string_view handler_id) = 0;
  // Withdraws a plugin's access to a domain's cookies.
  virtual base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id,
                                                                std::string_view domain) = 0;
  // Goes back to a plugin's previous version.
  virtual base::Result<model::Extension> RollbackExtension(std::string_view plugin_id) = 0;
  // Which engine would download an input or resource, and the rule that decides.
  virtual model::RouteResult RoutePreview(std::string_view input,
                                          const std::optional<model::Resource>& resource) = 0;
  // Sets a task's start time; the zero time clears it.
  virtual base::Error ScheduleStart(std::string_view task_id, base::Time at) = 0;
  // Chooses which files of a torrent task are downloaded: none for every file, an
  // empty list for no file.
  virtual base::Error SelectFiles(std::string_view task_id, const std::optional<std::vector<int>>& indexes) = 0;
  virtual base::Error SetExtensionEnabled(std::string_view plugin_id, bool on) = 0;
  // Checks and stores a plugin's settings.
  virtual base::Error SetExtensionSettings(std::string_view plugin_id,
                                           const std::map<std::string, std::string>& values) = 0;
  virtual base::Error SetHandlerEnabled(std::string_view handler_id, bool on) = 0;
  // Replaces the push channels.
  virtual base::Error SetPushChannels(const std::vector<model::PushChannel>& channels) = 0;
  // Replaces the settings.
  virtual base::Error SetSettings(const config::Settings& settings) = 0;
  // Sets the speed limit in bytes per second: an override until the end of a schedule
  // period in force, else the general limit.
  virtual void SetSpeedLimit(std::int64_t limit) = 0;
  // Sets a task's own speed limit in bytes per second.
  virtual base::Error SetTaskLimit(std::string_view task_id, std::int64_t limit) = 0;
  // The settings, passwords masked.
  virtual config::Settings Settings() = 0;
  // Submits one input or ready resource with all its choices; the new task.
  virtual base::Result<model::Task> Submit(const base::Context& ctx, const model::Submission& sub) = 0;
  // Submits links added together as one batch.
  virtual base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx,
                                                       const model::BatchSubmission& sub) = 0;
  // Calls fn, on a thread of the implementation, after every change on the node's
  // event bus; fn should return quickly and read what changed through the other
  // operations.
  virtual Cancel Subscribe(std::function<void()> fn) = 0;
  virtual std::optional<model::Task> Task(std::string_view task_id) = 0;
  // Every task in queue order.
  virtual std::vector<model::Task> Tasks() = 0;
  // Calls fn with every task in queue order, each as Tasks gives it, in a record that may be
  // reused from one call to the next: fn may change it, but must not keep it nor call the
  // client. The default goes through Tasks.
  virtual void ListTasks(const std::function<void(model::Task&)>& fn) {
    for (model::Task& t : Tasks()) fn(t);
  }
  // Sends a test message through a channel.
  virtual base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) = 0;
  // The programs that the video plugin may run, with their state.
  virtual std::vector<model::Tool> Tools() = 0;
  // Removes a plugin with its settings.
  virtual base::Error UninstallExtension(std::string_view plugin_id) = 0;
  // Updates one of those programs; the program's record comes back beside the error.
  virtual std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name,
                                                         const ProgressFunc& progress) = 0;
};

// What the desktop program tells the node of the system: sleep and wake, network
// changes, and the hold of transfers on a metered network.
class systemEvents {
 public:
  virtual ~systemEvents();
  virtual void HoldForMetered(bool on) = 0;
  virtual void NetworkChanged() = 0;
  virtual void Suspend() = 0;
  virtual void Wake() = 0;
};

// Records in the cookie audit that a site's sign-in cookies were imported from a
// named source.
class importAuditor {
 public:
  virtual ~importAuditor();
  virtual base::Error AuditCookieImport(std::string_view source, std::string_view domain) = 0;
};

}  // namespace wendloft::client
