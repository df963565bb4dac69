/*
 * Decides when three modal dialogs show and what their buttons do, with the view model as the only
 * state. A rule function reads the model and answers show, hide or close; ShowSchedule and
 * ShowPassword also carry out a close, so calling them can change the model. The button functions
 * take what they need out of the model, ask it to act and pass a failure on to the toast. Import
 * questions wait in a queue, and an answer counts only while the question shown is still at its
 * front.
 */
#include "gui/panels/dialogs/dialogs.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "gui/present/present.h"
#include "i18n/i18n.h"
#include "model/task.h"

namespace wendloft::dialogs {
namespace {

// An error that tests false means success. With an empty toast function a failure is dropped
// silently.
void report(const base::Error& err, const Toast& toast) {
  if (err && toast) toast(present::Error(err));
}

bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The pointer is borrowed from the queue and serves to tell which question is in front; it is null
// when none waits.
const viewmodel::ImportAsk* first(const viewmodel::Model& m) {
  return m.Imports.empty() ? nullptr : m.Imports.front().get();
}

}  // namespace

// --- the start-time dialog

Rule ScheduleRule(const viewmodel::Model& m) {
  if (m.Scheduling.empty() || !m.Task(m.Scheduling).second) return Rule::kClose;
  return Rule::kShow;
}

bool ShowSchedule(viewmodel::Model& m) {
  const Rule r = ScheduleRule(m);
  if (r == Rule::kClose) CloseSchedule(m);
  return r == Rule::kShow;
}

std::string ScheduleLine(base::Time clock, base::Time now) {
  return i18n::T("schedule.when", {{"Time", i18n::At(viewmodel::NextAt(clock, now), now)}});
}

void SetScheduleTime(viewmodel::Model& m, int hour, int minute) {
  if (!inRange(hour, 0, 23) || !inRange(minute, 0, 59)) return;
  // The date comes from the current clock in local time and the seconds become 0. Only the time of
  // day matters later, since ScheduleLine looks for its next moment.
  const base::LocalTime day = base::ToLocal(m.ScheduleClock);
  m.ScheduleClock = base::FromLocal(day.year, day.month, day.day, hour, minute, 0);
}

void ConfirmSchedule(viewmodel::Model& m, const Toast& toast) {
  // Taking the id out closes the dialog before the request is made, so it closes on failure too,
  // and a second confirm finds no id and does nothing.
  const std::string id = std::exchange(m.Scheduling, {});
  if (id.empty()) return;
  report(m.ScheduleStart(id, m.ScheduleClock), toast);
}

void CloseSchedule(viewmodel::Model& m) { m.Scheduling.clear(); }

bool TwelveHour() {
  // Any afternoon hour tells: on the 24-hour clock it reads "13:00".
  return i18n::Clock(base::FromLocal(2000, 1, 3, 13, 0, 0)) != "13:00";
}

Hour12 ToHour12(int hour24) {
  // Adding 24 after the remainder brings negative hours into range: -1 becomes 23, which is 11 PM.
  // Hours 0 and 12 both read as 12, the first AM and the second PM.
  const int h = ((hour24 % 24) + 24) % 24;
  return Hour12{.hour = h % 12 == 0 ? 12 : h % 12, .pm = h >= 12};
}

// The remainder turns 12 into 0 before the afternoon's 12 is added, so 12 AM gives 0, 12 PM gives
// 12 and 5 PM gives 17.
int ToHour24(Hour12 h) { return (h.hour % 12) + (h.pm ? 12 : 0); }

// With 0 to 23, a 1 waits because 10 fits, and a 9 after it gives 19. A 2 followed by 7 would be
// 27, so the 7 starts afresh and, as 70 does not fit, stands at once as 7. With 1 to 12, a 0 waits
// although it is out of range itself, so that 05 can be typed.
Typed TypeDigit(Typed now, int digit, int lo, int hi) {
  if (!inRange(digit, 0, 9)) return now;
  if (now.waiting) {
    const int both = now.value * 10 + digit;
    if (inRange(both, lo, hi)) return Typed{.value = both};
  }
  // A fresh first digit: it waits when a second one can follow it within range.
  if (digit * 10 <= hi) return Typed{.value = digit, .waiting = true};
  return Typed{.value = std::clamp(digit, lo, hi)};
}

int Step(int value, int step, int lo, int hi) {
  const int span = hi - lo + 1;
  if (span <= 0) return lo;
  // The second remainder keeps the offset from going negative. In 0 to 23, one step down from 0
  // gives -1, then 23; in 1 to 12, one step up from 12 gives offset 0, which is 1.
  return lo + (((value - lo + step) % span) + span) % span;
}

// --- the archive-password dialog

Rule PasswordRule(const viewmodel::Model& m) {
  if (m.Passwording.empty()) return Rule::kClose;
  auto [t, ok] = m.Task(m.Passwording);
  if (!ok || t.Status != model::kStatusPostProcessing) return Rule::kClose;
  if (t.Post && t.Post->Phase == model::kPostPassword) return Rule::kShow;
  // Another phase hides the dialog without clearing Passwording, so it can show again if the same
  // task asks once more.
  return Rule::kHide;
}

bool ShowPassword(viewmodel::Model& m) {
  const Rule r = PasswordRule(m);
  // Closes only when there is something to clear, including typed text left behind without a task.
  if (r == Rule::kClose && (!m.Passwording.empty() || !m.Password.empty())) ClosePassword(m);
  return r == Rule::kShow;
}

std::string PasswordHint(const viewmodel::Model& m) {
  auto [t, ok] = m.Task(m.Passwording);
  const std::string name = ok && t.Post ? t.Post->Name : std::string();
  return i18n::T("password.hint", {{"Name", name}});
}

bool PasswordWrong(const viewmodel::Model& m) {
  auto [t, ok] = m.Task(m.Passwording);
  return ok && t.Post && t.Post->Wrong;
}

void SubmitPassword(viewmodel::Model& m, const Toast& toast) {
  if (m.Password.empty() || PasswordRule(m) != Rule::kShow) return;
  // The text leaves the model before the node is asked: it is kept nowhere afterwards.
  const std::string password = std::exchange(m.Password, {});
  const std::string id = m.Passwording;
  report(m.PostPassword(id, password), toast);
}

void SkipPassword(viewmodel::Model& m, const Toast& toast) {
  // Copied first, because ClosePassword clears it.
  const std::string id = m.Passwording;
  ClosePassword(m);
  if (id.empty()) return;
  report(m.PostSkip(id), toast);
}

void ClosePassword(viewmodel::Model& m) {
  m.Passwording.clear();
  m.Password.clear();
}

// --- the cookie-import question

Rule ImportRule(const viewmodel::Model& m) { return m.Imports.empty() ? Rule::kClose : Rule::kShow; }

std::string BrowserLabel(const viewmodel::ImportAsk& ask) {
  return ask.Browser.empty() ? i18n::T("import.browser.system") : ask.Browser;
}

std::string IdentityLabel(const viewmodel::ImportAsk& ask) {
  // A negative index is ruled out before the cast to an unsigned type.
  if (ask.Profile < 0 || static_cast<std::size_t>(ask.Profile) >= ask.Profiles.size()) return "";
  return ask.Profiles[static_cast<std::size_t>(ask.Profile)].Label;
}

std::string ImportTitle(const viewmodel::ImportAsk& ask) {
  return i18n::T("import.title",
                 {{"Domain", ask.Domain}, {"Browser", BrowserLabel(ask)}, {"Profile", IdentityLabel(ask)}});
}

std::string ImportCount(const viewmodel::ImportAsk& ask) { return i18n::T("import.count", {{"Count", ask.Cookies}}); }

std::string ImportBody(const viewmodel::ImportAsk& ask) { return i18n::T("import.body", {{"Domain", ask.Domain}}); }

bool ChoosesIdentity(const viewmodel::ImportAsk& ask) { return ask.Profiles.size() > 1; }

void ChooseIdentity(viewmodel::Model& m, const viewmodel::ImportAsk* shown, int index) {
  // The null test is needed because an empty queue also gives null from first(): the two would
  // compare equal and front() would be called on an empty queue. The shown pointer is only
  // compared, not read, so it may belong to a question that is already gone.
  if (shown == nullptr || first(m) != shown) return;
  viewmodel::ImportAsk& ask = *m.Imports.front();
  if (index < 0 || static_cast<std::size_t>(index) >= ask.Profiles.size()) return;
  ask.Profile = index;
}

void AllowImport(viewmodel::Model& m, const viewmodel::ImportAsk* shown) {
  // AnswerImport is not told which question is meant, so this check keeps a late click from
  // answering the next one in the queue.
  if (shown == nullptr || first(m) != shown) return;
  m.AnswerImport(true);
}

void RefuseImport(viewmodel::Model& m, const viewmodel::ImportAsk* shown) {
  if (shown == nullptr || first(m) != shown) return;
  m.AnswerImport(false);
}

}  // namespace wendloft::dialogs
