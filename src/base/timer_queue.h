// One thread that runs calls at given times: timers, back-offs and tickers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace wendloft::base {

class TimerQueue {
 public:
  // Identifies a scheduled call; 0 is never used.
  using Id = std::uint64_t;

  // Starts the thread.
  TimerQueue();
  // Close().
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs fn on the queue's thread at (or soon after) time at; calls due at the same
  // time run in the order they were scheduled. fn must not throw; while it runs, later
  // calls wait. Returns 0, and drops fn, once the queue is closed.
  Id Schedule(std::chrono::steady_clock::time_point at, std::function<void()> fn);
  Id Schedule(std::chrono::nanoseconds after, std::function<void()> fn);

  // Removes a call that has not started. True when it was removed.
  bool Cancel(Id id);

  // How many calls wait to run.
  std::size_t Pending() const;

  // Stops the thread and joins it (unless called from a call on that thread; the
  // destructor then joins). Calls still waiting are dropped. Later calls do nothing.
  void Close();

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, Id>;

  void Run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  Id next_ = 0;
  std::map<Key, std::function<void()>> queue_;
  std::unordered_map<Id, std::chrono::steady_clock::time_point> at_;
  std::jthread thread_;  // last: started once the members above exist
};

}  // namespace wendloft::base
