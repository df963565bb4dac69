/*
 * Takes in tasks, hands out copies of them and stores their records in the background. Public
 * calls lock mu_ and work on shared entries that are held twice, in tasks_ for lookup by ID and in
 * order_ for queue order. A change copies the entry into a record and pushes it onto writes_, and
 * one writer thread drains that queue, groups records, seals them when there is a vault and passes
 * them to the store. Closing goes the other way round: new tasks are refused, running work is
 * cancelled and awaited, and only then is the queue closed and the writer joined.
 */
#include "core/scheduler/scheduler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/ascii.h"
#include "core/task/state.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/cookie.h"
#include "model/error.h"

namespace wendloft::scheduler {

// Multiplies by four once for each retry after the first: n = 3 runs the loop twice, 10 s to 40 s
// to 160 s. For n of 1 or less the loop is skipped and the delay stays 10 s. The result fits
// 64-bit nanoseconds up to n = 15.
std::chrono::nanoseconds DefaultRetryDelay(int n) {
  std::chrono::nanoseconds d = std::chrono::seconds(10);
  for (int i = 1; i < n; ++i) d *= 4;
  return d;
}

// The constructor is private and this function is its friend; std::make_unique could not reach it,
// hence the plain new.
std::unique_ptr<Scheduler> New(Options opts) { return std::unique_ptr<Scheduler>(new Scheduler(std::move(opts))); }

Scheduler::Scheduler(Options opts)
    : opts_(std::move(opts)), clock_(opts_.Clock ? *opts_.Clock : base::RealClock()) {
  if (opts_.MaxActive <= 0) opts_.MaxActive = kMaxActive;
  if (opts_.SampleEvery <= std::chrono::nanoseconds::zero()) opts_.SampleEvery = kSampleEvery;
  if (opts_.CheckpointEvery <= std::chrono::nanoseconds::zero()) opts_.CheckpointEvery = kCheckpointEvery;
  if (opts_.CheckpointBytes <= 0) opts_.CheckpointBytes = kCheckpointBytes;
  // Compared with exactly 0, unlike the limits above, because a negative count has a meaning of
  // its own and must survive.
  if (opts_.Retries == 0) opts_.Retries = kRetries;
  if (!opts_.RetryDelay) opts_.RetryDelay = DefaultRetryDelay;
  if (!opts_.Bus) ownBus_ = std::make_unique<event::Bus>();
  bus_ = opts_.Bus ? opts_.Bus : ownBus_.get();
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  maxActive_ = opts_.MaxActive;
  // Started last, since write() uses the members at once from another thread.
  writer_ = std::jthread([this] { write(); });
}

Scheduler::~Scheduler() { Close(); }

void Scheduler::Close() {
  {
    // The first locked block shuts the intake: closed_ makes later adds fail, and timers are
    // stopped before the waiting below, so that they do not bring in new work.
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    stopAlarm();
    for (auto& e : order_) {
      stopRetry(*e);
      if (e->run) e->run->cancel(errShuttingDown);
    }
  }
  cancel_(errShuttingDown);
  // Waits without mu_, because the threads being joined need that lock to handle their end.
  wg_.Wait();
  {
    std::unique_lock lock(mu_);
    timersDone_.wait(lock, [this] { return timers_ == 0; });
    // Set under the same hold of mu_ that closes the queue, so queueWrite() sees either an open
    // queue or stored_. It comes after both waits because work that is ending may still queue its
    // last records.
    stored_ = true;
    writes_.Close();
  }
  writer_ = {};  // joins once everything queued is written
}

// Each thread reports its ID in ended_ as its last step, and the next call joins those threads, so
// finished ones do not pile up. Joining under the lock is brief: a listed thread has nothing left
// to do but return.
void Scheduler::workers::Go(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  for (auto id : ended_) threads_.erase(id);  // joins threads that have returned
  ended_.clear();
  const std::uint64_t id = next_++;
  // The new thread may finish before emplace returns, but it cannot list its ID until this call
  // releases mu_, so the map entry is there first.
  threads_.emplace(id, std::jthread([this, id, fn = std::move(fn)] {
                     fn();
                     std::lock_guard l(mu_);
                     ended_.push_back(id);
                   }));
}

void Scheduler::workers::Wait() {
  for (;;) {
    std::map<std::uint64_t, std::jthread> all;
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) {
        ended_.clear();
        return;
      }
      // Moved out so that the joins happen without mu_, which the threads need to report their
      // end. The loop then looks again, and returns only when it finds no thread left.
      all.swap(threads_);
    }
    all.clear();  // joins; a thread may start another meanwhile
  }
}

