/*
 * Holds the JSON tables of a task and its parts, and the rules that derive what front ends show
 * from a task's stored fields. The derived values are computed anew on a call and nothing is
 * cached, so they follow Status, Size, Downloaded, Speed and Post as these change. TaskHeader's
 * writing operations keep one invariant: its pointer is null or holds a map with entries.
 */
#include "model/task.h"

#include <algorithm>
#include <cmath>

#include "base/json_codec.h"
#include "base/json_text.h"
#include "model/json_text.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Signature> {
  static constexpr std::string_view kName = "Signature";
  static auto Fields() {
    using T = model::Signature;
    return std::tuple(Field("status", &T::Status), Field("signer", &T::Signer, Omit::kEmpty),
                      Field("team", &T::Team, Omit::kEmpty), Field("notarized", &T::Notarized, Omit::kEmpty),
                      Field("reason", &T::Reason, Omit::kEmpty));
  }
};
template <>
struct JsonFields<model::PostState> {
  static constexpr std::string_view kName = "PostState";
  static auto Fields() {
    using T = model::PostState;
    // The key for Wrong is "wrong_password", so renaming the member does not change the JSON.
    return std::tuple(Field("step", &T::Step), Field("phase", &T::Phase), Field("name", &T::Name, Omit::kEmpty),
                      Field("done", &T::Done, Omit::kEmpty), Field("total", &T::Total, Omit::kEmpty),
                      Field("wrong_password", &T::Wrong, Omit::kEmpty));
  }
};
template <>
struct JsonFields<model::Task> {
  static constexpr std::string_view kName = "Task";
  static auto Fields() {
    using T = model::Task;
    constexpr auto E = Omit::kEmpty;
    // Header and Proxy have no entry here, which is what keeps them out of the JSON. A new member
    // of Task needs its own Field to be written.
    return std::tuple(
        Field("id", &T::ID), Field("input", &T::Input, E), Field("name", &T::Name), Field("kind", &T::Kind),
        Field("source", &T::Source), Field("handler", &T::HandlerID), Field("handler_name", &T::HandlerName, E),
        Field("origin", &T::Origin), Field("status", &T::Status), Field("size", &T::Size),
        Field("downloaded", &T::Downloaded), Field("speed", &T::Speed, E), Field("connections", &T::Connections, E),
        Field("trusted", &T::Trusted, E), Field("save_dir", &T::SaveDir), Field("path", &T::Path, E),
        Field("engine", &T::Engine, E), Field("route", &T::Route, E), Field("remote", &T::Remote, E),
        Field("created_at", &T::CreatedAt), Field("finished_at", &T::FinishedAt, E), Field("error", &T::Err, E),
        Field("retry_at", &T::RetryAt, E), Field("batch_id", &T::BatchID, E), Field("options", &T::Options, E),
        Field("choice", &T::Choice, E), Field("limit", &T::Limit, E), Field("start_at", &T::StartAt, E),
        Field("signature", &T::Signature, E), Field("post", &T::Post, E), Field("extracted", &T::Extracted, E),
        Field("unresolved", &T::Unresolved, E), Field("url", &T::URL, E), Field("sampled_at", &T::SampledAt),
        Field("threads", &T::Threads, E), Field("segments", &T::Segments, E), Field("pieces", &T::Pieces, E),
        Field("pieces_have", &T::PiecesHave, E), Field("pieces_total", &T::PiecesTotal, E),
        Field("files", &T::Files, E), Field("swarm", &T::Swarm, E), Field("history", &T::History, E));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Signature)
WL_JSON_DEFINE(PostState)
WL_JSON_DEFINE(Task)
WL_JSON_DEFINE_TEXT(Task)

bool Running(std::string_view status) { return status == kStatusDownloading || status == kStatusQueued; }

// Names the two end states instead of the open ones, so a status this build does not know counts
// as unfinished. "paused" is unfinished too, though not Running.
bool Unfinished(std::string_view status) { return status != kStatusCompleted && status != kStatusFailed; }

// The comparison is strict: at exactly StartAt the task is no longer scheduled.
bool Task::Scheduled(base::Time now) const { return Status == kStatusQueued && StartAt && now < *StartAt; }

double Task::Fraction() const {
  // Post counts only in the post-processing state; a paused task that still has one shows its
  // download share.
  if (Post && Status == kStatusPostProcessing) {
    if (Post->Total > 0) return std::min(1.0, static_cast<double>(Post->Done) / static_cast<double>(Post->Total));
    // With no known total the bar stays full, as the download before it left it.
    return 1;
  }
  // Downloaded may pass Size, hence the cap: 150 of 100 gives 1. With an unknown size the share is
  // 0, even for a completed task.
  if (Size > 0) return std::min(1.0, static_cast<double>(Downloaded) / static_cast<double>(Size));
  return 0;
}

std::pair<std::chrono::nanoseconds, bool> Task::Remaining() const {
  // This also keeps the division below from a zero Speed. The false flag tells "unknown" from a
  // real zero.
  if (Speed < 1 || Size < 1) return {std::chrono::nanoseconds(0), false};
  // With 750 bytes left at 300 a second this is 2.5 s, returned as 2,500,000,000 ns.
  double secs = static_cast<double>(Size - Downloaded) / static_cast<double>(Speed);
  double ns = std::trunc(secs * 1e9);
  constexpr double kMax = 9.2233720368547748e18;  // below the int64 limit
  // Casting a double beyond the int64 range is undefined, so the clamp must come before the cast.
  // More than about 9.2 GB left at 1 byte a second would get there.
  ns = std::clamp(ns, -kMax, kMax);
  return {std::chrono::nanoseconds(static_cast<std::int64_t>(ns)), true};
}

std::int64_t Task::ActiveThreads() const {
  // Segments can keep their thread numbers after a pause, so the status decides first.
  if (Status != kStatusDownloading) return 0;
  return std::count_if(Segments.begin(), Segments.end(), [](const Segment& s) { return s.Thread > 0; });
}

bool Task::NeedsPassword() const {
  return Status == kStatusPostProcessing && Post && Post->Phase == kPostPassword;
}

// An empty map frees the storage instead of being copied, which keeps the invariant; an existing
// map is reused.
TaskHeader& TaskHeader::operator=(const map_type& m) {
  if (m.empty()) {
    m_.reset();
  } else if (m_) {
    *m_ = m;
  } else {
    m_ = std::make_unique<map_type>(m);
  }
  return *this;
}

TaskHeader& TaskHeader::operator=(map_type&& m) {
  if (m.empty()) {
    m_.reset();
  } else if (m_) {
    *m_ = std::move(m);
  } else {
    m_ = std::make_unique<map_type>(std::move(m));
  }
  return *this;
}

// Without a map, callers get one shared static empty map, so begin() and end() taken in separate
// calls still belong to the same container.
const TaskHeader::map_type& TaskHeader::get() const {
  static const map_type kNone;
  return m_ ? *m_ : kNone;
}

// Allocates on the first write. As with std::map, a missing key is inserted with an empty value,
// so lookups should use find, at or contains.
std::string& TaskHeader::operator[](const std::string& k) {
  if (!m_) m_ = std::make_unique<map_type>();
  return (*m_)[k];
}

}  // namespace wendloft::model
