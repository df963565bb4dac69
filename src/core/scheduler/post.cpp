// The way from a finished transfer to a completed task: the pipeline over the file,
// or the completion of a download a remote engine made.
#include <utility>

#include "base/path.h"
#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "logx/log.h"

namespace wendloft::scheduler {

void Scheduler::completed(entry& e) {
  model::Task& t = e.t;
  t.FinishedAt = clock_.Now();
  t.Err.reset();
  e.retries = 0;
  if (opts_.Vault) {
    vault::TaskValues v = opts_.Vault->Strip(t.Input, e.res);
    t.Input = std::move(v.input);
    e.res = std::move(v.resources);
  }
  if (t.Size > 0) t.Downloaded = t.Size;
  e.saved.reset();
  store::Store* db = opts_.Store;
  queueWrite([db, id = t.ID](const base::Context& ctx) {
    if (auto err = db->DeleteProgress(ctx, id)) logx::Error("deleting a task's progress", {{"task", id}, logx::Err(err)});
  });
}

void Scheduler::completeRemote(entry& e) {
  if (auto err = set(e, model::kStatusCompleted)) {
    logx::Error("completing a task", {{"task", e.t.ID}, logx::Err(err)});
    return;
  }
  completed(e);
  changed(e);
}

void Scheduler::postprocess(const std::shared_ptr<entry>& e) {
  auto [ctx, cancel] = base::WithCancelCause(ctx_);
  postproc::Job job;
  {
    std::lock_guard lock(mu_);
    e->postCancel = cancel;
    job.Task = e->t.Clone();
    if (!e->res.empty()) job.Resource = e->res.front();
    job.Path = e->t.Path;
  }
  auto [out, err] = opts_.Post.Run(ctx, std::move(job));
  const bool check = !err && opts_.Sign && (!opts_.Signs || opts_.Signs(out.Path));

  std::unique_lock lock(mu_);
  e->postCancel.reset();
  e->t.Post.reset();
  cancel();
  if (!current(*e) || ctx_.Done().IsSet()) return;
  if (err) {
    fail(*e, err);
    schedule();
    return;
  }
  if (auto serr = set(*e, model::kStatusCompleted)) {
    logx::Error("completing a task", {{"task", e->t.ID}, logx::Err(serr)});
    return;
  }
  model::Task& t = e->t;
  t.Path = out.Path;
  t.Name = base::Base(out.Path);
  t.Extracted = out.Extracted;
  completed(*e);
  if (check) t.Signature = model::Signature{.Status = std::string(model::kSignatureChecking)};
  changed(*e);
  schedule();
  if (check) sign(t.Path, t.ID, *t.FinishedAt);
}

}  // namespace wendloft::scheduler
