// Gathering task events into notes, flushing them at most once per interval, and
// the texts of every message.
#include <algorithm>

#include "base/utf8.h"
#include "core/push/internal.h"
#include "i18n/i18n.h"

namespace wendloft::push {

namespace {

// The task still holds work: it runs, waits to run, or waits for a retry.
bool holdsWork(const model::Task& t) {
  return t.Status == model::kStatusQueued || t.Status == model::kStatusDownloading ||
         t.Status == model::kStatusPostProcessing || (t.Status == model::kStatusFailed && t.RetryAt.has_value());
}

bool hasEvent(const std::vector<model::PushEvent>& events, std::string_view e) {
  return std::find(events.begin(), events.end(), e) != events.end();
}

}  // namespace

// Makes one line of the text: runs of white space become one space, those at the ends vanish, and
// the result has at most n characters with the ellipsis counted in. For n = 4, "  a  b cd" becomes
// "a b cd", six characters, and then "a b…".
std::string clip(std::string_view text, std::size_t n) {
  std::string out;
  bool space = false;
  while (!text.empty()) {
    auto [r, w] = base::DecodeRune(text);
    if (base::IsSpace(r)) {
      space = true;
    } else {
      // The space is written when the next visible character comes, and not before the first, so
      // no space can stand at either end.
      if (space && !out.empty()) out.push_back(' ');
      space = false;
      out.append(text.substr(0, w));
    }
    text.remove_prefix(w);
  }
  if (base::RuneCount(out) <= n) return out;
  if (n == 0) return "";
  std::string_view rest = out;
  size_t cut = 0;
  // Steps over n - 1 whole characters, leaving room for the ellipsis; cutting by bytes could split
  // a character.
  for (size_t i = 0; i + 1 < n; i++) {
    auto [r, w] = base::DecodeRune(rest.substr(cut));
    cut += w;
  }
  return out.substr(0, cut) + "…";
}

std::string words::t(std::string_view key, const std::map<std::string, std::string>& params) const {
  i18n::Params p;
  for (const auto& [k, v] : params) p[k] = v;
  return i18n::TIn(lang, key, p);
}

std::string words::reason(const std::optional<model::Error>& err) const {
  if (!err) return i18n::ErrorMessageIn(lang, "");
  return model::ErrorText(*err, lang);
}

Message words::one(const Note& n) const {
  Message m{.Event = n.Event, .Name = clip(n.Name, kNameRunes), .Count = 1};
  // A size of 0 is treated as unknown and left out. The size goes into the label, which the text
  // of a failure does not use.
  if (n.Size > 0) m.Size = i18n::Bytes(n.Size);
  std::string label = m.Name;
  if (!m.Size.empty()) label += " (" + m.Size + ")";
  if (n.Event == model::kEventFailed) {
    m.Error = reason(n.Err);
    m.Title = t("push.failed");
    m.Text = m.Name + "\n" + t("push.reason", {{"Reason", m.Error}});
  } else {
    m.Title = t(n.Event == model::kEventAdded ? "push.added" : "push.completed");
    m.Text = label;
  }
  return m;
}

// Needs at least one note, and notes of a single event, as the first one's event picks the title.
// Three names are listed and the rest counted: five notes give three lines and a Rest of 2.
Message words::many(const std::vector<const Note*>& notes) const {
  const auto n = static_cast<std::int64_t>(notes.size());
  Message m{.Event = notes.front()->Event, .Name = clip(notes.front()->Name, kNameRunes), .Count = n};
  std::string text;
  for (size_t i = 0; i < notes.size() && i < 3; i++) {
    if (i > 0) text += "\n";
    text += clip(notes[i]->Name, kNameRunes);
    if (notes[i]->Event == model::kEventFailed) text += " · " + reason(notes[i]->Err);
  }
  if (n > 3) text += "\n" + i18n::TIn(lang, "push.more", {{"Rest", n - 3}});
  m.Text = std::move(text);
  m.Title = i18n::TIn(lang, "push." + m.Event + ".many", {{"Count", n}});
  return m;
}

Message words::allDone(std::int64_t done, std::int64_t bad) const {
  return Message{.Event = std::string(model::kEventAllDone),
                 .Title = t("push.all_done"),
                 .Text = i18n::TIn(lang, "push.all_done.body", {{"Done", done}, {"Failed", bad}}),
                 .Count = done + bad};
}

Message words::test(std::string_view name) const {
  return Message{.Title = t("push.test"), .Text = t("push.test.body", {{"Name", clip(name, kNameRunes)}})};
}

// Up to two notes of an event give a message each, three or more give one together. A single task
// that was already told of gets no "all done": done + bad is 1 and told is 1. It is added once two
// tasks have ended, or when the channel heard of no completion or failure.
std::vector<Message> Compose(std::string_view lang, const std::vector<model::PushEvent>& events,
                             const std::vector<Note>& notes, bool all_done, std::int64_t done, std::int64_t bad) {
  const words w{std::string(lang)};
  std::vector<Message> out;
  std::int64_t told = 0;
  for (std::string_view e : {model::kEventAdded, model::kEventCompleted, model::kEventFailed}) {
    if (!hasEvent(events, e)) continue;
    std::vector<const Note*> of;
    for (const auto& n : notes)
      if (n.Event == e) of.push_back(&n);
    if (of.empty()) continue;
    if (of.size() <= 2) {
      for (const Note* n : of) out.push_back(w.one(*n));
    } else {
      out.push_back(w.many(of));
    }
    if (e != model::kEventAdded) told += static_cast<std::int64_t>(of.size());
  }
  if (all_done && hasEvent(events, model::kEventAllDone) && (done + bad > 1 || told == 0))
    out.push_back(w.allDone(done, bad));
  return out;
}

void Manager::setActive(const model::Task& t) {
  if (holdsWork(t)) {
    active_.insert(t.ID);
  } else {
    active_.erase(t.ID);
  }
}

void Manager::Seed(const std::vector<model::Task>& tasks) {
  for (const auto& t : tasks) Seed(t);
}

// Takes over a task's state without a note or a count, so what had finished or failed before is
// not told as news when the task is next observed.
void Manager::Seed(const model::Task& t) {
  std::lock_guard lock(mu_);
  known_[t.ID] = t.Status == model::kStatusCompleted;
  setActive(t);
  if (t.Status == model::kStatusFailed && !t.RetryAt) failedTold_.insert(t.ID);
}

void Manager::Observe(const model::Task& t, bool added) {
  std::lock_guard lock(mu_);
  const bool completed = t.Status == model::kStatusCompleted;
  // An entry that exists is left alone by try_emplace, so the old state can be read before it is
  // overwritten; the change from not completed to completed is what makes a note.
  auto [it, fresh] = known_.try_emplace(t.ID, completed);
  const bool wasCompleted = !fresh && it->second;
  it->second = completed;
  setActive(t);
  // Leaving the failed state clears the mark, so a restarted task that fails again is told again,
  // while repeated reports of one failure are not.
  if (t.Status != model::kStatusFailed) failedTold_.erase(t.ID);

  // Notes wait only for channels that would tell them: a node without one keeps none.
  const bool told = std::any_of(chans_.begin(), chans_.end(), [](const chanPtr& c) { return c->pub.Enabled; });
  Note n{.Name = t.Name.empty() ? t.Input : t.Name, .Size = t.Size, .Err = t.Err};
  if (told && fresh && added && !completed && t.Status != model::kStatusFailed) {
    Note a = n;
    a.Event = model::kEventAdded;
    notes_.push_back(std::move(a));
  }
  if (completed && !wasCompleted) {
    n.Event = model::kEventCompleted;
    // The bytes downloaded stand in when the task's size is unknown or smaller.
    n.Size = std::max(t.Size, t.Downloaded);
    if (told) notes_.push_back(std::move(n));
    // Counted even when no channel is enabled; the flush armed below resets the counts once no
    // task is active.
    done_++;
  } else if (t.Status == model::kStatusFailed && !t.RetryAt && !failedTold_.contains(t.ID)) {
    failedTold_.insert(t.ID);
    n.Event = model::kEventFailed;
    if (told) notes_.push_back(std::move(n));
    bad_++;
  }
  arm();
}

// Removing the last active task can complete the batch, which is why the timer is armed here too.
// Notes already gathered stay and are still sent.
void Manager::Forget(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto it = known_.find(id); it != known_.end()) known_.erase(it);
  if (auto it = active_.find(id); it != active_.end()) active_.erase(it);
  if (auto it = failedTold_.find(id); it != failedTold_.end()) failedTold_.erase(it);
  arm();
}

