// What the task rows, batch rows and their menus decide, Qt-free: the figures column, the
// percentage, the status line's tone, the menus as item lists and what choosing an item does.
// The Qt Quick side reads it through TaskListBridge.
//
//   tasklist::RowFigures(task, /*hovered=*/false)     // {Text: "640 MB"}
//   for (const auto& item : tasklist::Menu(m, task, now)) ...
//   tasklist::Choose(m, task.ID, "pause", toast);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "gui/components/widgets.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/batch.h"
#include "model/task.h"

namespace wendloft::tasklist {

// Shows a short informational note on the main window.
using Toast = std::function<void(const std::string& text)>;

// A round icon button of the figures column.
struct Button {
  std::string Key;
  std::string Icon;   // a line icon's name
  std::string Label;  // catalog key
  bool Accent = false;
  bool operator==(const Button&) const = default;
};

// The figures column: a text, or buttons (never both).
struct Figures {
  std::string Text{};
  std::vector<Button> Buttons{};
  bool operator==(const Figures&) const = default;
};

// The share of the task the percentage tells, 0 to 1.
double Fraction(const model::Task& task);
// "42%": the whole percent of Fraction, cut toward zero.
std::string Percent(const model::Task& task);
// The figures column of a task row.
Figures RowFigures(const model::Task& task, bool hovered);
// The colour of a task's status line: danger for a failure or an invalid signature, warning
// while it waits for an archive password, else muted.
components::Tone MetaTone(const model::Task& task);
// The name line's tooltip: source, method and origin.
std::string Tooltip(const model::Task& task);
// Queued with a start time still to come.
bool Scheduled(const model::Task& task, base::Time now);

// The speed limits the row menu offers, in bytes per second; 0 is none.
inline constexpr std::int64_t kLimits[] = {0, 524'288, 1'048'576, 2'097'152, 5'242'880, 10'485'760};

// One entry of a menu.
struct MenuItem {
  enum Type { kAction, kCheck, kSeparator, kSubmenu };
  Type Kind = kAction;
  std::string ID{};     // what Choose runs; empty for separators and submenus
  std::string Label{};  // the text shown
  bool Checked = false;
  std::vector<MenuItem> Items{};  // a submenu's
};

// The task's context menu as it stands now. Alternatives are asked of the node for a failed
// task only.
std::vector<MenuItem> Menu(viewmodel::Model& m, const model::Task& task, base::Time now);
// Runs the menu item (or a row button of the same ID) on the task; failures become toasts.
void Choose(viewmodel::Model& m, const std::string& task_id, std::string_view item, const Toast& toast);

// Pauses a running task, resumes any other; an error is a toast.
void toggle(viewmodel::Model& m, std::string_view id, const Toast& toast);
// Answers a task awaiting confirmation; an error is a toast.
void confirm(viewmodel::Model& m, std::string_view id, bool accept, const Toast& toast);

// A click on a row: opens the task's drawer, or closes it when it is the task shown.
void Click(viewmodel::Model& m, std::string_view id);
// What a double click did.
enum class Opened { kNothing, kOpened, kAsk };
// A double click on a completed task shows it in the drawer and opens its file; a file whose
// signature is invalid is only opened once the user says so (kAsk: OpenAnyway follows).
Opened DoubleClick(viewmodel::Model& m, std::string_view id);
// The user's "Open Anyway" after kAsk.
void OpenAnyway(viewmodel::Model& m, std::string_view id);

// --- batches

// One task status for the whole batch.
std::string_view Status(const model::Batch& batch);
// The figures column of a batch row.
Figures BatchFigures(const model::Batch& batch, bool hovered);
// "42%" of the batch's mean progress.
std::string BatchPercent(const model::Batch& batch);
// Danger while a task failed, else muted.
components::Tone BatchTone(const model::Batch& batch);
// The task whose bar shows the batch: the batch's status, size 10000 and its progress.
model::Task BarTask(const model::Batch& batch);
// The row's accessible name: the title and whether a click expands or collapses it.
std::string BatchName(const model::Batch& batch, bool open, base::Time now);
// The batch's context menu as it stands now.
std::vector<MenuItem> BatchMenu(viewmodel::Model& m, const model::Batch& batch);
// Runs the batch menu item (or a batch row button of the same ID).
void ChooseBatch(viewmodel::Model& m, const std::string& batch_id, std::string_view item, const Toast& toast);
// Expands a collapsed batch row, collapses an expanded one.
void ToggleBatch(viewmodel::Model& m, std::string_view batch_id);
// Whether the batch row is expanded.
bool IsOpen(const viewmodel::Model& m, std::string_view batch_id);
// Resumes the batch's failed tasks and tells how many did, when any did.
void retryFailed(viewmodel::Model& m, std::string_view batch_id, const Toast& toast);

}  // namespace wendloft::tasklist
