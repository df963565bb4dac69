// Running a transfer: the scheduling step and its alarm, the transfer thread (late
// resolution, the engine's start, the resume state, sampling and checkpoints), the
// end of a transfer by its cause, failures with their automatic retries.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/path.h"
#include "core/scheduler/scheduler.h"
#include "core/task/state.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

// The longest the alarm sleeps before it looks at the queue again.
constexpr std::chrono::seconds kAlarmAtMost{30};

// True for the causes after which the task lives on. errRemoved and errShuttingDown are not among
// them: finish handles those apart and returns without an announcement.
bool stoppedBy(const base::Error& cause) {
  return base::Is(cause, errPaused) || base::Is(cause, errRequeued) || base::Is(cause, errHeld) ||
         base::Is(cause, errRestart);
}

}  // namespace

// --- Scheduling.

void Scheduler::schedule() {
  // Expects mu_ to be held, as it is in the alarm's callback and in finish. When closed or held,
  // nothing is started and the alarm is left as it is.
  if (closed_ || held_) return;
  // Slots are counted by run, not by status: a paused task whose thread is still winding down
  // keeps its slot until finish resets run.
  std::int64_t running = 0;
  for (const auto& e : order_)
    if (e->run) ++running;
  const base::Time now = clock_.Now();
  std::optional<base::Time> earliest;
  for (const auto& e : order_) {
    // A queued task can still have a run while its old thread is ending; starting it now would put
    // two threads on one entry.
    if (e->t.Status != model::kStatusQueued || e->run) continue;
    // Not due yet, so it only competes for the alarm. With starts in 5 and in 2 minutes, earliest
    // ends up at the one in 2.
    if (e->t.StartAt && *e->t.StartAt > now) {
      if (!earliest || *e->t.StartAt < *earliest) earliest = *e->t.StartAt;
      continue;
    }
    // There is no early exit when the slots are full, because the rest of the queue is still
    // searched for the earliest start.
    if (running < maxActive_) {
      start(e);
      ++running;
    }
  }
  setAlarm(now, earliest);
}

void Scheduler::stopAlarm() {
  if (!alarm_) return;
  // The count drops here only if Stop caught the timer in time; otherwise the callback counts
  // itself down, and doing both would subtract twice.
  if (alarm_->Stop()) --timers_;
  alarm_.reset();
}

void Scheduler::setAlarm(base::Time now, std::optional<base::Time> next) {
  stopAlarm();
  if (!next) return;
  // A start 70 seconds ahead is reached in steps of 30, 30 and 10 seconds, each alarm arming the
  // next through schedule.
  auto d = std::min<std::chrono::nanoseconds>(*next - now, kAlarmAtMost);
  ++timers_;
  // schedule may arm a new alarm before this one is counted down, so timers_ does not touch zero
  // in between.
  alarm_ = clock_.AfterFunc(d, [this] {
    std::lock_guard lock(mu_);
    schedule();
    --timers_;
    timersDone_.notify_all();
  });
}

// Needs mu_ held. The slot is taken by setting run before the thread exists, so the next
// scheduling step already sees it.
void Scheduler::start(const std::shared_ptr<entry>& e) {
  if (auto err = set(*e, model::kStatusDownloading)) {
    logx::Error("starting a task", {{"task", e->t.ID}, logx::Err(err)});
    return;
  }
  e->t.Err.reset();
  e->t.StartAt.reset();
  auto r = std::make_shared<scheduler::run>();
  // The run's context hangs below ctx_, so cancelling ctx_ ends the run too. The cause given to
  // cancel is what finish later reads to tell a pause from a removal or a restart.
  auto [ctx, cancel] = base::WithCancelCause(ctx_);
  r->ctx = ctx;
  r->cancel = cancel;
  e->run = r;
  changed(*e);
  ++working_;
  // The thread shares ownership of the entry and the run, so both outlive a removal from the
  // queue. doneWorking comes last: finish may have started other transfers by then, and they keep
  // working_ above zero.
  wg_.Go([this, e, r] {
    auto [path, err] = transfer(e, r);
    finish(e, r, path, err);
    r->done.Set();
    doneWorking();
  });
}

void Scheduler::doneWorking() {
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    idle = --working_ == 0;
  }
  // Settled is called without mu_, so a callback that enters the scheduler again does not block on
  // it.
  if (idle && opts_.Settled) opts_.Settled();
}

void Scheduler::settleIfIdle() {
  bool idle = false;
  {
    std::lock_guard lock(mu_);
    idle = working_ == 0;
  }
  if (idle && opts_.Settled) opts_.Settled();
}

// --- The transfer thread.

