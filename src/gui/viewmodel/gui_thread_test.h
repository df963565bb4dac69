// Test support: the UI thread of a test over a real node. Posted steps wait in a queue until
// the test runs them.
#pragma once

#include <chrono>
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
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace wendloft::viewmodel