// --- The writer.

void Scheduler::write() {
  // Holds an operation taken off the queue while grouping records but not part of the group. It is
  // handled on the next round, before anything newer, which keeps the queue's order.
  std::optional<storeOp> next;
  for (;;) {
    if (!next) {
      auto got = writes_.Pop(base::Background());
      if (!got) return;  // closed and drained
      next = std::move(*got);
    }
    storeOp w = std::move(*next);
    next.reset();
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kWriteTimeout);
    if (w.saves.empty()) {
      w.op(ctx);
      cancel();
      continue;
    }
    // The records queued right behind it go with it; another operation waits its turn.
    std::vector<store::Record> group = std::move(w.saves);
    // The size is tested before a whole list is added, so the group can pass kSaveGroup: 255
    // records followed by a batch of 300 make 555, which the loop further down splits into 256,
    // 256 and 43.
    while (group.size() < kSaveGroup) {
      auto more = writes_.TryPop();
      if (!more) break;
      if (more->saves.empty()) {
        next = std::move(*more);
        break;
      }
      std::move(more->saves.begin(), more->saves.end(), std::back_inserter(group));
    }
    if (group.size() <= kSaveGroup) {
      save(ctx, group);
      cancel();
      continue;
    }
    cancel();
    // A long list (a batch) goes in parts, each with a time of its own.
    for (size_t from = 0; from < group.size(); from += kSaveGroup) {
      const auto first = group.begin() + static_cast<std::ptrdiff_t>(from);
      const auto last = first + static_cast<std::ptrdiff_t>(std::min(kSaveGroup, group.size() - from));
      std::vector<store::Record> part(std::make_move_iterator(first), std::make_move_iterator(last));
      auto [partCtx, partCancel] = base::WithTimeout(base::Background(), kWriteTimeout);
      save(partCtx, part);
      partCancel();
    }
  }
}

// Works on the writer's own copies, without mu_; sealing changes these records and not the queue's
// entries, which keep their values for running transfers and views.
void Scheduler::save(const base::Context& ctx, std::vector<store::Record>& records) {
  if (vault::Vault* v = opts_.Vault) {
    for (store::Record& r : records) {
      vault::SealResult s = v->Seal(r.Task.ID, r.Task.Input, r.Resources);
      if (s.err) logx::Error("storing a task's secrets", {{"task", r.Task.ID}, logx::Err(s.err)});
      r.Task.Input = std::move(s.values.input);
      r.Resources = std::move(s.values.resources);
      r.Sealed = s.sealed;
    }
  }
  const std::vector<base::Error> errs = opts_.Store->SaveTasks(ctx, records);
  // Errors match records by position. A failure is logged for its task, and the writer goes on
  // without queueing the record again.
  for (size_t i = 0; i < records.size(); ++i) {
    if (errs[i]) logx::Error("storing a task", {{"task", records[i].Task.ID}, logx::Err(errs[i])});
  }
}

void Scheduler::queueWrite(writeOp op) { queueWrite(storeOp{.op = std::move(op)}); }

void Scheduler::queueWrite(storeOp w) {
  if (stored_) return;
  // Waits for room while holding mu_, so that writes keep the order of the changes.
  (void)writes_.Push(base::Background(), std::move(w));
}

// Copies the entry while mu_ is held, so the writer never reads an entry that may be changing.
store::Record Scheduler::recordOf(const entry& e) {
  store::Record r{.Task = e.t, .Seq = e.seq, .Resources = e.res};
  // Live figures are never stored.
  r.Task.Speed = 0;
  r.Task.Connections = 0;
  r.Task.Segments.clear();
  r.Task.Pieces = {};
  r.Task.History.clear();
  return r;
}

