// Actions on existing tasks: pause and resume, confirmation, limits, opening and revealing,
// removal, and the start-time and archive-password dialogs. Each action that calls the node
// refreshes once afterwards and returns the node's error unchanged.
#include <algorithm>

#include "engine/reserve.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

// Tasks awaiting confirmation are left out: they start through Confirm, not through Resume.
bool resumable(const model::Task& t) {
  return t.Status == model::kStatusPaused || t.Status == model::kStatusFailed;
}

bool isCompleted(const model::Task& t) { return t.Status == model::kStatusCompleted; }

}  // namespace

// Only the hour and minute of clock count; the day comes from now, both in local time. At 23:30 a
// clock of 23:45 gives today, while 23:30 itself gives tomorrow, since the result must lie
// strictly after now.
base::Time NextAt(base::Time clock, base::Time now) {
  const base::LocalTime at = base::ToLocal(clock);
  const base::LocalTime day = base::ToLocal(now);
  const base::Time today = base::FromLocal(day.year, day.month, day.day, at.hour, at.minute, 0);
  if (today > now) return today;
  // Adding to the calendar day instead of 24 hours keeps the time of day over a clock change. The
  // day may run past the month's end: 31 December plus one becomes 1 January.
  return base::FromLocal(day.year, day.month, day.day + 1, at.hour, at.minute, 0);
}

base::Time DefaultStart(base::Time now) {
  // The Unix epoch lies a whole number of hours after the zero time, so whole hours since
  // either are the same.
  return std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1);
}

// Runs action on each task found in the cache and skips unknown IDs. An error does not stop the
// loop; the first one is returned. The single refresh comes after the loop, even for an empty
// list, so every action sees the task as cached before the call.
base::Error Model::each(const std::vector<std::string>& ids,
                        const std::function<base::Error(const model::Task&)>& action) {
  base::Error first{};
  for (const std::string& id : ids) {
    auto [t, ok] = Task(id);
    if (!ok) continue;
    base::Error err = action(t);
    if (err && !first) first = std::move(err);
  }
  Refresh();
  return first;
}

// Whatever is not running is resumed, finished tasks included; the node decides whether it
// accepts. An unknown ID returns before any node call or refresh.
base::Error Model::Toggle(std::string_view id) {
  auto [t, ok] = Task(id);
  if (!ok) return model::Errorf(model::code::kTaskNotFound, {{"ID", std::string(id)}});
  base::Error err = model::Running(t.Status) ? Client->Pause(t.ID) : Client->Resume(t.ID);
  Refresh();
  return err;
}

base::Error Model::PauseTasks(const std::vector<std::string>& ids) {
  return each(ids, [this](const model::Task& t) {
    return model::Running(t.Status) ? Client->Pause(t.ID) : base::Error{};
  });
}

base::Error Model::ResumeTasks(const std::vector<std::string>& ids) {
  return each(ids, [this](const model::Task& t) { return resumable(t) ? Client->Resume(t.ID) : base::Error{}; });
}

// Only tasks cached as awaiting confirmation reach the node. A rejected task leaves the node, so
// its ID is cleared from Detail before the call.
base::Error Model::ConfirmTasks(const std::vector<std::string>& ids, bool accept) {
  return each(ids, [this, accept](const model::Task& t) {
    if (t.Status != model::kStatusPendingConfirm) return base::Error{};
    if (!accept && Detail == t.ID) Detail.clear();
    return Client->Confirm(t.ID, accept);
  });
}

void Model::PauseOrResumeAll() {
  // One running task is enough to pause everything, however many are paused; resuming needs a
  // count of zero.
  if (Overview.Running > 0) {
    PauseAll();
  } else {
    ResumeAll();
  }
}

void Model::PauseAll() {
  Client->PauseAll();
  Refresh();
}

void Model::ResumeAll() {
  Client->ResumeAll();
  Refresh();
}

void Model::SetSpeedLimit(std::int64_t limit) {
  Client->SetSpeedLimit(limit);
  Refresh();
}

