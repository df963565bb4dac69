// Tasks added without resources: what they carry until they are resolved, their
// resolution when the scheduler starts them, and the retry with another method.
#include <utility>

#include "base/url.h"
#include "core/builtin_parts.h"
#include "core/handler/builtin/builtin.h"
#include "core/handler/handler.h"
#include "core/intake.h"
#include "core/node.h"
#include "core/submitted.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {

void Core::carry(const std::string& id, std::string_view input, const std::map<std::string, std::string>& header,
                 const std::vector<model::Cookie>& cookies, std::string_view engine) {
  std::vector<model::Cookie> chosen;
  if (auto u = base::ParseURL(input)) {
    const std::string host = u->Hostname();
    for (const auto& c : cookies)
      if (c.AppliesTo(host)) chosen.push_back(c);
  }
  if (header.empty() && chosen.empty() && engine.empty()) return;
  std::lock_guard lock(cmu_);
  carrying_[id] = carried{.header = header, .cookies = std::move(chosen), .engine = std::string(engine)};
}

Core::carried Core::carriedOf(std::string_view id) {
  std::lock_guard lock(cmu_);
  auto it = carrying_.find(id);
  return it == carrying_.end() ? carried{} : it->second;
}

void Core::forgetCarried(std::string_view id) {
  std::lock_guard lock(cmu_);
  if (auto it = carrying_.find(id); it != carrying_.end()) carrying_.erase(it);
}

base::Result<scheduler::Resolved> Core::resolveLater(const base::Context& ctx, const model::Task& task) {
  auto release = resolving_.acquire(ctx, task.Input);
  if (!release) return base::Fail(release.error());
  struct giveBack {
    std::function<void()> fn;
    ~giveBack() { fn(); }
  } back{std::move(*release)};

  const carried c = carriedOf(task.ID);
  handler::Registry& reg = registry();
  auto got = reg.ResolveResult(
      ctx, task.HandlerID,
      handler::Request{.Input = task.Input, .TaskID = task.ID, .Cookies = c.cookies, .Options = task.Options});
  if (!got) return base::Fail(got.error());
  std::vector<model::Resource> res;
  if (got->Resources) res = std::move(*got->Resources);
  if (res.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
  // Files of this machine are for the user at it only.
  for (const auto& r : res) {
    if (auto err = builtin::CheckLocalTorrent(r, task.Origin)) return base::Fail(err);
  }
  forgetCarried(task.ID);
  applyHeader(res, c.header, task.Input);
  applyCookies(res, c.cookies, task.Input);
  if (auto err = route(res, c.engine)) return base::Fail(err);
  std::vector<model::Selection> sels = applySelection(reg, task.HandlerID, res, task.Options);

  model::Task t = task;
  t.Options = sels.front();
  if (res.size() > 1 && res.front().Playlist) {
    ensureBatch(t);
    std::vector<model::Resource> more(std::make_move_iterator(res.begin() + 1), std::make_move_iterator(res.end()));
    std::vector<model::Selection> moreSels(sels.begin() + 1, sels.end());
    res.resize(1);
    addMore(std::move(more), moreSels, t);
  }
  describe(t, res.front());
  return scheduler::Resolved{.Task = std::move(t), .Resources = std::move(res)};
}

base::Error Core::RetryWith(std::string_view id, std::string_view handler_id) {
  auto t = sched_->Task(id);
  if (!t) return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  bool candidate = false;
  for (const auto& h : Candidates(t->Input))
    if (h.ID == handler_id) candidate = true;
  if (!candidate) return model::Errorf(model::code::kHandlerNone);
  return sched_->Reassign(id, handler_id);
}

}  // namespace wendloft::core
