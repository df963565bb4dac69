// Clocks: the injectable source of time for everything whose behaviour depends on it.
//
// Code that waits, retries or stamps times takes a Clock&; production passes
// RealClock(), tests pass a testing::FakeClock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::base {

// A pending call made by Clock::AfterFunc. Copies refer to the same call.
class Timer {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool Stop() = 0;
  };

  Timer() = default;
  explicit Timer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Cancels the call. True when this prevented it; false when it has already run,
  // is running, or was stopped before. Does not wait for a call in progress.
  bool Stop() const { return impl_ && impl_->Stop(); }

 private:
  std::shared_ptr<Impl> impl_;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // The wall-clock time.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // A monotonic reading, for measuring intervals.
  virtual std::chrono::steady_clock::time_point Steady() const = 0;
  // Calls fn once, d from now, on the clock's own thread (the real clock) or inside
  // the call that moves time past it (a fake clock). fn must not throw.
  virtual Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) = 0;

  // Time passed since t, by Now().
  std::chrono::nanoseconds Since(std::chrono::system_clock::time_point t) const { return Now() - t; }
  // Waits d on this clock; ends early with ctx's cause.
  Error Sleep(const Context& ctx, std::chrono::nanoseconds d) { return base::Sleep(ctx, *this, d); }
};

// The real clock. Its timers run on one process-wide timer thread, started on first
// use and joined when static objects are destroyed (so timers are not for use from
// static destructors).
Clock& RealClock();

}  // namespace wendloft::base
