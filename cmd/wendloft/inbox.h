// Texts that arrive before their consumer is ready (links and files opened with the
// program, clicked notifications), held in arrival order and handed over at once
// afterwards. Safe from any thread; the consumer is always called outside the lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wendloft::desktop {

class Inbox {
 public:
  void add(std::string text) {
    std::function<void(const std::string&)> deliver;
    {
      std::lock_guard lock(mu_);
      if (!deliver_) {
        pending_.push_back(std::move(text));
        return;
      }
      deliver = deliver_;
    }
    deliver(text);
  }

  void ready(std::function<void(const std::string&)> consumer) {
    std::vector<std::string> taken;
    {
      std::lock_guard lock(mu_);
      deliver_ = consumer;
      taken.swap(pending_);
    }
    for (const auto& t : taken) consumer(t);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> pending_;
  std::function<void(const std::string&)> deliver_;
};

}  // namespace wendloft::desktop
