/*
 * Works out what the advanced options show and writes the user's edits back into the model. The
 * choice functions read or set Threads and Proxy there, with the client's settings as the source
 * of defaults. The header functions edit a list of rows in place, and each accepted edit ends in
 * settleHeaderRows, so the list is ready to show again. The focused index runs through them
 * because a name still being typed is neither split nor reported.
 */
#include "gui/panels/add/advanced.h"

#include <algorithm>
#include <cmath>

#include "config/settings.h"
#include "gui/present/present.h"
#include "i18n/i18n.h"

namespace wendloft::panels {
namespace {

// The sign is tested before the cast, since a negative index would turn into a huge unsigned one.
bool rowIn(const std::vector<viewmodel::HeaderRow>& rows, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < rows.size();
}

// A name with a colon and no value: a header pasted whole into the name field.
bool wholeHeader(const viewmodel::HeaderRow& row) {
  return row.Value.empty() && row.Name.find(':') != std::string::npos;
}

}  // namespace

FolderRow saveDir(const viewmodel::Model& m) {
  FolderRow out{.own = !m.SaveDir.empty()};
  // Without a client there are no settings to read, so the default folder is then an empty string.
  out.start = out.own ? m.SaveDir : (m.Client ? m.Client->Settings().SaveDir : std::string());
  out.folder = present::Path(out.start);
  return out;
}

int threadsChoice(const viewmodel::Model& m) { return m.Threads > 0 ? 1 : 0; }

// Clamps in 64 bits before narrowing, so a huge count cannot wrap: 4 gives 8, 16 stays 16, 100
// gives 64.
int customThreads(std::int64_t connections) {
  return static_cast<int>(std::clamp<std::int64_t>(connections, kCustomThreadsLeast, kMaxThreads));
}

void chooseThreads(viewmodel::Model& m, int index) {
  m.Threads = 0;
  // Threads is already 0 here, so choosing custom without a client leaves the task on the
  // settings' count.
  if (index == 1 && m.Client) m.Threads = customThreads(m.Client->Settings().Connections);
}

void setThreads(viewmodel::Model& m, double value) {
  // NaN passes through clamp unchanged, and casting it to int is undefined.
  if (!std::isfinite(value)) return;
  m.Threads = static_cast<int>(std::clamp(std::trunc(value), double{kMinThreads}, double{kMaxThreads}));
}

std::vector<std::string> proxyChoices() {
  return {i18n::T("add.advanced.settings"), i18n::T("settings.proxy.system"), i18n::T("settings.proxy.none"),
          i18n::T("settings.proxy.custom")};
}

void chooseProxy(viewmodel::Model& m, int index) {
  if (index < viewmodel::kProxyChoiceRules || index > viewmodel::kProxyChoiceCustom) return;
  m.Proxy = index;
}

void settleHeaderRows(std::vector<viewmodel::HeaderRow>& rows, int focused) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<int>(i) != focused && wholeHeader(rows[i])) rows[i] = rows[i].Split();
  }
  // Comes after the splitting, because the last row must be judged by its final content.
  if (rows.empty() || !rows.back().Empty()) rows.emplace_back();
}

int badHeaderRow(const std::vector<viewmodel::HeaderRow>& rows, int focused) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (static_cast<int>(i) != focused && rows[i].Bad()) return static_cast<int>(i) + 1;
  }
  return 0;
}

void setHeaderName(std::vector<viewmodel::HeaderRow>& rows, int i, std::string_view name, int focused) {
  if (!rowIn(rows, i)) return;
  rows[static_cast<std::size_t>(i)].Name = std::string(name);
  settleHeaderRows(rows, focused);
}

void setHeaderValue(std::vector<viewmodel::HeaderRow>& rows, int i, std::string_view value, int focused) {
  if (!rowIn(rows, i)) return;
  rows[static_cast<std::size_t>(i)].Value = std::string(value);
  settleHeaderRows(rows, focused);
}

void removeHeaderRow(std::vector<viewmodel::HeaderRow>& rows, int i, int focused) {
  if (!rowIn(rows, i)) return;
  rows.erase(rows.begin() + i);
  // Rows below the removed one move up, so the focus must move with them: removing row 1 with the
  // focus on 3 leaves it on 2. If the focused row itself goes, no row has the focus.
  settleHeaderRows(rows, focused == i ? -1 : (focused > i ? focused - 1 : focused));
}

HeaderFooter headerFooter(const viewmodel::Model& m, int focused) {
  HeaderFooter out;
  if (m.HeaderAsText) {
    const int line = viewmodel::ParseHeader(m.Header).second;
    out.bad = line > 0;
    out.text = out.bad ? i18n::T("add.advanced.header.bad", {{"Line", line}}) : i18n::T("add.advanced.header.hint");
    out.mode = i18n::T("add.advanced.header.as_rows");
    return out;
  }
  const int row = badHeaderRow(m.HeaderRows, focused);
  out.bad = row > 0;
  out.text = out.bad ? i18n::T("add.advanced.header.bad_row", {{"Row", row}}) : i18n::T("add.advanced.header.hint.rows");
  out.mode = i18n::T("add.advanced.header.as_text");
  return out;
}

}  // namespace wendloft::panels