void Scheduler::persist(const entry& e) {
  // queueWrite() tests this too; testing here first saves copying a record that would be dropped.
  if (stored_) return;
  storeOp w;
  w.saves.push_back(recordOf(e));
  queueWrite(std::move(w));
}

void Scheduler::publish(event::Kind kind, std::string_view id) {
  bus_->Publish(event::Event{.Kind = kind, .TaskID = std::string(id)});
}

void Scheduler::changed(const entry& e) {
  persist(e);
  publish(event::Kind::TaskChanged, e.t.ID);
}

base::Error Scheduler::set(entry& e, std::string_view status) {
  // Checked before the assignment, so a refused change leaves the entry untouched and the caller
  // gets the reason.
  if (auto err = task::Check(e.t.Status, status)) return err;
  e.t.Status = std::string(status);
  return {};
}

void Scheduler::sort() {
  std::stable_sort(order_.begin(), order_.end(),
                   [](const std::shared_ptr<entry>& a, const std::shared_ptr<entry>& b) { return a->seq < b->seq; });
}

// A configured engine wins over a plugin's of the same name.
std::shared_ptr<engine::Engine> Scheduler::engine(std::string_view name) const {
  auto it = opts_.Engines.find(name);
  if (it != opts_.Engines.end()) return it->second;
  if (opts_.Plugins) return opts_.Plugins(name);
  return nullptr;
}

// The pointer does not own the entry: use it under mu_, and hold the shared_ptr where the entry
// must outlive its removal.
entry* Scheduler::find(std::string_view id) {
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->get();
}

void Scheduler::index(const std::shared_ptr<entry>& e) {
  auto [it, added] = tasks_.insert(e);
  if (added) return;
  // Set elements cannot be assigned in place, and the key is read from the entry itself, so the
  // old entry is taken out before the new one goes in.
  tasks_.erase(it);
  tasks_.insert(e);
}

model::Task Scheduler::view(const entry& e) const {
  model::Task t;
  viewInto(e, t);
  return t;
}

void Scheduler::viewInto(const entry& e, model::Task& t) const {
  // Overwrites the whole record first, so nothing of the previous task shows through when t is
  // reused.
  t = e.t;
  if (e.res.empty()) return;
  const model::Resource& r = e.res.front();
  t.Engine = r.Engine;
  t.Route = r.Route;
  t.Remote = r.Remote;
  // For these protocols the URL, headers and proxy stay as the task itself has them.
  if (r.Protocol == "bt" || r.Protocol == "magnet") return;
  t.URL = r.URL;
  t.Header = r.Header;
  // Header names are compared without regard to case, so an explicit "cookie" header also keeps
  // the stored cookies from replacing it.
  const bool hasCookie =
      std::any_of(t.Header.begin(), t.Header.end(), [](const auto& h) { return base::EqualFoldASCII(h.first, "Cookie"); });
  if (!r.Cookies.empty() && !hasCookie) {
    std::string cookie = model::CookieHeader(r.URL, r.Cookies, base::UnixSeconds(clock_.Now()));
    if (!cookie.empty()) t.Header["Cookie"] = std::move(cookie);
  }
  t.Proxy = r.Proxy;
}

// --- Intake and views.

const entry& Scheduler::add(model::Task t, std::vector<model::Resource> res, bool later) {
  if (t.Status != model::kStatusPendingConfirm && t.Status != model::kStatusPaused)
    t.Status = std::string(model::kStatusQueued);
  t.Unresolved = res.empty();
  if (t.StartAt && base::IsZero(*t.StartAt)) t.StartAt.reset();
  if (t.Status == model::kStatusPaused) t.StartAt.reset();
  if (base::IsZero(t.CreatedAt)) t.CreatedAt = clock_.Now();
  t.History.clear();  // samples are this process's own
  auto e = std::make_shared<entry>();
  e->t = std::move(t);
  e->res = std::move(res);
  // Relies on order_ being sorted, so the last entry has the highest key: after 7 comes 8, and an
  // empty queue starts at 1.
  e->seq = order_.empty() ? 1 : order_.back()->seq + 1;
  index(e);
  order_.push_back(e);
  if (!later) persist(*e);
  publish(event::Kind::TaskAdded, e->t.ID);
  return *e;
}

