// The advanced download options of the New Download panel, Qt-free: the folder row, the
// thread and proxy choices, and the header editor in its two forms with the footer under it.
//
//   panels::settleHeaderRows(m.HeaderRows, focused);  // one blank row at the end, pastes split
//   int bad = panels::badHeaderRow(m.HeaderRows, focused);
//   panels::HeaderFooter f = panels::headerFooter(m, focused);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::panels {

// The names the header editor suggests, in order.
inline constexpr std::string_view kHeaderNames[] = {"Referer", "User-Agent",      "Cookie",          "Authorization",
                                                    "Origin",  "Accept",          "Accept-Language", "X-Requested-With"};

// The thread count of a task: from 1 to 64; choosing Custom starts from the settings' count,
// at least 8 (the smart setting, 0, gives 8).
inline constexpr int kMinThreads = 1;
inline constexpr int kMaxThreads = 64;
inline constexpr int kCustomThreadsLeast = 8;

// --- the folder row

struct FolderRow {
  std::string folder{};  // the folder as shown ("~" for the home folder)
  std::string start{};   // where the folder dialog opens
  bool own = false;    // the task's own folder (else the default, muted)
};
FolderRow saveDir(const viewmodel::Model& m);

// --- threads and proxy

// The segment shown: 0 as in Settings, 1 custom.
int threadsChoice(const viewmodel::Model& m);
// The count Custom starts from for the settings' connection count.
int customThreads(std::int64_t connections);
// The segment chosen: as in Settings empties the count, Custom starts it from the settings'.
void chooseThreads(viewmodel::Model& m, int index);
// The number field's value, without its fraction, kept within 1 to 64.
void setThreads(viewmodel::Model& m, double value);
// The texts of the proxy choices, in the order of the model's proxy indexes.
std::vector<std::string> proxyChoices();
// Sets the proxy choice; an index outside the choices is ignored.
void chooseProxy(viewmodel::Model& m, int index);

// --- the header editor

// Makes the rows ready to show: a blank row at the end when there is none, and a row whose
// name holds a whole "Name: value" with no value split, unless its name field has the focus
// (focused: that row's index, -1 for none).
void settleHeaderRows(std::vector<viewmodel::HeaderRow>& rows, int focused);
// The number (from 1) of the first bad row whose name field does not have the focus; 0 when
// there is none.
int badHeaderRow(const std::vector<viewmodel::HeaderRow>& rows, int focused);
// Edits of row i; an index outside the rows is ignored. The rows are settled afterwards.
void setHeaderName(std::vector<viewmodel::HeaderRow>& rows, int i, std::string_view name, int focused);
void setHeaderValue(std::vector<viewmodel::HeaderRow>& rows, int i, std::string_view value, int focused);
void removeHeaderRow(std::vector<viewmodel::HeaderRow>& rows, int i, int focused);

// The line under the editor: the hint, or what is wrong (bad), and the label of the button
// that switches the form.
struct HeaderFooter {
  std::string text{};
  bool bad = false;
  std::string mode{};
  bool operator==(const HeaderFooter&) const = default;
};
HeaderFooter headerFooter(const viewmodel::Model& m, int focused);

}  // namespace wendloft::panels
