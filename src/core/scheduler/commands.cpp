// The commands that change a task's place, status, start time or own limit, the
// holds, and the automatic retries.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/scheduler/scheduler.h"
#include "core/task/state.h"
#include "logx/log.h"
#include "model/kind.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

base::Error notFound(std::string_view id) {
  return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
}

// The target is free text: besides real statuses, callers pass words such as "limited" or "select"
// for what was refused.
base::Error badState(const model::Task& t, std::string_view to) {
  return model::Errorf(model::code::kTaskBadState, {{"From", t.Status}, {"To", std::string(to)}});
}

// The built-in BitTorrent engine writes in place and keeps what it has.
bool builtinTorrent(const entry& e) {
  // A task that is not resolved yet has no resources and does not count. Only the first resource
  // is looked at.
  if (e.res.empty()) return false;
  const model::Resource& r = e.res.front();
  return (r.Protocol == "bt" || r.Protocol == "magnet") && r.Engine.empty();
}

}  // namespace

// --- The cores, with mu_ held.

base::Error Scheduler::pause(entry& e) {
  if (e.t.Status == model::kStatusPaused) return {};
  // Comes before the other changes, so a refused transition leaves the start time and the run
  // alone.
  if (auto err = set(e, model::kStatusPaused)) return err;
  // A paused task keeps no start time, so a later Resume queues it without one.
  e.t.StartAt.reset();
  // The status is already paused when the run learns of the cancellation, and errPaused tells it
  // the cause.
  if (e.run) e.run->cancel(errPaused);
  e.t.Speed = 0;
  changed(e);
  schedule();
  return {};
}

// Puts a task back in the queue; schedule() decides when it starts. A task that is downloading
// already counts as success, and a queued one only loses its start time. Failed, paused and
// completed tasks keep any StartAt, which ScheduleStart relies on.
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
  // Post-processing works on the file a new download would replace: refused while it runs.
  if (t.Status == model::kStatusPostProcessing) return badState(t, model::kStatusQueued);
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
  // A pending timer would otherwise outlive the failure it was armed for.
  stopRetry(e);
  t.Err.reset();
  t.RetryAt.reset();
  changed(e);
  schedule();
  return {};
}

// --- Retries.

void Scheduler::armRetry(entry& e, std::chrono::nanoseconds d) {
  // An entry has at most one timer.
  stopRetry(e);
  ++timers_;
  // Captures the ID and not the entry, which may be removed before the timer fires. It also
  // captures this, so timers_ counts the actions that may still touch the scheduler.
  e.retry = clock_.AfterFunc(d, [this, id = e.t.ID] { retry(id); });
}

void Scheduler::stopRetry(entry& e) {
  // Each armed timer is counted off once: here if Stop came in time, or else at the end of
  // retry().
  if (!e.retry) return;
  // A timer whose action has begun counts itself off when it ends.
  if (e.retry->Stop()) --timers_;
  e.retry.reset();
}

void Scheduler::retry(const std::string& id) {
  std::lock_guard lock(mu_);
  if (!closed_) {
    entry* e = find(id);
    // The task may have been removed or resumed while the timer ran.
    if (e && e->t.Status == model::kStatusFailed) {
      stopRetry(*e);
      (void)resume(*e);
    }
  }
  // Runs even when closed or when nothing is retried, since the count must drop for each timer
  // that fired.
  --timers_;
  timersDone_.notify_all();
}

// Needs mu_ held. Failed tasks with no timer armed are left as they are.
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
  // A resume by the user starts the count of attempts anew; the automatic retry() leaves it.
  e->retries = 0;
  return resume(*e);
}

void Scheduler::PauseAll() {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  for (auto& e : order_) {
    const model::Task& t = e->t;
    // Tasks waiting for a future start are spared. One that moves from queued to downloading
    // during the loop is still caught, as both statuses match.
    if (t.Status == model::kStatusDownloading || (t.Status == model::kStatusQueued && !t.Scheduled(now)))
      (void)pause(*e);
  }
}

void Scheduler::ResumeAll() {
  std::lock_guard lock(mu_);
  for (auto& e : order_) {
    // Failed tasks are not resumed here.
    if (e->t.Status == model::kStatusPaused) (void)resume(*e);
  }
}

