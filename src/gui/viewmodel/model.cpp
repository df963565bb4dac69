// The refresh, the task lists that the pages show and the detail drawer.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ranges>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::viewmodel {
namespace {

bool completed(const model::Task& t) { return t.Status == model::kStatusCompleted; }

// Lower case by the Unicode rules, outer white space trimmed.
std::string normalise(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .trim()
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

bool Passes(int filter, std::string_view status) {
  const bool done = status == model::kStatusCompleted;
  const bool failed = status == model::kStatusFailed;
  switch (filter) {
    case kFilterActive:
      return !done && !failed;
    case kFilterCompleted:
      return done;
    case kFilterFailed:
      return failed;
    case kFilterPending:
      return status == model::kStatusPendingConfirm;
    case kFilterRunning:
      return !done && !failed && status != model::kStatusPendingConfirm;
    default:
      return true;
  }
}

void Model::Refresh() {
  // Copied over the records already held, which keeps their storage; the tasks past them
  // are moved out of the client's record, and the list that grew is made once at its size,
  // so that no second copy of every task is made nor room kept past the last.
  std::size_t n = 0;
  std::vector<model::Task> more;
  Client->ListTasks([&](model::Task& t) {
    if (n < Tasks.size()) {
      Tasks[n] = t;
    } else {
      more.push_back(std::move(t));
    }
    ++n;
  });
  if (!more.empty()) {
    std::vector<model::Task> all;
    all.reserve(n);
    for (model::Task& t : Tasks) all.push_back(std::move(t));
    for (model::Task& t : more) all.push_back(std::move(t));
    Tasks = std::move(all);
  } else {
    Tasks.resize(n);
  }
  Overview = Client->Overview();
  refreshBatches();
  Plugins.stale = true;
  shown.clear();
  found.reset();
  if (!Detail.empty() && !Task(Detail).second) Detail.clear();
}

std::pair<model::Task, bool> Model::Task(std::string_view id) const {
  auto it = std::ranges::find(Tasks, id, &model::Task::ID);
  if (it == Tasks.end()) return {model::Task{}, false};
  return {*it, true};
}

const TaskList& Model::Shown(int filter, const model::FileKind& kind) {
  const view key{filter, kind};
  if (auto it = shown.find(key); it != shown.end()) return it->second;

  // The lists point into Tasks, which only a refresh replaces, and a refresh drops them.
  std::vector<const model::Task*> out;
  if (!kind.empty()) {
    for (const model::Task& t : Shown(filter, "")) {
      if (t.Kind == kind) out.push_back(&t);
    }
    return shown.emplace(key, TaskList(std::move(out))).first->second;
  }

  // Unfinished work first, newest group first; a batch's tasks share its creation time, so
  // they stay together in the node's order.
  std::vector<const model::Task*> open;
  std::vector<const model::Task*> done;
  for (const model::Task& t : Tasks) {
    if (!Passes(filter, t.Status)) continue;
    (completed(t) ? done : open).push_back(&t);
  }
  auto group = [this](const model::Task* t) {
    if (!t->BatchID.empty()) {
      auto b = Batches.find(t->BatchID);
      if (b != Batches.end() && b->second.CreatedAt != base::Time{}) return b->second.CreatedAt;
    }
    return t->CreatedAt;
  };
  std::ranges::stable_sort(open, std::ranges::greater{}, group);

  // Completed tasks, latest finish first; one without a finish time keeps its place, and the
  // order around it, so each run between two such tasks is sorted on its own. (Ordering
  // such a task as equal to every other is no ordering at all: a plain sort could move the
  // tasks around it anywhere.)
  auto finished = [](const model::Task* t) { return *t->FinishedAt; };
  for (auto run = done.begin(); run != done.end();) {
    auto end = std::find_if(run, done.end(), [](const model::Task* t) { return !t->FinishedAt; });
    std::stable_sort(run, end, [&](const model::Task* a, const model::Task* b) { return finished(a) > finished(b); });
    run = end == done.end() ? end : end + 1;
  }

  out = std::move(open);
  out.insert(out.end(), done.begin(), done.end());
  return shown.emplace(key, TaskList(std::move(out))).first->second;
}

const TaskList& Model::Found() {
  std::string q = normalise(Query);
  if (found && found->query == q) return found->tasks;
  std::vector<const model::Task*> out;
  if (!q.empty()) {
    for (const model::Task& t : Shown(kFilterAll, "")) {
      if (lower(t.Name).find(q) != std::string::npos || lower(t.Source).find(q) != std::string::npos)
        out.push_back(&t);
    }
  }
  found = viewmodel::found{.query = std::move(q), .tasks = TaskList(std::move(out))};
  return found->tasks;
}

void Model::ToggleDetail(std::string_view id) {
  if (Detail == id) {
    Detail.clear();
  } else {
    Detail = std::string(id);
  }
}

base::Time Model::now() const { return Clock ? Clock() : std::chrono::system_clock::now(); }

void Model::refreshBatches() {
  std::map<std::string, model::Batch> sums = model::SumBatches(Tasks);
  if (std::ranges::any_of(sums, [this](const auto& s) { return !batchMeta.contains(s.first); })) {
    batchMeta.clear();
    for (model::Batch& b : Client->Batches()) {
      std::string id = b.ID;
      batchMeta.insert_or_assign(std::move(id), std::move(b));
    }
  }
  Batches.clear();
  for (auto& [id, sum] : sums) {
    auto meta = batchMeta.find(id);
    model::Batch b = meta != batchMeta.end() ? meta->second.With(sum) : sum;
    b.ID = id;
    Batches.emplace(id, std::move(b));
  }
}

}  // namespace wendloft::viewmodel
