// One script runtime on a thread of its own, as the pool sees it (no engine types here).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ext/sandbox/sandbox.h"

namespace wendloft::sandbox {

// The running call as host functions see it.
struct CallState {
  base::Context ctx;
  std::mutex mu;
  base::Error panic;  // the call's first HostPanicError

  void SetPanic(const base::Error& p) {
    std::lock_guard lock(mu);
    if (!panic) panic = p;
  }
  base::Error Panic() {
    std::lock_guard lock(mu);
    return panic;
  }
};

// Jobs posted to a runtime's loop from any thread. Jobs run on the runtime's thread; a job
// that returns an error ends the loop with it. Weak jobs (the watchdog's probes) run when the
// loop turns but do not keep it turning.
class Mailbox {
 public:
  using Job = std::function<base::Error()>;

  // False once the loop is terminated (the job is dropped).
  bool Post(Job job, bool weak = false);
  // Wakes the loop without a job.
  void Wake();

  // The runtime's side.
  void Terminate();
  bool Terminated() const;
  // Takes the queued jobs; counts how many keep the loop turning.
  std::deque<std::pair<Job, bool>> Take();
  bool HasStrong() const;
  // Waits until a job or a wake arrives, or until the time.
  void WaitUntil(std::chrono::steady_clock::time_point t);
  // The handler of callback jobs, set by the runtime.
  // (value none: release the callback). Returns the job's error.
  std::function<base::Error(std::uint64_t id, const base::Json* value)> callback;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Job, bool>> jobs_;  // job, weak
  int strong_ = 0;
  bool woken_ = false;
  bool terminated_ = false;
};

class Runner {
 public:
  // A new runtime for the module: its thread, context, realm, host object and timers.
  static base::Result<std::unique_ptr<Runner>> New(const std::shared_ptr<Module>& m, std::int64_t memory,
                                                   const Host& host, const std::string& global,
                                                   const Fetch* fetch = nullptr);
  ~Runner();

  // Runs the function of the hook with args (or none) on the runtime's thread until its loop
  // has nothing left to do, and decodes the result into out. Returns the run's raw error.
  base::Error Run(const std::shared_ptr<CallState>& call, const Hook& hook, const base::Json* args,
                  base::Json* out);

  // Stops the running code with the value (the first value wins until Clear). Any thread.
  void Interrupt(base::Error value);
  // Forgets a pending interrupt (between calls).
  void ClearInterrupt();
  const std::shared_ptr<Mailbox>& box() const { return box_; }

  // Terminates the loop, drops what it holds and ends the thread.
  void Close();

  struct Impl;

 private:
  Runner();
  std::shared_ptr<Mailbox> box_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendloft::sandbox
