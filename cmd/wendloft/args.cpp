#include "args.h"

#include <algorithm>

namespace wendloft::desktop {

std::optional<std::string> FromArgs(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--command=";
  for (const auto& a : args) {
    if (!a.starts_with(kPrefix)) continue;
    const std::string_view id = std::string_view(a).substr(kPrefix.size());
    if (id == kCommandNew || id == kCommandResumeAll || id == kCommandPauseAll) return std::string(id);
  }
  return std::nullopt;
}

bool background(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--background") != args.end();
}

}  // namespace wendloft::desktop
