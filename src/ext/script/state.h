// The budgets of a script plugin, the state of one call, and the rule by which a call's
// outcome becomes its result error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "ext/manifest/manifest.h"
#include "logx/log.h"

namespace wendloft::script {

struct Limits {
  std::int64_t Requests = 0;               // requests plus renders in one resolve call
  std::chrono::nanoseconds Timeout{0};     // longest run without waiting; wall of a resolve
  std::int64_t Memory = 0;                 // bytes of one runtime
  std::int64_t MaxBytes = 0;               // largest response body or rendered page
  std::int64_t Items = 0;                  // most resources of one resolve
  std::chrono::nanoseconds ExecTimeout{0}; // wall of a resolve of a plugin that runs programs
  std::int64_t CallbackRate = 0;           // timer callbacks per second of an engine call
  std::int64_t CallbackBurst = 0;
};

// Each field below 1 takes its default.
Limits withDefaults(Limits l);

// "os/arch" split at its first "/"; empty gives this build's own pair, any other text without
// a "/" gives ("windows", "amd64").
std::pair<std::string, std::string> platformOf(std::string_view platform);

// The user's settings typed by the manifest's declarations, in the manifest's order; keys the
// manifest does not declare are left out.
base::Json typedSettings(const std::vector<manifest::Setting>& decl, const std::map<std::string, std::string>& user);

// The state of one call, shared by the script's thread, asynchronous host functions and the
// call's end. Every member takes the lock.
class CallState {
 public:
  explicit CallState(std::int64_t requests) : maxRequests_(requests) {}

  // Records err as the violation unless one is recorded; returns err.
  base::Error fail(base::Error err);
  base::Error violation() const;
  // Counts one request; past the budget records and returns "ext.limit" {Limit: "requests"}.
  // With a pulse set (an engine job), the pulse is spent instead.
  base::Error spend();
  // What spend spends during an engine job; set before the call starts.
  void setPulse(std::function<base::Error()> pulse);
  // The script asked to end the call with err (the first request wins).
  void end(base::Error err);
  // As end, replacing an end already asked for.
  void endReplacing(base::Error err);
  // Counts one log line of the script; false past the call's kMaxCallLogs.
  bool countLog();
  base::Error ended() const;
  // Marks the call over, waits until no program host call runs, and removes the work folder
  // when this call made it.
  void finish();
  bool over() const;

  // A host call that runs programs starts: false once the call is over.
  bool begin();
  // That host call has returned.
  void end();
  // The work folder every program of the call runs in: dir when the call was given one, else an
  // "exec-" folder made in tmp (the system's temporary folder when empty) on first use.
  base::Result<std::string> workDir(const std::string& tmp);
  // The call was given a work folder of its own.
  void setDir(std::string dir);
  // Counts one program run; past kMaxRuns records and returns "ext.limit" {Limit: "exec"}.
  base::Error spendExec();

 private:
  const std::int64_t maxRequests_;
  std::function<base::Error()> pulse_;
  mutable std::mutex mu_;
  std::int64_t requests_ = 0;
  std::int64_t logs_ = 0;
  base::Error viol_;
  base::Error ended_;
  bool over_ = false;
  int running_ = 0;
  std::condition_variable_any idle_;
  std::int64_t execs_ = 0;
  std::string dir_;
  bool ownDir_ = false;
};

// Program runs one call may make.
inline constexpr std::int64_t kMaxRuns = 20;

// Log lines a call may write.
inline constexpr std::int64_t kMaxCallLogs = 200;

// A new owner-only folder in parent (the system's temporary folder when empty), its name prefix
// and a random part.
base::Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix);

// The context key under which a call's state travels.
inline const base::ContextKey<CallState*> stateKey;

// The state of the call ctx belongs to, or null outside a call.
inline CallState* stateOf(const base::Context& ctx) {
  CallState* const* st = ctx.Value(stateKey);
  return st ? *st : nullptr;
}

// The longest a thrown message is shown in a call's error, in bytes.
inline constexpr size_t kMaxDetail = 300;

// The result error of a call: ctx is the caller's, err the call's own; engine tells an engine
// run from a resolve call. Faults are logged to log.
base::Error fix(const base::Context& ctx, const CallState& st, const base::Error& err, const logx::Logger& log,
                bool engine = false);

// How long a module's top level may run at load.
inline constexpr std::chrono::seconds kLoadTimeout{3};

// A failure of the load-time calls, named by the main file.
base::Error loadError(std::string_view main, const base::Error& err);

}  // namespace wendloft::script
