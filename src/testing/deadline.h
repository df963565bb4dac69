// Bounds what a test waits on: when a Deadline is still alive after its bound
// (a thread it joins hung, a wait never ended), the process ends at once with a
// message naming the test and the wait, so a hang fails the run instead of
// holding it. Declare it before the threads and objects it covers: it is
// destroyed after them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace wendloft::testing {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds bound, std::string what = "the test") : what_(std::move(what)) {
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
      test_ = std::string(info->test_suite_name()) + "." + info->name();
    watch_ = std::thread([this, bound] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, bound, [this] { return over_; })) return;
      std::fprintf(stderr, "%s: %s did not end within %lld ms: ending the process\n",
                   test_.empty() ? "test" : test_.c_str(), what_.c_str(), static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::_Exit(3);
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      over_ = true;
    }
    cv_.notify_all();
    watch_.join();
  }

 private:
  std::string what_;
  std::string test_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread watch_;
};

}  // namespace wendloft::testing
