// What the tray menu and the tray icon's tooltip read, from the node's totals. Qt-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/node.h"

namespace wendloft::tray {

// Entry IDs of the tray menu.
inline constexpr std::string_view kNew = "new";
inline constexpr std::string_view kPauseAll = "pause-all";
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kQuit = "quit";

// One entry of the tray menu; a separator has an empty ID.
struct Entry {
  std::string ID{};
  std::string Label{};
  bool Enabled = true;
  bool operator==(const Entry&) const = default;
};

// The menu in order, labelled in the current language: new, pause-all, a separator, open,
// a separator, quit. "pause-all" pauses while something runs, else resumes and is enabled
// only while something is paused.
std::vector<Entry> Entries(const model::Overview& overview);
// The total speed while something runs, else empty.
std::string Title(const model::Overview& overview);
// "Wendloft", and the title on a second line when there is one.
std::string Tooltip(const model::Overview& overview);

}  // namespace wendloft::tray
