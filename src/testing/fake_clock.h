// A clock for tests: time moves only when the test moves it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace wendloft::testing {

class FakeClock final : public base::Clock {
 public:
  // 2024-01-01T00:00:00Z.
  static constexpr std::chrono::system_clock::time_point kStart =
      std::chrono::sys_days{std::chrono::year{2024} / std::chrono::January / 1};

  explicit FakeClock(std::chrono::system_clock::time_point start = kStart);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::chrono::system_clock::time_point Now() const override;
  // Starts at a fixed reading and moves forward with Advance (and with Set to a later time).
  std::chrono::steady_clock::time_point Steady() const override;
  // Due d after the current reading; fires inside the Advance or Set that reaches it
  // (a d of zero or less fires on the next one, even Advance(0)).
  base::Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override;

  // Moves time forward by d and fires every timer that comes due, in order of due
  // time (then of creation), outside the clock's lock; while one runs, Now() reads its
  // due time. Timers made by those calls fire too if they fall within d. A negative d
  // counts as zero. Call from the test's thread, not from a timer.
  void Advance(std::chrono::nanoseconds d);
  // Sets the wall time. A later time also moves the monotonic reading and fires what
  // comes due, as Advance does; an earlier one moves only the wall time.
  void Set(std::chrono::system_clock::time_point t);

  // Pending timers (each sleeper on this clock holds one).
  std::size_t Waiters() const;
  // Waits (in real time, at most timeout) until at least n timers are pending; true
  // when they are.
  bool BlockUntilWaiters(std::size_t n, std::chrono::nanoseconds timeout) const;
  // Waits (in real time, at most timeout) until a pending timer falls due within `within`
  // of the current reading: tells a sleeper's timer from a longer one pending beside it.
  bool BlockUntilDueWithin(std::chrono::nanoseconds within, std::chrono::nanoseconds timeout) const;

 private:
  struct State;
  class TimerImpl;
  std::shared_ptr<State> st_;
};

}  // namespace wendloft::testing
