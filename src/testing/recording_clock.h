// A fake clock that notes every wait made on it, so that a test driver can move
// time by exactly what the sleeper asked for.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "testing/fake_clock.h"

namespace wendloft::testing {

class RecordingClock final : public base::Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return fake.Now(); }
  std::chrono::steady_clock::time_point Steady() const override { return fake.Steady(); }
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    {
      std::lock_guard lock(mu);
      waits.push_back(d);
    }
    return fake.AfterFunc(d, std::move(fn));
  }
  std::vector<std::chrono::nanoseconds> Waits() const {
    std::lock_guard lock(mu);
    return waits;
  }

  FakeClock fake;
  mutable std::mutex mu;
  std::vector<std::chrono::nanoseconds> waits;
};

}  // namespace wendloft::testing
