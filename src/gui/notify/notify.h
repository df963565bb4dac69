// Desktop notifications from the task lists the view model sees: completed and failed
// downloads, tasks an AI tool added for confirmation, invalid installer signatures and
// finished batches. Changes are gathered for kGather, then shown one note per kind (one per
// batch). The notifier shows nothing itself: the program hands it the show function, a way
// to run a step later on the UI thread and whether notes are wanted now. Qt-free; runs on
// the UI thread only.
//
//   notify::Notifier n;
//   n.Show = [&](const notify::Note& note) { bus.Show(note, logFailure); };
//   n.Later = [&](auto d, auto fn) { QTimer::singleShot(d, fn); };
//   n.Observe(model.Tasks);  // after every refresh
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "model/batch.h"
#include "model/task.h"

namespace wendloft::notify {

// How long changes are gathered before they show.
inline constexpr std::chrono::seconds kGather{2};

// ID prefixes: a completed task (its file may be revealed), a task, a batch, several tasks.
inline constexpr std::string_view kDonePrefix = "done/";
inline constexpr std::string_view kTaskPrefix = "task/";
inline constexpr std::string_view kBatchPrefix = "batch/";
inline constexpr std::string_view kTasksPrefix = "tasks/";

// What the show function is handed.
struct Note {
  std::string ID{};      // what a click opens: "done/<task>", "task/<task>", "batch/<batch>", "tasks/<unix>-<seq>"
  std::string TaskID{};  // the task of a note about one task, else empty
  std::string Title{};
  std::string Body{};
  bool operator==(const Note&) const = default;
};

class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows a note.
  std::function<void(const Note&)> Show{};
  // Runs the function once, after the duration, on the UI thread.
  std::function<void(std::chrono::nanoseconds, std::function<void()>)> Later{};
  // Whether notes are wanted now; empty: always.
  std::function<bool()> Enabled{};
  // The wall clock of the several-task IDs; empty: the system clock.
  std::function<base::Time()> Clock{};

  // Compares the node's full task list with the previous one, queues what deserves a note and
  // schedules a flush. The first observation only records.
  void Observe(const std::vector<model::Task>& tasks);
  // Shows what was queued, unless Enabled says no: then it is dropped.
  void flush();

  // What a note's ID opens: the task ID and whether it was a completed download; an empty ID
  // and false for notes about no single task.
  static std::pair<std::string, bool> Clicked(std::string_view id);

 private:
  // The note over a queue of tasks; ID empty when the queue is.
  Note note(const std::vector<model::Task>& tasks, std::string_view one_key, std::string_view many_key,
            bool completed, bool failures);
  base::Time now() const;

  // Each task's status at the last observation, sorted by ID: a code is all the comparisons
  // need (a task that is new, or became completed or failed), and a list holds no node per task.
  struct seen {
    std::string id;
    std::uint8_t status = 0;
  };
  std::vector<seen> known_{};
  std::map<std::string, bool> bad_{};
  bool started_ = false;
  std::vector<model::Task> done_{};
  std::vector<model::Task> failed_{};
  std::vector<model::Task> invalid_{};
  std::vector<model::Task> pending_{};
  std::vector<model::Batch> batches_{};
  std::map<std::string, bool> through_{};
  bool waiting_ = false;
  std::int64_t seq_ = 0;
  // Tells a flush run late whether the notifier is still there.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace wendloft::notify
