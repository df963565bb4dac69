// The runtime pools, calls, the watchdog and the node-wide runtime budget.
#include "ext/sandbox/sandbox.h"

#include <sched.h>

#include <deque>
#include <exception>
#include <thread>

#include "base/format.h"
#include "base/timer_queue.h"
#include "ext/sandbox/runner.h"
#include "ext/sandbox/stack_trace.h"

namespace wendloft::sandbox {

base::Context callValues(const base::Context& request, const base::Context& call) {
  return base::WithValue(request, callKey, call);
}

// ---- RuntimeBudget ----

int RuntimeBudget::Live() const {
  std::lock_guard lock(mu_);
  return live_;
}

// The budget holds pools weakly: a pool holds the budget strongly, so a strong reference back
// would keep both alive for good. Pools that are gone are swept out at the next registration.
void RuntimeBudget::Register(const std::shared_ptr<Reclaimer>& r) {
  std::lock_guard lock(mu_);
  std::erase_if(reclaimers_, [](const auto& w) { return w.expired(); });
  reclaimers_.push_back(r);
}

void RuntimeBudget::Release() {
  {
    std::lock_guard lock(mu_);
    --live_;
  }
  cv_.notify_all();
}

// Loops until it gets a slot: counts up when below the cap, else closes one idle runtime and looks
// again, else sleeps. At a cap of 2 with both busy, a third caller sleeps; a release takes live_
// to 1 and the woken caller takes it back to 2. Success owes one Release.
base::Error RuntimeBudget::Acquire(const base::Context& ctx) {
  // The callback takes mu_ before it notifies. The waiter checks ctx.Err() and goes to sleep under
  // the same lock, so a context that ends between the two can't have its wake-up lost.
  auto stop = base::AfterFunc(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (live_ < cap_) {
      ++live_;
      lock.unlock();
      // Called unlocked because it can wait for the callback, which itself needs mu_.
      stop.StopAndWait();
      return {};
    }
    std::vector<std::shared_ptr<Reclaimer>> pools;
    for (const auto& w : reclaimers_)
      if (auto p = w.lock()) pools.push_back(std::move(p));
    // A pool that gives up an idle runtime releases it (and so takes mu_): call it unlocked.
    lock.unlock();
    bool freed = false;
    for (auto& p : pools)
      if ((freed = p->CloseOneIdle())) break;
    // Dropping the last reference to a pool runs its destructor, which closes runtimes and calls
    // Release; with mu_ held that would lock it twice.
    pools.clear();
    lock.lock();
    // The freed slot isn't reserved: another caller may have taken it while mu_ was open, so the
    // count is checked afresh.
    if (freed) continue;
    if (ctx.Err()) {
      lock.unlock();
      stop.StopAndWait();
      return ctx.Cause();
    }
    cv_.wait(lock);
  }
}

void RuntimeBudget::NotifyIdle() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

// ---- pools ----

namespace {

// A runtime that counts against the budget while it lives.
struct Lease {
  std::unique_ptr<Runner> r;
  std::shared_ptr<RuntimeBudget> budget;
  // The count drops only after the runner is closed and destroyed, so a waiter can't start a new
  // runtime in this slot while the old one still exists.
  ~Lease() {
    if (r) {
      r->Close();
      r.reset();
      budget->Release();
    }
  }
};

// The affinity mask comes first: a process pinned to 4 of 64 processors gets 4. The fallback may
// itself report 0, hence the floor of 1.
int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

base::TimerQueue& Timers() {
  static base::TimerQueue q;
  return q;
}

// Interrupts a call that keeps running longer than T without serving a probe of its loop.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(std::shared_ptr<Mailbox> box, std::chrono::nanoseconds t, std::function<void()> fire)
      : box_(std::move(box)), t_(t), fire_(std::move(fire)) {}

  // Each cycle posts a probe to the loop and sets a timer of T. Serving the probe cancels the
  // timer and, after a pause of T/4, starts the next cycle. With T = 300ms, a script that starts
  // to spin just after a probe was served is interrupted about 75 + 300 = 375ms later. Cycle calls
  // shared_from_this, so a shared_ptr must already own the object.
  void Start() { Cycle(); }

