// The contract between the scheduler and every download engine, and the toolkit
// engines share (speed limiters, the free-name rule, retry delays).
//
// The scheduler looks an engine up by the resource's engine name, hands it a Job
// and then drives the running download only through the Transfer that Start
// returned. Optional capabilities are separate abstract classes that callers
// find with dynamic_cast and do without when they are absent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "engine/backoff.h"
#include "engine/limiter.h"
#include "engine/reserve.h"
#include "model/kind.h"
#include "model/live.h"
#include "model/resource.h"
#include "model/selection.h"

namespace wendloft::engine {

// What the scheduler hands to Start.
struct Job {
  std::string TaskID{};
  model::Resource Resource{};
  std::string Dir{};         // the save folder
  std::string Name{};        // the wanted file name; empty lets the engine choose
  int Connections = 0;       // 0 lets the engine choose
  std::int64_t Limit = 0;    // the task's own limit in bytes per second; 0 or less for none
  std::string State{};       // the resume state an engine of the same Name returned before
  model::Selection Options{};
};

// A snapshot of a transfer's figures, owned by the caller.
struct Progress {
  std::string Remote{};      // where a remote engine keeps the result; replaces the resource's
  std::string Path{};        // the final path of the result once known
  std::int64_t Size = -1;    // -1 while undetermined
  std::int64_t Downloaded = 0;
  std::int64_t Speed = 0;    // bytes per second
  int Connections = 0;       // live connections or peers
  std::vector<model::Segment> Segments{};
  base::Time SampledAt{};
  model::FileKind Kind{};    // empty lets the caller derive it from Path
  model::Pieces Pieces{};
  int PiecesHave = 0;
  int PiecesTotal = 0;
  std::vector<model::TaskFile> Files{};
  std::optional<model::Swarm> Swarm{};
};

// A running download.
class Transfer {
 public:
  virtual ~Transfer() = default;

  // The engine's opaque resume state; callable at any time, also after the end.
  virtual base::Result<std::string> Checkpoint() = 0;
  // Set once, after the transfer has stopped all its work and released its files.
  virtual const base::Signal& Done() const = 0;
  // Callable from any thread at any time, also after the end; returns promptly.
  virtual engine::Progress Progress() const = 0;
  // The transfer's own speed limit from now on (bytes per second, 0 or less for none).
  virtual void SetLimit(std::int64_t limit) = 0;
  // Blocks until Done; no error on success, else the final error (the cancellation
  // cause when the start context was cancelled).
  virtual base::Error Wait() = 0;
};

// Optional on a Transfer: a limit change restarts the transfer (with the job's
// Limit) instead of SetLimit when RestartOnLimit answers true.
class LimitRestarter {
 public:
  virtual ~LimitRestarter() = default;
  virtual bool RestartOnLimit() const = 0;
};

// Optional on a Transfer: calls fn once, on any thread, as soon as the transfer has
// stored its first bytes (at once when it already has), so that the first figures
// need not wait for the next sample. fn must return quickly.
class FirstBytes {
 public:
  virtual ~FirstBytes() = default;
  virtual void OnFirstBytes(std::function<void()> fn) = 0;
};

// Optional on a Transfer: changes which member files of a multi-file download
// are wanted (indexes into the resource's file list).
class FileSelector {
 public:
  virtual ~FileSelector() = default;
  // Absent: every file; an empty list: none.
  virtual base::Error SelectFiles(const std::optional<std::vector<int>>& indexes) = 0;
};

// Optional on an Engine: drops whatever it still keeps for a removed task.
class Forgetter {
 public:
  virtual ~Forgetter() = default;
  virtual void Forget(const model::Resource& resource) = 0;
};

// Optional on an Engine that keeps downloads in a place of its own: removes an
// unfinished task's data there.
class Remover {
 public:
  virtual ~Remover() = default;
  virtual base::Error RemoveTask(const base::Context& ctx, const Job& job, bool delete_files) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The stable name stored next to every resume state: "http", "ftp", "stream",
  // "bt", or "ext:" + plugin ID + "/" + engine ID.
  virtual std::string Name() const = 0;
  // Prepares the download and returns at once with a running transfer; the work
  // goes on in the engine's threads until it ends or ctx is cancelled. A failure
  // before the transfer runs is returned here.
  virtual base::Result<std::shared_ptr<Transfer>> Start(const base::Context& ctx, const Job& job) = 0;
};

}  // namespace wendloft::engine
