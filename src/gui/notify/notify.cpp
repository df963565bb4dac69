/*
 * Compares each task list with the one before and turns the differences into notes. Observe sorts
 * what changed into five queues and asks Later for one flush; flush empties the queues, builds the
 * notes and hands them to Show. What was seen last is replaced on every call, also while a flush
 * is pending, so a change is queued once. Later has to be set for a flush to be scheduled; without
 * it the queues keep filling.
 */
#include "gui/notify/notify.h"

#include <algorithm>
#include <cstdio>

#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::notify {
namespace {

// Names shown in a note about several tasks before "and others".
constexpr std::size_t kNamesShown = 3;

// The statuses a change to which makes a note; every other status is 0, since only a change
// to one of these is told.
std::uint8_t StatusCode(std::string_view s) {
  if (s == model::kStatusCompleted) return 1;
  if (s == model::kStatusFailed) return 2;
  return 0;
}

bool Invalid(const model::Task& t) { return t.Signature && t.Signature->Status == model::kSignatureInvalid; }

std::string Join(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

}  // namespace

Notifier::Notifier() = default;
Notifier::~Notifier() = default;

base::Time Notifier::now() const { return Clock ? Clock() : std::chrono::system_clock::now(); }

void Notifier::Observe(const std::vector<model::Task>& tasks) {
  std::vector<seen> known;
  known.reserve(tasks.size());
  std::map<std::string, bool> bad;
  for (const model::Task& t : tasks) {
    const std::uint8_t status = StatusCode(t.Status);
    known.push_back({t.ID, status});
    if (Invalid(t)) {
      bad[t.ID] = true;
      // This comes before the checks on new and batch tasks below, so those are told about too;
      // bad_ keeps a signature that stays invalid from being told again.
      if (started_ && !bad_.contains(t.ID)) invalid_.push_back(t);
    }
    if (!started_) continue;
    // The binary search relies on known_ being sorted by ID, whatever order the list came in.
    auto before = std::ranges::lower_bound(known_, std::string_view(t.ID), {}, &seen::id);
    if (before == known_.end() || before->id != t.ID) {
      // A new task makes a note for awaiting confirmation alone; one that arrives completed or
      // failed is just recorded.
      if (t.Status == model::kStatusPendingConfirm) pending_.push_back(t);
      continue;
    }
    // Tasks of a batch stop here, as the batch's own note covers them. Queued to downloading is 0
    // to 0 and counts as no change.
    if (before->status == status || !t.BatchID.empty()) continue;
    if (t.Status == model::kStatusCompleted) {
      done_.push_back(t);
    } else if (t.Status == model::kStatusFailed && !t.RetryAt) {
      failed_.push_back(t);
    }
  }

  std::map<std::string, bool> through;
  for (auto& [id, sums] : model::SumBatches(tasks)) {
    const bool ended = sums.Done();
    through[id] = ended;
    if (!started_ || !ended) continue;
    auto before = through_.find(id);
    // A batch is told when it goes from unfinished to ended, or when it is first seen already
    // ended after the first observation.
    if (before != through_.end() && before->second) continue;
    model::Batch b = sums;
    b.ID = id;
    batches_.push_back(std::move(b));
  }

  // One entry per ID, the last in list order, as a map would keep.
  std::ranges::stable_sort(known, {}, &seen::id);
  // Running unique backwards keeps the last of equal IDs and packs the kept entries at the end.
  // For a, a, b it keeps the second a and b, and base() points at that a, so the erase removes one
  // entry in front.
  auto last = std::ranges::unique(known.rbegin(), known.rend(), {}, &seen::id);
  known.erase(known.begin(), last.begin().base());
  known_ = std::move(known);
  bad_ = std::move(bad);
  through_ = std::move(through);
  started_ = true;

  const bool queued = !done_.empty() || !failed_.empty() || !invalid_.empty() || !pending_.empty() || !batches_.empty();
  // While a flush is pending, further changes join its queues and do not schedule another.
  if (!queued || waiting_ || !Later) return;
  waiting_ = true;
  Later(kGather, [this, alive = std::weak_ptr<int>(alive_)] {
    if (alive.lock()) flush();
  });
}

void Notifier::flush() {
  // The queues are emptied and waiting_ cleared before any callback runs, so an Observe called
  // from Show can schedule a new flush, and notes that are not wanted are dropped, not kept.
  auto batches = std::exchange(batches_, {});
  auto pending = std::exchange(pending_, {});
  auto invalid = std::exchange(invalid_, {});
  auto done = std::exchange(done_, {});
  auto failed = std::exchange(failed_, {});
  waiting_ = false;
  if (Enabled && !Enabled()) return;

  std::vector<Note> notes;
  for (const model::Batch& b : batches) {
    Note n{.ID = Join(kBatchPrefix, b.ID)};
    n.Title = b.Failed == 0 ? i18n::T("notify.batch.done") : i18n::T("notify.batch.failed", {{"Count", b.Failed}});
    n.Body = i18n::T("notify.batch.body", {{"Total", b.Total}, {"Done", b.Completed}, {"Failed", b.Failed}});
    notes.push_back(std::move(n));
  }
  // An empty queue gives a note with an empty ID, which the loop below passes over.
  notes.push_back(note(pending, "notify.pending.one", "notify.pending.many", false, false));
  notes.push_back(note(invalid, "notify.invalid.one", "notify.invalid.many", false, false));
  notes.push_back(note(done, "notify.done.one", "notify.done.many", true, false));
  notes.push_back(note(failed, "notify.failed.one", "notify.failed.many", false, true));
  if (!Show) return;
  for (const Note& n : notes) {
    if (!n.ID.empty()) Show(n);
  }
}

Note Notifier::note(const std::vector<model::Task>& tasks, std::string_view one_key, std::string_view many_key,
                    bool completed, bool failures) {
  if (tasks.empty()) return {};
  if (tasks.size() == 1) {
    const model::Task& t = tasks.front();
    Note n{.ID = Join(completed ? kDonePrefix : kTaskPrefix, t.ID), .TaskID = t.ID, .Title = i18n::T(one_key)};
    n.Body = t.Name;
    if (failures && t.Err) n.Body += " · " + present::Error(t.Err);
    return n;
  }
  std::string names;
  const std::string sep = i18n::T("notify.separator");
  for (std::size_t i = 0; i < tasks.size() && i < kNamesShown; ++i) {
    if (i > 0) names += sep;
    names += tasks[i].Name;
  }
  const auto count = static_cast<std::int64_t>(tasks.size());
  // The counter keeps two notes made within one second apart, so the later does not replace the
  // earlier.
  ++seq_;
  const auto unix = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  // The longest text is 6 + 20 + 1 + 20 characters and the closing null, 48 bytes.
  char id[64];
  std::snprintf(id, sizeof id, "tasks/%lld-%lld", static_cast<long long>(unix), static_cast<long long>(seq_));
  Note n{.ID = id, .Title = i18n::T(many_key, {{"Count", count}})};
  n.Body = tasks.size() > kNamesShown ? i18n::T("notify.and_more", {{"Names", names}, {"Count", count}}) : names;
  return n;
}

std::pair<std::string, bool> Notifier::Clicked(std::string_view id) {
  // The prefixes end in a slash, so "tasks/..." does not match "task/" and gives an empty ID.
  if (id.starts_with(kDonePrefix)) return {std::string(id.substr(kDonePrefix.size())), true};
  if (id.starts_with(kTaskPrefix)) return {std::string(id.substr(kTaskPrefix.size())), false};
  return {"", false};
}

}  // namespace wendloft::notify