  // fire_ runs under mu_ too, so once Stop returns it is neither running nor able to start. Call
  // relies on this, as its fire_ refers to local variables.
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (timer_) Timers().Cancel(timer_);
    if (next_) Timers().Cancel(next_);
    timer_ = next_ = 0;
  }

 private:
  void Cycle() {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    std::uint64_t c = ++cycle_;
    auto self = shared_from_this();
    next_ = 0;
    // The probe is weak because Idle looks only at strong posts: a strong one would make a call
    // whose promise can never settle look as if it still had work.
    if (!box_->Post(
            [self, c]() {
              self->Beat(c);
              return base::Error{};
            },
            /*weak=*/true)) {
      stopped_ = true;
      return;
    }
    timer_ = Timers().Schedule(t_, [self, c] { self->Expire(c); });
  }

  void Beat(std::uint64_t c) {
    std::lock_guard lock(mu_);
    if (stopped_ || c != cycle_) return;
    if (timer_) Timers().Cancel(timer_);
    timer_ = 0;
    auto pause = std::max<std::chrono::nanoseconds>(t_ / 4, std::chrono::milliseconds(1));
    auto self = shared_from_this();
    next_ = Timers().Schedule(pause, [self] { self->Cycle(); });
  }

  void Expire(std::uint64_t c) {
    std::lock_guard lock(mu_);
    if (stopped_ || c != cycle_) return;
    stopped_ = true;
    fire_();
  }

  std::shared_ptr<Mailbox> box_;
  std::chrono::nanoseconds t_;
  std::function<void()> fire_;
  std::mutex mu_;
  bool stopped_ = false;
  std::uint64_t cycle_ = 0;
  base::TimerQueue::Id timer_ = 0, next_ = 0;
};

}  // namespace

struct Sandbox::Pool : RuntimeBudget::Reclaimer {
  std::shared_ptr<Module> m;
  std::int64_t mem = 0;
  std::size_t cap = 0;
  std::shared_ptr<RuntimeBudget> budget;
  std::mutex mu;
  std::deque<std::unique_ptr<Lease>> idle;

  std::unique_ptr<Lease> TakeIdle() {
    std::lock_guard lock(mu);
    if (idle.empty()) return nullptr;
    auto l = std::move(idle.front());
    idle.pop_front();
    return l;
  }

  // Clears the finished call's interrupt before another call can take the runtime. When the queue
  // is full, l stays set and is closed after mu is let go, so other calls don't wait for the
  // closing.
  void Put(std::unique_ptr<Lease> l) {
    l->r->ClearInterrupt();
    {
      std::lock_guard lock(mu);
      if (idle.size() < cap) {
        idle.push_back(std::move(l));
        l = nullptr;
      }
    }
    l.reset();  // a full queue: closed
    budget->NotifyIdle();
  }

  bool CloseOneIdle() override {
    auto l = TakeIdle();
    return l != nullptr;  // closed and released as it goes
  }

  void CloseIdle() {
    std::deque<std::unique_ptr<Lease>> all;
    {
      std::lock_guard lock(mu);
      all.swap(idle);
    }
  }

  ~Pool() override { CloseIdle(); }
};

// ---- Sandbox ----

Sandbox::Sandbox(Options opt) : opt_(std::move(opt)) {
  if (opt_.Global.empty()) opt_.Global = "wend";
  if (opt_.Idle <= 0) opt_.Idle = UsableProcessors();
  budget_ = opt_.Budget ? opt_.Budget : std::make_shared<RuntimeBudget>();
}

Sandbox::~Sandbox() = default;

base::Result<std::shared_ptr<Sandbox>> Sandbox::New(Options opt) {
  if (opt.Fetch && (!opt.Fetch->Client || !opt.Fetch->Allow))
    return base::Fail(base::New("sandbox: Fetch needs a Client and an Allow hook"));
  return std::shared_ptr<Sandbox>(new Sandbox(std::move(opt)));
}

std::shared_ptr<Sandbox::Pool> Sandbox::pool(const std::shared_ptr<Module>& m, std::int64_t memory) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(m.get(), memory);
  if (auto it = pools_.find(key); it != pools_.end()) return it->second;
  auto p = std::make_shared<Pool>();
  // The map is keyed by the module's address. This reference keeps the module alive while its pool
  // is in the map, so the address can't come to mean another module.
  p->m = m;
  p->mem = memory;
  p->cap = static_cast<std::size_t>(opt_.Idle);
  p->budget = budget_;
  pools_.emplace(key, p);
  budget_->Register(p);
  return p;
}

