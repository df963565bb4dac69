/*
 * Simulates wall and monotonic time and runs callbacks as that time is moved. AfterFunc files a
 * timer in the shared State; Advance and Set work out a monotonic target and pass it to RunUntil,
 * which steps from one due time to the next. The timers and due maps describe the same pending
 * timers and must change together under mu. Callbacks run without mu but with advance_mu held, so
 * they may use the clock's other methods but not Advance or Set.
 */
#include "testing/fake_clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace wendloft::testing {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

// Timers are ordered by due time, then by id; ids grow with each AfterFunc, so equal due times
// fire in order of creation.
struct FakeClock::State {
  using Key = std::pair<steady_clock::time_point, std::uint64_t>;

  std::mutex advance_mu;  // one Advance or Set at a time
  mutable std::mutex mu;
  mutable std::condition_variable changed;  // the number of timers grew
  system_clock::time_point wall;
  steady_clock::time_point mono{std::chrono::hours(1)};
  std::uint64_t next = 0;
  std::map<Key, std::function<void()>> timers;
  // Leads from a timer's id to its due time, which Stop needs to rebuild the key in timers.
  std::unordered_map<std::uint64_t, steady_clock::time_point> due;

  // Fires what is due up to target, then leaves the clock at target.
  void RunUntil(steady_clock::time_point target) {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        // Looked up afresh on each pass, because the callback just run may have added or stopped
        // timers. With timers at 1s and 2s and a target of 3s, the clock reads 1s, 2s and finally
        // 3s.
        auto it = timers.begin();
        if (it == timers.end() || it->first.first > target) {
          if (target > mono) {
            wall += target - mono;
            mono = target;
          }
          return;
        }
        if (it->first.first > mono) {
          wall += it->first.first - mono;
          mono = it->first.first;
        }
        // The timer leaves both maps before it runs, so a Stop from then on returns false.
        fn = std::move(it->second);
        due.erase(it->first.second);
        timers.erase(it);
      }
      fn();
    }
  }
};

// Holds the state weakly, so a Timer may outlive its clock; Stop then returns false.
class FakeClock::TimerImpl final : public base::Timer::Impl {
 public:
  TimerImpl(std::weak_ptr<State> st, std::uint64_t id) : st_(std::move(st)), id_(id) {}
  bool Stop() override;

 private:
  std::weak_ptr<State> st_;
  std::uint64_t id_;
};

bool FakeClock::TimerImpl::Stop() {
  auto st = st_.lock();
  if (!st) return false;
  // Destroying a callback can run destructors of what it captured, and those may call the clock;
  // under the lock that would deadlock.
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(st->mu);
  auto it = st->due.find(id_);
  // The timer has already fired or been stopped, or the clock has dropped it.
  if (it == st->due.end()) return false;
  auto t = st->timers.find(FakeClock::State::Key{it->second, id_});
  dropped = std::move(t->second);
  st->timers.erase(t);
  st->due.erase(it);
  return true;
}

FakeClock::FakeClock(system_clock::time_point start) : st_(std::make_shared<State>()) { st_->wall = start; }

FakeClock::~FakeClock() {
  // Declared before the lock for the same reason as in Stop: the callbacks are destroyed after mu
  // is released.
  std::map<State::Key, std::function<void()>> dropped;
  std::lock_guard lock(st_->mu);
  dropped.swap(st_->timers);
  st_->due.clear();
}

system_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(st_->mu);
  return st_->wall;
}

steady_clock::time_point FakeClock::Steady() const {
  std::lock_guard lock(st_->mu);
  return st_->mono;
}

base::Timer FakeClock::AfterFunc(nanoseconds d, std::function<void()> fn) {
  std::lock_guard lock(st_->mu);
  // A delay of zero or less stays due at the current reading. A delay too long to add is capped at
  // the largest time point instead of overflowing.
  steady_clock::time_point at = st_->mono;
  if (d > nanoseconds::zero())
    at = d >= steady_clock::time_point::max() - at ? steady_clock::time_point::max() : at + d;
  std::uint64_t id = ++st_->next;
  st_->timers.emplace(State::Key{at, id}, std::move(fn));
  st_->due.emplace(id, at);
  st_->changed.notify_all();
  return base::Timer(std::make_shared<TimerImpl>(st_, id));
}

void FakeClock::Advance(nanoseconds d) {
  std::lock_guard serial(st_->advance_mu);
  steady_clock::time_point target;
  {
    std::lock_guard lock(st_->mu);
    target = st_->mono;
    if (d > nanoseconds::zero())
      target = d >= steady_clock::time_point::max() - target ? steady_clock::time_point::max() : target + d;
  }
  st_->RunUntil(target);
}

void FakeClock::Set(system_clock::time_point t) {
  std::lock_guard serial(st_->advance_mu);
  steady_clock::time_point target;
  {
    std::lock_guard lock(st_->mu);
    // Timers are kept by the monotonic reading, which stays put here, so setting an equal or
    // earlier time fires nothing.
    if (t <= st_->wall) {
      st_->wall = t;
      return;
    }
    target = st_->mono + (t - st_->wall);
  }
  st_->RunUntil(target);
}

std::size_t FakeClock::Waiters() const {
  std::lock_guard lock(st_->mu);
  return st_->timers.size();
}

bool FakeClock::BlockUntilWaiters(std::size_t n, nanoseconds timeout) const {
  std::unique_lock lock(st_->mu);
  // The predicate is tested before any waiting, and AfterFunc is what wakes it, since the count
  // rises nowhere else.
  return st_->changed.wait_for(lock, timeout, [&] { return st_->timers.size() >= n; });
}

bool FakeClock::BlockUntilDueWithin(nanoseconds within, nanoseconds timeout) const {
  std::unique_lock lock(st_->mu);
  return st_->changed.wait_for(lock, timeout, [&] {
    // The map is ordered by due time, so looking at the first timer is enough.
    return !st_->timers.empty() && st_->timers.begin()->first.first <= st_->mono + within;
  });
}

}  // namespace wendloft::testing
