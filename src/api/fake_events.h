// Test support: the fake node with a change subscription that the test fires by hand,
// delivering on the firing thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "api/fake_client.h"

namespace wendloft::api {

class FakeEventsClient : public FakeClient {
 public:
  client::Cancel Subscribe(std::function<void()> fn) override {
    std::lock_guard lock(sub_mu_);
    const int id = next_++;
    subs_[id] = std::move(fn);
    cv_.notify_all();
    return [this, id] {
      std::lock_guard lock(sub_mu_);
      subs_.erase(id);
      cv_.notify_all();
    };
  }
  // Calls every subscriber once; a cancel waits for a call in progress.
  void Fire() {
    std::lock_guard lock(sub_mu_);
    for (auto& [id, fn] : subs_) fn();
  }
  // Waits until n subscriptions are live; false when the wait ran out.
  bool WaitSubscribers(size_t n, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(sub_mu_);
    return cv_.wait_for(lock, limit, [&] { return subs_.size() == n; });
  }

 private:
  std::mutex sub_mu_;
  std::condition_variable cv_;
  std::map<int, std::function<void()>> subs_;  // guarded by sub_mu_
  int next_ = 0;
};

}  // namespace wendloft::api