base::Result<model::Task> Scheduler::Add(model::Task t, std::vector<model::Resource> res) {
  if (res.empty() && !opts_.Resolve) return base::Fail(model::Errorf(model::code::kHandlerNone));
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(model::Errorf(model::code::kInternal, {}, errShuttingDown));
  const entry& e = add(std::move(t), std::move(res));
  // Only a queued task can start: adding a paused one leaves the queue as it was.
  if (e.t.Status == model::kStatusQueued) schedule();
  return view(e);
}

std::vector<base::Result<model::Task>> Scheduler::AddAll(
    std::vector<std::pair<model::Task, std::vector<model::Resource>>> tasks) {
  std::vector<base::Result<model::Task>> out;
  out.reserve(tasks.size());
  std::lock_guard lock(mu_);
  bool queued = false;
  // The entries are made first, their records and views after: the entries, which stay,
  // then lie together in memory, apart from the copies, which go once written.
  std::vector<const entry*> added(tasks.size(), nullptr);
  std::vector<base::Error> refused(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    auto& [t, res] = tasks[i];
    if (res.empty() && !opts_.Resolve) {
      refused[i] = model::Errorf(model::code::kHandlerNone);
    } else if (closed_) {
      refused[i] = model::Errorf(model::code::kInternal, {}, errShuttingDown);
    } else {
      // A copy, not a move: the entry's strings are made now, beside it, rather than
      // where the request was read.
      added[i] = &add(t, std::move(res), true);
      queued = queued || added[i]->t.Status == model::kStatusQueued;
    }
  }
  // The records go to the writer as one write, so that the lock is not held while the
  // writer's queue drains.
  storeOp w;
  if (!stored_) {
    w.saves.reserve(tasks.size());
    for (const entry* e : added) {
      if (e) w.saves.push_back(recordOf(*e));
    }
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (added[i]) {
      out.push_back(view(*added[i]));
    } else {
      out.push_back(base::Fail(std::move(refused[i])));
    }
  }
  // Queued before schedule(), so that the first records precede any write that starting these
  // tasks queues.
  if (!w.saves.empty()) queueWrite(std::move(w));
  if (queued) schedule();
  return out;
}

std::vector<model::Task> Scheduler::Tasks() {
  std::lock_guard lock(mu_);
  std::vector<model::Task> out;
  out.reserve(order_.size());
  for (const auto& e : order_) out.push_back(view(*e));
  return out;
}

void Scheduler::Each(const std::function<void(const model::Task&)>& fn) {
  std::lock_guard lock(mu_);
  for (const auto& e : order_) fn(e->t);
}

void Scheduler::EachView(const std::function<void(model::Task&)>& fn) {
  std::lock_guard lock(mu_);
  model::Task t;
  for (const auto& e : order_) {
    viewInto(*e, t);
    fn(t);
  }
}

std::optional<model::Task> Scheduler::Task(std::string_view id) {
  std::lock_guard lock(mu_);
  const entry* e = find(id);
  if (!e) return std::nullopt;
  return view(*e);
}

scheduler::Counts Scheduler::Counts() {
  std::lock_guard lock(mu_);
  // Read once, so that all tasks are judged against the same instant.
  const base::Time now = clock_.Now();
  scheduler::Counts n;
  for (const auto& e : order_) {
    const model::Task& t = e->t;
    // A task whose start lies ahead counts in none of the figures.
    if (t.Scheduled(now)) continue;
    n.Speed += t.Speed;
    if (t.Status == model::kStatusPaused) ++n.Paused;
    if (model::Running(t.Status)) ++n.Running;
    if (t.Status == model::kStatusDownloading) ++n.Active;
  }
  return n;
}

}  // namespace wendloft::scheduler
