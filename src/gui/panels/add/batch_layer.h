// The batch layer of the New Download panel, Qt-free: the flattened list of group headers and
// links with its height, the summary, warnings, save line and add button texts, a group's
// header and its two menus, and the batch options.
//
//   for (panels::batchRow r : panels::batchRows(*m.Batch)) ...  // link -1: a group's header
//   int h = panels::listHeight(rows.size());                     // 28 a row, at most 300
//   panels::pickGroupOption(*m.Batch->Groups[0], "quality", 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::panels {

// One row of the list: a group's header (link -1) or one of its links.
struct batchRow {
  std::int64_t group = 0;
  std::int64_t link = -1;
  bool operator==(const batchRow&) const = default;
};

inline constexpr int kBatchRowHeight = 28;
inline constexpr int kBatchListMost = 300;
// How many entries a warning names.
inline constexpr std::size_t kWarnedLines = 3;

// Each group's header, then its links unless the group is closed.
std::vector<batchRow> batchRows(const viewmodel::BatchDraft& d);
// The list's height for so many rows.
int listHeight(std::size_t rows);
// "3 links found · 2 of them from patterns · 1 already in the list, skipped".
std::string batchSummary(const viewmodel::BatchDraft& d);
// The warnings about lines without a link and patterns that make too many; empty when there
// is nothing to warn about.
std::string invalidWarning(const viewmodel::BatchDraft& d);
std::string tooManyWarning(const viewmodel::BatchDraft& d);
// "Save to ~/Downloads": the node's default folder.
std::string saveLine(const viewmodel::Model& m);
// "Add 3 Tasks", counting the links switched on.
std::string addLabel(const viewmodel::BatchDraft& d);

// A group's header row.
struct GroupHeader {
  std::string name{};     // the chosen method's
  std::string count{};    // "2 / 3"
  std::string options{};  // the options button's label; empty when the method has none
  bool methods = false;  // the method can be changed (two or more choices)
  bool closed = false;
};
GroupHeader groupHeader(const viewmodel::LinkGroup& g);

// An entry of a group's menus.
struct MenuItem {
  std::string type{};  // "check" or "submenu"
  std::string key{};   // the option's key
  int index = -1;    // the value's position; -1 for a toggle or a submenu
  std::string label{};
  bool checked = false;
  std::vector<MenuItem> items{};  // a submenu's check items
};
// The options menu: the chosen method's options that show under the defaults and picks.
std::vector<MenuItem> groupOptions(const viewmodel::LinkGroup& g);
// A choice of the options menu (index -1 for a toggle); unknown keys and indexes are ignored.
void pickGroupOption(viewmodel::LinkGroup& g, std::string_view key, int index);
// The method menu: every choice, the chosen one checked.
std::vector<MenuItem> groupMethods(const viewmodel::LinkGroup& g);

// The batch options: ticking one of "Add paused" and "Schedule start" clears the other;
// the first tick of "Schedule start" proposes the next full hour.
void setBatchPaused(viewmodel::Model& m, bool on);
void setBatchScheduled(viewmodel::Model& m, bool on, base::Time now);
// The scheduled start's time of day (24-hour hour, minute); out of range, or before a start
// was proposed, it is ignored.
void setBatchTime(viewmodel::Model& m, int hour, int minute);
// Whether times of day are written on the 12-hour clock, and whether AM and PM come first.
bool twelveHour();
bool periodFirst();
// A 24-hour hour on the 12-hour clock (1 to 12) with whether it is after noon, and back.
struct Hour12 {
  int hour = 12;
  bool pm = false;
  bool operator==(const Hour12&) const = default;
};
Hour12 toHour12(int hour24);
int toHour24(Hour12 h);

}  // namespace wendloft::panels