base::Error Scheduler::resolve(const std::shared_ptr<entry>& e, const std::shared_ptr<scheduler::run>& r) {
  // Works on a copy, as Resolve is called without the lock and commands may change the task
  // meanwhile.
  model::Task t;
  {
    std::lock_guard lock(mu_);
    if (!e->res.empty()) return {};
    t = e->t.Clone();
  }
  if (!opts_.Resolve) return model::Errorf(model::code::kHandlerNone);
  auto got = opts_.Resolve(r->ctx, t);
  // A stop must come back as an error: finish takes an empty error together with a stop cause for
  // a download that completed.
  if (r->ctx.Done().IsSet()) return r->ctx.Cause();
  if (!got) return got.error();
  if (got->Resources.empty()) return model::Errorf(model::code::kHandlerNone);
  std::lock_guard lock(mu_);
  e->res = got->Resources;
  model::Task& k = e->t;
  // Only what resolution yields is copied. Status, limit and the like may have been changed by a
  // command since the copy was taken, and overwriting the whole task would undo that.
  k.Name = got->Task.Name;
  k.Kind = got->Task.Kind;
  k.Source = got->Task.Source;
  k.Size = got->Task.Size;
  k.Trusted = got->Task.Trusted;
  k.BatchID = got->Task.BatchID;
  k.Unresolved = false;
  if (current(*e)) changed(*e);
  return {};
}

std::pair<std::string, base::Error> Scheduler::transfer(const std::shared_ptr<entry>& e,
                                                        const std::shared_ptr<scheduler::run>& r) {
  if (auto err = resolve(e, r)) return {"", err};
  model::Task t;
  model::Resource first;
  std::int64_t connections = 0;
  std::optional<store::Progress> saved;
  {
    std::lock_guard lock(mu_);
    t = e->t.Clone();
    // resolve returns without an error only when there is at least one resource, so front is valid
    // here.
    first = e->res.front();
    connections = opts_.Connections;
    saved = e->saved;
  }
  const std::string name = first.EngineProtocol();
  std::shared_ptr<engine::Engine> eng = engine(name);
  if (!eng) {
    auto [plugin, isPlugin] = model::PluginOf(name);
    if (isPlugin) return {"", model::Errorf(model::code::kExtEngineOff, {{"Plugin", plugin}})};
    return {"", model::Errorf(model::code::kEngineUnavailable, {{"Protocol", first.Protocol}})};
  }
  const std::string engineName = eng->Name();

  std::string state;
  // Progress in memory goes before the store, since its write may still be queued. State is handed
  // on only to the engine that made it; with another engine the job starts with an empty one.
  if (saved) {
    if (saved->Engine == engineName) state = saved->State;
  } else {
    auto p = opts_.Store->LoadProgress(r->ctx, t.ID);
    if (r->ctx.Done().IsSet()) return {"", r->ctx.Cause()};
    if (!p) {
      // A failed load is logged and no more: the transfer goes on without resume state.
      logx::Error("loading a task's progress", {{"task", t.ID}, logx::Err(p.error())});
    } else if (*p && (*p)->Engine == engineName) {
      state = (*p)->State;
    }
  }

  if (opts_.CheckDir) {
    if (auto err = opts_.CheckDir(t)) return {"", err};
  }
  engine::Job job{
      .TaskID = t.ID,
      .Resource = first,
      .Dir = t.SaveDir,
      .Name = first.Filename,
      .Connections = static_cast<int>(first.Connections > 0 ? first.Connections : connections),
      .Limit = t.Limit,
      .State = std::move(state),
      .Options = t.Options,
  };
  auto started = eng->Start(r->ctx, job);
  if (!started) return {"", started.error()};
  std::shared_ptr<engine::Transfer> tr = std::move(*started);
  {
    std::lock_guard lock(mu_);
    r->tr = tr;
    // The limit may have changed between the copy and this point, when r->tr was not yet set. An
    // engine that asks for a restart is cancelled with errRestart, and finish starts it anew; the
    // others take the new limit in place.
    if (e->t.Limit != job.Limit) {
      auto* restarter = dynamic_cast<engine::LimitRestarter*>(tr.get());
      if (restarter && restarter->RestartOnLimit()) {
        r->cancel(errRestart);
      } else {
        tr->SetLimit(e->t.Limit);
      }
    }
    sample(*e, tr->Progress());
  }

  base::Time since = clock_.Now();
  std::int64_t bytes = tr->Progress().Downloaded;
  // The first bytes are shown when they are stored, not at the next sample: their
  // call ends the wait that is running then.
  struct firstWake {
    std::mutex mu;
    std::optional<base::CancelFunc> tick;  // the running wait's
    bool stored = false;
    bool shown = false;
  };
  auto wake = std::make_shared<firstWake>();
  if (auto* fb = dynamic_cast<engine::FirstBytes*>(tr.get())) {
    // The callback shares ownership of wake, so it may run even after the loop has ended. Bytes
    // stored while no wait is running only set stored, and the next wait then ends at once.
    fb->OnFirstBytes([wake] {
      std::lock_guard lock(wake->mu);
      wake->stored = true;
      if (wake->tick) {
        wake->shown = true;
        (*wake->tick)();
      }
    });
  }
  for (;;) {
    auto [tick, ticked] = base::WithCancel(base::Background());
    base::Timer timer = clock_.AfterFunc(opts_.SampleEvery, [ticked] { ticked(); });
    {
      std::lock_guard lock(wake->mu);
      wake->tick = ticked;
      if (wake->stored && !wake->shown) {
        wake->shown = true;
        ticked();
      }
    }
    // Wait returns an error when the tick ends it first, so no error means that the transfer is
    // over.
    const bool done = !tr->Done().Wait(tick);
    timer.Stop();
    ticked();
    {
      // First bytes stored from now on are for the next wait to show.
      std::lock_guard lock(wake->mu);
      wake->tick.reset();
    }
    if (done) break;
    const engine::Progress p = tr->Progress();
    {
      std::lock_guard lock(mu_);
      sample(*e, p);
    }
    const base::Time now = clock_.Now();
    // Either threshold is enough, and both baselines move together, so a checkpoint forced by
    // bytes also restarts the time count.
    if (now - since >= opts_.CheckpointEvery || p.Downloaded - bytes >= opts_.CheckpointBytes) {
      checkpoint(e, engineName, *tr);
      since = now;
      bytes = p.Downloaded;
    }
  }
  base::Error err = tr->Wait();
  const engine::Progress last = tr->Progress();
  {
    std::lock_guard lock(mu_);
    sample(*e, last);
  }
  // Saves where a stopped or failed transfer got to, for the next start to resume from; a
  // completed one needs no resume state.
  if (err) checkpoint(e, engineName, *tr);
  return {last.Path, err};
}

