/*
 * Extracts one file from a zip archive, found by its base name in whatever folder it is stored.
 * unzipOne walks the headers in order and gives the first matching regular entry to copyEntry,
 * which streams the data under a byte limit into a temporary file beside the target. That file is
 * renamed to the target only after a complete copy, so an error while copying leaves an existing
 * target as it was.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "toolchain/archive_support.h"
#include "toolchain/manager.h"

namespace wendloft::toolchain {

using detail::archiveError;

namespace {

// Copies the entry's data into a new file at path, failing past limit bytes.
base::Error copyEntry(archive* a, const std::string& path, std::int64_t limit) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return base::PathError("open", path, errno);
  base::Error err;
  std::int64_t total = 0;
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      err = archiveError(a);
      break;
    }
    total += n;
    // Tested before the write, so the file does not grow past limit; a total equal to limit is
    // accepted.
    if (total > limit) {
      err = base::New("the archive unpacks to too much");
      break;
    }
    for (std::string_view rest(buf, static_cast<std::size_t>(n)); !rest.empty();) {
      ssize_t w = ::write(fd, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = base::PathError("write", path, errno);
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (err) break;
  }
  // close can report a delayed write error, but an earlier error is kept as the cause.
  if (::close(fd) != 0 && !err) err = base::PathError("close", path, errno);
  return err;
}

}  // namespace

base::Error unzipOne(const std::string& zip, std::string_view name, const std::string& target, std::int64_t limit) {
  detail::utf8Names names;
  detail::archivePtr a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), zip.c_str(), 64 * 1024) != ARCHIVE_OK) return archiveError(a.get());
  for (;;) {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return archiveError(a.get());
    std::string stored = detail::entryName(e);
    if (stored.ends_with('/') || archive_entry_filetype(e) != AE_IFREG) continue;
    const std::size_t slash = stored.rfind('/');
    // For "pkg/bin/tool" the last slash is at 7, so "tool" is compared. The first match wins and
    // later ones are not reached.
    if (std::string_view(stored).substr(slash == std::string::npos ? 0 : slash + 1) != name) continue;
    const std::string tmp = target + ".tmp";
    if (base::Error err = copyEntry(a.get(), tmp, limit)) {
      (void)base::Remove(tmp);
      return err;
    }
    if (base::Error err = base::Rename(tmp, target)) {
      (void)base::Remove(tmp);
      return err;
    }
    return {};
  }
  return base::Errorf("toolchain: %s is not in the archive", name);
}

}  // namespace wendloft::toolchain
