/*
 * Implements contexts: chains of nodes that carry values, deadlines and cancellation, with
 * callbacks and sleeps built on them. Cancelling a state marks it done, wakes its waiters, leaves
 * its parent, ends its children and then runs its callbacks; a state created or a callback added
 * after that point is ended or run at once. Work is collected under a state's mutex and carried
 * out after it is released, and no two states' mutexes are held together. The done flag is set
 * after the error and cause, so both can be read without the lock once it is seen.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"

// Ownership. A ContextNode points up to its parent node (for values and to keep the
// chain alive); a node made by WithCancel or a deadline owns a CancelState. Cancel
// states point down: a parent state holds its registered children states (so that
// AfterFunc callbacks on a child run when the parent ends, as long as they are
// pending) and never a node, so there is no cycle. When the owning node goes, its
// state is an orphan: nothing can cancel or watch it directly any more, and once it
// holds no pending callbacks and no children it leaves its parent (pruning).
// A deadline's timer holds its state until it fires or is stopped.

namespace wendloft::base {
namespace detail {

// A callback that moves from kPending either to kStopped, or to kStarted and then kDone. The
// compare-exchange on st lets one side win, so a call that was stopped cannot run and a started
// one cannot be stopped.
struct AfterFuncEntry {
  enum : int { kPending, kStopped, kStarted, kDone };
  std::atomic<int> st{kPending};
  std::atomic<std::thread::id> runner{};
  std::function<void()> fn;  // touched only by whoever moves st away from kPending
  // Key in CancelState::funcs; stays 0 for a callback that was not registered.
  std::uint64_t id = 0;

  void Run() {
    // Set before fn runs: fn may call StopAndWait on itself, which compares this id with its own
    // thread to avoid waiting forever.
    runner.store(std::this_thread::get_id());
    int s = kPending;
    if (!st.compare_exchange_strong(s, kStarted)) return;
    fn();
    // Frees what fn captured before kDone is published, so the captures are gone when StopAndWait
    // returns from its wait.
    fn = nullptr;
    st.store(kDone);
    st.notify_all();
  }
};

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;  // Done() waiters
  std::atomic<bool> done{false};
  Error err;    // written once, before done is set
  Error cause;  // likewise

  // Guarded by mu.
  std::weak_ptr<CancelState> parent;  // where this state is registered
  std::uint64_t id_in_parent = 0;
  // Shared by both maps; ids start at 1 and grow, so each map runs through its entries in order of
  // registration.
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<CancelState>> children;
  std::map<std::uint64_t, std::shared_ptr<AfterFuncEntry>> funcs;
  Timer timer;
  bool orphan = false;
  bool pruned = false;

  // Pairs with the release store in Cancel, so a true result makes err and cause readable without
  // mu.
  bool IsDone() const { return done.load(std::memory_order_acquire); }

  // The first call decides the error and cause; later ones return without effect.
  void Cancel(const Error& e, const Error& c) {
    // Leaving the parent's map may drop the last other reference, and this object is still used
    // after that.
    auto self = shared_from_this();
    std::map<std::uint64_t, std::shared_ptr<CancelState>> kids;
    std::map<std::uint64_t, std::shared_ptr<AfterFuncEntry>> calls;
    Timer t;
    std::shared_ptr<CancelState> p;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu);
      if (IsDone()) return;
      err = e;
      // Without a cause of its own, the error doubles as the cause.
      cause = c ? c : e;
      done.store(true, std::memory_order_release);
      cv.notify_all();
      // Emptied under the same lock that sets done, so a callback or child is either in these maps
      // or finds the state done on arrival.
      kids.swap(children);
      calls.swap(funcs);
      t = std::move(timer);
      p = parent.lock();
      parent.reset();
      id = id_in_parent;
    }
    // When the deadline itself brought us here the timer has already started, and this has no
    // effect.
    t.Stop();
    if (p) {
      {
        std::lock_guard lock(p->mu);
        // Finds nothing when the parent is the one cancelling, since it has already swapped its
        // map out.
        p->children.erase(id);
      }
      p->MaybePrune();
    }
    // Children end before this state's own callbacks run, and take over the same error and cause.
    // A child that was already done keeps its own.
    for (auto& [_, kid] : kids) kid->Cancel(err, cause);
    for (auto& [_, call] : calls) call->Run();
  }

  // Registers child under this state, or ends it at once when this state is done.
  void Adopt(const std::shared_ptr<CancelState>& child) {
    {
      std::lock_guard lock(mu);
      if (!IsDone()) {
        std::uint64_t id = ++next_id;
        // Set before the child can be reached through the map: once mu is released, a cancel here
        // may read both fields.
        child->parent = weak_from_this();
        child->id_in_parent = id;
        children.emplace(id, child);
        return;
      }
    }
    // Reached only when done is set, so err and cause are fixed and need no lock.
    child->Cancel(err, cause);
  }

  void Orphan() {
    {
      std::lock_guard lock(mu);
      orphan = true;
    }
    // Called after the block above because it locks mu itself, and std::mutex is not recursive.
    MaybePrune();
  }

  // Leaves the parent when nothing can observe this state any more; then the parent
  // may be in the same position.
  void MaybePrune() {
    // Walks upwards in a loop. If C is the last child of the orphan P, and P is a child of G, then
    // C leaves P, P leaves G, and the walk stops at G while G's node lives.
    std::shared_ptr<CancelState> s = shared_from_this();
    while (s) {
      Timer t;
      std::shared_ptr<CancelState> p;
      std::uint64_t id = 0;
      {
        std::lock_guard lock(s->mu);
        // A done state has already left its parent in Cancel, and pruned stops a second removal.
        if (s->IsDone() || s->pruned || !s->orphan || !s->children.empty() || !s->funcs.empty()) return;
        s->pruned = true;
        // Nothing can observe this deadline any more, so its timer is stopped rather than left to
        // hold the state.
        t = std::move(s->timer);
        p = s->parent.lock();
        s->parent.reset();
        id = s->id_in_parent;
      }
      t.Stop();
      if (p) {
        std::lock_guard lock(p->mu);
        p->children.erase(id);
      }
      s = std::move(p);
    }
  }
};

struct ContextNode {
  std::shared_ptr<const ContextNode> parent;
  std::shared_ptr<CancelState> cancel;  // nearest cancellable state, own or inherited; null: never done
  bool owns_cancel = false;
  // The deadline in force, copied down from the parent, so reading it takes no walk up the chain.
  std::optional<std::chrono::system_clock::time_point> deadline;
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  ~ContextNode() {
    // Nodes that merely inherit a state leave it alone. They hold the owning node through parent,
    // so the state is not orphaned while they live.
    if (owns_cancel) cancel->Orphan();
  }
};

struct ContextAccess {
  static const std::shared_ptr<const ContextNode>& Node(const Context& c) { return c.node_; }
  // Null both for a context without a node and for a node without a state; callers treat either as
  // never done.
  static CancelState* State(const Context& c) { return c.node_ ? c.node_->cancel.get() : nullptr; }
  static CancelState* State(const DoneSignal& d) { return d.node_ ? d.node_->cancel.get() : nullptr; }

  static DoneSignal Done(const Context& c) {
    DoneSignal d;
    d.node_ = c.node_;
    return d;
  }

  static Context Make(std::shared_ptr<const ContextNode> n) { return Context(std::move(n)); }
  static CancelFunc MakeCancel(std::shared_ptr<const ContextNode> n) { return CancelFunc(std::move(n)); }
  static const std::shared_ptr<const ContextNode>& Node(const CancelFunc& f) { return f.node_; }

  static void SetStop(AfterFuncStop& s, std::shared_ptr<AfterFuncEntry> e, std::weak_ptr<CancelState> st) {
    s.entry_ = std::move(e);
    s.state_ = std::move(st);
  }
  static const std::shared_ptr<AfterFuncEntry>& Entry(const AfterFuncStop& s) { return s.entry_; }
  static const std::weak_ptr<CancelState>& StopState(const AfterFuncStop& s) { return s.state_; }
};

}  // namespace detail

namespace {

using detail::CancelState;
using detail::ContextAccess;
using detail::ContextNode;

std::chrono::steady_clock::time_point SteadyAfter(std::chrono::nanoseconds d) {
  auto now = std::chrono::steady_clock::now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  // Compares by subtraction because now + d could overflow; a wait of nanoseconds::max() becomes
  // the latest time point instead of one in the past.
  if (d >= std::chrono::steady_clock::time_point::max() - now)
    return std::chrono::steady_clock::time_point::max();
  return now + d;
}

std::chrono::system_clock::time_point WallAfter(std::chrono::system_clock::time_point now,
                                                std::chrono::nanoseconds d) {
  using TP = std::chrono::system_clock::time_point;
  using D = TP::duration;
  D e = now.time_since_epoch(), step = std::chrono::duration_cast<D>(d);
  // Clamps at both ends without overflowing. If the largest value were 100, with now at 90 and a
  // step of 20, 90 > 100 - 20 gives the maximum.
  if (step > D::zero() && e > D::max() - step) return TP::max();
  if (step < D::zero() && e < D::min() - step) return TP::min();
  return now + step;
}

// A child node of parent that owns a new cancel state registered under the parent's.
std::shared_ptr<ContextNode> NewCancelNode(const Context& parent) {
  auto n = std::make_shared<ContextNode>();
  n->parent = ContextAccess::Node(parent);
  n->cancel = std::make_shared<CancelState>();
  n->owns_cancel = true;
  // Registration is left to Register, so that a caller can first put a deadline on the node.
  if (n->parent) n->deadline = n->parent->deadline;
  return n;
}

void Register(const Context& parent, const std::shared_ptr<ContextNode>& n) {
  // A parent without a state cannot end, so there is nothing to register with.
  if (const auto& p = ContextAccess::Node(parent); p && p->cancel) p->cancel->Adopt(n->cancel);
}

}  // namespace

bool DoneSignal::IsSet() const {
  CancelState* s = ContextAccess::State(*this);
  return s && s->IsDone();
}

bool DoneSignal::IsNever() const { return ContextAccess::State(*this) == nullptr; }

void DoneSignal::Wait() const {
  CancelState* s = ContextAccess::State(*this);
  if (!s) {
    // Nothing can set this signal, so the wait does not return.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock lock(s->mu);
  // Cancel sets done and notifies while holding mu, so the change cannot slip in between the test
  // and the wait.
  s->cv.wait(lock, [s] { return s->IsDone(); });
}

bool DoneSignal::WaitFor(std::chrono::nanoseconds d) const { return WaitUntil(SteadyAfter(d)); }

bool DoneSignal::WaitUntil(std::chrono::steady_clock::time_point t) const {
  CancelState* s = ContextAccess::State(*this);
  if (!s) {
    std::this_thread::sleep_until(t);
    return false;
  }
  std::unique_lock lock(s->mu);
  // On timeout the result is the flag's value at that moment, so a cancel that lands right at t
  // still counts.
  return s->cv.wait_until(lock, t, [s] { return s->IsDone(); });
}

DoneSignal Context::Done() const { return ContextAccess::Done(*this); }

Error Context::Err() const {
  CancelState* s = ContextAccess::State(*this);
  return s && s->IsDone() ? s->err : Error{};
}

Error Context::Cause() const {
  CancelState* s = ContextAccess::State(*this);
  return s && s->IsDone() ? s->cause : Error{};
}

std::optional<std::chrono::system_clock::time_point> Context::Deadline() const {
  return node_ ? node_->deadline : std::nullopt;
}

const void* Context::ValueOf(const void* key) const {
  // The nearest node wins, so a value set on a child hides one under the same key further up. Keys
  // are compared by address.
  for (const ContextNode* n = node_.get(); n; n = n->parent.get())
    if (n->key == key) return n->value.get();
  return nullptr;
}

void CancelFunc::operator()(Error cause) const {
  // The error is ErrCanceled whatever the cause; an empty cause falls back to it in Cancel.
  if (node_) node_->cancel->Cancel(ErrCanceled, cause);
}

bool AfterFuncStop::operator()() const {
  if (!entry_) return false;
  int s = detail::AfterFuncEntry::kPending;
  if (!entry_->st.compare_exchange_strong(s, detail::AfterFuncEntry::kStopped)) return false;
  // Winning the exchange gives this thread fn, so its captures can be freed right away.
  entry_->fn = nullptr;
  if (auto st = state_.lock()) {
    {
      std::lock_guard lock(st->mu);
      // Finds nothing if a cancel has already taken the callbacks out; that cancel's Run then sees
      // kStopped and skips fn.
      st->funcs.erase(entry_->id);
    }
    // This callback may have been the last thing keeping an orphaned state registered.
    st->MaybePrune();
  }
  return true;
}

bool AfterFuncStop::StopAndWait() const {
  if (!entry_) return false;
  if ((*this)()) return true;
  // Inside fn itself a wait could not end, so it returns at once.
  if (entry_->runner.load() != std::this_thread::get_id()) {
    int s = entry_->st.load();
    // Returns false even after waiting, since the call was not prevented. A callback stopped
    // earlier does not enter the loop.
    while (s == detail::AfterFuncEntry::kStarted) {
      entry_->st.wait(s);
      s = entry_->st.load();
    }
  }
  return false;
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto n = NewCancelNode(parent);
  Register(parent, n);
  // Both results hold the node, so the state keeps its owner while either is alive.
  return {ContextAccess::Make(n), ContextAccess::MakeCancel(n)};
}

std::pair<Context, CancelFunc> WithCancelCause(const Context& parent) { return WithCancel(parent); }

std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, Clock& clock,
                                                 std::chrono::system_clock::time_point t, Error cause) {
  // The parent's earlier deadline governs. If it ends at 10:00 and t is 10:05, the child gets no
  // timer and cause goes unused.
  if (auto cur = parent.Deadline(); cur && *cur < t) return WithCancel(parent);
  auto n = NewCancelNode(parent);
  n->deadline = t;
  Register(parent, n);
  std::shared_ptr<CancelState> s = n->cancel;
  auto left = t - clock.Now();
  if (left <= std::chrono::system_clock::duration::zero()) {
    // Has no effect if Register has just ended the state because the parent was done.
    s->Cancel(ErrDeadlineExceeded, cause);
  } else {
    // Held while the timer is made and stored: a cancel comes either before, and no timer is made,
    // or after, and finds one to stop. The clock must not run the callback inside AfterFunc,
    // because Cancel locks this same mutex.
    std::lock_guard lock(s->mu);
    if (!s->IsDone())
      s->timer = clock.AfterFunc(std::chrono::duration_cast<std::chrono::nanoseconds>(left),
                                 [s, cause] { s->Cancel(ErrDeadlineExceeded, cause); });
  }
  return {ContextAccess::Make(n), ContextAccess::MakeCancel(n)};
}

std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent,
                                                 std::chrono::system_clock::time_point t, Error cause) {
  return WithDeadlineCause(parent, RealClock(), t, std::move(cause));
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock& clock,
                                            std::chrono::system_clock::time_point t) {
  return WithDeadlineCause(parent, clock, t, {});
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, std::chrono::system_clock::time_point t) {
  return WithDeadlineCause(parent, RealClock(), t, {});
}

std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, Clock& clock,
                                                std::chrono::nanoseconds d, Error cause) {
  // The timeout becomes a wall-clock deadline on the given clock, clamped if it is out of range.
  return WithDeadlineCause(parent, clock, WallAfter(clock.Now(), d), std::move(cause));
}

std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, std::chrono::nanoseconds d,
                                                Error cause) {
  return WithTimeoutCause(parent, RealClock(), d, std::move(cause));
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock& clock, std::chrono::nanoseconds d) {
  return WithTimeoutCause(parent, clock, d, {});
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d) {
  return WithTimeoutCause(parent, RealClock(), d, {});
}

Context WithoutCancel(const Context& parent) {
  const auto& p = ContextAccess::Node(parent);
  if (!p) return parent;
  auto n = std::make_shared<ContextNode>();
  // The new node has no state and no deadline, but values are still found through parent.
  n->parent = p;
  return ContextAccess::Make(std::move(n));
}

Context WithValueAny(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto n = std::make_shared<ContextNode>();
  n->parent = ContextAccess::Node(parent);
  if (n->parent) {
    // Shares the parent's state without owning it, so cancelling the parent ends this context too
    // and dropping it orphans nothing.
    n->cancel = n->parent->cancel;
    n->deadline = n->parent->deadline;
  }
  n->key = key;
  n->value = std::move(value);
  return ContextAccess::Make(std::move(n));
}

AfterFuncStop AfterFunc(const Context& ctx, std::function<void()> fn) {
  AfterFuncStop stop;
  auto entry = std::make_shared<detail::AfterFuncEntry>();
  const auto& node = ContextAccess::Node(ctx);
  if (!node || !node->cancel) {
    // The entry stays pending with no state behind it, so the first stop still returns true.
    ContextAccess::SetStop(stop, std::move(entry), {});
    return stop;  // never done: fn is never called
  }
  std::shared_ptr<CancelState> s = node->cancel;
  entry->fn = std::move(fn);
  ContextAccess::SetStop(stop, entry, s);
  {
    // Testing done and registering under one lock means a concurrent cancel either takes this
    // entry or is seen here, so fn is not lost.
    std::lock_guard lock(s->mu);
    if (!s->IsDone()) {
      entry->id = ++s->next_id;
      s->funcs.emplace(entry->id, entry);
      return stop;
    }
  }
  // Runs fn on the caller's thread before returning, so the caller must not hold a lock that fn
  // takes.
  entry->Run();
  return stop;
}

Error Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  DoneSignal done = ctx.Done();
  // Tested before the duration, so an ended context is reported even for a zero or negative sleep.
  if (done.IsSet()) return ctx.Cause();
  if (d <= std::chrono::nanoseconds::zero()) return {};
  if (done.WaitFor(d)) return ctx.Cause();
  return {};
}

Error Sleep(const Context& ctx, Clock& clock, std::chrono::nanoseconds d) {
  DoneSignal done = ctx.Done();
  if (done.IsSet()) return ctx.Cause();
  if (d <= std::chrono::nanoseconds::zero()) return {};
  // The callbacks share this state, so neither outlives what it touches.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto w = std::make_shared<Wake>();
  Timer timer = clock.AfterFunc(d, [w] {
    std::lock_guard lock(w->mu);
    w->fired = true;
    w->cv.notify_all();
  });
  // Registered before w->mu is taken below: if ctx has ended meanwhile, the callback runs right
  // here and locks it.
  AfterFuncStop stop = AfterFunc(ctx, [w] {
    std::lock_guard lock(w->mu);
    w->cv.notify_all();
  });
  bool fired;
  {
    std::unique_lock lock(w->mu);
    // The context's callback sets no flag of its own; done is already set when it runs, so this
    // test sees it.
    w->cv.wait(lock, [&] { return w->fired || done.IsSet(); });
    fired = w->fired;
  }
  timer.Stop();
  stop();
  // If the timer and the context both ended the wait, the full sleep counts and no error is
  // returned.
  return fired ? Error{} : ctx.Cause();
}

}  // namespace wendloft::base
