/*
 * Runs scheduled calls on one thread, ordered by time and then by id. queue_ holds the calls under
 * that key and at_ gives the time for an id, so Cancel can rebuild the key; both change together
 * under mu_. Run sleeps until the first entry is due and calls it with the lock released, so a
 * call may itself use the queue.
 */
#include "base/timer_queue.h"

#include <vector>

namespace wendloft::base {

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() { Close(); }

TimerQueue::Id TimerQueue::Schedule(std::chrono::steady_clock::time_point at, std::function<void()> fn) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    return 0;  // fn is destroyed outside the lock
  }
  Id id = ++next_;
  // Only a new earliest entry shortens the thread's sleep; otherwise it wakes in time anyway.
  bool first = queue_.empty() || Key{at, id} < queue_.begin()->first;
  queue_.emplace(Key{at, id}, std::move(fn));
  at_.emplace(id, at);
  if (first) cv_.notify_one();
  return id;
}

TimerQueue::Id TimerQueue::Schedule(std::chrono::nanoseconds after, std::function<void()> fn) {
  auto now = std::chrono::steady_clock::now();
  // Compares with the room left, because now + after could overflow.
  if (after >= std::chrono::steady_clock::time_point::max() - now)
    return Schedule(std::chrono::steady_clock::time_point::max(), std::move(fn));
  return Schedule(now + after, std::move(fn));
}

bool TimerQueue::Cancel(Id id) {
  std::function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mu_);
  auto it = at_.find(id);
  if (it == at_.end()) return false;
  auto q = queue_.find(Key{it->second, id});
  dropped = std::move(q->second);
  queue_.erase(q);
  at_.erase(it);
  return true;
}

std::size_t TimerQueue::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TimerQueue::Close() {
  std::map<Key, std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
    at_.clear();
    cv_.notify_all();
  }
  dropped.clear();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TimerQueue::Run() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (queue_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto it = queue_.begin();
    const auto at = it->first.first;  // a copy: the entry may go while we wait
    if (at > std::chrono::steady_clock::now()) {
      cv_.wait_until(lock, at);
      // The wake may come from Close or an earlier call, so everything is checked again.
      continue;
    }
    std::function<void()> fn = std::move(it->second);
    at_.erase(it->first.second);
    queue_.erase(it);
    lock.unlock();
    fn();
    // Destroys the captures before relocking, as their destructors might call the queue.
    fn = nullptr;
    lock.lock();
  }
}

}  // namespace wendloft::base
