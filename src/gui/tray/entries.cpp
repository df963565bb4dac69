/*
 * Derives the tray's menu, title and tooltip from the node's totals alone, keeping no state, so a
 * caller asks again when totals or language change.
 */
#include "gui/tray/entries.h"

#include "i18n/i18n.h"

namespace wendloft::tray {

std::vector<Entry> Entries(const model::Overview& overview) {
  // With 0 running and 2 paused the entry resumes and is enabled; with 0 and 0 it is greyed out.
  const bool running = overview.Running > 0;
  return {
      {std::string(kNew), i18n::T("tray.new")},
      {std::string(kPauseAll), i18n::T(running ? "tray.pause_all" : "tray.resume_all"),
       running || overview.Paused > 0},
      {},
      {std::string(kOpen), i18n::T("tray.open")},
      {},
      {std::string(kQuit), i18n::T("tray.quit")},
  };
}

std::string Title(const model::Overview& overview) {
  return overview.Running > 0 ? i18n::Speed(overview.Speed) : std::string();
}

std::string Tooltip(const model::Overview& overview) {
  std::string tip = "Wendloft";
  if (std::string title = Title(overview); !title.empty()) tip += "\n" + title;
  return tip;
}

}  // namespace wendloft::tray
