// The commands that change a task's place, status, start time or own limit, the
// holds, and the automatic retries.
#include <utility>

#include "core/scheduler/scheduler.h"
#include "core/task/state.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

base::Error notFound(std::string_view id) {
  return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
}

base::Error badState(const model::Task& t, std::string_view to) {
  return model::Errorf(model::code::kTaskBadState, {{"From", t.Status}, {"To", std::string(to)}});
}

// The built-in BitTorrent engine writes in place and keeps what it has.
bool builtinTorrent(const entry& e) {
  if (e.res.empty()) return false;
  const model::Resource& r = e.res.front();
  return (r.Protocol == "bt" || r.Protocol == "magnet") && r.Engine.empty();
}

}  // namespace

// --- The cores, with mu_ held.

base::Error Scheduler::pause(entry& e) {
  if (e.t.Status == model::kStatusPaused) return {};
  if (auto err = set(e, model::kStatusPaused)) return err;
  e.t.StartAt.reset();
  if (e.run) e.run->cancel(errPaused);
  e.t.Speed = 0;
  changed(e);
  schedule();
  return {};
}

base::Error Scheduler::resume(entry& e) {
  model::Task& t = e.t;
  if (t.Status == model::kStatusDownloading) return {};
  if (t.Status == model::kStatusQueued) {
    if (t.StartAt) {
      t.StartAt.reset();
      changed(e);
      schedule();
    }
    return {};
  }
  // Checked first, so that a refusal changes nothing.
  if (auto err = task::Check(t.Status, model::kStatusQueued)) return err;
  if (t.Status == model::kStatusCompleted) {
    t.FinishedAt.reset();
    if (!builtinTorrent(e)) {
      // Fetched again from the start.
      t.Path.clear();
      t.Downloaded = 0;
      t.Segments.clear();
    }
  }
  t.Signature.reset();
  t.Status = std::string(model::kStatusQueued);
  stopRetry(e);
  t.Err.reset();
  t.RetryAt.reset();
  changed(e);
  schedule();
  return {};
}

// --- Retries.

void Scheduler::armRetry(entry& e, std::chrono::nanoseconds d) {
  stopRetry(e);
  ++timers_;
  e.retry = clock_.AfterFunc(d, [this, id = e.t.ID] { retry(id); });
}

void Scheduler::stopRetry(entry& e) {
  if (!e.retry) return;
  // A timer whose action has begun counts itself off when it ends.
  if (e.retry->Stop()) --timers_;
  e.retry.reset();
}

void Scheduler::retry(const std::string& id) {
  std::lock_guard lock(mu_);
  if (!closed_) {
    entry* e = find(id);
    if (e && e->t.Status == model::kStatusFailed) {
      stopRetry(*e);
      (void)resume(*e);
    }
  }
  --timers_;
  timersDone_.notify_all();
}

void Scheduler::retryNow() {
  for (auto& e : order_) {
    if (e->t.Status == model::kStatusFailed && e->retry) {
      stopRetry(*e);
      (void)resume(*e);
    }
  }
}

// --- Commands.

base::Error Scheduler::Pause(std::string_view id) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  return pause(*e);
}

base::Error Scheduler::Resume(std::string_view id) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  e->retries = 0;
  return resume(*e);
}

void Scheduler::PauseAll() {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  for (auto& e : order_) {
    const model::Task& t = e->t;
    if (t.Status == model::kStatusDownloading || (t.Status == model::kStatusQueued && !t.Scheduled(now)))
      (void)pause(*e);
  }
}

void Scheduler::ResumeAll() {
  std::lock_guard lock(mu_);
  for (auto& e : order_) {
    if (e->t.Status == model::kStatusPaused) (void)resume(*e);
  }
}

base::Error Scheduler::MoveToTop(std::string_view id) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  if (order_.front().get() == e) return {};
  e->seq = order_.front()->seq - 1;
  sort();
  changed(*e);
  schedule();
  return {};
}

base::Error Scheduler::ScheduleStart(std::string_view id, base::Time at) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  model::Task& t = e->t;
  if (base::IsZero(at)) {
    if (t.StartAt) {
      t.StartAt.reset();
      changed(*e);
      schedule();
    }
    return {};
  }
  if (t.Status == model::kStatusFailed || t.Status == model::kStatusPaused) {
    t.StartAt = at;
    e->retries = 0;
    return resume(*e);
  }
  if (t.Status != model::kStatusQueued) return badState(t, "scheduled");
  t.StartAt = at;
  changed(*e);
  schedule();
  return {};
}

base::Error Scheduler::SetLimit(std::string_view id, std::int64_t limit) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  if (builtinTorrent(*e) || e->t.Status == model::kStatusCompleted) return badState(e->t, "limited");
  if (limit < 0) limit = 0;
  if (limit == e->t.Limit) return {};
  e->t.Limit = limit;
  changed(*e);
  if (e->run && e->run->tr) {
    auto* restarter = dynamic_cast<engine::LimitRestarter*>(e->run->tr.get());
    if (restarter && restarter->RestartOnLimit()) {
      e->run->cancel(errRestart);
    } else {
      e->run->tr->SetLimit(limit);
    }
  }
  return {};
}

void Scheduler::PauseProtocols(const std::function<bool(std::string_view protocol)>& gone) {
  std::lock_guard lock(mu_);
  for (auto& e : order_) {
    if (e->res.empty() || !model::Running(e->t.Status)) continue;
    const std::string& name = e->res.front().EngineProtocol();
    if (!gone(name)) continue;
    if (pause(*e)) continue;
    e->t.Err = model::ErrorOf(model::Errorf(model::code::kExtEngineOff, {{"Plugin", model::PluginOf(name).first}}));
    changed(*e);
  }
}

// --- Holds.

void Scheduler::Hold(scheduler::Hold bits) {
  std::lock_guard lock(mu_);
  held_ |= bits;
  for (auto& e : order_) {
    if (!e->run || e->t.Status != model::kStatusDownloading) continue;
    if (set(*e, model::kStatusQueued)) continue;
    e->run->cancel(errHeld);
    e->t.Speed = 0;
    changed(*e);
  }
}

void Scheduler::Release(scheduler::Hold bits) {
  std::lock_guard lock(mu_);
  held_ &= static_cast<scheduler::Hold>(~bits);
  schedule();
}

void Scheduler::Wake() {
  std::lock_guard lock(mu_);
  held_ &= static_cast<scheduler::Hold>(~HoldSuspended);
  retryNow();
  schedule();
}

void Scheduler::NetworkChanged() {
  std::lock_guard lock(mu_);
  retryNow();
}

}  // namespace wendloft::scheduler