void Scheduler::sample(entry& e, const engine::Progress& p) {
  model::Task& t = e.t;
  bool meta = false;
  if (!p.Path.empty() && p.Path != t.Path) {
    t.Path = p.Path;
    t.Name = base::Base(p.Path);
    meta = true;
  }
  const std::string kind = !p.Kind.empty() ? p.Kind : (t.Path.empty() ? std::string() : model::KindOf(t.Path));
  // A kind reported by the engine has to wait until a path is known.
  if (!t.Path.empty() && !kind.empty() && kind != t.Kind) {
    t.Kind = kind;
    meta = true;
  }
  // A negative size leaves the last known one in place; zero is taken as a real size.
  if (p.Size >= 0 && p.Size != t.Size) {
    t.Size = p.Size;
    meta = true;
  }
  if (!p.Remote.empty() && !e.res.empty() && e.res.front().Remote != p.Remote) {
    e.res.front().Remote = p.Remote;
    meta = true;
  }
  t.Downloaded = p.Downloaded;
  t.Speed = p.Speed;
  t.Connections = p.Connections;
  t.Segments = p.Segments;
  t.Pieces = p.Pieces;
  t.SampledAt = p.SampledAt;
  t.PiecesHave = p.PiecesHave;
  t.PiecesTotal = p.PiecesTotal;
  t.Files = p.Files;
  t.Swarm = p.Swarm;
  t.Threads = std::max<std::int64_t>(t.Threads, p.Connections);
  if (!t.Files.empty() && chooseKinds(e)) meta = true;
  if (t.Status == model::kStatusDownloading) {
    // A sliding window: the oldest speed goes once there are more than kHistory. A last sample
    // taken after a pause adds nothing, as the status is no longer downloading.
    e.t.History.push_back(p.Speed);
    if (e.t.History.size() > kHistory) e.t.History.erase(e.t.History.begin());
  }
  // A task removed meanwhile is neither stored again nor announced.
  if (!current(e)) return;
  if (meta) {
    changed(e);
  } else {
    publish(event::Kind::TaskProgress, t.ID);
  }
}

