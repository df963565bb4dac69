// The programs of script plugins: descriptions for this platform, the preparation of each
// load's programs, and the answers to the script host's questions about them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "ext/script/exec/programs.h"
#include "toolchain/manager.h"
#include "toolchain/programs.h"

namespace wendloft::plugins {

// How long a failed preparation answers from its record; the wait before a failed plugin
// is reloaded and a failed optional program fetched again; the least time between two
// announced progress reports of one preparation.
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr std::chrono::seconds kRetryAfter{120};
inline constexpr std::chrono::milliseconds kProgressEvery{500};

// The descriptions of the manifest's declared programs that have a build for kPlatform.
std::map<std::string, toolchain::Program> programsOf(const manifest::Manifest& m, bool official);
// Whether a declared digest pins nothing: every one of its 64 digits is zero. Such a build is
// never downloaded, whoever declares it: the system's copy of that program serves instead.
bool unpinned(std::string_view sha256);
// Whether a declared program is served by the system's copy (its build pins no digest).
bool systemServed(const toolchain::Program& p);
// The cause of "tool.unavailable" for a system program that is not on this machine.
base::Error notOnSystem(std::string_view name);
// How long "--version" of a system program may take.
inline constexpr std::chrono::seconds kVersionTimeout{20};
// "tool.unsupported" {Tool, Platform}.
base::Error unsupported(std::string_view name);
// "tool.unavailable" {Tool} with the cause.
base::Error unavailable(std::string_view name, base::Error cause);
// The SHA-256 of the whole file in lower-case hex.
base::Result<std::string> fileSum(const std::string& path);

// Threads of preparations that were cancelled, joined once they end or when the manager closes.
struct reaper {
  void add(std::jthread t, std::shared_ptr<std::atomic<bool>> exited);
  void joinAll();

  std::mutex mu;
  std::vector<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> threads;
};

// The change callback as download threads that may outlive the manager call it: once
// closed, a call does nothing; close waits for a call under way.
struct changeHook {
  void call() {
    std::lock_guard lock(mu);
    if (!closed && fn) fn();
  }
  void close() {
    std::lock_guard lock(mu);
    closed = true;
  }

  std::recursive_mutex mu;  // a callback that leads to another change does not wait for itself
  bool closed = false;
  std::function<void()> fn;
};

// The preparation of one plugin load's programs.
class prep final : public preparation {
 public:
  prep(base::Clock& clock, std::weak_ptr<reaper> reap) : clock_(clock), reap_(std::move(reap)) {}
  ~prep() override;

  prepState state() const override;
  bool fetching(std::string_view tool) const override;
  bool failed(std::string_view tool) const override;
  void cancel() override;

  // Whether the optional name is pending, the step when it is the one under way, its last error.
  std::tuple<bool, model::ExtensionPrepare, base::Error> optionalState(std::string_view name) const;
  void optionalDone(const std::string& name, base::Error err);
  // The error it ended with, while that is less than kFailureWindow old.
  base::Error recentFailure() const;
  // Only the first call counts; signal false leaves done for the caller to set.
  void finish(base::Error err, bool signal = true);
  // Stores the step; whether it is to be announced.
  bool progressed(const std::string& name, std::int64_t done, std::int64_t total);

  base::Signal done;

 private:
  friend class progs;

  base::Clock& clock_;
  std::weak_ptr<reaper> reap_;
  mutable std::mutex mu_;
  base::CancelFunc cancel_{};
  std::jthread thread_{};
  std::shared_ptr<std::atomic<bool>> exited_ = std::make_shared<std::atomic<bool>>(false);
  bool finished_ = false;
  base::Error err_{};
  std::chrono::system_clock::time_point failedAt_{};
  model::ExtensionPrepare cur_{};
  std::optional<std::chrono::system_clock::time_point> notified_{};
  std::set<std::string, std::less<>> pending_{};
  std::map<std::string, base::Error, std::less<>> optErr_{};
};

// The program set of one plugin load: what the script host asks through.
class progs final : public script::Programs,
                    public script::ProgramHolder,
                    public std::enable_shared_from_this<progs> {
 public:
  progs(Manager* m, std::string id, const manifest::Manifest& man, bool official);

  std::shared_ptr<prep> start(const std::vector<std::string>& names);
  // Whether the name is a declared program that the system's copy serves.
  bool system(std::string_view name) const;
  base::Result<std::string> get(const base::Context& ctx, const std::string& name, const toolchain::Progress& progress);
  bool ready(const std::string& name) const;
  // How many callers wait for the download of the declared program's version in force.
  int waiting(const std::string& name) const;

  bool Available(std::string_view name) override;
  base::Result<std::string> Path(const base::Context& ctx, std::string_view name) override;
  std::function<void()> Hold(std::string_view path) override;

  Manager* const m;
  const std::string id;
  const std::map<std::string, toolchain::Program> programs;
  std::set<std::string, std::less<>> tools{};      // the names in "requires"
  std::set<std::string, std::less<>> optionals{};  // those marked optional
  std::shared_ptr<prep> pr{};  // set once, before the set is handed out

 private:
  void run(base::Context ctx, std::shared_ptr<prep> r, std::vector<std::string> names);
  void fetchOptional(base::Context ctx, std::shared_ptr<prep> r, std::string name);
  toolchain::Progress reporter(const std::shared_ptr<prep>& r, const std::string& name) const;
};

}  // namespace wendloft::plugins
