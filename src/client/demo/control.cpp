// Task commands of the demo: each changes the records in memory and leaves the rest to the
// clock (a queued task starts on the next tick with room).
#include <algorithm>

#include "client/demo/demo.h"
#include "model/codes.h"

namespace wendloft::demo {

// Must run with mu_ held, as in PauseAll. A queued task counts as running here and is paused too;
// in other states nothing changes.
void Client::pauseTask(model::Task& t) {
  if (!model::Running(t.Status)) return;
  t.Status = std::string(model::kStatusPaused);
  t.Speed = 0;
  settle(t);
}

// The caller holds mu_ and sends the notification itself after releasing it. Returns false if no
// task has the ID.
bool Client::removeLocked(std::string_view task_id) {
  auto it = std::ranges::find(tasks_, task_id, &model::Task::ID);
  if (it == tasks_.end()) return false;
  tasks_.erase(it);
  return true;
}

namespace {
bool waitsForPassword(const model::Task& t) { return t.Post && t.Post->Phase == model::kPostPassword; }
}  // namespace

base::Error Client::Pause(std::string_view task_id) { return update(task_id, pauseTask); }

// Takes paused and failed tasks. In another state the task stays as it is, yet the call still
// succeeds and subscribers are told.
base::Error Client::Resume(std::string_view task_id) {
  return update(task_id, [](model::Task& t) {
    if (t.Status != model::kStatusPaused && t.Status != model::kStatusFailed) return;
    t.Status = std::string(model::kStatusQueued);
    t.Err.reset();
  });
}

void Client::PauseAll() {
  {
    std::lock_guard lock(mu_);
    for (auto& t : tasks_) pauseTask(t);
  }
  // Called after the lock is released, because subscribers may read the client from their
  // callback.
  notify();
}

void Client::ResumeAll() {
  {
    std::lock_guard lock(mu_);
    // Failed tasks are skipped, unlike in Resume.
    for (auto& t : tasks_)
      if (t.Status == model::kStatusPaused) t.Status = std::string(model::kStatusQueued);
  }
  notify();
}

// The flag is ignored: only the record in the list goes.
base::Error Client::Remove(std::string_view task_id, bool) {
  {
    std::lock_guard lock(mu_);
    if (!removeLocked(task_id)) return model::Errorf(model::code::kTaskNotFound, {{"ID", task_id}});
  }
  notify();
  return {};
}

base::Error Client::MoveToTop(std::string_view task_id) {
  {
    std::lock_guard lock(mu_);
    auto it = std::ranges::find(tasks_, task_id, &model::Task::ID);
    if (it == tasks_.end()) return model::Errorf(model::code::kTaskNotFound, {{"ID", task_id}});
    // Rotating keeps the order of the others: with c chosen, a, b, c becomes c, a, b.
    std::rotate(tasks_.begin(), it, it + 1);
  }
  notify();
  return {};
}

// A no removes the task whatever its state; a yes acts only on one that is pending.
base::Error Client::Confirm(std::string_view task_id, bool yes) {
  if (!yes) return Remove(task_id, false);
  return update(task_id, [](model::Task& t) {
    if (t.Status == model::kStatusPendingConfirm) t.Status = std::string(model::kStatusQueued);
  });
}

base::Error Client::RetryWith(std::string_view task_id, std::string_view handler_id) {
  return update(task_id, [&](model::Task& t) {
    if (t.Status != model::kStatusFailed) return;
    t.HandlerID = handler_id;
    t.Status = std::string(model::kStatusQueued);
    t.Err.reset();
    t.Downloaded = 0;
  });
}

base::Error Client::PostPassword(std::string_view task_id, std::string_view) {
  return update(task_id, [](model::Task& t) {
    if (!waitsForPassword(t)) return;
    // Only Step and Name carry over. Done, Total and Wrong fall back to their defaults, so 5 of 9
    // with a wrong password becomes 0 of 0 without one.
    t.Post = model::PostState{.Step = t.Post->Step, .Phase = std::string(model::kPostRunning), .Name = t.Post->Name};
  });
}

base::Error Client::PostSkip(std::string_view task_id) {
  return update(task_id, [](model::Task& t) {
    if (!waitsForPassword(t)) return;
    t.Post.reset();
    t.Status = std::string(model::kStatusCompleted);
  });
}

base::Error Client::SelectFiles(std::string_view task_id, const std::optional<std::vector<int>>& indexes) {
  return update(task_id, [&](model::Task& t) {
    // No list selects every file and an empty list none. An index outside the files, such as 7 or
    // -1 among three, matches nothing.
    for (size_t i = 0; i < t.Files.size(); ++i)
      t.Files[i].Selected = !indexes || std::ranges::find(*indexes, static_cast<int>(i)) != indexes->end();
  });
}

base::Error Client::SetTaskLimit(std::string_view task_id, std::int64_t limit) {
  limit = std::max<std::int64_t>(limit, 0);
  return update(task_id, [limit](model::Task& t) {
    t.Limit = limit;
    // A speed above the limit drops at once to about 2% below it: 1,048,576 - 20,971 = 1,027,605.
    // Below 50 the division gives 0 and the speed equals the limit.
    if (limit > 0 && limit < t.Speed) t.Speed = limit - limit / 50;
  });
}

base::Error Client::ScheduleStart(std::string_view task_id, base::Time at) {
  return update(task_id, [at](model::Task& t) {
    // Returns before the status is set, so clearing a start does not queue the task. Any other
    // time queues it from whatever state it is in, even completed.
    if (base::IsZero(at)) {
      t.StartAt.reset();
      return;
    }
    t.StartAt = at;
    t.Status = std::string(model::kStatusQueued);
    t.Speed = 0;
  });
}

}  // namespace wendloft::demo
