// The state of one runtime, shared by the translation units that drive it (the loop and
// limits in runtime.cpp, the host bridge in bridge.cpp). Engine types: keep it private.
#pragma once

#include <js/Promise.h>
#include <jsapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/js_engine.h"
#include "ext/sandbox/runner.h"

namespace wendloft::sandbox {

struct FetchState;

using Rooted = std::unique_ptr<JS::PersistentRooted<JSObject*>>;

struct Runner::Impl {
  std::shared_ptr<Module> module;
  std::int64_t memory = 0;
  Host host;
  std::string global_name;
  std::optional<Fetch> fetch;  // none: no fetch function
  std::shared_ptr<Mailbox> box;

  // Requests from the owner, run on the thread.
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> request;
  bool stop = false;
  std::jthread thread;

  // The interrupt slot; cx is set while the context lives.
  std::mutex slot_mu;
  base::Error slot;
  std::atomic<bool> slot_set{false};
  std::atomic<bool> check_memory{false};
  JSContext* live_cx = nullptr;  // guarded by slot_mu

  // Thread-only state.
  JSContext* cx = nullptr;
  JS::JobQueue* jobs = nullptr;
  Rooted global;
  Rooted mem_info;  // the collector's counts of this runtime's memory
  bool entered = false;
  std::vector<Rooted> modules;
  js::Linked linked;
  bool loaded = false;
  std::vector<std::pair<std::string, HostFunc>> funcs;  // index = the native's reserved slot
  std::vector<bool> async;
  struct Timer {
    Rooted fn;
    std::vector<std::unique_ptr<JS::PersistentRooted<JS::Value>>> args;  // passed to fn
    std::chrono::steady_clock::time_point due;
    std::chrono::nanoseconds every{0};  // 0: once
  };
  std::map<std::uint64_t, Timer> timers;
  std::map<std::uint64_t, Rooted> promises;   // pending host promises
  std::map<std::uint64_t, Rooted> callbacks;  // open callbacks (holds)
  std::map<std::uint64_t, std::shared_ptr<FetchState>> fetches;  // requests of the running call
  std::uint64_t next_id = 1;
  std::shared_ptr<CallState> cur;
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Task> tasks;
  std::mutex tasks_mu;

  // ---- thread ----
  base::Error Init();
  void Loop();
  void Teardown();

  // ---- interrupts and memory ----
  base::Error Slot() {
    std::lock_guard lock(slot_mu);
    return slot;
  }
  void SetSlot(base::Error value) {
    std::lock_guard lock(slot_mu);
    if (!slot_set.load()) {
      slot = std::move(value);
      slot_set = true;
    }
    if (live_cx) JS_RequestInterruptCallback(live_cx);
  }
  std::int64_t Measure();
  void CheckMemory(std::int64_t used);
  std::string CurrentStack();

  // ---- values ----
  base::Error Failure();  // from the pending exception, or the interrupt
  ScriptError ScriptErrorOf(JS::HandleValue v);
  base::Result<base::Json> ToJson(JS::HandleValue v, std::size_t limit);
  bool FromJson(const base::Json& j, JS::MutableHandleValue out);
  void Throw(const base::Error& err);
  JSObject* ErrorObject(const base::Error& err);

  // ---- the loop ----
  base::Error Turn();
  bool Idle() const { return !box->HasStrong() && timers.empty() && promises.empty() && callbacks.empty() &&
                             jobs && js::JobsEmpty(jobs); }
  base::Error RunTimer(std::uint64_t id);

  // ---- a call ----
  base::Error DoRun(const Hook& hook, const base::Json* args, base::Json* out);
  base::Error Settle(JS::HandleValue result, base::Json* out, bool* finished);

  // ---- host ----
  base::Error InstallHost();
  base::Error InstallTimers();
  base::Error InstallWeb();
  // Ends the requests of the call that has just finished.
  void EndFetches();
  bool Resolve(std::uint64_t pid, JS::HandleValue v);
  bool Reject(std::uint64_t pid, const base::Error& err);
  // Settles the read promise with the bytes the request holds, or leaves it waiting for them.
  base::Error ServeRead(std::uint64_t pid, const std::shared_ptr<FetchState>& st);
  bool CallHost(int index, JS::CallArgs& args);
  base::Error OnCallback(std::uint64_t id, const base::Json* value);
  base::Result<base::Json> Protect(const std::string& name, const HostFunc& fn, const base::Context& ctx,
                                   std::vector<HostArg>& args, const std::shared_ptr<CallState>& call);
  void StartTask(std::function<void()> fn);
};

inline Runner::Impl* ImplOf(JSContext* cx) { return static_cast<Runner::Impl*>(JS_GetContextPrivate(cx)); }

}  // namespace wendloft::sandbox
