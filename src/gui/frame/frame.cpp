/*
 * Works out the values the window's frame shows and turns a drop into changes of the model. The
 * limit list, the room, the chip state and the extension depend on their arguments alone, while
 * scheduledLimit also reads the model's clock and client. dropFiles sorts paths with
 * viewmodel::IsPackage, lets dropped replace link files by their links, and opens the add panel
 * before it sets the page and the install sheet.
 */
#include "gui/frame/frame.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include "base/ascii.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "gui/commands/commands.h"
#include "linkscan/linkscan.h"

namespace wendloft::frame {
namespace {

using viewmodel::Model;

}  // namespace

const std::array<NavEntry, 3>& Navigation() {
  // Built on the first call and kept. Find's result is dereferenced at once, so the three command
  // names have to exist in the command table.
  static const std::array<NavEntry, 3> entries{{
      {viewmodel::kPageDownloads, "nav.downloads", commands::Find("page-downloads")->Accel},
      {viewmodel::kPagePlugins, "nav.extensions", commands::Find("page-extensions")->Accel},
      {viewmodel::kPageDevices, "nav.devices", commands::Find("page-devices")->Accel},
  }};
  return entries;
}

std::vector<std::int64_t> quickLimits(std::int64_t current, std::int64_t scheduled) {
  std::vector<std::int64_t> out(kQuickLimits.begin(), kQuickLimits.end());
  for (std::int64_t v : {current, scheduled}) {
    // The search covers values just added, so 7 MiB as both current and scheduled limit is listed
    // once.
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
  // 1200 wide with a 400 group and no inset gives 600 - 200 - 32 = 368. The floor is 1 because 0
  // would mean no cap.
  return std::max(1.0f, window_width / 2 - group_width / 2 - inset - 20 - 12);
}

Chip chipState(const model::Overview& overview) {
  if (overview.Active > 0) return Chip::kSpeed;
  return overview.Paused == 0 ? Chip::kIdle : Chip::kPaused;
}

std::string extension(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  // Cut at the last slash of either kind first, or the folder's dot in "v1.txt/movie" would count.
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
    // Opens even when the link files held nothing, then with empty text.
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
