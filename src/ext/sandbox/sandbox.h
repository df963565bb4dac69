// The sandbox: runs functions that a compiled module exports, inside pooled script runtimes
// bounded by a no-wait limit, a wall limit and a memory limit, with host functions offered
// to scripts through one frozen global object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/module.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::sandbox {

class Mailbox;

// A script function handed to an asynchronous host function. Call queues an invocation on
// the runtime's loop and never waits; the call cannot end while the callback is open.
class Callback {
 public:
  Callback(std::shared_ptr<Mailbox> box, std::uint64_t id) : box_(std::move(box)), id_(id) {}
  ~Callback() { Close(); }
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // True when the invocation was queued; false once the loop has been terminated.
  bool Call(const base::Json& value);
  // Releases the callback; later calls do nothing. Safe from any thread.
  void Close();

 private:
  std::shared_ptr<Mailbox> box_;
  std::uint64_t id_;
  std::once_flag once_;
};

// One argument of a host function: a value, or (for asynchronous functions) a callback.
struct HostArg {
  base::Json Value;
  std::shared_ptr<Callback> Fn;
};

// A host function: the running call's context and the arguments; a value or an error. A C++
// exception it lets out is a fault (HostPanicError), never a crash.
using HostFunc = std::function<base::Result<base::Json>(const base::Context&, std::vector<HostArg>&)>;

struct Host {
  std::map<std::string, HostFunc> Sync;
  std::map<std::string, HostFunc> Async;
};

// Caps the runtimes alive at once across every sandbox that shares it, idle ones included.
// At the cap a call first closes an idle runtime of any pool, else waits for one to end.
class RuntimeBudget {
 public:
  static constexpr int kDefault = 32;
  explicit RuntimeBudget(int cap = kDefault) : cap_(cap > 0 ? cap : kDefault) {}

  int Live() const;

  // The sandbox's side.
  struct Reclaimer {
    virtual ~Reclaimer() = default;
    // Closes one idle runtime; false when it had none.
    virtual bool CloseOneIdle() = 0;
  };
  // Counts one more live runtime, closing an idle one or waiting (bounded by ctx) at the cap.
  base::Error Acquire(const base::Context& ctx);
  void Release();
  void Register(const std::shared_ptr<Reclaimer>& r);
  // A runtime went idle: waiters may close it.
  void NotifyIdle();

 private:
  const int cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int live_ = 0;
  std::vector<std::weak_ptr<Reclaimer>> reclaimers_;
};

// The network of a runtime's fetch: the one-hop client requests go through and the hook that
// sees every request (each redirect too) before it is sent.
struct Fetch {
  std::shared_ptr<web::Client> Client{};
  web::AllowHook Allow{};
};

struct Options {
  ::wendloft::sandbox::Host Host{};
  std::optional<::wendloft::sandbox::Fetch> Fetch{};  // none: scripts get no fetch
  std::string Global{};  // empty: "wend"
  int Idle = 0;        // idle runtimes kept per pool; 0 or less: the processors usable at once
  std::shared_ptr<RuntimeBudget> Budget{};  // none: a budget of RuntimeBudget::kDefault of its own
};

struct Limits {
  std::chrono::nanoseconds Timeout{0};  // 0 or less: 10 seconds without returning to the loop
  std::chrono::nanoseconds Wall{0};     // 0 or less: no limit on the whole call
  std::int64_t Memory = 0;              // 0 or less: 134217728 bytes
};

inline constexpr std::chrono::seconds kDefaultTimeout{10};
inline constexpr std::int64_t kDefaultMemory = 134217728;
// The largest JSON text a call's result decodes from.
inline constexpr std::size_t kMaxResultJSON = 16777216;

struct Stats {
  std::int64_t Runtimes = 0;  // made since the sandbox was
  std::int64_t Calls = 0;     // admitted since then
};

class Runner;
struct CallState;

// The context key whose value is the running call's context (see callValues).
inline const base::ContextKey<base::Context> callKey;

// A request's context joined with the running call's: callKey gives the call's context, other
// keys and the done signal, deadline and error are the request's.
base::Context callValues(const base::Context& request, const base::Context& call);

class Sandbox : public std::enable_shared_from_this<Sandbox> {
 public:
  static base::Result<std::shared_ptr<Sandbox>> New(Options opt);
  ~Sandbox();

  // Runs the function name exported by m with args as its only argument (none when null) and
  // decodes its result into out when given. Safe from any thread.
  base::Error Call(const base::Context& ctx, const std::shared_ptr<Module>& m, std::string_view name,
                   const base::Json* args, base::Json* out, Limits lim = {});
  // Drops every pool of m and closes the runtimes waiting in them.
  void Forget(const std::shared_ptr<Module>& m);
  Stats GetStats() const { return {nRT_.load(), nCalls_.load()}; }

  struct Pool;

 private:
  explicit Sandbox(Options opt);
  std::shared_ptr<Pool> pool(const std::shared_ptr<Module>& m, std::int64_t memory);

  Options opt_;
  std::shared_ptr<RuntimeBudget> budget_;
  std::mutex mu_;
  std::map<std::pair<const Module*, std::int64_t>, std::shared_ptr<Pool>> pools_;
  std::atomic<std::int64_t> nRT_{0};
  std::atomic<std::int64_t> nCalls_{0};
};

}  // namespace wendloft::sandbox
