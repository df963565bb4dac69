// The free-name rule: pick a name in a folder that nothing else has or claims,
// and claim it with an empty placeholder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::engine {

// Appended to a final path to name its partial file (and Reserve's placeholder).
inline constexpr std::string_view kPartSuffix = ".wendpart";
// The most numbered candidates Reserve tries after the wanted name.
inline constexpr int kMaxNameNumber = 9999;

// Picks a free file name for `name` inside `dir` and claims it: the name itself,
// else "stem (N)ext" for N from 1 to kMaxNameNumber, skipping every candidate
// that exists (links not followed) or whose placeholder (the path + kPartSuffix)
// exists. The placeholder is created exclusively with mode 0644, and the folder
// (with its parents, mode 0755) before that. Returns the path without the
// suffix; the caller owns the placeholder and renames or removes it.
// A name that would lead outside the folder fails before anything is created.
base::Result<std::string> Reserve(std::string_view dir, std::string_view name);

}  // namespace wendloft::engine
