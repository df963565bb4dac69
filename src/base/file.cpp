/*
 * Wraps the system's file calls so that a failure comes back as an Error holding the operation,
 * the path and the errno. The public functions reach open, write and fsync through small helpers
 * that repeat interrupted calls, and Fd owns the descriptor on the way. PathError and LinkError
 * both end in SysFailure, which attaches the SysError and the matching sentinel. Since a later
 * call may overwrite errno, it is handed straight to the error builder or saved before any cleanup
 * runs.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "base/format.h"
#include "base/path.h"

namespace wendloft::base {

namespace {

const Error* SentinelFor(int e) {
  switch (e) {
    case EEXIST:
    case ENOTEMPTY:
      return &ErrExist;
    case ENOENT:
      return &ErrNotExist;
    case EACCES:
    case EPERM:
      return &ErrPermission;
    default:
      return nullptr;
  }
}

// The sentinel travels beside the payload, so Is can match ErrNotExist while As still finds the
// exact errno. An errno outside the switch, such as EXDEV, gets an empty Error in its place.
Error SysFailure(std::string text, int e) {
  const Error* sentinel = SentinelFor(e);
  text.append(": ").append(ErrnoText(e));
  return WithPayload(std::move(text), std::make_shared<SysError>(e),
                     sentinel ? *sentinel : Error{});
}

// Closes a descriptor once, on every way out.
class Fd {
 public:
  // A negative number means nothing is held, so the result of a failed open can be passed in
  // directly.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and gives close's errno (0 when it succeeded).
  int Close() {
    const int fd = fd_;
    // Forgotten before the close, so the destructor cannot close the number a second time, when
    // another thread may already have been given it.
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_CLOEXEC is set in the same step as the open, so a program started meanwhile by another
    // thread does not inherit the descriptor.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all bytes; gives the errno of a failure (0 on success).
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the rest stays in the view for the next round.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would otherwise keep this loop going for ever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int FsyncRetry(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

std::string RandomPart() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint32_t r = 0;
  // With GRND_NONBLOCK the call fails rather than waits when the system has no randomness ready.
  // The process id and the counter then stand in, so repeated calls in one process still differ.
  // The result need not be unique: WriteFileAtomic creates its file with O_EXCL and draws again on
  // a clash.
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<std::uint32_t>(::getpid()) * 2654435761u +
        static_cast<std::uint32_t>(counter++);
  }
  return std::to_string(r);
}

}  // namespace

std::string ErrnoText(int e) {
  const char* desc = strerrordesc_np(e);
  if (desc == nullptr || *desc == '\0') return "errno " + std::to_string(e);
  std::string text = desc;
  // "No such file" -> "no such file"; keep names in capitals such as "RFS".
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = ToLowerASCII(text[0]);
  }
  return text;
}

// The errno comes in by value, so the allocations made while building the text cannot disturb it.
Error PathError(std::string_view op, std::string_view path, int errno_value) {
  std::string text(op);
  text.push_back(' ');
  text.append(path);
  return SysFailure(std::move(text), errno_value);
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errno_value) {
  std::string text(op);
  text.append(" ").append(from).append(" ").append(to);
  return SysFailure(std::move(text), errno_value);
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  Fd fd(OpenRetry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  std::string out;
  struct stat st;
  // The reported size is just a hint for the allocation; when it is 0 or fstat fails, the loop
  // below still reads up to the limit.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes) + 1);
  }
  // For max_bytes 9 the limit is 10: a ten-byte file fills all 10 and is refused, while a
  // nine-byte file ends at 9 and passes. SIZE_MAX is kept as it is because adding one would wrap
  // to 0 and read nothing.
  const size_t limit =
      max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;  // one more, to see an excess
  char buf[64 * 1024];
  while (out.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > max_bytes) {
    return Fail(Errorf("read %s: %w (more than %d bytes)", path, ErrTooLarge, max_bytes));
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  Fd fd;
  for (;;) {
    // O_EXCL tells a file made here from one that was there before, and only the former gets its
    // mode set.
    int f = OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (f >= 0) {
      fd.Reset(f);
      // The umask may have removed bits from the mode given to open, so it is set again on the
      // descriptor.
      if (::fchmod(f, mode & 07777) != 0) {
        const int e = errno;
        fd.Close();
        ::unlink(path.c_str());
        return PathError("chmod", path, e);
      }
      break;
    }
    if (errno != EEXIST) return PathError("open", path, errno);
    f = OpenRetry(path.c_str(), O_WRONLY | O_TRUNC);
    if (f >= 0) {
      fd.Reset(f);
      break;
    }
    if (errno != ENOENT) return PathError("open", path, errno);  // removed meanwhile: try again
  }
  if (int e = WriteAll(fd.get(), bytes)) return PathError("write", path, e);
  if (int e = fd.Close()) return PathError("close", path, e);
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                      const AtomicWriteOptions& options) {
  // The temporary file shares the target's folder because rename cannot move a file between file
  // systems.
  const std::string dir = Dir(path);
  const std::string prefix =
      options.temp_prefix.empty() ? "." + Base(path) + "." : options.temp_prefix;
  std::string tmp;
  Fd fd;
  for (int attempt = 0;; ++attempt) {
    tmp = Join(dir, prefix + RandomPart() + options.temp_suffix);
    const int f = OpenRetry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (f >= 0) {
      fd.Reset(f);
      break;
    }
    // Only a name clash is worth another draw. The error names the target, since the caller does
    // not know the temporary name.
    if (errno != EEXIST || attempt >= 10000) return PathError("open", path, errno);
  }
  // Each caller builds its Error as the argument, so errno is read before close and unlink run.
  // Close does nothing when the descriptor was already given up, as after a failed rename.
  auto fail = [&](Error err) {
    fd.Close();
    ::unlink(tmp.c_str());
    return err;
  };
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(PathError("chmod", path, errno));
  if (int e = WriteAll(fd.get(), bytes)) return fail(PathError("write", path, e));
  // Flushed before the rename, so that a crash cannot leave the target's name on content that has
  // not reached the disk.
  if (int e = FsyncRetry(fd.get())) return fail(PathError("sync", path, e));
  if (int e = fd.Close()) return fail(PathError("close", path, e));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(LinkError("rename", tmp, path, errno));
  (void)SyncDir(dir);  // the new name is in place; a folder that cannot be flushed changes nothing
  return {};
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LinkError("rename", from, to, errno);
  return {};
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int e = errno;
  struct stat st;
  // The fallback needs a hard link, which folders cannot have, so for a folder the first error
  // stands. It is also kept for errors that do not mean the flag is unsupported.
  if ((e != EINVAL && e != ENOSYS) || ::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return LinkError("rename", from, to, e);
  }
  // A file system without the flag: a hard link fails just the same on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int le = errno;
    // Only a taken name is reported from link, so that ErrExist matches as usual; otherwise the
    // error of the first rename says more.
    return LinkError("rename", from, to, le == EEXIST ? EEXIST : e);
  }
  // For a moment both names point at the same file. If the old one cannot be removed, the new one
  // is taken back.
  if (::unlink(from.c_str()) != 0) {
    const int ue = errno;
    ::unlink(to.c_str());
    return LinkError("rename", from, to, ue);
  }
  return {};
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int e = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  // Report what unlink said unless the path is a folder.
  const int de = errno;
  return PathError("remove", path, de == ENOTDIR ? e : de);
}

Error RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  if (path == "." || path.ends_with("/.")) return PathError("RemoveAll", path, EINVAL);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // A path that was not there, or that vanished during the removal, counts as removed.
  if (ec && ec.value() != ENOENT) return PathError("unlinkat", path, ec.value());
  return {};
}

Error MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Make sure the parent exists, then this folder.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  // For "keep/a/b/c/" the trailing slash is skipped and j stops after "keep/a/b/", so the call
  // below makes "keep/a/b" first. A j of 0 is a bare name and 1 a child of the root; neither has a
  // parent to make.
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (Error err = MakeDirs(path.substr(0, j - 1), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};  // made meanwhile
    return PathError("mkdir", path, e);
  }
  // mkdir applies the umask, so the exact mode is set afterwards.
  if (::chmod(path.c_str(), mode & 07777) != 0) return PathError("chmod", path, errno);
  return {};
}

Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Fail(PathError("stat", path, errno));
}

Result<std::int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  return static_cast<std::int64_t>(st.st_size);
}

Error SyncDir(const std::string& path) {
  // O_DIRECTORY makes the open fail with ENOTDIR when the path is not a folder.
  Fd fd(OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) return PathError("open", path, errno);
  if (int e = FsyncRetry(fd.get())) return PathError("sync", path, e);
  if (int e = fd.Close()) return PathError("close", path, e);
  return {};
}

}  // namespace wendloft::base
