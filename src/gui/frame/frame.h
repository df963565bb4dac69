// What the main window's frame decides, Qt-free: the navigation entries, the node chip's room and state, the quick speed limits and what a
// drop on the window opens. The Qt Quick side reads it through FrameBridge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/viewmodel/viewmodel.h"
#include "model/node.h"

namespace wendloft::frame {

// One entry of the navigation capsule.
struct NavEntry {
  int Page = 0;
  std::string_view Label;  // catalog key
  std::string_view Accel;  // the page command's accelerator
};

// Downloads, Plugins and Devices; the search page has no entry.
const std::array<NavEntry, 3>& Navigation();

inline constexpr std::int64_t kMiB = 1'048'576;
// The limits offered in the node popover, in bytes per second; 0 is no limit.
inline constexpr std::array<std::int64_t, 5> kQuickLimits{0, 1 * kMiB, 5 * kMiB, 10 * kMiB, 20 * kMiB};

// The quick limits with the current and the scheduled limit added where they are above 0 and
// not yet listed, ascending.
std::vector<std::int64_t> quickLimits(std::int64_t current, std::int64_t scheduled);
// The limit the node's settings give for now while the overview names an end to the scheduled
// limit; 0 otherwise (the settings are not read then).
std::int64_t scheduledLimit(viewmodel::Model& m);

// The cap on the node chip's width: the room from the chip's edge of the window to the
// centred navigation group; 0 (no cap) while the group is not laid out.
float nodeRoom(float window_width, float group_width, float inset);

// What the node chip shows after its name.
enum class Chip { kSpeed, kIdle, kPaused };
Chip chipState(const model::Overview& overview);

// The extension of a path's last element, from its last dot, as written; empty without one.
std::string extension(std::string_view path);
// The dropped paths as add-panel input: a ".txt" or ".csv" file (any case) gives the links it
// holds in their order, nothing when it cannot be read; any other path stays as it is.
std::vector<std::string> dropped(const std::vector<std::string>& paths);

// Files dropped on the window: the first plugin package opens its install sheet on the
// plugins page; the other files' links (or paths) open the add panel.
void dropFiles(viewmodel::Model& m, const std::vector<std::string>& paths);
// Dropped data in one format: trimmed, it opens the add panel; false when nothing is left.
bool dropText(viewmodel::Model& m, std::string_view text);
// The data formats a drop is read in, in order; the first that holds text wins.
inline constexpr std::array<std::string_view, 2> kDropFormats{"text/uri-list", "text/plain"};

}  // namespace wendloft::frame