void Sandbox::Forget(const std::shared_ptr<Module>& m) {
  std::vector<std::shared_ptr<Pool>> gone;
  {
    std::lock_guard lock(mu_);
    for (auto it = pools_.begin(); it != pools_.end();) {
      if (it->first.first == m.get()) {
        gone.push_back(it->second);
        it = pools_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Closed explicitly, since a running call may still hold the pool and delay its destructor.
  for (auto& p : gone) p->CloseIdle();
}

base::Error Sandbox::Call(const base::Context& ctx, const std::shared_ptr<Module>& m, std::string_view name,
                          const base::Json* args, base::Json* out, Limits lim) {
  auto hook = m->hook(name);
  if (!hook) return hook.error();
  if (ctx.Err()) return ctx.Cause();
  nCalls_.fetch_add(1);
  // Defaults are filled in before the pool lookup, so a Memory of 0 and one of 134217728 share a
  // key and a pool.
  if (lim.Timeout.count() <= 0) lim.Timeout = kDefaultTimeout;
  if (lim.Memory <= 0) lim.Memory = kDefaultMemory;

  // The call's context comes first, so that waiting for a runtime is bounded by it too.
  auto [cctx, cancel] = base::WithCancelCause(ctx);
  base::CancelFunc wall_cancel;
  if (lim.Wall.count() > 0) {
    LimitError wall;
    wall.Kind = std::string(KindWall);
    wall.Limit = lim.Wall.count();
    auto [w, wc] = base::WithTimeoutCause(cctx, lim.Wall, ToError(std::move(wall)));
    cctx = w;
    wall_cancel = wc;
  }
  auto finish = [&](base::Error e) {
    cancel();
    wall_cancel();
    return e;
  };

  std::unique_ptr<Lease> lease;
  try {
    auto p = pool(m, lim.Memory);
    lease = p->TakeIdle();
    if (!lease) {
      if (base::Error err = budget_->Acquire(cctx)) return finish(err);
      auto r = Runner::New(m, lim.Memory, opt_.Host, opt_.Global, opt_.Fetch ? &*opt_.Fetch : nullptr);
      if (!r) {
        // No lease owns the slot from Acquire yet, so it is given back by hand.
        budget_->Release();
        return finish(r.error());
      }
      lease = std::make_unique<Lease>();
      lease->r = std::move(*r);
      lease->budget = budget_;
      nRT_.fetch_add(1);
    }
    Runner& runner = *lease->r;

    auto call = std::make_shared<CallState>();
    call->ctx = cctx;
    std::atomic<bool> interrupted{false};
    base::Context call_ctx = cctx;
    auto disarm = base::AfterFunc(cctx, [&interrupted, &runner, call_ctx] {
      interrupted = true;
      runner.Interrupt(call_ctx.Cause());
    });
    LimitError timeout;
    timeout.Kind = std::string(KindTimeout);
    timeout.Limit = lim.Timeout.count();
    base::Error timeout_err = ToError(std::move(timeout));
    auto dog = std::make_shared<Watchdog>(runner.box(), lim.Timeout, [&interrupted, &runner, timeout_err] {
      interrupted = true;
      runner.Interrupt(timeout_err);
    });
    dog->Start();

    base::Error err = runner.Run(call, *hook, args, out);

    // Both sources of interrupts are shut off before the lease is pooled or closed; a late one
    // could otherwise hit the next call's run or a destroyed runner.
    dog->Stop();
    disarm.StopAndWait();
    // Read before finish, which cancels cctx itself: after that, a call that succeeded would look
    // cancelled too.
    base::Error cause = cctx.Err() ? cctx.Cause() : base::Error{};
    base::Error result = classify(err, cause, call->Panic());
    // An interrupt can land just as the run succeeds. The result still stands, but the runtime
    // isn't reused.
    if (result || interrupted.load()) {
      lease.reset();
    } else {
      p->Put(std::move(lease));
    }
    return finish(result);
  } catch (const std::exception& ex) {
    EngineError e;
    e.Value = ex.what();
    e.Stack = CurrentThreadStack();
    lease.reset();
    return finish(ToError(std::move(e)));
  }
}

}  // namespace wendloft::sandbox
