#include "base/clock.h"

#include "base/timer_queue.h"

namespace wendloft::base {
namespace {

// The process timer thread: made on first use, closed and joined when statics are destroyed.
TimerQueue& ProcessTimers() {
  static TimerQueue q;
  return q;
}

class RealTimer final : public Timer::Impl {
 public:
  explicit RealTimer(TimerQueue::Id id) : id_(id) {}
  bool Stop() override { return id_ != 0 && ProcessTimers().Cancel(id_); }

 private:
  TimerQueue::Id id_;
};

class Real final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point Steady() const override { return std::chrono::steady_clock::now(); }
  Timer AfterFunc(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return Timer(std::make_shared<RealTimer>(ProcessTimers().Schedule(d, std::move(fn))));
  }
};

}  // namespace

Clock& RealClock() {
  // Made after the timer queue, so destroyed before it.
  ProcessTimers();
  static Real clock;
  return clock;
}

}  // namespace wendloft::base
