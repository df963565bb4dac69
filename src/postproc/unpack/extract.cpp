// Extract: the temporary folder, limits, the reader by format, placing the result.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

// Removes the temporary folder on every way out.
struct tempFolder {
  // The destructor runs after success too, when it clears whatever place left at this path.
  std::string path;
  ~tempFolder() {
    if (!path.empty()) (void)base::RemoveAll(path);
  }
};

}  // namespace

// Nothing appears under a final name until place runs at the end. Before that, all output stays in
// a temporary folder beside the archive, and any early return removes it.
base::Result<Extracted> Extract(const base::Context& ctx, const Set& set,
                                const std::string& password, std::int64_t max_bytes,
                                int max_files, const ProgressFunc& progress) {
  if (set.Volumes.empty() || set.Missing) return base::Fail(ErrMissingVolume);
  if (base::Error e = checkComplete(set)) return base::Fail(e);

  std::string parent = base::Dir(set.First());
  std::string pattern = base::Join(parent, ".extracting-XXXXXX");
  // mkdtemp replaces the six X's in pattern itself, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return base::Fail(base::PathError("mkdtemp", pattern, errno));
  tempFolder tmp{pattern};
  (void)::chmod(tmp.path.c_str(), 0755);

  std::string root = tmp.path;
  if (!base::IsAbs(root)) {
    // With a null buffer getcwd allocates the string, so it is freed once Join has built root.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return base::Fail(base::PathError("getcwd", ".", errno));
    root = base::Join(cwd, root);
    ::free(cwd);
  }
  root = base::Clean(root);

  // A positive max_bytes is used as given; 0 or less selects the default, which grows with the
  // archive's size but has a floor.
  std::int64_t limit = max_bytes > 0 ? max_bytes : std::max(kSizeFactor * set.Size(), kDefaultMaxBytes);
  int files = max_files > 0 ? max_files : kDefaultMaxFiles;
  writer w(ctx, root, limit, files, progress);

  base::Error err;
  switch (set.Format) {
    case Format::kZip:
      err = extractZip(w, set, password);
      break;
    case Format::k7z:
      err = extract7z(w, set, password);
      break;
    case Format::kRar:
      err = extractRar(w, set, password);
      break;
    default:
      err = base::Errorf("%w: format", ErrUnsupported);
  }
  // Waits until the reader is done, since a link may come before the entry it points to.
  if (!err) err = w.checkLinks();
  if (err) {
    // Once the context is cancelled, its cause replaces the reader's error.
    if (ctx.Err()) return base::Fail(ctx.Cause());
    return base::Fail(err);
  }
  w.report(true);
  auto placed = place(tmp.path, parent, set.Stem());
  if (!placed) return base::Fail(placed.error());
  return Extracted{*placed, w.fileCount, w.written};
}

}  // namespace wendloft::unpack
