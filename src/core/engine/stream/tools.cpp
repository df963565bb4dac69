/*
 * Looks up command-line tools by walking a colon-separated search path, either the configured one
 * or PATH. Ensure builds on Find and turns an empty path into an error; it installs nothing.
 */
#include "core/engine/stream/tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "model/codes.h"
#include "model/error.h"

namespace wendloft::stream {

Status PathTools::Find(std::string_view tool) const {
  Status st{.Tool = std::string(tool)};
  // A slash would let the name reach outside the listed folders.
  if (tool.empty() || tool.find('/') != std::string_view::npos) return st;
  std::string path = path_;
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    path = env ? env : "";
  }
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // For "/usr/bin:/bin" the first pass leaves "/bin"; the next finds no colon, so rest becomes
    // empty and the loop ends.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Relative entries (the empty one included) would name the current folder.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + std::string(tool);
    struct stat sb {};
    // Folders can pass X_OK too, hence the regular-file test; stat follows symlinks, so a link to
    // a program counts.
    if (::stat(candidate.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      st.Path = std::move(candidate);
      return st;
    }
  }
  return st;
}

base::Result<std::string> PathTools::Ensure(const base::Context& ctx, std::string_view tool, const ToolProgress&) {
  if (base::Error e = ctx.Err()) return base::Fail(ctx.Cause());
  Status st = Find(tool);
  if (st.Path.empty())
    return base::Fail(model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(tool)}},
                                    base::New("not found on the search path")));
  return st.Path;
}

}  // namespace wendloft::stream
