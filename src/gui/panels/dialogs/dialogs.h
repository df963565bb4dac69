// What the small modal dialogs of the main window decide, Qt-free: the start-time dialog,
// the archive-password dialog and the cookie-import question. Each dialog lives in the view
// model (Scheduling, Passwording, Imports); these functions say whether it shows, what it
// says and what its buttons do. The Qt Quick side reads them through DialogsBridge.
//
//   if (dialogs::ShowSchedule(m)) ...                 // closes it when its task is gone
//   dialogs::ScheduleLine(m.ScheduleClock, now)  // "Starts tomorrow 00:00; if as many ..."
//   dialogs::SubmitPassword(m, toast);
#pragma once

#include <functional>
#include <string>

#include "base/time.h"
#include "gui/viewmodel/viewmodel.h"

namespace wendloft::dialogs {

// Shows a short note on the main window (a failure's sentence).
using Toast = std::function<void(const std::string& text)>;

// What a dialog's show rule says for the model as it stands.
enum class Rule {
  kShow,
  kHide,   // nothing shows, and the dialog stays open for later
  kClose,  // nothing shows, and the dialog is to be closed
};

// --- the start-time dialog

// Shows while Scheduling names a cached task; closes otherwise.
Rule ScheduleRule(const viewmodel::Model& m);
// Applies ScheduleRule: closes the dialog when it says so; whether the dialog shows.
bool ShowSchedule(viewmodel::Model& m);
// "Starts 15:00; if as many tasks are downloading as allowed then, ...": the next moment of
// the clock's time of day after now, as a time of day relative to now.
std::string ScheduleLine(base::Time clock, base::Time now);
// Sets the time of day of ScheduleClock (24-hour hour, minute; out-of-range values are
// ignored), keeping its date.
void SetScheduleTime(viewmodel::Model& m, int hour, int minute);
// "Schedule": sets the task's start at the next moment of the chosen time; a failure is a
// toast; the dialog closes either way.
void ConfirmSchedule(viewmodel::Model& m, const Toast& toast);
void CloseSchedule(viewmodel::Model& m);

// Whether times of day are written on the 12-hour clock (the field then asks for AM or PM).
bool TwelveHour();

// The hour of a 24-hour reading on the 12-hour clock (1 to 12) and whether it is after noon.
struct Hour12 {
  int hour = 12;
  bool pm = false;
  bool operator==(const Hour12&) const = default;
};
Hour12 ToHour12(int hour24);
int ToHour24(Hour12 h);

// One number of the time field as it is typed digit by digit: a first digit that some
// two-digit number in range begins with waits for a second.
struct Typed {
  int value = 0;
  bool waiting = false;  // value is a first digit, perhaps out of range, waiting for the next
  bool operator==(const Typed&) const = default;
};
// The number after a digit is typed into it, within lo..hi.
Typed TypeDigit(Typed now, int digit, int lo, int hi);
// The value moved by step, wrapping around within lo..hi.
int Step(int value, int step, int lo, int hi);

// --- the archive-password dialog

// Shows while Passwording names a cached task that waits for a password; hides while that
// task is post-processing in another phase; closes otherwise.
Rule PasswordRule(const viewmodel::Model& m);
bool ShowPassword(viewmodel::Model& m);
// The line under the title, naming the archive.
std::string PasswordHint(const viewmodel::Model& m);
// The node said that the last password given was not right.
bool PasswordWrong(const viewmodel::Model& m);
// "Extract" or Enter: sends a typed password once and empties the field; an empty field does
// nothing. A failure is a toast; the dialog stays.
void SubmitPassword(viewmodel::Model& m, const Toast& toast);
// "Skip Extraction": a failure is a toast; the dialog closes either way.
void SkipPassword(viewmodel::Model& m, const Toast& toast);
// Closes the dialog and forgets the typed text; the task keeps waiting.
void ClosePassword(viewmodel::Model& m);

// --- the cookie-import question

// Shows while a question is queued.
Rule ImportRule(const viewmodel::Model& m);
// "your browser" when the question names none.
std::string BrowserLabel(const viewmodel::ImportAsk& ask);
// The chosen identity's label; empty when Profile is outside the list.
std::string IdentityLabel(const viewmodel::ImportAsk& ask);
std::string ImportTitle(const viewmodel::ImportAsk& ask);
// "1 cookie", "14 cookies".
std::string ImportCount(const viewmodel::ImportAsk& ask);
std::string ImportBody(const viewmodel::ImportAsk& ask);
// The identity chooser shows with more than one identity.
bool ChoosesIdentity(const viewmodel::ImportAsk& ask);
// The dialog acts on the question it showed (shown), and only while that is still the first
// queued: a withdrawn or answered question, or none, is left alone.
// Chooses the identity; nothing for an index outside its list.
void ChooseIdentity(viewmodel::Model& m, const viewmodel::ImportAsk* shown, int index);
// "Import": answers it yes.
void AllowImport(viewmodel::Model& m, const viewmodel::ImportAsk* shown);
// "Don’t Import", Escape or the backdrop: answers it no.
void RefuseImport(viewmodel::Model& m, const viewmodel::ImportAsk* shown);

}  // namespace wendloft::dialogs