// Called with mu_ held. One timer at a time is enough, as flush takes whatever has gathered by
// then.
void Manager::arm() {
  if (armed_) return;
  if (notes_.empty() && !(active_.empty() && done_ + bad_ > 0)) return;
  if (ctx_.Done().IsSet()) return;
  armed_ = true;
  std::chrono::nanoseconds d = o_.Gather;
  // With a Gather of 5 s and an Interval of 60 s, a flush 20 s ago gives a wait of 40 s; one 100 s
  // ago gives a negative rest, and Gather applies.
  if (last_) d = std::max(d, std::chrono::nanoseconds(*last_ + o_.Interval - o_.Now->Now()));
  // The timer holds the gate instead of a bare pointer to the manager and reaches it through with.
  timer_ = o_.Now->AfterFunc(d, [g = gate_] { g->with([](Manager& m) { m.flush(); }); });
}

void Manager::flush() {
  const std::string lang = o_.Language();  // once per flush, before the lock
  std::lock_guard lock(mu_);
  armed_ = false;
  if (ctx_.Done().IsSet()) return;
  std::vector<Note> notes = std::move(notes_);
  // A moved-from vector is valid but its contents are unspecified, so it is emptied explicitly.
  notes_.clear();
  // Judged again now, not when the timer was set: a task started in between keeps the batch open,
  // and the counts go on growing until a flush finds none active.
  const bool all_done = active_.empty() && done_ + bad_ > 0;
  const std::int64_t done = done_, bad = bad_;
  if (all_done) done_ = bad_ = 0;
  last_ = o_.Now->Now();
  for (const auto& c : chans_) {
    if (!c->pub.Enabled) continue;
    // A channel without a list of events is sent nothing.
    const auto events = c->pub.Events.value_or(std::vector<model::PushEvent>{});
    for (const auto& m : Compose(lang, events, notes, all_done, done, bad)) enqueue(*c, m);
  }
}

}  // namespace wendloft::push
