/*
 * Implements the blocking side of a set-once signal, a wait group and a counting semaphore. Each
 * class keeps its state under its own mutex, and a change that can let a waiter proceed notifies
 * the condition variable while that mutex is held. Waits that take a context go through
 * detail::WaitOrDone, and the context's cause is returned when it gives up.
 */
#include "base/sync.h"

#include <cassert>

#include "base/format.h"

namespace wendloft::base {

bool Signal::Set() {
  std::lock_guard lock(mu_);
  if (set_.load(std::memory_order_relaxed)) return false;
  // Stored under the mutex, so the change cannot slip between a waiter's check and its sleep; the
  // release order pairs with the lock-free IsSet.
  set_.store(true, std::memory_order_release);
  cv_.notify_all();
  return true;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return IsSet(); });
}

bool Signal::WaitFor(std::chrono::nanoseconds d) const {
  auto now = std::chrono::steady_clock::now();
  // Compares against the room left on the clock, because now + d would overflow for a huge d such
  // as nanoseconds::max().
  if (d >= std::chrono::steady_clock::time_point::max() - now)
    return WaitUntil(std::chrono::steady_clock::time_point::max());
  return WaitUntil(now + d);
}

bool Signal::WaitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, t, [this] { return IsSet(); });
}

Error Signal::Wait(const Context& ctx) const {
  std::unique_lock lock(mu_);
  if (detail::WaitOrDone(lock, cv_, ctx, [this] { return IsSet(); })) return {};
  return ctx.Cause();
}

void WaitGroup::Add(std::int64_t delta) {
  std::lock_guard lock(mu_);
  count_ += delta;
  assert(count_ >= 0 && "WaitGroup count below zero");
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return count_ <= 0; });
}

Error WaitGroup::Wait(const Context& ctx) const {
  std::unique_lock lock(mu_);
  if (detail::WaitOrDone(lock, cv_, ctx, [this] { return count_ <= 0; })) return {};
  return ctx.Cause();
}

Semaphore::Semaphore(std::int64_t capacity) : size_(capacity < 0 ? 0 : capacity) {}

Error Semaphore::Acquire(const Context& ctx, std::int64_t n) {
  if (n < 0 || n > size_) return Errorf("semaphore: cannot acquire %d of %d", n, size_);
  if (ctx.Done().IsSet()) return ctx.Cause();
  std::unique_lock lock(mu_);
  // A newcomer may take units directly only when nobody is in line.
  if (waiters_.empty() && size_ - used_ >= n) {
    used_ += n;
    return {};
  }
  // The address of this local serves as a unique ticket; the entry must be erased before the
  // function returns.
  int me = 0;
  auto it = waiters_.insert(waiters_.end(), &me);
  bool ok = detail::WaitOrDone(lock, cv_, ctx, [&] { return waiters_.front() == &me && size_ - used_ >= n; });
  waiters_.erase(it);
  if (ok) used_ += n;
  // The next waiter may now be at the head with enough room.
  cv_.notify_all();
  return ok ? Error{} : ctx.Cause();
}

bool Semaphore::TryAcquire(std::int64_t n) {
  if (n < 0) return false;
  std::lock_guard lock(mu_);
  if (!waiters_.empty() || size_ - used_ < n) return false;
  used_ += n;
  return true;
}

void Semaphore::Release(std::int64_t n) {
  std::lock_guard lock(mu_);
  used_ -= n;
  assert(used_ >= 0 && "Semaphore released more than held");
  cv_.notify_all();
}

std::int64_t Semaphore::Available() const {
  std::lock_guard lock(mu_);
  return size_ - used_;
}

}  // namespace wendloft::base
