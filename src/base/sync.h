// Blocking helpers that end early with a context: a bounded queue, a set-once
// signal, a wait group and a counting semaphore.
//
// Calls that take or hand over something (Push, Pop, Acquire) fail with the
// context's cause when the context is already done, even if they could proceed;
// calls that only watch (Signal::Wait, WaitGroup::Wait) report success when the
// awaited state is already reached.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::base {

inline const Error ErrQueueClosed = New("queue closed");
inline const Error ErrQueueFull = New("queue full");

namespace detail {

// Waits on cv (lock held on entry and on return) until ready() holds or ctx is done.
// True when ready() holds on return. The wake-up on cancel locks the mutex before it
// notifies, so it cannot fall between a check of ready() and the wait.
template <class Ready>
bool WaitOrDone(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Context& ctx,
                Ready ready) {
  if (ready()) return true;
  DoneSignal done = ctx.Done();
  if (done.IsNever()) {
    cv.wait(lock, ready);
    return true;
  }
  if (done.IsSet()) return false;
  std::mutex& mu = *lock.mutex();
  // Registered without the lock: on a context that has just ended, the callback runs here at once.
  lock.unlock();
  AfterFuncStop stop = AfterFunc(ctx, [&mu, &cv] {
    std::lock_guard g(mu);
    cv.notify_all();
  });
  lock.lock();
  cv.wait(lock, [&] { return ready() || done.IsSet(); });
  if (!stop()) {
    // The wake-up has started on the cancelling thread and uses mu and cv: let it finish.
    lock.unlock();
    stop.StopAndWait();
    lock.lock();
  }
  return ready();
}

}  // namespace detail

// A bounded first-in first-out queue that can be closed. After Close, Push fails
// and Pop still hands out what is queued, then fails with ErrQueueClosed.
template <class T>
class Queue {
 public:
  // capacity 0 is taken as 1.
  explicit Queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Adds v, waiting while the queue is full. ErrQueueClosed, or ctx's cause; v is
  // left untouched on failure.
  Error Push(const Context& ctx, const T& v) { return PushImpl(ctx, v); }
  Error Push(const Context& ctx, T&& v) { return PushImpl(ctx, std::move(v)); }

  // Adds v if there is room now: ErrQueueFull or ErrQueueClosed otherwise (v untouched).
  Error TryPush(const T& v) { return TryPushImpl(v); }
  Error TryPush(T&& v) { return TryPushImpl(std::move(v)); }

  // Takes the oldest item, waiting while the queue is empty. ErrQueueClosed once
  // closed and drained, or ctx's cause.
  Result<T> Pop(const Context& ctx) {
    if (ctx.Done().IsSet()) return Fail(ctx.Cause());
    std::unique_lock lock(mu_);
    if (!detail::WaitOrDone(lock, not_empty_, ctx, [this] { return closed_ || !items_.empty(); }))
      return Fail(ctx.Cause());
    if (items_.empty()) return Fail(ErrQueueClosed);
    return Take();
  }

  // Takes the oldest item if there is one.
  std::optional<T> TryPop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    return Take();
  }

  // Refuses further items and wakes every waiter. Later calls do nothing.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  template <class U>
  Error PushImpl(const Context& ctx, U&& v) {
    if (ctx.Done().IsSet()) return ctx.Cause();
    std::unique_lock lock(mu_);
    if (!detail::WaitOrDone(lock, not_full_, ctx, [this] { return closed_ || items_.size() < capacity_; }))
      return ctx.Cause();
    if (closed_) return ErrQueueClosed;
    Put(std::forward<U>(v));
    return {};
  }

  template <class U>
  Error TryPushImpl(U&& v) {
    std::lock_guard lock(mu_);
    if (closed_) return ErrQueueClosed;
    if (items_.size() >= capacity_) return ErrQueueFull;
    Put(std::forward<U>(v));
    return {};
  }

  template <class U>
  void Put(U&& v) {
    items_.push_back(std::forward<U>(v));
    not_empty_.notify_one();
  }

  T Take() {
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Set once; waiters wake when it is set.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Sets the signal; true for the call that set it.
  bool Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }

  void Wait() const;
  // True when set within the time.
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;
  // Empty once set; ctx's cause when ctx ends first.
  Error Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> set_{false};
};

// Waits for a number of tasks to finish: Add before starting each, Done when it ends.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds delta (may be negative) to the count; the count must not go below zero.
  void Add(std::int64_t delta = 1);
  void Done() { Add(-1); }
  // Blocks until the count is zero.
  void Wait() const;
  // As Wait; ctx's cause when ctx ends first.
  Error Wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::int64_t count_ = 0;
};

// A counting semaphore with first-come first-served waiters: a large request at the
// head is not overtaken by smaller ones behind it.
class Semaphore {
 public:
  explicit Semaphore(std::int64_t capacity);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes n units, waiting until they are free. ctx's cause when ctx ends first
  // (nothing is taken then); an error when n is negative or above the capacity.
  Error Acquire(const Context& ctx, std::int64_t n = 1);
  // Takes n units if they are free now and nobody waits.
  bool TryAcquire(std::int64_t n = 1);
  // Gives back n units taken before.
  void Release(std::int64_t n = 1);

  std::int64_t Capacity() const { return size_; }
  std::int64_t Available() const;

 private:
  const std::int64_t size_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t used_ = 0;
  std::list<const void*> waiters_;  // in arrival order
};

}  // namespace wendloft::base
