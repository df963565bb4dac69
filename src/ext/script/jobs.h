// Engine jobs of script plugins: the records exchanged with the plugin manager, the engine
// part of a call's state (its hooks, its last report and its callback budget) and the host
// functions an engine reports through.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "ext/sandbox/sandbox.h"
#include "ext/script/state.h"
#include "model/selection.h"

namespace wendloft::script {

// The longest checkpoint an engine may store, in bytes.
inline constexpr std::size_t kMaxCheckpoint = 65536;
// The longest remote place ctx.done takes, in bytes.
inline constexpr std::size_t kMaxRemote = 2048;
// The largest figure a progress report may carry.
inline constexpr std::int64_t kMaxReportFigure = std::int64_t{1} << 62;

// One job the plugin manager hands to an engine.
struct EngineJob {
  std::string URL{};
  std::string Filename{};
  std::string Dir{};
  model::Selection Options{};
  std::string State{};  // the engine's last checkpoint; empty for a fresh start
  std::map<std::string, std::string> Headers{};
  std::map<std::string, std::string> Meta{};
  std::int64_t Size = 0;   // 0 or less: open
  std::int64_t Limit = 0;  // bytes per second; 0 for none
  std::map<std::string, std::string> Settings{};
  std::string Protocol{};
  std::string Torrent{};  // the torrent file's bytes
  bool DeleteFiles = false;
};

struct EngineProgress {
  std::int64_t Downloaded = 0;
  std::int64_t Size = -1;
  std::int64_t Speed = 0;
  std::string Path{};
  std::string Remote{};
};

struct EngineResult {
  std::string Path{};
  std::string Remote{};
};

// Each may be empty. They run on the script's thread and must return quickly.
struct EngineHooks {
  std::function<void(const EngineProgress&)> Progress{};
  std::function<void(std::string_view state)> Checkpoint{};
  // The reserved path (or name) for the name in the folder.
  std::function<base::Result<std::string>(const std::string& dir, const std::string& name)> Reserve{};
};

// The engine part of one engine call's state.
class engineState {
 public:
  engineState(CallState& st, EngineHooks hooks, base::CancelFunc cancel, std::string dir, double rate, double burst,
              base::Clock& clock);

  // Spends one unit of the callback budget; past it records "ext.limit" {Limit: "callbacks"}
  // as the call's violation and cancels the job with it.
  base::Error pulse();
  base::Error progress(const base::Json& report);
  base::Error checkpoint(const std::string& state);
  void done(std::string path, std::string remote);
  base::Result<std::string> reserve(std::string_view name);
  EngineResult result() const;

 private:
  CallState& st_;
  EngineHooks hooks_;
  base::CancelFunc cancel_;
  std::string dir_;
  double rate_, burst_;
  base::Clock& clock_;

  mutable std::mutex mu_;
  EngineProgress prog_;
  std::string path_, remote_;
  double tokens_;
  base::Time last_;
};

// The key under which an engine call's engine state travels in its context.
inline const base::ContextKey<engineState*> engineKey;

// Adds the engine host functions (tick, engineProgress, engineCheckpoint, engineDone,
// reserveName) to the host table, replacing any of those names there.
void addEngineHost(sandbox::Host& h);

// A progress figure: an integer, a finite number or a decimal number text from 0 to 2^62,
// truncated toward zero; none otherwise.
std::optional<std::int64_t> reportFigure(const base::Json& v);

}  // namespace wendloft::script
