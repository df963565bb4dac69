// The task: one download as the node keeps it and every front end shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/boxed.h"
#include "base/json.h"
#include "base/time.h"
#include "model/error.h"
#include "model/kind.h"
#include "model/live.h"
#include "model/resource.h"
#include "model/selection.h"

namespace wendloft::model {

// The state of a task. Unknown values are kept as they are.
using TaskStatus = std::string;

inline constexpr std::string_view kStatusPendingConfirm = "pending_confirm";
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusDownloading = "downloading";
inline constexpr std::string_view kStatusPaused = "paused";
inline constexpr std::string_view kStatusPostProcessing = "post_processing";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";

// True for "downloading" and "queued".
bool Running(std::string_view status);
// False for "completed" and "failed", true for every other value.
bool Unfinished(std::string_view status);

// Who submitted a task or batch.
using Origin = std::string;

inline constexpr std::string_view kOriginGUI = "gui";
inline constexpr std::string_view kOriginCLI = "cli";
inline constexpr std::string_view kOriginMCP = "mcp";
inline constexpr std::string_view kOriginBrowserExt = "browser-ext";
inline constexpr std::string_view kOriginRemote = "remote";

// The verdict of the installer-signature check.
using SignatureStatus = std::string;

inline constexpr std::string_view kSignatureValid = "valid";
inline constexpr std::string_view kSignatureUnsigned = "unsigned";
inline constexpr std::string_view kSignatureUnknown = "unknown";
inline constexpr std::string_view kSignatureInvalid = "invalid";
inline constexpr std::string_view kSignatureChecking = "checking";

struct Signature {
  SignatureStatus Status{};
  std::string Signer{};
  std::string Team{};
  bool Notarized = false;
  std::string Reason{};

  bool operator==(const Signature&) const = default;
};

// What a post-processing step is doing: "running" or "password".
using PostPhase = std::string;

inline constexpr std::string_view kPostRunning = "running";
inline constexpr std::string_view kPostPassword = "password";

struct PostState {
  std::string Step{};
  PostPhase Phase{};
  std::string Name{};  // what the step works on
  std::int64_t Done = 0;
  std::int64_t Total = 0;  // 0 where unknown
  bool Wrong = false;      // the last password given was wrong
};

struct Task {
  std::string ID{};
  std::string Input{};
  std::string Name{};
  FileKind Kind{};
  std::string Source{};
  std::string HandlerID{};
  std::string HandlerName{};
  model::Origin Origin{};
  TaskStatus Status{};
  std::int64_t Size = 0;
  std::int64_t Downloaded = 0;
  std::int64_t Speed = 0;
  std::int64_t Connections = 0;
  bool Trusted = false;
  std::string SaveDir{};
  std::string Path{};
  std::string Engine{};
  std::string Route{};
  std::string Remote{};
  base::Time CreatedAt{};
  std::optional<base::Time> FinishedAt{};
  base::Boxed<Error> Err{};
  std::optional<base::Time> RetryAt{};
  std::string BatchID{};
  model::Selection Options{};
  base::Boxed<model::Choice> Choice{};
  std::int64_t Limit = 0;
  std::optional<base::Time> StartAt{};
  base::Boxed<model::Signature> Signature{};
  base::Boxed<PostState> Post{};
  std::vector<std::string> Extracted{};
  bool Unresolved = false;
  std::string URL{};
  std::map<std::string, std::string> Header{};  // never written: in-process front ends only
  base::Boxed<model::Proxy> Proxy{};          // never written: in-process front ends only
  base::Time SampledAt{};
  std::int64_t Threads = 0;
  std::vector<Segment> Segments{};
  model::Pieces Pieces{};
  std::int64_t PiecesHave = 0;
  std::int64_t PiecesTotal = 0;
  std::vector<TaskFile> Files{};
  base::Boxed<model::Swarm> Swarm{};
  std::vector<std::int64_t> History{};  // speed samples, oldest first, at most 60

  // A deep copy (records are values, so a copy shares nothing).
  Task Clone() const { return *this; }
  // Queued with a start time that is still ahead of now.
  bool Scheduled(base::Time now) const;
  // The share done, 0 to 1.
  double Fraction() const;
  // The time left at the current speed, when Speed and Size are known.
  std::pair<std::chrono::nanoseconds, bool> Remaining() const;
  // Segments with a connection working on them, while downloading.
  std::int64_t ActiveThreads() const;
  // Post-processing waits for an archive's password.
  bool NeedsPassword() const;
};

WL_JSON_DECLARE(Signature);
WL_JSON_DECLARE(PostState);
WL_JSON_DECLARE(Task);

}  // namespace wendloft::model
