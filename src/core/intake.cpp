// The node's door for single downloads: Submit and Add, resolution without a task,
// the candidates for a link and the answer to a task waiting for confirmation.
#include "core/intake.h"

#include <utility>

#include "base/utf8.h"
#include "core/builtin_parts.h"
#include "core/handler/builtin/builtin.h"
#include "core/handler/handler.h"
#include "core/node.h"
#include "core/submitted.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "model/site.h"
#include "store/store.h"

namespace wendloft::core {

// The fallback is one static object shared by all nodes in the process. Callers get it by plain
// reference, so anything registered there would show up in each of them.
handler::Registry& Core::registry() const {
  if (auto* real = dynamic_cast<RealHandlers*>(handlers_.get())) return real->Registry();
  // A node built with a stand-in registry has no methods.
  static handler::Registry none;
  return none;
}

// Looks up the handler chosen for the input's site in the settings and lets the registry put it
// first if it matches.
std::vector<model::Handler> Core::Candidates(std::string_view input) {
  std::string preferred;
  {
    // Held only for the settings. Matching runs handler code and must not keep mu_ locked.
    std::lock_guard lock(mu_);
    auto it = settings_.Methods.find(model::SiteOf(input));
    if (it != settings_.Methods.end()) preferred = it->second;
  }
  handler::Registry& reg = registry();
  return reg.Candidates(input, reg.Canonical(preferred));
}

// Without a handler ID the best candidate is taken, and no candidate at all is an error. Nothing
// is stored and no task is made.
base::Result<model::Resolution> Core::ResolveOptions(const base::Context& ctx, std::string_view input,
                                                     std::string_view handler_id, const model::Selection& sel) {
  handler::Registry& reg = registry();
  std::string h = reg.Canonical(handler_id);
  if (h.empty()) {
    auto c = Candidates(input);
    if (c.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
    h = c.front().ID;
  }
  return reg.ResolveResult(ctx, h, handler::Request{.Input = std::string(input), .Options = sel});
}

base::Result<std::vector<model::Resource>> Core::Resolve(const base::Context& ctx, std::string_view input,
                                                         std::string_view handler_id) {
  auto r = ResolveOptions(ctx, input, handler_id, {});
  if (!r) return base::Fail(r.error());
  return r->Resources ? std::move(*r->Resources) : std::vector<model::Resource>{};
}

base::Result<model::Task> Core::Add(const base::Context& ctx, std::string_view input, std::string_view handler_id) {
  return Submit(ctx, model::Submission{.Input = std::string(input), .Handler = std::string(handler_id),
                                       .Origin = std::string(model::kOriginGUI)});
}

base::Error Core::Confirm(std::string_view id, bool yes) { return sched_->Confirm(id, yes); }

// Turns a submission into one task, or into a batch of tasks for a playlist. The checks that need
// no handler come first, so a bad folder, header or cookie fails before any resolution starts.
base::Result<model::Task> Core::Submit(const base::Context& ctx, const model::Submission& sub) {
  // One copy serves the whole call, so a change of settings during a slow resolution cannot mix
  // two states.
  const config::Settings s = liveSettings();
  const std::string origin = sub.Origin.empty() ? std::string(model::kOriginGUI) : sub.Origin;
  auto dir = saveDir(s.SaveDir, sub.SaveDir, origin);
  if (!dir) return base::Fail(dir.error());
  auto sel = selectionOf(sub);
  if (!sel) return base::Fail(sel.error());
  if (auto err = checkHeader(sub.Header)) return base::Fail(err);
  if (auto err = checkCookies(sub.Cookies)) return base::Fail(err);
  if (auto err = checkOptions(sub.Connections, sub.Proxy)) return base::Fail(err);
  // Made before the resolution because the handler receives it as TaskID. The task below must use
  // the same one.
  const std::string id = newID(now_->Now());
  std::string input(base::TrimSpace(sub.Input));
  handler::Registry& reg = registry();
  std::string h = reg.Canonical(sub.Handler);

  std::vector<model::Resource> res;
  // A ready resource skips the resolution. Otherwise the handler has to find the resources from
  // the input.
  if (sub.Resource) {
    auto [r, own] = canonicalResource(*sub.Resource);
    if (auto err = checkResource(r, [this](std::string_view p) { return ext_->Engine(p) != nullptr; }))
      return base::Fail(err);
    if (!sub.Name.empty()) r.Filename = sub.Name;
    // Must come before the two calls below, which take input as an argument: here the resource's
    // own URL counts and not the submitted text.
    input = r.URL;
    res.push_back(std::move(r));
    applyHeader(res, sub.Header, input);
    applyCookies(res, sub.Cookies, input);
    if (h.empty()) h = std::string(kResourceHandler);
    // The selection that came with the resource is used only when the submission made none itself.
    if (sel->Empty() && own) *sel = std::move(*own);
    // No resolution runs on this branch, so the selection has to be checked separately.
    if (auto err = reg.Check(h, *sel)) return base::Fail(err);
  } else {
    if (input.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
    if (h.empty()) {
      auto c = Candidates(input);
      if (c.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
      h = c.front().ID;
    }
    auto got = reg.ResolveResult(ctx, h, handler::Request{.Input = input, .TaskID = id, .Cookies = sub.Cookies,
                                                          .Options = *sel});
    if (!got) return base::Fail(got.error());
    if (got->Resources) res = std::move(*got->Resources);
    // A task without resources would wait for a later resolution that cannot come.
    if (res.empty()) return base::Fail(model::Errorf(model::code::kHandlerNone));
    applyHeader(res, sub.Header, input);
    applyCookies(res, sub.Cookies, input);
  }
  // Files of this machine are for the user at it only.
  for (const auto& r : res) {
    if (auto err = builtin::CheckLocalTorrent(r, origin)) return base::Fail(err);
  }
  for (auto& r : res) {
    // Connections and proxy apply to HTTP resources only. A count of 0 and an absent proxy leave
    // the resource's own values.
    if (r.Protocol != model::kProtocolHTTP) continue;
    if (sub.Connections > 0) r.Connections = sub.Connections;
    if (sub.Proxy) r.Proxy = *sub.Proxy;
  }
  if (auto err = route(res, sub.Engine)) return base::Fail(err);
  // The code below counts on one selection per resource, in the same order: the first goes to the
  // task, the rest to addMore.
  std::vector<model::Selection> sels = applySelection(reg, h, res, *sel);

  model::Task t{
      .ID = id,
      .Input = input,
      .HandlerID = h,
      .Origin = origin,
      .SaveDir = *dir,
      .CreatedAt = now_->Now(),
      .Options = sels.front(),
      .StartAt = sub.StartAt,
  };
  // Set before the playlist is split, so the further tasks inherit the wait for confirmation.
  if (origin == model::kOriginMCP && !s.TrustAgents) t.Status = std::string(model::kStatusPendingConfirm);

  // Only the first resource's flag decides. Several resources without it stay together in one
  // task.
  if (res.size() > 1 && res.front().Playlist) {
    // Needed before the first Add, so that the first task and the later ones carry the same batch
    // ID.
    ensureBatch(t);
    describe(t, res.front());
    // A playlist of 5 leaves 1 resource for the first task and moves 4 here, with selections 2 to
    // 5 beside them.
    std::vector<model::Resource> more(std::make_move_iterator(res.begin() + 1), std::make_move_iterator(res.end()));
    std::vector<model::Selection> moreSels(sels.begin() + 1, sels.end());
    res.resize(1);
    // Passes a copy of t, since addMore still reads it. If this first task is refused, none of the
    // others is added.
    auto first = sched_->Add(t, std::move(res));
    if (!first) return first;
    addMore(std::move(more), moreSels, t);
    return first;
  }
  describe(t, res.front());
  return sched_->Add(std::move(t), std::move(res));
}

// Does nothing when the task already has a batch. If storing fails, the error is logged and
// BatchID stays empty, so the download goes on without a batch.
void Core::ensureBatch(model::Task& t) {
  if (!t.BatchID.empty()) return;
  model::Batch b{.ID = newID(now_->Now()), .Origin = t.Origin, .CreatedAt = now_->Now(), .SaveDir = t.SaveDir};
  if (auto err = store_->SaveBatch(base::WithoutCancel(base::Background()), b)) {
    logx::Error("storing a batch", {logx::Err(err)});
    return;
  }
  {
    // The batch enters the shared map only after it was stored, so the map holds no batch that the
    // store refused.
    std::lock_guard lock(bmu_);
    batches_[b.ID] = b;
  }
  t.BatchID = b.ID;
}

// Expects sels to be as long as res. Each resource becomes a task with a new ID and its own URL as
// input, and the rest is taken from the first task.
void Core::addMore(std::vector<model::Resource> res, const std::vector<model::Selection>& sels,
                   const model::Task& first) {
  for (std::size_t i = 0; i < res.size(); ++i) {
    model::Task t{
        .ID = newID(now_->Now()),
        .Input = res[i].URL,
        .HandlerID = first.HandlerID,
        .Origin = first.Origin,
        .SaveDir = first.SaveDir,
        .CreatedAt = now_->Now(),
        .BatchID = first.BatchID,
        .Options = sels[i],
        .StartAt = first.StartAt,
    };
    // Only these two states are passed on. With any other the new task keeps its default status.
    if (first.Status == model::kStatusPendingConfirm || first.Status == model::kStatusPaused) t.Status = first.Status;
    describe(t, res[i]);
    std::vector<model::Resource> one;
    one.push_back(std::move(res[i]));
    // Stops at the first refusal. Tasks added before it stay.
    if (!sched_->Add(std::move(t), std::move(one))) return;
  }
}

// Fills in the display name unless it is already set or the ID is empty or the one for ready
// resources. The cache may be null; a caller with many tasks can pass one to save repeated
// lookups.
void Core::nameHandler(model::Task& t, std::map<std::string, std::string, std::less<>>* cache) const {
  const std::string& id = t.HandlerID;
  if (!t.HandlerName.empty() || id.empty() || id == kResourceHandler) return;
  // The prefix has 8 characters, so "builtin/ftp" with 11 is left without a name, while the bare
  // prefix goes on to the lookup.
  if (id.starts_with("builtin/") && id.size() > 8) return;
  if (cache) {
    auto it = cache->find(id);
    if (it != cache->end()) {
      t.HandlerName = it->second;
      return;
    }
  }
  t.HandlerName = registry().Name(id);
  // An empty name for an unknown handler is cached too, so it is not looked up again.
  if (cache) (*cache)[id] = t.HandlerName;
}

}  // namespace wendloft::core