void Scheduler::checkpoint(const std::shared_ptr<entry>& e, const std::string& engineName, engine::Transfer& tr) {
  auto state = tr.Checkpoint();
  std::lock_guard lock(mu_);
  const std::string& id = e->t.ID;
  if (!state) {
    logx::Error("a task's checkpoint", {{"task", id}, logx::Err(state.error())});
    return;
  }
  if (!current(*e)) return;
  e->saved = store::Progress{.TaskID = id, .Engine = engineName, .State = std::move(*state)};
  store::Store* db = opts_.Store;
  // The write carries its own copy of the progress, so it needs neither the entry nor mu_ when it
  // runs later.
  queueWrite([db, p = *e->saved](const base::Context& ctx) {
    if (auto err = db->SaveProgress(ctx, {p}))
      logx::Error("storing a task's progress", {{"task", p.TaskID}, logx::Err(err)});
  });
}

// --- The end of a transfer.

void Scheduler::finish(const std::shared_ptr<entry>& ep, const std::shared_ptr<scheduler::run>& r,
                       const std::string& path, const base::Error& err) {
  base::Error cause = r->ctx.Done().IsSet() ? r->ctx.Cause() : base::Error{};
  std::unique_lock lock(mu_);
  entry& e = *ep;
  // Frees the slot before any schedule below counts the runs.
  e.run.reset();
  const bool cur = current(e);
  // Say a pause set the status to paused just as the last bytes arrived: there is a cause but no
  // error. The status goes back to downloading and the cause is dropped, so the code below
  // finishes the task as usual.
  if (!err && cause && (stoppedBy(cause) && (!base::Is(cause, errRestart) || cur))) {
    // The download completed before the stop took effect.
    e.t.Status = std::string(model::kStatusDownloading);
    cause = {};
  }
  e.t.Speed = 0;
  e.t.Connections = 0;
  // A missing engine pauses the task instead of failing it, so no automatic retry is armed.
  if (err && model::CodeOf(err) == model::code::kExtEngineOff && !cause && cur &&
      !task::Check(e.t.Status, model::kStatusPaused)) {
    e.t.Status = std::string(model::kStatusPaused);
    e.t.Err = model::ErrorOf(err);
    e.t.StartAt.reset();
    changed(e);
    schedule();
    return;
  }
  if (base::Is(cause, errRemoved) || base::Is(cause, errShuttingDown)) return;
  if (base::Is(cause, errRestart)) {
    // Another command changed the status after the restart was asked for, and that command wins.
    if (!cur || e.t.Status != model::kStatusDownloading) {
      if (cur) {
        publish(event::Kind::TaskChanged, e.t.ID);
        schedule();
      }
      return;
    }
    (void)set(e, model::kStatusQueued);
    if (closed_ || held_) {
      changed(e);
    } else {
      // Started directly and not through schedule, so the task keeps its slot instead of losing it
      // to one further up the queue.
      start(ep);
    }
    return;
  }
  if (stoppedBy(cause)) {
    publish(event::Kind::TaskChanged, e.t.ID);
    schedule();
    return;
  }
  if (!cur) return;
  if (!err) {
    if (path.empty() && !e.res.empty() && !e.res.front().Remote.empty()) {
      completeRemote(e);
      schedule();
      return;
    }
    e.t.Path = path;
    if (auto serr = set(e, model::kStatusPostProcessing)) {
      logx::Error("finishing a task", {{"task", e.t.ID}, logx::Err(serr)});
      return;
    }
    changed(e);
    schedule();
    // The slot is already passed on when post-processing begins, and the lock is released because
    // postprocess is called without it.
    lock.unlock();
    postprocess(ep);
    return;
  }
  fail(e, err);
  schedule();
}

void Scheduler::fail(entry& e, const base::Error& err) {
  if (auto serr = set(e, model::kStatusFailed)) {
    logx::Error("failing a task", {{"task", e.t.ID}, logx::Err(serr), {"cause", err.Text()}});
    return;
  }
  e.t.Err = model::ErrorOf(err);
  // An error without a code is wrapped as internal, so a failed task has one to show.
  if (!e.t.Err) e.t.Err = model::ErrorOf(model::Errorf(model::code::kInternal, {}, err));
  logx::Warn("task failed", {{"task", e.t.ID}, logx::Err(err)});
  // With Retries at 3, the first three transient failures arm a retry and the fourth leaves the
  // task failed.
  if (Transient(e.t.Err) && opts_.Retries > 0 && e.retries < opts_.Retries) {
    ++e.retries;
    const auto d = opts_.RetryDelay(e.retries);
    e.t.RetryAt = clock_.Now() + std::chrono::duration_cast<base::Time::duration>(d);
    armRetry(e, d);
  }
  changed(e);
}

bool Scheduler::current(const entry& e) const {
  auto it = tasks_.find(e.t.ID);
  // Compares the address and not just the ID, so an entry that was removed is not confused with a
  // newer one under the same ID.
  return it != tasks_.end() && it->get() == &e;
}

}  // namespace wendloft::scheduler
