// Traces of plugin resolves: the recorder of one run and the newest traces of each plugin
// (inside the package).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "core/plugins/net.h"
#include "ext/exttrace/exttrace.h"
#include "model/extension.h"

namespace wendloft::plugins {

inline constexpr std::size_t kMaxTraceLogs = 200;
inline constexpr std::size_t kMaxTraceRequests = 100;
inline constexpr std::size_t kMaxLogMessage = 2048;
inline constexpr std::size_t kMaxTraceError = 200;
inline constexpr std::size_t kMaxTraceURL = 400;
inline constexpr std::size_t kTracesPerPlugin = 20;

// The URL without user information and fragment, the values of query parameters whose names
// look secret replaced by "***", cut to kMaxTraceURL bytes with "..." after; a text that does
// not parse as a URL is only cut.
std::string redactURL(std::string_view text);

// What one traced run recorded.
struct traceSnapshot {
  std::vector<model::ExtensionLog> logs{};
  std::vector<model::ExtensionRequest> requests{};
  std::int64_t dropped = 0;
};

// The recorder of one run; any thread may add to it. The shared trace of plugin calls
// underneath, which the script host also writes its log lines into.
class runTrace final : public RequestTrace {
 public:
  void AddRequest(TracedRequest r) override;
  void addLog(std::string_view level, std::string_view message);
  traceSnapshot snapshot() const;
  const std::shared_ptr<exttrace::Trace>& shared() const { return t_; }

 private:
  std::shared_ptr<exttrace::Trace> t_ = std::make_shared<exttrace::Trace>();
};

// A child of ctx whose run is recorded into a new recorder.
base::Context withRunTrace(const base::Context& ctx);
// The recorder of ctx's run, or null.
std::shared_ptr<runTrace> runTraceOf(const base::Context& ctx);

// The newest traces of each plugin, newest first.
class traceStore {
 public:
  void add(const std::string& plugin, model::ExtensionTrace t);
  std::vector<model::ExtensionTrace> list(std::string_view plugin) const;
  void drop(std::string_view plugin);

 private:
  mutable std::mutex tmu_;
  std::map<std::string, std::deque<model::ExtensionTrace>, std::less<>> traces_;
};

// The trace of a finished run.
model::ExtensionTrace finishTrace(const runTrace* rec, base::Time start, base::Time end, std::string_view handler,
                                  std::string_view input, std::int64_t items, const base::Error& err);

}  // namespace wendloft::plugins
