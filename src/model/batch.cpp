/*
 * Adds tasks up into counts and sums for each batch, and lists the JSON fields of the batch types.
 * SumBatches passes tasks one by one to BatchSums::Add, which gathers their shares in Progress,
 * and Done turns that sum into a mean at the end. The results carry no identity, which Batch::With
 * puts back.
 */
#include "model/batch.h"
#include "model/batch_sums.h"

#include <algorithm>
#include <utility>

#include "base/json_codec.h"
#include "base/json_text.h"
#include "model/json_text.h"

namespace wendloft::base {
template <>
struct JsonFields<model::Batch> {
  static constexpr std::string_view kName = "Batch";
  static auto Fields() {
    using T = model::Batch;
    return std::tuple(Field("id", &T::ID), Field("origin", &T::Origin), Field("created_at", &T::CreatedAt),
                      Field("save_dir", &T::SaveDir), Field("total", &T::Total), Field("completed", &T::Completed),
                      Field("failed", &T::Failed), Field("running", &T::Running), Field("paused", &T::Paused),
                      Field("pending", &T::Pending), Field("size", &T::Size), Field("downloaded", &T::Downloaded),
                      Field("speed", &T::Speed), Field("progress", &T::Progress));
  }
};
template <>
struct JsonFields<model::Failure> {
  static constexpr std::string_view kName = "Failure";
  static auto Fields() {
    using T = model::Failure;
    return std::tuple(Field("input", &T::Input), Field("error", &T::Error));
  }
};
template <>
struct JsonFields<model::BatchResult> {
  static constexpr std::string_view kName = "BatchResult";
  static auto Fields() {
    using T = model::BatchResult;
    return std::tuple(Field("batch", &T::Batch), Field("tasks", &T::Tasks), Field("failed", &T::Failed));
  }
};
}  // namespace wendloft::base

namespace wendloft::model {

WL_JSON_DEFINE(Batch)
WL_JSON_DEFINE(Failure)
WL_JSON_DEFINE(BatchResult)
WL_JSON_DEFINE_TEXT(BatchResult)

Batch Batch::With(const Batch& sums) const {
  // Starts from the sums, so a new identity field must be copied below or it is lost.
  Batch b = sums;
  b.ID = ID;
  b.Origin = Origin;
  b.CreatedAt = CreatedAt;
  b.SaveDir = SaveDir;
  return b;
}

namespace {
// The order of the checks matters: post-processing counts its own steps before bytes are looked
// at. Totals of 0 or below never reach a division, and 30 bytes of 10 is capped at 1.
double Share(const Task& t) {
  if (t.Status == kStatusCompleted) return 1;
  if (t.Status == kStatusPostProcessing && t.Post) {
    if (t.Post->Total <= 0) return 1;
    return std::min(1.0, static_cast<double>(t.Post->Done) / static_cast<double>(t.Post->Total));
  }
  if (t.Size > 0) return std::min(1.0, static_cast<double>(t.Downloaded) / static_cast<double>(t.Size));
  return 0;
}
}  // namespace

void BatchSums::Add(const Task& t) {
  if (t.BatchID.empty()) return;
  // Creates a zeroed batch at its first task, so no entry has a Total of 0 when Done divides by
  // it.
  Batch& b = sums_[t.BatchID];
  b.Total++;
  if (t.Status == kStatusFailed) b.Failed++;
  else if (t.Status == kStatusPaused) b.Paused++;
  else if (t.Status == kStatusCompleted) b.Completed++;
  else if (t.Status == kStatusPendingConfirm) b.Pending++;
  else b.Running++;
  b.Size += t.Size;
  b.Downloaded += t.Downloaded;
  b.Speed += t.Speed;
  b.Progress += Share(t);
}

std::map<std::string, Batch> BatchSums::Done() && {
  // Shares of 1 and 0.25 over two tasks give 0.625. Done takes an rvalue because it gives the map
  // away and must divide only once.
  for (auto& [id, b] : sums_) b.Progress /= static_cast<double>(b.Total);
  return std::move(sums_);
}

std::map<std::string, Batch> SumBatches(std::span<const Task> tasks) {
  BatchSums sums;
  for (const Task& t : tasks) sums.Add(t);
  return std::move(sums).Done();
}

}  // namespace wendloft::model
