/*
 * Implements path checking, a depth-first walk and two read-only trees, one over a map in memory
 * and one over a folder on disk. Both trees check a path with ValidTreePath first and report
 * failures with the same errno-style errors, so WalkTree and other callers can treat them alike.
 * The map tree derives its folders from the file keys, while the disk tree resolves each path
 * through full() before touching the file system.
 */
#include "base/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"

namespace wendloft::base {

namespace {

std::string LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Error TooLarge(std::string_view path, size_t max_bytes) {
  return Errorf("read %s: %w (more than %d bytes)", path, ErrTooLarge, max_bytes);
}

}  // namespace

bool ValidTreePath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view elem =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, doubled or trailing slash shows up as an empty element: "a/" yields "a", then "".
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Error WalkTree(const FileTree& tree, std::string_view start,
               const std::function<Error(const std::string& path, const TreeEntry& entry)>& visit) {
  auto root = tree.Stat(start);
  if (!root) return root.error();
  // Folders still to list, each with the entries already visited before it.
  struct Pending {
    std::string path;
    std::vector<TreeEntry> entries;
    size_t next = 0;
  };
  if (Error e = visit(std::string(start), *root)) return e;
  // A start that is a file is visited once and never listed.
  if (!root->Dir) return {};
  std::vector<Pending> stack;
  auto open = [&](std::string path) -> Error {
    auto list = tree.List(path);
    if (!list) return list.error();
    stack.push_back({std::move(path), std::move(*list), 0});
    return {};
  };
  if (Error e = open(std::string(start))) return e;
  while (!stack.empty()) {
    // This reference holds only until open() pushes, which may move the stack's elements, so the
    // index is advanced and the path built before that.
    Pending& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const TreeEntry entry = top.entries[top.next++];
    // Below the root the bare name is used, since "./locales" would not be a valid path.
    std::string path = top.path == "." ? entry.Name : top.path + "/" + entry.Name;
    if (Error e = visit(path, entry)) return e;
    if (entry.Dir) {
      if (Error e = open(std::move(path))) return e;
    }
  }
  return {};
}

// ---- MapTree ----

MapTree::MapTree(std::map<std::string, std::string> files) {
  // "." passes ValidTreePath but names the root folder, so it is refused as a file.
  for (auto& [name, bytes] : files)
    if (name != "." && ValidTreePath(name)) files_.emplace(name, std::move(bytes));
}

bool MapTree::isDir(std::string_view path) const {
  if (path == ".") return true;
  const std::string prefix = std::string(path) + "/";
  // The first key not less than "locales/" shows whether anything lies below it. The slash keeps
  // "locales.json" from counting as an entry of "locales".
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.starts_with(prefix);
}

Result<TreeEntry> MapTree::Stat(std::string_view path) const {
  if (!ValidTreePath(path)) return Fail(PathError("stat", path, EINVAL));
  if (auto it = files_.find(path); it != files_.end())
    return TreeEntry{LastElement(path), false, static_cast<std::int64_t>(it->second.size())};
  if (isDir(path)) return TreeEntry{LastElement(path), true, 0};
  return Fail(PathError("stat", path, ENOENT));
}

Result<std::string> MapTree::Read(std::string_view path, size_t max_bytes) const {
  if (!ValidTreePath(path)) return Fail(PathError("open", path, EINVAL));
  if (auto it = files_.find(path); it != files_.end()) {
    if (it->second.size() > max_bytes) return Fail(TooLarge(path, max_bytes));
    return it->second;
  }
  if (isDir(path)) return Fail(PathError("read", path, EISDIR));
  return Fail(PathError("open", path, ENOENT));
}

Result<std::vector<TreeEntry>> MapTree::List(std::string_view dir) const {
  if (!ValidTreePath(dir)) return Fail(PathError("open", dir, EINVAL));
  // A name that is both a file and a folder counts as the file, as in Stat, so it can't be listed.
  if (files_.contains(dir)) return Fail(PathError("readdir", dir, ENOTDIR));
  if (!isDir(dir)) return Fail(PathError("open", dir, ENOENT));
  const std::string prefix = dir == "." ? "" : std::string(dir) + "/";
  // Merges the files of one subfolder into a single entry and sorts by name. Key order alone would
  // not do: "a-b" comes before "a/x", yet "a" sorts before "a-b".
  std::map<std::string, TreeEntry, std::less<>> children;
  // Keys with a common prefix are neighbours in the map, so the first mismatch ends the folder.
  // The root's empty prefix matches every key.
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      children[std::string(rest)] = TreeEntry{std::string(rest), false, static_cast<std::int64_t>(it->second.size())};
    } else {
      std::string name(rest.substr(0, slash));
      children.try_emplace(name, TreeEntry{name, true, 0});  // a file of that name wins
    }
  }
  std::vector<TreeEntry> out;
  out.reserve(children.size());
  for (auto& [name, entry] : children) out.push_back(std::move(entry));
  return out;
}

