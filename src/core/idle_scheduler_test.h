// A scheduler for node tests that does nothing: it holds no tasks, takes every task it is
// given and answers every control with success. A test's fake overrides what it watches.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/parts.h"

namespace wendloft::core::testfakes {

// Keeps no state, so a test that needs a task to be found again must override both Add and the
// lookups. An empty error means success throughout, and none of the answers depends on the
// arguments except that of Add.
struct IdleScheduler : Scheduler {
  base::Error Restore(const base::Context&) override { return {}; }
  void Close() override {}
  std::vector<model::Task> Tasks() override { return {}; }
  // Finds nothing, not even an ID that was just given to Add.
  std::optional<model::Task> Task(std::string_view) override { return std::nullopt; }
  core::Counts Counts() override { return {}; }
  // Hands the task back as it came, with its ID and status unchanged, and drops the resources.
  // Callers that read the returned task therefore see exactly what they passed in.
  base::Result<model::Task> Add(model::Task t, std::vector<model::Resource>) override { return t; }
  base::Error Confirm(std::string_view, bool) override { return {}; }
  void Hold(std::uint32_t) override {}
  void Release(std::uint32_t) override {}
  void Wake() override {}
  void NetworkChanged() override {}
  base::Error Pause(std::string_view) override { return {}; }
  base::Error Resume(std::string_view) override { return {}; }
  void PauseAll() override {}
  void ResumeAll() override {}
  base::Error MoveToTop(std::string_view) override { return {}; }
  base::Error Remove(std::string_view, bool) override { return {}; }
  base::Error ScheduleStart(std::string_view, base::Time) override { return {}; }
  base::Error SetLimit(std::string_view, std::int64_t) override { return {}; }
  base::Error SelectFiles(std::string_view, const std::optional<std::vector<int>>&) override { return {}; }
  base::Error Reassign(std::string_view, std::string_view) override { return {}; }
  base::Error AnswerPost(std::string_view, std::string_view, bool) override { return {}; }
  void SetMaxActive(std::int64_t) override {}
  void SetConnections(std::int64_t) override {}
  // The predicate is not called, so a test cannot observe it through this type.
  void PauseProtocols(const std::function<bool(std::string_view)>&) override {}
};

}  // namespace wendloft::core::testfakes
