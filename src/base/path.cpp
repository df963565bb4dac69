/*
 * Works on paths as text first, and on the file system only where links must be followed. Clean
 * brings a path to one normal form; joining, Rel, Dir and the checks on names build on that form,
 * so they can compare elements without minding doubled separators or "." parts. SafeJoin refuses
 * names by their text alone, and SafeJoinNoSymlinks runs it first, then walks the name through the
 * links that exist and tests where it ends. The Windows checks at the end share one table of
 * device names and differ in what they cut from an element before looking it up.
 */
#include "base/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <memory>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"

namespace wendloft::base {

namespace {

bool IsSep(char c) { return c == kSeparator; }

// Rel passes the paths as its caller gave them, not the cleaned ones, so the message shows the
// caller's own text.
Error RelError(std::string_view base, std::string_view target) {
  std::string text = "Rel: can't make ";
  text.append(target).append(" relative to ").append(base);
  return New(std::move(text));
}

}  // namespace

// Copies element by element from path to out, and lets ".." cut out back. "a/../../b" goes "a",
// then "", then ".." (nothing left to remove), then "../b".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = IsSep(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] cannot be backtracked over
  if (rooted) {
    out.push_back(kSeparator);
    // The floor of 1 keeps the leading "/" from being removed by a "..".
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSep(path[r + 2]))) {
      // The condition may read path[r + 1]: a "." that ends the path was taken by the branch
      // above.
      r += 2;
      if (out.size() > dotdot) {
        // Walks back to the separator before the last element and drops that too: "abc/def"
        // becomes "abc". In "/abc" it stops at the floor, so "/" stays.
        size_t w = out.size() - 1;
        while (w > dotdot && !IsSep(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        // A relative path keeps a ".." it cannot resolve, and the floor moves past it so that the
        // next ".." does not remove it. A rooted path takes neither branch and drops the "..".
        if (!out.empty()) out.push_back(kSeparator);
        out.append("..");
        dotdot = out.size();
      }
    } else {
      // The separator is written ahead of an element, never after one, so no trailing separator
      // can be left.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(kSeparator);
      for (; r < n && !IsSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinList(std::span<const std::string_view> parts) {
  for (size_t i = 0; i < parts.size(); ++i) {
    // Leading empty parts are skipped, or {"", "b"} would become "/b" and turn absolute. Later
    // empty parts just double a separator, which Clean removes.
    if (parts[i].empty()) continue;
    std::string all;
    for (size_t j = i; j < parts.size(); ++j) {
      if (j > i) all.push_back(kSeparator);
      all.append(parts[j]);
    }
    return Clean(all);
  }
  // Returned here because Clean would turn the empty text into ".".
  return "";
}

std::string JoinList(const std::vector<std::string>& parts) {
  std::vector<std::string_view> views(parts.begin(), parts.end());
  return JoinList(std::span<const std::string_view>(views));
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  // "." stands for no element at all; left in, it would be compared as a name and cost a "..".
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && IsSep(base[0]);
  const bool targ_slashed = !targ.empty() && IsSep(targ[0]);
  if (base_slashed != targ_slashed) return Fail(RelError(basepath, targpath));

  // Move base[b0:bi] and targ[t0:ti] to the first elements that differ.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends at the latest where one path runs out, since equal paths returned above. For "a/b/c" and
  // "a/c/d" it stops with b0 = t0 = 2, at "b" against "c".
  for (;;) {
    while (bi < bl && !IsSep(base[bi])) ++bi;
    while (ti < tl && !IsSep(targ[ti])) ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // Climbing back out of a ".." would need the name of the folder it left, which the text does not
  // hold.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return Fail(RelError(basepath, targpath));
  if (b0 != bl) {
    // Elements of base are left: climb out of them before going down.
    std::string out = "..";
    // One ".." for the first element left and one more per separator: "b/c" gives "../..", and a
    // target rest of "c/d" makes it "../../c/d".
    for (size_t i = b0; i < bl; ++i) {
      if (IsSep(base[i])) out.append("/..");
    }
    if (t0 != tl) {
      out.push_back(kSeparator);
      out.append(targ, t0);
    }
    return out;
  }
  // All of base matched, so the rest of the target is the answer: from "a/b" to "a/b/c/d", t0 is 4
  // and "c/d" is left.
  return targ.substr(t0);
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
  const size_t i = path.find_last_of(kSeparator);
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  // Nothing is left of a path that held only separators; the empty path itself was answered above.
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const size_t i = path.find_last_of(kSeparator);
  if (i == std::string_view::npos) return Clean("");
  // The separator stays on for Clean, so that "/foo" gives "/" and not ".".
  return Clean(path.substr(0, i + 1));
}

std::string Ext(std::string_view path) {
  // Stops at the last separator, so a dot in a folder's name does not count: "a.dir/b" has no
  // extension.
  for (size_t i = path.size(); i > 0 && !IsSep(path[i - 1]); --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::pair<std::string, std::string> Split(std::string_view path) {
  const size_t i = path.find_last_of(kSeparator);
  const size_t cut = i == std::string_view::npos ? 0 : i + 1;
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

bool IsAbs(std::string_view path) { return !path.empty() && IsSep(path[0]); }

bool IsLocal(std::string_view path) {
  if (IsAbs(path) || path.empty()) return false;
  bool has_dots = false;
  for (std::string_view p = path; !p.empty();) {
    const size_t cut = p.find(kSeparator);
    const std::string_view part = p.substr(0, cut);
    p = cut == std::string_view::npos ? std::string_view() : p.substr(cut + 1);
    if (part == "." || part == "..") {
      // Without a "." or ".." element a relative path cannot climb, so cleaning, which allocates
      // more, is kept for paths that have one.
      has_dots = true;
      break;
    }
  }
  std::string cleaned = has_dots ? Clean(path) : std::string(path);
  // After Clean, a ".." that climbs out can stand only at the front. The "/" in the test lets a
  // name like "..a" pass.
  return !(cleaned == ".." || cleaned.starts_with("../"));
}

// ---- checked joins ----

namespace {

Error Unsafe(std::string_view name) { return Errorf("%w %q", ErrUnsafePath, name); }

// Whether path (absolute, clean) is root or below it (root absolute, clean).
bool Within(std::string_view root, std::string_view path) {
  // Needs its own case: the test below looks for "/" right after root, and in "/a" an "a" stands
  // there.
  if (root == "/") return true;
  // The separator check keeps "/srv/rootx" from passing as below "/srv/root".
  return path == root ||
         (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

void PushFront(std::deque<std::string>& todo, std::string_view text) {
  std::vector<std::string> parts;
  for (std::string_view p = text; !p.empty();) {
    const size_t cut = p.find('/');
    std::string_view part = p.substr(0, cut);
    p = cut == std::string_view::npos ? std::string_view() : p.substr(cut + 1);
    if (!part.empty() && part != ".") parts.emplace_back(part);
  }
  // Goes in ahead of what is waiting, in order. ".." elements are kept, as their meaning depends
  // on the folder reached by then.
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

// How many links a lookup follows before the system gives up (ELOOP).
constexpr int kMaxLinks = 40;

}  // namespace

Result<std::string> SafeJoin(std::string_view root, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || !IsLocal(name)) {
    return Fail(Unsafe(name));
  }
  // "a/.." is local but names root itself, not something below it.
  if (Clean(name) == ".") return Fail(Unsafe(name));
  return Join(root, name);
}

Result<std::string> SafeJoinNoSymlinks(const std::string& root, std::string_view name) {
  auto joined = SafeJoin(root, name);
  if (!joined) return joined;

  // Resolve the name under the real root the way the system would, link by link.
  std::unique_ptr<char, decltype(&std::free)> real(
      realpath(root.empty() ? "." : root.c_str(), nullptr), &std::free);
  if (!real) {
    const int e = errno;
    // With no root there are no links to follow, so the lexical check is enough.
    if (e == ENOENT || e == ENOTDIR) return joined;  // nothing under root exists
    return Fail(PathError("realpath", root, e));
  }
  const std::string real_root = real.get();
  std::string cur = real_root;
  std::deque<std::string> todo;
  PushFront(todo, Clean(name));
  bool missing = false;  // a component did not exist: the rest is only text
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      // cur has its links resolved already, so dropping its last element gives the parent the
      // system would use.
      cur = Dir(cur);
      continue;
    }
    std::string next = cur == "/" ? "/" + part : cur + "/" + part;
    if (missing) {
      cur = std::move(next);
      continue;
    }
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      const int e = errno;
      // Other failures, such as a folder that may not be searched, leave the links unknown, so the
      // join fails.
      if (e != ENOENT && e != ENOTDIR) return Fail(PathError("lstat", next, e));
      missing = true;
      cur = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      cur = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return Fail(PathError("lstat", next, ELOOP));
    std::string target(PATH_MAX, '\0');
    const ssize_t len = readlink(next.c_str(), target.data(), target.size());
    if (len < 0) return Fail(PathError("readlink", next, errno));
    // readlink adds no NUL at the end; the length it returns marks where the target stops.
    target.resize(static_cast<size_t>(len));
    // An absolute target starts again from "/". A relative one goes on from cur, which is still
    // the folder holding the link.
    if (IsAbs(target)) cur = std::string(1, kSeparator);
    // With "in" linking to "sub/deeper", the name "in/file" leaves "sub", "deeper", "file" to
    // walk.
    PushFront(todo, target);
  }
  // Tested at the end only, so a link may pass outside root on its way back in, as an absolute
  // link to a folder under root does.
  if (!Within(real_root, cur)) return Fail(Unsafe(name));
  return joined;
}

// ---- Windows names ----

namespace {

// The device names with nothing after them.
bool IsDeviceBase(std::string_view name, bool superscripts) {
  if (name.size() == 3) {
    for (std::string_view d : {"CON", "PRN", "AUX", "NUL"}) {
      if (EqualFoldASCII(name, d)) return true;
    }
  }
  if (name.size() >= 4 &&
      (EqualFoldASCII(name.substr(0, 3), "COM") || EqualFoldASCII(name.substr(0, 3), "LPT"))) {
    if (name.size() == 4 && name[3] >= '1' && name[3] <= '9') return true;
    if (superscripts) {
      // Each superscript digit takes two bytes in UTF-8, so such a name is five bytes long and
      // misses the length test above.
      const std::string_view digit = name.substr(3);
      return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
    }
    return false;
  }
  if (superscripts) return EqualFoldASCII(name, "CONIN$") || EqualFoldASCII(name, "CONOUT$");
  return false;
}

}  // namespace

bool IsReservedWindowsName(std::string_view element) {
  return IsDeviceBase(element.substr(0, element.find('.')), false);
}

bool IsWindowsDeviceName(std::string_view element) {
  // Cutting comes before trimming: "nul : a" becomes "nul " and then "nul". Leading blanks stay,
  // so " nul" is no device.
  std::string_view base = element.substr(0, element.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return IsDeviceBase(base, true);
}

bool IsLocalWindows(std::string_view path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.find(':') != std::string_view::npos) return false;
  int depth = 0;
  for (std::string_view p = path;;) {
    const size_t cut = p.find_first_of("/\\");
    const std::string_view part = p.substr(0, cut);
    // Tested for each element as it comes, so a device name is refused even where a later ".."
    // would remove it.
    if (IsWindowsDeviceName(part)) return false;
    if (part == "..") {
      // Fails at the first step above the start, whatever follows: "a/../../b" counts 1, 0, -1.
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (cut == std::string_view::npos) break;
    p = p.substr(cut + 1);
  }
  return true;
}

}  // namespace wendloft::base
