// Read-only file trees: the files of a plugin folder, of an opened package or of data built
// into the program, named by slash-separated relative paths ("manifest.json",
// "locales/en.json"; "." is the root). A path is valid when it is "." or non-empty
// elements joined by single slashes, none of them "." or "..", with no NUL byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::base {

struct TreeEntry {
  std::string Name{};  // the last element of the path ("." for the root)
  bool Dir = false;
  std::int64_t Size = 0;  // bytes of a file; 0 for a folder
  bool Irregular = false;  // neither a plain file nor a folder (a link as List shows it, a pipe)
};

class FileTree {
 public:
  virtual ~FileTree() = default;

  // What the path names. Failures read "stat <path>: ..."; a path that names nothing is
  // ErrNotExist.
  virtual Result<TreeEntry> Stat(std::string_view path) const = 0;
  // The bytes of a file, failing with ErrTooLarge when it holds more than max_bytes (a
  // file of exactly max_bytes is read). "open <path>: ..." when there is no such file,
  // "read <path>: is a directory" for a folder.
  virtual Result<std::string> Read(std::string_view path, size_t max_bytes) const = 0;
  // The entries of a folder, sorted by name.
  virtual Result<std::vector<TreeEntry>> List(std::string_view dir) const = 0;
};

// Whether the path is valid for a tree (see above).
bool ValidTreePath(std::string_view path);

// Visits the path and everything below it, a folder before its entries and the entries of a
// folder by name, depth first. The callback gets each path ("." or relative, as given for the
// start) and its entry; its error ends the walk and comes back, as does a failure to stat the
// start or list a folder.
Error WalkTree(const FileTree& tree, std::string_view start,
               const std::function<Error(const std::string& path, const TreeEntry& entry)>& visit);

// A tree in memory: each key is a file's path, its value the bytes. Folders are the
// paths above the files. Keys that are not valid paths are dropped; a key that is also a
// folder of another key names the file.
class MapTree final : public FileTree {
 public:
  MapTree() = default;
  explicit MapTree(std::map<std::string, std::string> files);

  Result<TreeEntry> Stat(std::string_view path) const override;
  Result<std::string> Read(std::string_view path, size_t max_bytes) const override;
  Result<std::vector<TreeEntry>> List(std::string_view dir) const override;

 private:
  bool isDir(std::string_view path) const;

  std::map<std::string, std::string, std::less<>> files_;
};

// A tree over a folder on disk that it never leaves: every path is joined with
// SafeJoinNoSymlinks, so a link that leads out of the folder names nothing. Stat and Read
// follow links that stay inside; List shows the entries as they stand (a link is listed as a
// file and is not walked into). Only regular files are read. Errors name the relative path.
class DirTree final : public FileTree {
 public:
  explicit DirTree(std::string root) : root_(std::move(root)) {}

  Result<TreeEntry> Stat(std::string_view path) const override;
  Result<std::string> Read(std::string_view path, size_t max_bytes) const override;
  Result<std::vector<TreeEntry>> List(std::string_view dir) const override;

 private:
  Result<std::string> full(std::string_view op, std::string_view path) const;

  std::string root_;
};

}  // namespace wendloft::base
