// Per-call traces: what one plugin call logged and which requests it made, carried in the
// call's context and read when the call ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "logx/log.h"
#include "model/extension.h"

namespace wendloft::exttrace {

inline constexpr std::size_t kMaxLogs = 200;
inline constexpr std::size_t kMaxRequests = 100;
inline constexpr std::size_t kMaxMessage = 2048;
inline constexpr std::size_t kMaxError = 200;
inline constexpr std::size_t kMaxURL = 400;

using Log = model::ExtensionLog;
using Request = model::ExtensionRequest;

struct Snapshot {
  std::vector<Log> Logs{};
  std::vector<Request> Requests{};
  std::int64_t Dropped = 0;
};

// The trace of one call; safe from any thread.
class Trace {
 public:
  // The clock stamps log lines and requests without a time; null: the real clock.
  explicit Trace(base::Clock* clock = nullptr) : clock_(clock) {}

  void AddLog(std::string_view level, std::string_view message);
  // Records the request with its URL redacted.
  void AddRequest(Request r);
  Snapshot Take() const;

 private:
  base::Time now() const;

  base::Clock* clock_;
  mutable std::mutex mu_;
  std::vector<Log> logs_;
  std::vector<Request> reqs_;
  std::int64_t dropped_ = 0;
};

// ctx with the trace attached.
base::Context With(const base::Context& ctx, std::shared_ptr<Trace> t);
// The trace ctx carries, or null: the call is not traced.
Trace* From(const base::Context& ctx);

// The URL text without user information, fragment and secret query values, cut to kMaxURL.
std::string RedactURL(std::string_view url);
// Whether a query parameter name looks like it holds a secret.
bool isSecret(std::string_view name);
// The text cut to n bytes (a character split by the cut dropped) and "..." when longer.
std::string cut(std::string_view s, std::size_t n);

// A log handler around inner that copies the script lines of a traced call into its trace.
std::shared_ptr<logx::Handler> traceHandler(std::shared_ptr<logx::Handler> inner);

}  // namespace wendloft::exttrace
