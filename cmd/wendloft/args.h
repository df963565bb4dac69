// The desktop program's own argument "--background"; "--command=<id>" is read by the
// command table (gui/commands).
#pragma once

#include <string>
#include <vector>

namespace wendloft::desktop {

// Whether the start asks for a hidden window: "--background" among the arguments, or
// a start at login (the autostart entry passes "--background" too).
bool background(const std::vector<std::string>& args);

}  // namespace wendloft::desktop
