// What the downloads page decides, Qt-free: the flattened list of its header, section headers,
// batch rows and task rows, the summary line, the empty texts, the section buttons and the
// header's two controls. The Qt Quick side reads it through DownloadsBridge.
//
//   downloads::Page page;
//   page.layout(m);                  // page.entries: "header", "section:…", "batch:…", IDs
//   downloads::summary(m.Overview);  // "3 downloading · ↓ 31.0 MB/s · 412 GB free"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/tasklist/tasklist.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/batch.h"
#include "model/node.h"
#include "model/task.h"

namespace wendloft::downloads {

// One line of the list.
struct entry {
  std::string key{};    // "header", "section:" + title, "batch:" + batch ID, or the task ID
  std::string title{};  // a section header's title key; empty otherwise
  std::int64_t count = 0;
  model::Task task{};
  std::optional<model::Batch> batch{};  // a batch row's sums as the list was built
  bool inside = false;                  // listed under an expanded batch
  bool last = false;                    // the last entry of its section or of the flat list
  int sec = 0;                          // 1 to 4; 0 for the header and a flat list
  viewmodel::TaskList tasks{};          // a section header's: what its buttons act on, until the next refresh
};

// A section of the list with the filter "All".
struct Section {
  int sec;
  std::string_view title;  // catalog key
  int filter;              // of Shown
  std::array<std::string_view, 2> statuses;  // batch statuses that make it a batch's home
};
inline constexpr std::array<Section, 4> kSections{{
    {1, "downloads.section.pending", viewmodel::kFilterPending, {model::kStatusPendingConfirm, ""}},
    {2, "downloads.section.active", viewmodel::kFilterRunning, {model::kStatusDownloading, model::kStatusPaused}},
    {3, "downloads.section.failed", viewmodel::kFilterFailed, {model::kStatusFailed, ""}},
    {4, "downloads.section.completed", viewmodel::kFilterCompleted, {model::kStatusCompleted, ""}},
}};

// The page's own state: the list of this refresh and the section under the pointer.
struct Page {
  std::vector<entry> entries{};
  int hover = 0;

  // Rebuilds entries from the model.
  void layout(viewmodel::Model& m);
};

// The header's second line.
std::string summary(const model::Overview& overview);

// The key label of the New command's shortcut.
std::string newKeys();

// What the page says when the list holds nothing but its header.
struct Empty {
  std::string title{};
  std::string hint{};  // empty while tasks are hidden by the filter or kind
};
Empty empty(const viewmodel::Model& m);

// One small text button of a section header.
struct SectionButton {
  std::string Key;
  std::string Icon;
  std::string Label;  // catalog key
  bool Danger = false;
  bool operator==(const SectionButton&) const = default;
};
// The buttons of a section header entry.
std::vector<SectionButton> sectionButtons(const entry& section);
// Runs a section button on the header's tasks; the first error is a toast.
void sectionAction(viewmodel::Model& m, const entry& section, std::string_view key, const tasklist::Toast& toast);

// The label keys of the filter control, in the order of Filter.
inline constexpr std::array<std::string_view, 4> kFilters{
    "downloads.filter.all", "downloads.filter.active", "downloads.filter.completed", "downloads.filter.failed"};

// One check item of the file-type menu; an empty kind is "All Types", followed by a separator.
struct KindItem {
  std::string Kind;
  std::string Label;
  bool Checked = false;
  bool operator==(const KindItem&) const = default;
};
std::vector<KindItem> kindItems(const viewmodel::Model& m);
// The file-type button's text: the chosen kind's folder name, or "All Types".
std::string kindLabel(const viewmodel::Model& m);

}  // namespace wendloft::downloads
