// The way from a finished transfer to a completed task: the pipeline over the file
// with its progress reports and password prompts, or the completion of a download
// a remote engine made.
#include <utility>

#include "base/path.h"
#include "core/scheduler/scheduler.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {

// --- Reports of the steps.

void reporter::Progress(std::string_view step, std::string_view name, std::int64_t done, std::int64_t total) {
  // last_ and the entry are touched only under the scheduler's mutex, so a step must not report
  // while its thread already holds it.
  std::lock_guard lock(s_.mu_);
  // The task may have been removed while the step was working. Its entry is then left alone.
  if (!s_.current(*e_)) return;
  e_->t.Post = model::PostState{.Step = std::string(step),
                                .Phase = std::string(model::kPostRunning),
                                .Name = std::string(name),
                                .Done = done,
                                .Total = total};
  const base::Time now = s_.clock_.Now();
  // A report of nothing done yet starts a new unit of work and is always shown.
  if (done != 0 && now - last_ < kPostAnnounceEvery) return;
  last_ = now;
  s_.publish(event::Kind::TaskChanged, e_->t.ID);
}

base::Result<postproc::PasswordAnswer> reporter::Password(const base::Context& ctx, std::string_view step,
                                                          std::string_view name, bool wrong) {
  // Shared between this call and the entry: the wait goes on without the lock, and the local
  // pointer keeps the object alive if the entry lets go of it.
  auto w = std::make_shared<postWait>();
  {
    std::lock_guard lock(s_.mu_);
    if (!s_.current(*e_)) return base::Fail(base::ErrCanceled);
    e_->post = w;
    e_->t.Post = model::PostState{.Step = std::string(step),
                                  .Phase = std::string(model::kPostPassword),
                                  .Name = std::string(name),
                                  .Wrong = wrong};
    s_.publish(event::Kind::TaskChanged, e_->t.ID);
  }
  // No time limit: an answer, the task's removal or the node's shutdown ends it.
  auto got = w->answer->Pop(ctx);
  // The lock is taken again only after the wait. Holding it during Pop would block AnswerPost,
  // which needs the same mutex to deliver the answer.
  std::lock_guard lock(s_.mu_);
  // Clears the prompt only if it is still this one.
  if (e_->post == w) e_->post.reset();
  // The context's own error goes first, so a cancelled run reports the cancellation and not how
  // the queue failed.
  if (!got) return base::Fail(ctx.Err() ? ctx.Err() : got.error());
  if (s_.current(*e_)) {
    e_->t.Post = model::PostState{
        .Step = std::string(step), .Phase = std::string(model::kPostRunning), .Name = std::string(name)};
    s_.publish(event::Kind::TaskChanged, e_->t.ID);
  }
  return postproc::PasswordAnswer{.Password = std::move(got->password), .Skip = got->skip};
}

base::Error Scheduler::AnswerPost(std::string_view id, std::string_view password, bool skip) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  if (!e->post) return model::Errorf(model::code::kTaskBadState, {{"From", e->t.Status}, {"To", "password"}});
  if (e->post->answer->TryPush(postAnswer{.password = std::string(password), .skip = skip})) {
    return {};  // an earlier answer is still untaken: this one is dropped
  }
  model::PostState p{.Phase = std::string(model::kPostRunning)};
  if (e->t.Post) {
    p.Step = e->t.Post->Step;
    p.Name = e->t.Post->Name;
  }
  e->t.Post = std::move(p);
  publish(event::Kind::TaskChanged, e->t.ID);
  return {};
}

// --- Completion.

void Scheduler::completed(entry& e) {
  // Shared by both ways of completing. It expects the caller to hold the lock, to have set the
  // status already and to call changed() afterwards, so that these fields go out together.
  model::Task& t = e.t;
  t.FinishedAt = clock_.Now();
  t.Err.reset();
  e.retries = 0;
  if (opts_.Vault) {
    // The finished task keeps only what Strip returns for its input and resources.
    vault::TaskValues v = opts_.Vault->Strip(t.Input, e.res);
    t.Input = std::move(v.input);
    e.res = std::move(v.resources);
  }
  if (t.Size > 0) t.Downloaded = t.Size;
  e.saved.reset();
  store::Store* db = opts_.Store;
  // Captures the id by value because the write runs later, when the entry may be gone.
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

// Runs the steps without the lock, since the reporter takes it for each report. The shared pointer
// keeps the entry alive for that time even if the task is removed.
void Scheduler::postprocess(const std::shared_ptr<entry>& e) {
  // A child of ctx_, so shutdown ends the run too, while postCancel ends this one alone.
  auto [ctx, cancel] = base::WithCancelCause(ctx_);
  reporter rep(*this, e);
  postproc::Job job;
  {
    std::lock_guard lock(mu_);
    e->postCancel = cancel;
    // The steps work on a copy, so they can read the task without the lock.
    job.Task = e->t.Clone();
    if (!e->res.empty()) job.Resource = e->res.front();
    job.Path = e->t.Path;
    job.Report = &rep;
  }
  auto [out, err] = opts_.Post.Run(ctx, std::move(job));
  // Decided before locking, and only for a run that succeeded. With Sign set but no Signs filter,
  // any path is checked.
  const bool check = !err && opts_.Sign && (!opts_.Signs || opts_.Signs(out.Path));

  std::unique_lock lock(mu_);
  // The cleanup comes before the early return, so a removed or interrupted run leaves no prompt or
  // cancel function behind.
  e->post.reset();
  e->postCancel.reset();
  e->t.Post.reset();
  cancel();
  // On shutdown the status stays post-processing, which makes the next start run the steps again.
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
  // Set before changed(), so listeners never see the completed task without its pending check.
  if (check) t.Signature = model::Signature{.Status = std::string(model::kSignatureChecking)};
  changed(*e);
  schedule();
  if (check) sign(t.Path, t.ID, *t.FinishedAt);
}

}  // namespace wendloft::scheduler
