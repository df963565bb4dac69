// The node's service interface spoken over the local API: what the command-line
// program, its MCP server and the native-messaging host hold in place of the core.
// It finds the node through the endpoint file "api.json" and re-reads that file once
// when the node refuses its token or cannot be reached.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/endpoint.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/url.h"
#include "client/client.h"

namespace wendloft::remote {

// The most answer body a request reads; what lies beyond is left unread.
inline constexpr std::size_t kMaxAnswer = std::size_t{64} << 20;
// The HTTP exchange time-out, from sending a request to the end of its answer.
inline constexpr std::chrono::seconds kExchangeTimeout{30};
// The deadline of an operation that takes no cancellation token.
inline constexpr std::chrono::seconds kQuickDeadline{15};

using LocateFunc = std::function<base::Result<api::Endpoint>()>;

class Client final : public client::Client {
 public:
  // A client reading "api.json" in the folder; nothing is read or opened before the
  // first request. The token goes only to the program the file names while that
  // program still listens on the file's port; otherwise the node is not running.
  static std::unique_ptr<Client> Dial(std::string dir, model::Origin kind);
  // A client finding the node through locate.
  static std::unique_ptr<Client> New(LocateFunc locate, model::Origin kind);
  ~Client() override;

  // The operations the service interface lacks or gives without an error.
  base::Result<model::NodeInfo> Node(const base::Context& ctx);
  base::Result<std::vector<model::Task>> ListTasks(const base::Context& ctx,
                                                   const std::vector<model::TaskStatus>& statuses, int limit);
  base::Result<std::vector<model::Task>> BatchTasks(const base::Context& ctx, std::string_view batch_id);
  base::Result<model::Task> GetTask(const base::Context& ctx, std::string_view task_id);
  base::Result<model::Batch> GetBatch(const base::Context& ctx, std::string_view batch_id);
  base::Result<config::Settings> GetSettings(const base::Context& ctx);
  base::Result<std::vector<model::Extension>> ListExtensions(const base::Context& ctx);
  base::Result<std::vector<model::HandlerInfo>> ListHandlers(const base::Context& ctx);

  base::Result<model::Task> Add(const base::Context& ctx, std::string_view input,
                                std::string_view handler_id) override;
  base::Result<model::Extension> AllowExtensionCookies(std::string_view plugin_id,
                                                       std::string_view domain) override;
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
  base::Result<model::Extension> InstallExtensionFrom(const base::Context& ctx,
                                                      const model::ExtensionSource& source,
                                                      const model::ExtensionPermissions& granted) override;
  base::Result<model::Extension> LoadDevExtension(const base::Context& ctx, const model::DevRequest& req) override;
  base::Error MoveToTop(std::string_view task_id) override;
  model::Overview Overview() override;
  base::Error Pause(std::string_view task_id) override;
  void PauseAll() override;
  base::Error PostPassword(std::string_view task_id, std::string_view password) override;
  base::Error PostSkip(std::string_view task_id) override;
  base::Result<model::ExtensionPreview> PreviewExtension(const base::Context& ctx,
                                                         std::string_view package) override;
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
  base::Result<model::Extension> RevokeExtensionCookies(std::string_view plugin_id,
                                                        std::string_view domain) override;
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
  // Keeps the events stream open on a thread of its own, reconnecting with back-off,
  // and calls fn once per change the node reports. The client must outlive the stop
  // function's return; the stop function must not be called from inside fn.
  client::Cancel Subscribe(std::function<void()> fn) override;
  std::optional<model::Task> Task(std::string_view task_id) override;
  std::vector<model::Task> Tasks() override;
  base::Error TestPushChannel(const base::Context& ctx, const model::PushChannel& channel) override;
  std::vector<model::Tool> Tools() override;
  base::Error UninstallExtension(std::string_view plugin_id) override;
  std::pair<model::Tool, base::Error> UpdateTool(const base::Context& ctx, std::string_view name,
                                                 const client::ProgressFunc& progress) override;

  // Whether a request may be sent again after a failure that came once it may have
  // reached the node: operations that add things are not.
  enum class Retry : std::uint8_t { kAlways, kUnsent };

  // The endpoint to use; refresh re-reads the file. "node.unreachable" when it
  // cannot be read or names a host that is not this machine.
  base::Result<api::Endpoint> endpoint(bool refresh);
  // One request with an optional JSON body; the answer decoded into result.
  base::Error do_(const base::Context& ctx, std::string_view method, std::string_view path,
                  const base::Values& query, const base::Json* body, base::Json* result,
                  Retry retry = Retry::kAlways);
  // The request core: body bytes with their content type (empty: none).
  base::Error send(const base::Context& ctx, std::string_view method, std::string_view path,
                   const base::Values& query, std::string_view content_type, std::string_view body,
                   base::Json* result, Retry retry = Retry::kAlways);
  const model::Origin& kind() const { return kind_; }

  struct HTTP;

 private:
  Client(LocateFunc locate, model::Origin kind);

  LocateFunc locate_;
  model::Origin kind_;
  std::unique_ptr<HTTP> http_;
  std::mutex mu_;
  std::optional<api::Endpoint> ep_;  // guarded by mu_
};

// The outcome of an answer: below 400 its JSON body into result (none when empty or
// 204); else the node's coded error, or "internal" naming the method, path and status line.
base::Error decodeAnswer(std::string_view method, std::string_view path, long status, std::string_view status_line,
                         std::string_view body, base::Json* result);
// Runs fn with a fresh context whose deadline is kQuickDeadline ahead.
base::Error quick(const std::function<base::Error(const base::Context&)>& fn);
// Writes the warning "remote: <what>" with the error under "err"; nothing when empty.
void logged(std::string_view what, const base::Error& err);
// The ID escaped as one path segment ("/" becomes %2F).
std::string Segment(std::string_view id);
// A handler ID with each "/"-separated part escaped and the slashes kept.
std::string HandlerPath(std::string_view id);

}  // namespace wendloft::remote