// ---- DirTree ----

namespace {

// Owns the descriptor and closes it on each return path; copying is deleted because two owners
// would close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A path that runs through a file names nothing, as in a MapTree.
int Missing(int e) { return e == ENOTDIR ? ENOENT : e; }

// Takes st as given: from lstat-style data a link is neither folder nor regular file, so it comes
// out Irregular.
TreeEntry EntryOf(std::string_view path, const struct stat& st) {
  const bool dir = S_ISDIR(st.st_mode);
  return TreeEntry{LastElement(path), dir, dir ? 0 : static_cast<std::int64_t>(st.st_size),
                   !dir && !S_ISREG(st.st_mode)};
}

}  // namespace

Result<std::string> DirTree::full(std::string_view op, std::string_view path) const {
  if (!ValidTreePath(path)) return Fail(PathError(op, path, EINVAL));
  if (path == ".") return root_;
  auto joined = SafeJoinNoSymlinks(root_, path);
  // A path that leads out of the folder is not in the tree.
  if (!joined) return Fail(PathError(op, path, ENOENT));
  return joined;
}

Result<TreeEntry> DirTree::Stat(std::string_view path) const {
  auto p = full("stat", path);
  if (!p) return Fail(p.error());
  struct stat st;
  if (::stat(p->c_str(), &st) != 0) return Fail(PathError("stat", path, Missing(errno)));
  return EntryOf(path, st);
}

Result<std::string> DirTree::Read(std::string_view path, size_t max_bytes) const {
  auto p = full("open", path);
  if (!p) return Fail(p.error());
  int raw;
  do {
    // O_NONBLOCK: a FIFO in the folder must not hang the reader.
    raw = ::open(p->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Fail(PathError("open", path, Missing(errno)));
  Descriptor fd(raw);
  struct stat st;
  // Asks about the open descriptor, not the path, so the checks apply to the file being read even
  // if the name has since been replaced.
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("read", path, errno));
  // Opening a folder read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return Fail(PathError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read %s: not a regular file", path));
  std::string out;
  // The reported size is just a hint, capped so that a huge file does not reserve more than the
  // limit allows.
  out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes) + 1);
  // With max_bytes 10 up to 11 bytes are read: 10 are returned, 11 fail as too large. SIZE_MAX is
  // kept as it is because adding one would wrap to 0.
  const size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;  // one more shows an excess
  char buf[64 * 1024];
  while (out.size() < limit) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  if (out.size() > max_bytes) return Fail(TooLarge(path, max_bytes));
  return out;
}

Result<std::vector<TreeEntry>> DirTree::List(std::string_view dir) const {
  auto p = full("open", dir);
  if (!p) return Fail(p.error());
  std::unique_ptr<DIR, DirCloser> d(::opendir(p->c_str()));
  if (!d) return Fail(PathError("open", dir, errno));
  std::vector<TreeEntry> out;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared each round because the calls below may set it.
    errno = 0;
    const dirent* ent = ::readdir(d.get());
    if (!ent) {
      if (errno != 0) return Fail(PathError("readdir", dir, errno));
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // Looks the name up in the open folder and does not follow links, so a link to a folder is not
    // marked Dir and WalkTree won't descend into it or loop.
    if (::fstatat(::dirfd(d.get()), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      return Fail(PathError("lstat", dir == "." ? std::string(name) : std::string(dir) + "/" + std::string(name), errno));
    }
    out.push_back(EntryOf(name, st));
  }
  // readdir gives no particular order, while List promises entries by name.
  std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace wendloft::base
