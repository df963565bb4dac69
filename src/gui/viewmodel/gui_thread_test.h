// Test support: the UI thread of a test. Posted steps, from any thread, wait in a queue until
// the test runs them.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::viewmodel {

class UIThread {
 public:
  PostFunc Post() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  // Runs the next posted step; false when none came within 60 seconds.
  bool RunNext() {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return !queue_.empty(); })) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    return true;
  }
  // Runs what is queued, and what those steps queue, without waiting; how many ran.
  int RunAll() {
    int n = 0;
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return n;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++n;
    }
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  // Waits until n steps are queued; false when they were not within 60 seconds.
  bool Await(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return queue_.size() >= n; });
  }

  // Runs posted steps, each followed by after, until done holds after one, for at most 90
  // seconds; whether it holds.
  bool RunUntil(const std::function<bool()>& done, const std::function<void()>& after = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_until(lock, end, [this] { return !queue_.empty(); })) return done();
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      if (after) after();
    }
    return true;
  }

 private:
  mutable std::mutex mu_{};
  std::condition_variable cv_{};
  std::deque<std::function<void()>> queue_;
};

}  // namespace wendloft::viewmodel
