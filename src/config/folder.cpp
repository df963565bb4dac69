// Save folders judged on the file system: which folder a path lies in once its links are
// resolved.
#include <filesystem>

#include "base/path.h"
#include "config/settings.h"

namespace wendloft::config {

namespace {

// The folder with the links of its existing part resolved.
std::string resolved(std::string_view dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(base::Clean(dir)), ec);
  return ec ? base::Clean(dir) : base::Clean(p.string());
}

bool lexicallyWithin(const std::string& folder, const std::string& dir) {
  auto rel = base::Rel(folder, dir);
  return rel && *rel != ".." && !rel->starts_with("../") && !base::IsAbs(*rel);
}

}  // namespace

bool Within(std::string_view folder, std::string_view dir) {
  if (!base::IsAbs(folder) || !base::IsAbs(dir)) return false;
  return lexicallyWithin(base::Clean(folder), base::Clean(dir)) && lexicallyWithin(resolved(folder), resolved(dir));
}

}  // namespace wendloft::config