base::Error Model::SetTaskLimit(std::string_view id, std::int64_t limit) {
  base::Error err = Client->SetTaskLimit(id, limit);
  Refresh();
  return err;
}

base::Error Model::MoveToTop(std::string_view id) {
  base::Error err = Client->MoveToTop(id);
  Refresh();
  return err;
}

base::Error Model::SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) {
  base::Error err = Client->SelectFiles(id, indexes);
  Refresh();
  return err;
}

base::Error Model::Confirm(std::string_view id, bool accept) {
  base::Error err = Client->Confirm(id, accept);
  if (!accept && Detail == id) Detail.clear();
  Refresh();
  return err;
}

// --- the desktop's part

void Model::Open(std::string_view id) {
  auto [t, ok] = Task(id);
  if (ok && isCompleted(t) && !t.Path.empty()) Desktop->OpenFile(t.Path);
}

// Without a path the save folder is shown, even for a completed task. An unfinished task's data
// lies under its path plus the partial-file suffix, so that name is revealed.
void Model::Reveal(std::string_view id) {
  auto [t, ok] = Task(id);
  if (!ok) return;
  if (t.Path.empty()) {
    Desktop->ShowInFolder(t.SaveDir);
  } else if (isCompleted(t)) {
    Desktop->ShowInFolder(t.Path);
  } else {
    Desktop->ShowInFolder(t.Path + std::string(engine::kPartSuffix));
  }
}

void Model::CopyLink(std::string_view id) {
  auto [t, ok] = Task(id);
  if (ok) Desktop->CopyText(t.Input);
}

// --- removal

void Model::Remove(const std::vector<std::string>& ids, std::function<void(base::Error)> done) {
  std::vector<model::Task> tasks;
  for (const std::string& id : ids) {
    auto [t, ok] = Task(id);
    if (ok) tasks.push_back(std::move(t));
  }
  // With no known task left the user is not asked and done is never called.
  if (tasks.empty()) return;
  // The answer comes later on the UI thread and works on the tasks collected now.
  Desktop->ConfirmRemove(tasks, [this, alive = lifeline(), tasks, done = std::move(done)](bool delete_files) {
    // The answer may come after the model is gone, so this check has to precede every use of a
    // member.
    if (!alive()) return;
    base::Error first{};
    for (const model::Task& t : tasks) {
      // A refused removal does not stop the others; done gets the first error, after the refresh.
      base::Error err = Client->Remove(t.ID, delete_files);
      if (err && !first) first = std::move(err);
      if (Detail == t.ID) Detail.clear();
    }
    Refresh();
    if (done) done(first);
  });
}

void Model::ClearCompleted() {
  // The IDs are gathered first, so the removals do not walk Tasks while the node is being called.
  std::vector<std::string> ids;
  for (const model::Task& t : Tasks) {
    if (isCompleted(t)) ids.push_back(t.ID);
  }
  for (const std::string& id : ids) {
    // Errors are dropped here, and Detail is cleared only if the removal succeeded.
    if (!Client->Remove(id, false) && Detail == id) Detail.clear();
  }
  Refresh();
}

// --- the start-time and archive-password dialogs

void Model::OpenSchedule(const model::Task& task) {
  Scheduling = task.ID;
  ScheduleClock = task.StartAt ? *task.StartAt : DefaultStart(now());
}

base::Error Model::ScheduleStart(std::string_view id, base::Time clock) {
  // A zero clock means no start time and is passed on as it is; NextAt would turn it into a real
  // moment.
  base::Error err = Client->ScheduleStart(id, base::IsZero(clock) ? base::kZeroTime : NextAt(clock, now()));
  Refresh();
  return err;
}

void Model::OpenPassword(std::string_view id) {
  Passwording = std::string(id);
  // Text typed for an earlier task must not show up in this one's dialog.
  Password.clear();
}

base::Error Model::PostPassword(std::string_view id, std::string_view password) {
  base::Error err = Client->PostPassword(id, password);
  Refresh();
  return err;
}

base::Error Model::PostSkip(std::string_view id) {
  base::Error err = Client->PostSkip(id);
  Refresh();
  return err;
}

}  // namespace wendloft::viewmodel
