#include "gui/frame/frame.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "base/ascii.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "linkscan/linkscan.h"

namespace wendloft::frame {
namespace {

using viewmodel::Model;

void SetPage(Model& m, int page) { m.Page = page; }

// Every row, in the order of the More menu; the page commands close the list.
const std::vector<Row>& AllRows() {
  static const std::vector<Row> rows = {
      {"search", "cmd.find", "CmdOrCtrl+F", [](Model& m) { SetPage(m, viewmodel::kPageSearch); }},
      {"open-torrent", "more.open_torrent", "CmdOrCtrl+O", [](Model& m) { m.Desktop->ChooseTorrents(); }},
      {"import-links", "more.import_links", "", [](Model& m) { m.Desktop->ImportLinks(); }},
      {"browser", "cmd.browser", "CmdOrCtrl+Shift+B", [](Model& m) { m.OpenBrowser(""); },
       [](const Model& m) { return m.BrowserAvailable(); }},
      {"clear-completed", "more.clear_completed", "", [](Model& m) { m.ClearCompleted(); }},
      {"settings", "more.settings", "CmdOrCtrl+,", [](Model& m) { m.Desktop->OpenSettings(); }},
      {"new", "cmd.new", "CmdOrCtrl+N", [](Model& m) { m.OpenAdd(); }},
      {"page-downloads", "nav.downloads", "CmdOrCtrl+1", [](Model& m) { SetPage(m, viewmodel::kPageDownloads); }},
      {"page-extensions", "nav.extensions", "CmdOrCtrl+2", [](Model& m) { SetPage(m, viewmodel::kPagePlugins); }},
      {"page-devices", "nav.devices", "CmdOrCtrl+3", [](Model& m) { SetPage(m, viewmodel::kPageDevices); }},
      {"page-search", "nav.search", "CmdOrCtrl+4", [](Model& m) { SetPage(m, viewmodel::kPageSearch); }},
  };
  return rows;
}

const Row& Must(std::string_view id) { return *FindRow(id); }

}  // namespace

const std::array<NavEntry, 3>& Navigation() {
  static const std::array<NavEntry, 3> entries{{
      {viewmodel::kPageDownloads, "nav.downloads", "CmdOrCtrl+1"},
      {viewmodel::kPagePlugins, "nav.extensions", "CmdOrCtrl+2"},
      {viewmodel::kPageDevices, "nav.devices", "CmdOrCtrl+3"},
  }};
  return entries;
}

std::vector<std::int64_t> quickLimits(std::int64_t current, std::int64_t scheduled) {
  std::vector<std::int64_t> out(kQuickLimits.begin(), kQuickLimits.end());
  for (std::int64_t v : {current, scheduled}) {
    if (v > 0 && std::ranges::find(out, v) == out.end()) out.push_back(v);
  }
  std::ranges::sort(out);
  return out;
}

std::int64_t scheduledLimit(Model& m) {
  if (!m.Overview.SpeedLimitUntil || m.Client == nullptr) return 0;
  const base::Time now = m.Clock ? m.Clock() : std::chrono::system_clock::now();
  return m.Client->Settings().Limit(now).first;
}

float nodeRoom(float window_width, float group_width, float inset) {
  if (group_width == 0) return 0;
  return std::max(1.0f, window_width / 2 - group_width / 2 - inset - 20 - 12);
}

Chip chipState(const model::Overview& overview) {
  if (overview.Active > 0) return Chip::kSpeed;
  return overview.Paused == 0 ? Chip::kIdle : Chip::kPaused;
}

const Row* FindRow(std::string_view id) {
  for (const Row& r : AllRows()) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

const std::vector<std::vector<const Row*>>& MoreMenu() {
  static const std::vector<std::vector<const Row*>> groups = {
      {&Must("search")},
      {&Must("open-torrent"), &Must("import-links"), &Must("browser")},
      {&Must("clear-completed")},
      {&Must("settings")},
  };
  return groups;
}

std::vector<std::vector<const Row*>> moreGroups(const Model& m, const std::vector<std::vector<const Row*>>& groups) {
  std::vector<std::vector<const Row*>> out;
  for (const auto& group : groups) {
    std::vector<const Row*> offered;
    for (const Row* r : group) {
      if (r->Available(m)) offered.push_back(r);
    }
    if (!offered.empty()) out.push_back(std::move(offered));
  }
  return out;
}

std::vector<const Row*> Shortcuts() {
  return {&Must("new"), &Must("page-downloads"), &Must("page-extensions"), &Must("page-devices"),
          &Must("page-search")};
}

std::string keys(std::string_view accel) {
  if (accel.empty()) return "";
  // The last part is the key, so that "CmdOrCtrl++" keeps its plus.
  const std::size_t cut = accel.size() > 1 ? accel.rfind('+', accel.size() - 2) : std::string_view::npos;
  const std::string_view key = cut == std::string_view::npos ? accel : accel.substr(cut + 1);
  std::string out;
  std::string_view mods = cut == std::string_view::npos ? std::string_view() : accel.substr(0, cut);
  while (!mods.empty()) {
    const std::size_t plus = mods.find('+');
    const std::string_view mod = mods.substr(0, plus);
    out += mod == "CmdOrCtrl" ? "Ctrl" : std::string(mod);
    out += '+';
    mods = plus == std::string_view::npos ? std::string_view() : mods.substr(plus + 1);
  }
  return out + base::ToUpperASCII(key);
}

std::string extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::vector<std::string> dropped(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    const std::string ext = base::ToLowerASCII(extension(path));
    if (ext != ".txt" && ext != ".csv") {
      out.push_back(path);
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    auto links = linkscan::FromFile(path, in);
    if (!links) continue;
    out.insert(out.end(), links->begin(), links->end());
  }
  return out;
}

void dropFiles(Model& m, const std::vector<std::string>& paths) {
  std::vector<std::string> packages;
  std::vector<std::string> others;
  for (const std::string& path : paths) (viewmodel::IsPackage(path) ? packages : others).push_back(path);
  if (!others.empty()) {
    std::string text;
    for (const std::string& line : dropped(others)) {
      if (!text.empty()) text += '\n';
      text += line;
    }
    m.OpenAddWith(text);
  }
  // After the add panel, which shows the downloads page: the plugins page stays in front.
  // Only the first package: one install sheet shows at a time.
  if (!packages.empty()) {
    m.Page = viewmodel::kPagePlugins;
    m.OpenInstall(packages.front(), "");
  }
}

bool dropText(Model& m, std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return false;
  m.OpenAddWith(trimmed);
  return true;
}

}  // namespace wendloft::frame
