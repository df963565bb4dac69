// Batches: downloads added together, with the counts and sums over their tasks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "model/error.h"
#include "model/task.h"

namespace wendloft::model {

struct Batch {
  std::string ID{};
  model::Origin Origin{};
  base::Time CreatedAt{};
  std::string SaveDir{};
  std::int64_t Total = 0;
  std::int64_t Completed = 0;
  std::int64_t Failed = 0;
  std::int64_t Running = 0;  // queued, downloading, post-processing (any other state)
  std::int64_t Paused = 0;
  std::int64_t Pending = 0;  // waiting for confirmation
  std::int64_t Size = 0;
  std::int64_t Downloaded = 0;
  std::int64_t Speed = 0;
  double Progress = 0;  // mean of the tasks' shares, 0 to 1

  // Total is above 0 and every task completed or failed.
  bool Done() const { return Total > 0 && Total == Completed + Failed; }
  // The sums with this batch's ID, Origin, CreatedAt and SaveDir.
  Batch With(const Batch& sums) const;
};

// An input that made no task.
struct Failure {
  std::string Input{};
  std::optional<model::Error> Error{};  // null when absent
};

// The outcome of a batch submission.
struct BatchResult {
  model::Batch Batch{};
  std::optional<std::vector<Task>> Tasks{};      // written as null when absent
  std::optional<std::vector<Failure>> Failed{};  // written as null when absent
};

// The counts and sums of every batch that the tasks name; identity fields are empty.
std::map<std::string, Batch> SumBatches(std::span<const Task> tasks);

WL_JSON_DECLARE(Batch);
WL_JSON_DECLARE(Failure);
WL_JSON_DECLARE(BatchResult);

}  // namespace wendloft::model
