/*
 * Puts a program into its content folder, by renaming a plain download or by streaming an archive
 * through libarchive, and returns the program's relative path. unpackProgram opens the archive
 * with just the format and filter of its declared kind and hands it to an unpacker, whose run loop
 * takes the headers in order and sends entries to dir or put. Both pass the stored name through
 * safeJoin before they touch the disk. The entry count and byte total live in the unpacker, so one
 * object serves one archive. The first error ends the run, and what was written before it stays in
 * the folder.
 */
#include "toolchain/unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "logx/log.h"
#include "toolchain/archive_support.h"

namespace wendloft::toolchain {

using detail::archiveError;

base::Result<std::string> safeJoin(std::string_view folder, std::string_view name) {
  auto refuse = [&] { return base::Fail(base::Errorf("unsafe path %q", name)); };
  if (name.empty() || name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return refuse();
  // The remaining checks need the cleaned name: "a/../b" turns into "b" and passes, while
  // "a/../../x" turns into "../x" and is refused.
  const std::string clean = base::Clean(name);
  if (clean == "." || clean == ".." || clean.starts_with('/') || clean.starts_with("../")) return refuse();
  if (!base::IsLocalWindows(clean)) return refuse();
  return std::string(folder) + "/" + clean;
}

namespace {

// One unpacking run below one content folder.
class unpacker {
 public:
  unpacker(std::string content, const UnpackLimits& limits) : content_(std::move(content)), lim_(limits) {}

  // Counts an entry against the limit.
  base::Error entry() {
    if (++entries_ > lim_.entries) return base::New("the archive has too many files");
    return {};
  }

  base::Error dir(std::string_view name) {
    auto path = safeJoin(content_, name);
    if (!path) return path.error();
    return base::MakeDirs(*path, 0755);
  }

  // One regular file from the archive's current entry.
  base::Error put(std::string_view name, mode_t mode, archive* a) {
    auto path = safeJoin(content_, name);
    if (!path) return path.error();
    if (base::Error err = base::MakeDirs(base::Dir(*path), 0755)) return err;
    // No bit for others or the group to write: the files are run and loaded later.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (mode & 0755) | 0600);
    if (fd < 0) return base::PathError("open", *path, errno);
    base::Error err;
    std::int64_t copied = 0;
    char buf[64 * 1024];
    while (copied <= lim_.fileBytes) {
      // Asks for up to one byte more than the limit, so that a file of just the right size can be
      // told from a larger one. With a limit of 100, a file of 100 bytes ends with a read of 0,
      // while one of 101 brings copied to 101, which stops the loop and fails the check below.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf, lim_.fileBytes + 1 - copied));
      la_ssize_t n = archive_read_data(a, buf, want);
      if (n == 0) break;
      if (n < 0) {
        err = archiveError(a);
        break;
      }
      copied += n;
      // write may take only part of the buffer, so the rest is offered again until it is empty.
      for (std::string_view rest(buf, static_cast<std::size_t>(n)); !rest.empty() && !err;) {
        ssize_t w = ::write(fd, rest.data(), rest.size());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) err = base::PathError("write", *path, errno);
        else rest.remove_prefix(static_cast<std::size_t>(w));
      }
      if (err) break;
    }
    if (::close(fd) != 0 && !err) err = base::PathError("close", *path, errno);
    if (err) return err;
    written_ += copied;
    if (copied > lim_.fileBytes || written_ > lim_.totalBytes) return base::New("the archive unpacks to too much");
    return {};
  }

  // Every entry of an opened archive.
  base::Error run(archive* a) {
    for (;;) {
      archive_entry* e = nullptr;
      int rc = archive_read_next_header(a, &e);
      if (rc == ARCHIVE_EOF) return {};
      // A warning still delivers a usable entry; only ARCHIVE_FAILED and ARCHIVE_FATAL are lower
      // than ARCHIVE_WARN.
      if (rc < ARCHIVE_WARN) return archiveError(a);
      // Counted before the type is looked at, so folders and skipped links use up the allowance
      // too.
      if (base::Error err = entry()) return err;
      const std::string stored = detail::entryName(e);
      std::string_view name = stored;
      if (name.ends_with('/')) name.remove_suffix(1);
      const mode_t type = archive_entry_filetype(e);
      base::Error err;
      if (type == AE_IFDIR || stored.ends_with('/')) {
        err = dir(name);
      } else if (type != AE_IFREG || archive_entry_hardlink(e) != nullptr) {
        logx::Debug("toolchain: not unpacking a link or a device", {{"name", stored}});
        // The entry's data needs no reading here, as the next header call passes over it.
        continue;
      } else {
        err = put(name, archive_entry_perm(e), a);
      }
      if (err) return base::Errorf("%s: %w", stored, err);
    }
  }

 private:
  std::string content_;
  UnpackLimits lim_;
  std::int64_t entries_ = 0;
  std::int64_t written_ = 0;
};

}  // namespace

base::Result<std::string> unpackProgram(const std::string& download, const std::string& content, const Program& p,
                                        const UnpackLimits& limits) {
  const std::string r = rel(p);
  if (p.Archive.empty()) {
    if (base::Error err = base::Rename(download, content + "/" + r)) return base::Fail(err);
    return r;
  }
  // Checked before the archive is opened; the joined path itself is not used. Success later means
  // that the run finished, not that a member of this name was found.
  if (auto joined = safeJoin(content, r); !joined) return base::Fail(base::Errorf("path-in-archive: %w", joined.error()));

  detail::utf8Names names;
  detail::archivePtr a(archive_read_new());
  if (p.Archive == "zip") {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    // Only the decompressor of the kind may take the bytes.
    if (p.Archive == "tar.gz") archive_read_support_filter_gzip(a.get());
    else archive_read_support_filter_xz(a.get());
  }
  if (archive_read_open_filename(a.get(), download.c_str(), 64 * 1024) != ARCHIVE_OK)
    return base::Fail(archiveError(a.get()));
  const int want = p.Archive == "zip"      ? ARCHIVE_FILTER_NONE
                   : p.Archive == "tar.gz" ? ARCHIVE_FILTER_GZIP
                                           : ARCHIVE_FILTER_XZ;
  // Enabling a filter only permits it: a bare tar would open under "tar.gz" with no filter, so the
  // one actually chosen is compared with the kind.
  if (archive_filter_code(a.get(), 0) != want)
    return base::Fail(base::Errorf("the download is not a %s archive", p.Archive));
  unpacker u(content, limits);
  if (base::Error err = u.run(a.get())) return base::Fail(err);
  return r;
}

}  // namespace wendloft::toolchain
