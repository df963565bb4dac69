// Files and folders with errors as values.
//
// Failures read like "open /x/y: no such file or directory" (operation, path,
// system text) or, for two paths, "rename /a /b: file exists". Each carries a
// SysError with the errno, and the common cases are also ErrExist, ErrNotExist
// or ErrPermission for Is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::base {

inline const Error ErrExist = New("file already exists");
inline const Error ErrNotExist = New("file does not exist");
inline const Error ErrPermission = New("permission denied");
// ReadFile found more bytes than it may read.
inline const Error ErrTooLarge = New("file is too large");

// The system error behind a failure; found with As<SysError>.
struct SysError : Payload {
  int errno_value = 0;
  explicit SysError(int e) : errno_value(e) {}
};

// The system's text for an errno, starting in lower case: "no such file or
// directory", "file exists"; "errno N" when unknown. Not translated.
std::string ErrnoText(int errno_value);

// "<op> <path>: <errno text>", with its SysError and the matching sentinel
// (EEXIST and ENOTEMPTY are ErrExist, ENOENT ErrNotExist, EACCES and EPERM ErrPermission).
Error PathError(std::string_view op, std::string_view path, int errno_value);
// "<op> <from> <to>: <errno text>", otherwise as PathError.
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errno_value);

// The bytes of a file, failing with ErrTooLarge when it holds more than
// max_bytes (a file of exactly max_bytes is read). Does not trust the size the
// file reports, so files of /proc read whole.
Result<std::string> ReadFile(const std::string& path, size_t max_bytes);

// Creates or truncates the file and writes the bytes in place. A file this
// makes gets exactly `mode`, whatever the umask; an existing one keeps its mode.
Error WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

struct AtomicWriteOptions {
  // The temporary file is temp_prefix + a random part + temp_suffix, beside the
  // target. An empty prefix means "." + the target's name + ".".
  std::string temp_prefix;
  std::string temp_suffix = ".tmp";
};

// Replaces the file's content as one step: the bytes go to a new temporary file
// beside it (made exclusively, with exactly `mode`), which is flushed to disk,
// closed and renamed over the target; then the folder is flushed (a failure of
// that last flush is ignored). On any failure the temporary file is removed and
// the target is as it was.
Error WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                      const AtomicWriteOptions& options = {});

// Renames, replacing an existing target the way rename(2) does.
Error Rename(const std::string& from, const std::string& to);

// Renames only when nothing has the target name (checked and renamed in one
// step); an existing target fails with ErrExist and both stay as they were.
Error RenameNoReplace(const std::string& from, const std::string& to);

// Removes a file or an empty folder.
Error Remove(const std::string& path);

// Removes the path with everything under it; links are removed, not followed.
// A path that does not exist is no failure; "" does nothing; a path ending in
// "." is refused (it would remove the folder's content through itself).
Error RemoveAll(const std::string& path);

// Makes the folder and the missing folders above it. The folders this makes get
// exactly `mode`, whatever the umask; existing ones are left as they are. A path
// that exists as something other than a folder fails with "not a directory".
Error MakeDirs(const std::string& path, mode_t mode);

// Whether something exists at the path (links followed). A path that does not
// exist, or that runs through a file, is false; other failures are errors.
Result<bool> Exists(const std::string& path);

// The size in bytes of what the path names (links followed).
Result<std::int64_t> FileSize(const std::string& path);

// Flushes a folder's entries to disk.
Error SyncDir(const std::string& path);

}  // namespace wendloft::base
