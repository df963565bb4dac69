// What the commands read from the node. The remote client's own operations report a
// failed request; the service interface's stand-ins for other clients cannot fail.
#include <algorithm>
#include <limits>

#include "cli/run.h"
#include "client/remote/remote.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::cli {

namespace {

// Null for a client that is not the remote one; the reads below then fall back to the plain
// service interface.
remote::Client* remoteOf(client::Client& node) { return dynamic_cast<remote::Client*>(&node); }

}  // namespace

base::Result<std::vector<model::Task>> Run::listTasks(client::Client& node, const std::vector<std::string>& statuses,
                                                      std::int64_t limit) {
  if (auto* r = remoteOf(node)) {
    // The remote call takes an int, so the 64-bit limit is clamped first: -5 becomes 0, and a
    // value above the int maximum becomes that maximum instead of wrapping.
    const int n = static_cast<int>(std::clamp<std::int64_t>(limit, 0, std::numeric_limits<int>::max()));
    return r->ListTasks(env_.Context, statuses, n);
  }
  std::vector<model::Task> tasks;
  for (auto& t : node.Tasks()) {
    // An empty status list means no filter.
    if (!statuses.empty() && std::ranges::find(statuses, t.Status) == statuses.end()) continue;
    // Checked after the filter, so the limit counts matching tasks only; zero or less means no
    // limit.
    if (limit > 0 && static_cast<std::int64_t>(tasks.size()) >= limit) break;
    tasks.push_back(std::move(t));
  }
  return tasks;
}

base::Result<model::Task> Run::getTask(client::Client& node, std::string_view id) {
  if (auto* r = remoteOf(node)) return r->GetTask(env_.Context, id);
  // The service interface has only an empty result for an unknown ID, so the not-found error is
  // made here. Run::status relies on that code to try the ID as a batch.
  if (auto t = node.Task(id)) return std::move(*t);
  return base::Fail(model::Errorf(model::code::kTaskNotFound, {{"ID", id}}));
}

base::Result<model::Batch> Run::getBatch(client::Client& node, std::string_view id) {
  if (auto* r = remoteOf(node)) return r->GetBatch(env_.Context, id);
  if (auto b = node.Batch(id)) return std::move(*b);
  return base::Fail(model::Errorf(model::code::kBatchNotFound, {{"ID", id}}));
}

base::Result<config::Settings> Run::getSettings(client::Client& node) {
  if (auto* r = remoteOf(node)) return r->GetSettings(env_.Context);
  return node.Settings();
}

base::Result<std::vector<model::HandlerInfo>> Run::listHandlers(client::Client& node) {
  if (auto* r = remoteOf(node)) return r->ListHandlers(env_.Context);
  return node.Handlers();
}

}  // namespace wendloft::cli
