// The task: one download as the node keeps it and every front end shows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/boxed.h"
#include "base/boxed_string.h"
#include "base/boxed_vector.h"
#include "base/optional_time.h"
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

// A request header map that takes one pointer while it is empty, as it is on almost every
// task a node holds; otherwise it reads and writes as the map it holds.
class TaskHeader {
 public:
  using map_type = std::map<std::string, std::string>;
  using value_type = map_type::value_type;
  using const_iterator = map_type::const_iterator;

  TaskHeader() = default;
  TaskHeader(std::initializer_list<value_type> l) { *this = map_type(l); }
  TaskHeader(const map_type& m) { *this = m; }
  TaskHeader(map_type&& m) { *this = std::move(m); }
  TaskHeader(const TaskHeader& o) { *this = o.get(); }
  TaskHeader(TaskHeader&&) noexcept = default;
  TaskHeader& operator=(const TaskHeader& o) {
    if (this != &o) *this = o.get();
    return *this;
  }
  TaskHeader& operator=(TaskHeader&&) noexcept = default;
  TaskHeader& operator=(const map_type& m);
  TaskHeader& operator=(map_type&& m);
  TaskHeader& operator=(std::initializer_list<value_type> l) { return *this = map_type(l); }

  const map_type& get() const;
  operator const map_type&() const { return get(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  bool empty() const { return !m_ || m_->empty(); }
  std::size_t size() const { return m_ ? m_->size() : 0; }
  const std::string& at(const std::string& k) const { return get().at(k); }
  const_iterator find(const std::string& k) const { return get().find(k); }
  bool contains(const std::string& k) const { return m_ && m_->contains(k); }
  std::size_t count(const std::string& k) const { return contains(k) ? 1 : 0; }
  std::string& operator[](const std::string& k);
  void clear() { m_.reset(); }

  friend bool operator==(const TaskHeader& a, const TaskHeader& b) { return a.get() == b.get(); }
  friend bool operator==(const TaskHeader& a, const map_type& b) { return a.get() == b; }

 private:
  std::unique_ptr<map_type> m_;
};

struct Task {
  std::string ID{};
  std::string Input{};
  std::string Name{};
  FileKind Kind{};
  std::string Source{};
  std::string HandlerID{};
  base::BoxedString HandlerName{};
  model::Origin Origin{};
  TaskStatus Status{};
  std::int64_t Size = 0;
  std::int64_t Downloaded = 0;
  std::int64_t Speed = 0;
  std::int64_t Connections = 0;
  bool Trusted = false;
  bool Unresolved = false;
  std::string SaveDir{};
  std::string Path{};
  std::string Engine{};
  base::BoxedString Route{};
  base::BoxedString Remote{};
  base::Time CreatedAt{};
  base::OptionalTime FinishedAt{};
  base::Boxed<Error> Err{};
  base::OptionalTime RetryAt{};
  std::string BatchID{};
  model::Selection Options{};
  base::Boxed<model::Choice> Choice{};
  std::int64_t Limit = 0;
  base::OptionalTime StartAt{};
  base::Boxed<model::Signature> Signature{};
  base::Boxed<PostState> Post{};
  base::BoxedVector<std::string> Extracted{};
  std::string URL{};
  TaskHeader Header{};                         // never written: in-process front ends only
  base::Boxed<model::Proxy> Proxy{};          // never written: in-process front ends only
  base::Time SampledAt{};
  std::int64_t Threads = 0;
  base::BoxedVector<Segment> Segments{};
  model::Pieces Pieces{};
  std::int64_t PiecesHave = 0;
  std::int64_t PiecesTotal = 0;
  base::BoxedVector<TaskFile> Files{};
  base::Boxed<model::Swarm> Swarm{};
  base::BoxedVector<std::int64_t> History{};  // speed samples, oldest first, at most 60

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