base::Error Scheduler::MoveToTop(std::string_view id) {
  std::lock_guard lock(mu_);
  entry* e = find(id);
  if (!e) return notFound(id);
  if (order_.front().get() == e) return {};
  // One below the current front, so a front of 0 gives -1; no other entry needs renumbering.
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
  // A zero time removes the start time, and the task then waits like any other queued one.
  if (base::IsZero(at)) {
    if (t.StartAt) {
      t.StartAt.reset();
      changed(*e);
      schedule();
    }
    return {};
  }
  if (t.Status == model::kStatusFailed || t.Status == model::kStatusPaused) {
    // Set before resume(), which queues the task and schedules at once; set later, the task could
    // start right away.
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
    // Some transfers can take a new limit only by starting again, so their run is cancelled with
    // errRestart. Others get the limit while running.
    auto* restarter = dynamic_cast<engine::LimitRestarter*>(e->run->tr.get());
    if (restarter && restarter->RestartOnLimit()) {
      e->run->cancel(errRestart);
    } else {
      e->run->tr->SetLimit(limit);
    }
  }
  return {};
}

// gone is called with mu_ held, once for each running task that has a resource.
void Scheduler::PauseProtocols(const std::function<bool(std::string_view protocol)>& gone) {
  std::lock_guard lock(mu_);
  for (auto& e : order_) {
    if (e->res.empty() || !model::Running(e->t.Status)) continue;
    const std::string& name = e->res.front().EngineProtocol();
    if (!gone(name)) continue;
    if (pause(*e)) continue;
    // Set after a successful pause, so the paused task shows why it stopped. resume() clears it.
    e->t.Err = model::ErrorOf(model::Errorf(model::code::kExtEngineOff, {{"Plugin", model::PluginOf(name).first}}));
    changed(*e);
  }
}

void Scheduler::SetMaxActive(std::int64_t n) {
  std::lock_guard lock(mu_);
  // Never below 1, so a limit of 0 cannot stall the queue.
  maxActive_ = std::max<std::int64_t>(n, 1);
  std::int64_t running = 0;
  for (auto& e : order_) {
    if (!e->run || e->t.Status != model::kStatusDownloading) continue;
    // The earliest in order_ keep their place: with a limit of 2 and three downloads, the third
    // goes back to the queue, not to paused.
    if (++running <= maxActive_) continue;
    if (set(*e, model::kStatusQueued)) continue;
    e->run->cancel(errRequeued);
    e->t.Speed = 0;
    changed(*e);
  }
  schedule();
}

void Scheduler::SetConnections(std::int64_t n) {
  std::lock_guard lock(mu_);
  // Only stored; transfers already running are not told.
  opts_.Connections = n;
}

base::Error Scheduler::Reassign(std::string_view id, std::string_view handler_id) {
  std::string partial;
  base::Error err;
  {
    std::lock_guard lock(mu_);
    entry* e = find(id);
    if (!e) return notFound(id);
    model::Task& t = e->t;
    if (t.Status != model::kStatusFailed || !opts_.Resolve) return badState(t, "reassigned");
    // Must come before the path and resources are cleared, as it reads both. A built-in torrent
    // writes in place and has no partial file to remove.
    if (!t.Path.empty() && !builtinTorrent(*e)) partial = t.Path + ".wendpart";
    t.HandlerID = std::string(handler_id);
    // With no resources and Unresolved set, the task has to be resolved again under the new
    // handler.
    e->res.clear();
    t.Unresolved = true;
    e->kinded = false;
    t.Options.clear();
    t.Path.clear();
    t.Size = 0;
    t.Downloaded = 0;
    t.Segments.clear();
    t.Pieces = {};
    t.Files.clear();
    t.Swarm.reset();
    e->retries = 0;
    e->saved.reset();
    // Takes copies of the store handle and the ID, because the write runs later, when the entry
    // may be gone.
    queueWrite([db = opts_.Store, tid = t.ID](const base::Context& ctx) {
      if (auto derr = db->DeleteProgress(ctx, tid))
        logx::Error("deleting a task's progress", {{"task", tid}, logx::Err(derr)});
    });
    err = resume(*e);
  }
  if (!partial.empty()) {
    std::error_code ec;
    // Done after the lock is released. A missing file or a failed removal does not fail the
    // command.
    std::filesystem::remove(partial, ec);
  }
  return err;
}

