#include "engine/reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"

namespace wendloft::engine {
namespace {

// The name split before the extension: the part from the last "." after the last
// "/" or "\"; a name whose stem would be empty (".profile") has no extension.
std::pair<std::string_view, std::string_view> SplitExt(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {name, {}};
  if (dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

base::Result<std::string> Reserve(std::string_view dir, std::string_view name) {
  auto first = base::SafeJoin(dir, name);
  if (!first) return base::Fail(base::Errorf("engine: reserve %q: %w", name, first.error()));
  if (base::Error err = base::MakeDirs(std::string(dir.empty() ? "." : dir), 0755)) return base::Fail(err);

  auto [stem, ext] = SplitExt(name);
  for (int i = 0; i <= kMaxNameNumber; i++) {
    std::string path = i == 0 ? *first : base::Join(dir, base::Sprintf("%s (%d)%s", stem, i, ext));
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return base::Fail(base::PathError("lstat", path, errno));

    std::string part = path + std::string(kPartSuffix);
    int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::Fail(base::PathError("open", part, errno));
    }
    // Exactly 0644, whatever the umask.
    int chmod_errno = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    ::close(fd);
    if (chmod_errno != 0) {
      ::unlink(part.c_str());
      return base::Fail(base::PathError("chmod", part, chmod_errno));
    }
    return path;
  }
  return base::Fail(base::Errorf("engine: no free name for %s in %s", name, dir));
}

}  // namespace wendloft::engine
