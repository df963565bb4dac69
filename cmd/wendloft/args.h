// The desktop program's own arguments: "--command=<id>" and "--background".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendloft::desktop {

// The commands a start may name: the jump list's.
inline constexpr std::string_view kCommandNew = "new";
inline constexpr std::string_view kCommandResumeAll = "resume-all";
inline constexpr std::string_view kCommandPauseAll = "pause-all";

// The first "--command=" argument that names one of the commands; others are passed
// over. args leave out the program path.
std::optional<std::string> FromArgs(const std::vector<std::string>& args);

// Whether the start asks for a hidden window: "--background" among the arguments, or
// a start at login (the autostart entry passes "--background" too).
bool background(const std::vector<std::string>& args);

}  // namespace wendloft::desktop