base::Error Scheduler::SelectFiles(std::string_view id, std::optional<std::vector<int>> indexes) {
  std::shared_ptr<engine::Transfer> tr;
  {
    std::lock_guard lock(mu_);
    entry* e = find(id);
    if (!e) return notFound(id);
    if (!builtinTorrent(*e)) return badState(e->t, "select");
    model::Resource& first = e->res.front();
    // No value means all files, while an empty list means none. Indexes are stored as given, even
    // beyond the file list.
    if (indexes) first.Select = std::vector<std::int64_t>(indexes->begin(), indexes->end());
    else first.Select.reset();
    bool unfinished = false;
    for (std::size_t i = 0; i < e->t.Files.size(); ++i) {
      model::TaskFile& f = e->t.Files[i];
      f.Selected = !indexes || std::ranges::find(*indexes, static_cast<int>(i)) != indexes->end();
      if (f.Selected && f.Done < f.Size) unfinished = true;
    }
    changed(*e);
    // A completed torrent starts again only when a chosen file still lacks data.
    if (e->t.Status == model::kStatusCompleted && unfinished) (void)resume(*e);
    // The shared pointer keeps the transfer alive after unlocking, so the engine is called without
    // mu_ held.
    if (e->run) tr = e->run->tr;
  }
  auto* sel = dynamic_cast<engine::FileSelector*>(tr.get());
  // Without a running transfer that can choose files, the stored selection is all that changes.
  if (!sel) return {};
  return sel->SelectFiles(indexes);
}

// Turns the task's "kinds" option into a file choice and returns whether it made one. Needs mu_
// held.
bool Scheduler::chooseKinds(entry& e) {
  const std::vector<std::string> kinds = e.t.Options.Values("kinds");
  if (e.kinded || kinds.empty()) return false;
  // Returns before kinded is set, so a later call can try again once the files are known. A choice
  // already made wins.
  if (e.t.Files.empty() || e.res.empty() || e.res.front().Select) return false;
  e.kinded = true;
  std::vector<int> picks;
  for (std::size_t i = 0; i < e.t.Files.size(); ++i) {
    if (std::ranges::find(kinds, model::KindOf(e.t.Files[i].Path)) != kinds.end()) picks.push_back(static_cast<int>(i));
  }
  // No match or a full match leaves the selection alone, so a kind that fits nothing does not
  // empty the download.
  if (picks.empty() || picks.size() == e.t.Files.size()) return false;
  e.res.front().Select = std::vector<std::int64_t>(picks.begin(), picks.end());
  for (std::size_t i = 0; i < e.t.Files.size(); ++i)
    e.t.Files[i].Selected = std::ranges::find(picks, static_cast<int>(i)) != picks.end();
  if (e.run && e.run->tr) {
    if (auto sel = std::dynamic_pointer_cast<engine::FileSelector>(e.run->tr)) {
      // Run in the background because the caller holds mu_. The copies keep the transfer and the
      // picks alive until it ends.
      wg_.Go([sel, picks, id = e.t.ID] {
        if (auto err = sel->SelectFiles(picks))
          logx::Warn("choosing a torrent's files by kind", {{"task", id}, logx::Err(err)});
      });
    }
  }
  return true;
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
    // There is no schedule() here: stopped tasks wait in the queue until a release.
    changed(*e);
  }
}

void Scheduler::Release(scheduler::Hold bits) {
  std::lock_guard lock(mu_);
  // Clears only the given bits; a hold for another reason stays in force.
  held_ &= static_cast<scheduler::Hold>(~bits);
  schedule();
}

void Scheduler::Wake() {
  std::lock_guard lock(mu_);
  // Lifted before the retries, so that tasks queued by them are not held by the suspension.
  held_ &= static_cast<scheduler::Hold>(~HoldSuspended);
  retryNow();
  schedule();
}

void Scheduler::NetworkChanged() {
  std::lock_guard lock(mu_);
  retryNow();
}

}  // namespace wendloft::scheduler
