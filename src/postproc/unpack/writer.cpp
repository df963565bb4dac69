// The safe writer: entry names made local and portable, limits, links, placing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

// Device names on Windows, where they cannot serve as ordinary file names. They must stay
// lowercase, because reserved() lowercases its input before comparing.
constexpr const char* kReservedNames[] = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Only the part before the first dot counts, so "con.tar.gz" is reserved as well as "CON".
bool reserved(std::string_view element) {
  std::string head(element.substr(0, element.find('.')));
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* r : kReservedNames) {
    if (head == r) return true;
  }
  return false;
}

// The path with " (k)" put before its extension.
std::string numberedName(const std::string& path, int k) {
  // Only the last extension is kept at the end: "x.txt" with 2 becomes "x (2).txt", and "a.tar.gz"
  // becomes "a.tar (2).gz".
  auto [dir, file] = base::Split(path);
  size_t dot = file.rfind('.');
  std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
  return dir + stem + " (" + std::to_string(k) + ")" + ext;
}

// Uses lstat so that a dangling link still counts as a taken name.
bool lexists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Makes one path element usable on other systems. The steps depend on their order: trimming can
// empty the name ("..." becomes "_") or uncover a reserved one ("con." becomes "con", then
// "_con"), so those checks come after it.
std::string portableName(std::string_view element) {
  std::string out;
  out.reserve(element.size());
  for (char c : element) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass for control
    // characters, which would ruin UTF-8 names.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') {
      out.push_back('_');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) out = "_";
  if (reserved(out)) out.insert(out.begin(), '_');
  return out;
}

// True for root itself and for what lies below it. Testing for "../" with its slash keeps a name
// such as "..foo" inside.
bool within(std::string_view root, std::string_view path) {
  auto rel = base::Rel(root, path);
  if (!rel) return false;
  if (*rel == ".") return true;
  if (*rel == ".." || rel->starts_with("../")) return false;
  return !base::IsAbs(*rel);
}

writer::writer(base::Context ctx_, std::string root_, std::int64_t max_bytes, int max_files,
               ProgressFunc progress_)
    : ctx(std::move(ctx_)),
      root(std::move(root_)),
      maxBytes(max_bytes),
      maxFiles(max_files),
      progress(std::move(progress_)),
      buf(kBufSize) {
  // Root counts as a known folder from the start. This ends the upward recursion in folder(), and
  // it also means that root is never created here: it has to exist.
  folders.insert(root);
}

base::Error writer::ctxErr() const {
  if (ctx.Err()) return ctx.Cause();
  return {};
}

// Turns an entry name into a target below root, or refuses it, or marks it to be skipped. It
// touches no file, so a refused name leaves nothing behind.
base::Result<writer::resolved> writer::path(std::string_view entry) const {
  std::string n(entry);
  auto refuse = [&] { return base::Fail(base::Errorf("%w: %q", ErrUnsafe, entry)); };
  // System calls stop at a NUL, so the path they open would differ from the one checked here.
  if (n.find('\0') != std::string::npos) return refuse();
  // Backslashes become slashes before the checks below, so that "a\..\x" is split and refused like
  // "a/../x".
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  if (n.starts_with('/')) return refuse();
  if (n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'))) {
    return refuse();
  }
  std::vector<std::string> elements;
  size_t start = 0;
  // The bound is inclusive so that the loop also ends properly on an empty name or a trailing
  // slash; the empty element this yields is dropped.
  while (start <= n.size()) {
    size_t slash = n.find('/', start);
    if (slash == std::string::npos) slash = n.size();
    std::string_view el(n.data() + start, slash - start);
    start = slash + 1;
    if (el.empty() || el == ".") continue;
    // Refused even where the result would stay inside, as in "a/../b". The test must precede
    // portableName(), which would turn ".." into "_".
    if (el == "..") return refuse();
    elements.push_back(portableName(el));
  }
  resolved r;
  // Names that come down to root itself have nothing to create. "__MACOSX" is skipped only at the
  // top; deeper down it is an ordinary folder.
  if (elements.empty() || elements.front() == "__MACOSX") {
    r.skip = true;
    return r;
  }
  r.target = root;
  for (const auto& el : elements) r.target += "/" + el;
  return r;
}

// Climbs to the nearest known folder and then creates the missing ones on the way back down.
// Confirmed folders are remembered, so later entries in them cost no system calls.
base::Error writer::folder(const std::string& p) {
  if (folders.contains(p)) return {};
  if (!within(root, p)) return ErrUnsafe;
  if (base::Error e = folder(base::Dir(p))) return e;
  struct stat st {};
  // lstat does not follow links, so a link to a folder is refused as "not a folder" and no entry
  // is written through it.
  if (::lstat(p.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return base::Errorf("%w: %s is not a folder", ErrUnsafe, base::Base(p));
  } else if (errno != ENOENT) {
    return base::PathError("lstat", p, errno);
  } else if (::mkdir(p.c_str(), 0755) != 0) {
    return base::PathError("mkdir", p, errno);
  }
  folders.insert(p);
  return {};
}

// Files and links both count towards the limit; folders and skipped entries do not.
base::Error writer::countFile() {
  if (++fileCount > maxFiles) return base::Errorf("%w: more than %d files", ErrTooManyFiles, maxFiles);
  return {};
}

// Checks the numbers an archive states about itself before any data is written. Both limits are
// inclusive. copy() still counts the real bytes, since the stated ones may be wrong.
base::Error writer::declare(std::int64_t count, std::int64_t declared) {
  if (count > maxFiles) return base::Errorf("%w: %d files", ErrTooManyFiles, count);
  if (declared < 0 || declared > maxBytes) return base::Errorf("%w: %d bytes", ErrTooBig, declared);
  total = declared;
  return {};
}

base::Error writer::dir(std::string_view entry) {
  auto r = path(entry);
  if (!r) return r.error();
  if (r->skip) return {};
  return folder(r->target);
}

// Reads a skipped entry to its end so that its length can still be checked. The bytes go into got
// but not into written, so they do not use up the size limit.
base::Error writer::drain(Stream& data, std::int64_t& got) {
  for (;;) {
    if (base::Error e = ctxErr()) return e;
    size_t n = 0;
    base::Error e = data.Read(buf, n);
    got += static_cast<std::int64_t>(n);
    if (base::Is(e, errEOF)) return {};
    if (e) return e;
  }
}

base::Error writer::copy(int fd, Stream& data, std::int64_t& got) {
  for (;;) {
    if (base::Error e = ctxErr()) return e;
    size_t n = 0;
    base::Error rerr = data.Read(buf, n);
    // Data is handled before the error, because a read may deliver its last bytes together with
    // the end of the stream.
    if (n > 0) {
      got += static_cast<std::int64_t>(n);
      written += static_cast<std::int64_t>(n);
      // The limit covers the sum of all entries and is tested before the block reaches the disk.
      if (written > maxBytes) return base::Errorf("%w: more than %d bytes", ErrTooBig, maxBytes);
      size_t off = 0;
      // write may take only part of the block or be interrupted by a signal, so it repeats until
      // the block is out.
      while (off < n) {
        ssize_t w = ::write(fd, buf.data() + off, n - off);
        if (w < 0) {
          if (errno == EINTR) continue;
          return base::PathError("write", "", errno);
        }
        off += static_cast<size_t>(w);
      }
      report(false);
    }
    if (base::Is(rerr, errEOF)) return {};
    if (rerr) return rerr;
  }
}

// Writes one entry under a free name. A negative size means the length is unknown and is not
// checked. On failure the file stays as far as it was written; only its descriptor is closed.
base::Error writer::file(std::string_view entry, std::uint32_t mode, std::optional<TimePoint> mtime,
                         Stream& data, std::int64_t size) {
  std::int64_t got = 0;
  // An earlier error wins over the length check, so a failed read is not reported as a wrong size.
  auto whole = [&](base::Error err) -> base::Error {
    if (err || size < 0 || got == size) return err;
    return base::Errorf("%w: %q has %d of its %d bytes", ErrDamaged, entry, got, size);
  };
  auto r = path(entry);
  if (!r) return r.error();
  if (r->skip) return whole(drain(data, got));
  if (base::Error e = ctxErr()) return e;
  if (base::Error e = countFile()) return e;
  if (base::Error e = folder(base::Dir(r->target))) return e;

  // Keeps only the permission bits, dropping setuid and the like, and gives the owner read and
  // write access: 0444 becomes 0644.
  mode_t perm = static_cast<mode_t>((mode & 0777) | 0600);
  std::string target = r->target;
  int fd = -1;
  // O_EXCL makes checking and creating one step, so an existing file or link is never overwritten.
  // A taken name leads on to "x (2).txt", up to 10001; any other error ends the search.
  for (int k = 1; k <= 10001; ++k) {
    std::string candidate = k == 1 ? target : numberedName(target, k);
    fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    if (fd >= 0) break;
    if (errno != EEXIST || k == 10001) return base::PathError("open", candidate, errno);
  }
  base::Error err = whole(copy(fd, data, got));
  if (!err && mtime) {
    std::time_t t = std::chrono::system_clock::to_time_t(*mtime);
    std::tm tm{};
    // Times outside 1980 to 2099 in UTC are ignored, and the file keeps the time it was written.
    if (::gmtime_r(&t, &tm) != nullptr && tm.tm_year + 1900 >= 1980 && tm.tm_year + 1900 <= 2099) {
      struct timespec ts[2];
      auto since = mtime->time_since_epoch();
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
      ts[0].tv_sec = ts[1].tv_sec = secs.count();
      ts[0].tv_nsec = ts[1].tv_nsec =
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
      (void)::futimens(fd, ts);
    }
  }
  // A failed close can be the first sign of a failed write, so it is reported unless an earlier
  // error already stands.
  if (::close(fd) != 0 && !err) err = base::PathError("close", target, errno);
  return err;
}

base::Error writer::symlink(std::string_view entry, std::string_view target) {
  auto r = path(entry);
  if (!r) return r.error();
  if (r->skip) return {};
  std::string t(target);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  if (t.empty() || t.find('\0') != std::string::npos || t.starts_with('/') ||
      (t.size() >= 2 && t[1] == ':')) {
    return base::Errorf("%w: link %q", ErrUnsafe, entry);
  }
  // A link target is read from the link's own folder: from "sub/out", "../x" stays in root while
  // "../../x" leaves it. This looks at the text alone, hence the later checkLinks().
  std::string parent = base::Dir(r->target);
  if (!within(root, base::Join(parent, t))) {
    return base::Errorf("%w: link %q points outside", ErrUnsafe, entry);
  }
  if (base::Error e = folder(parent)) return e;
  if (base::Error e = countFile()) return e;
  // A name already taken leaves the link out without an error. Only links created here are
  // recorded for checkLinks().
  if (!lexists(r->target) && ::symlink(t.c_str(), r->target.c_str()) == 0) {
    links.push_back(r->target);
  }
  return {};
}

// Has to run after the last entry, because a link that looks harmless as text can leave root by
// way of another link.
base::Error writer::checkLinks() {
  for (const auto& l : links) {
    auto rel = base::Rel(root, l);
    if (!rel || !base::SafeJoinNoSymlinks(root, *rel)) {
      return base::Errorf("%w: link %q points outside", ErrUnsafe, rel ? *rel : l);
    }
  }
  return {};
}

void writer::report(bool forced) {
  if (!progress) return;
  auto now = std::chrono::steady_clock::now();
  // The first call passes because lastReport is still unset; later ones wait for kReportEvery
  // unless forced.
  if (!forced && lastReport != std::chrono::steady_clock::time_point{} && now - lastReport < kReportEvery) {
    return;
  }
  lastReport = now;
  progress(written, total);
}

// Moves the unpacked tree to a free name under parent and returns that path. A single top folder
// is moved out by itself under its own name, leaving tmp behind; otherwise tmp itself is renamed
// to the stem.
base::Result<std::string> place(const std::string& tmp, const std::string& parent,
                                const std::string& stem) {
  DIR* d = ::opendir(tmp.c_str());
  if (d == nullptr) return base::Fail(base::PathError("open", tmp, errno));
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::string source = tmp, nm = stem;
  if (names.size() == 1) {
    struct stat st {};
    std::string inner = tmp + "/" + names.front();
    // lstat again: a lone link to a folder does not count as the single top folder.
    if (::lstat(inner.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      source = inner;
      nm = names.front();
    }
  }
  for (int i = 1; i <= kMaxNames; ++i) {
    std::string candidate = base::Join(parent, i == 1 ? nm : nm + " (" + std::to_string(i) + ")");
    if (lexists(candidate)) continue;
    base::Error e = base::RenameNoReplace(source, candidate);
    if (!e) return candidate;
    // The name may have been taken between the check and the rename. If it exists now, the next
    // number is tried; if it does not, the rename failed for another reason and trying on would
    // not help.
    if (!lexists(candidate)) return base::Fail(e);
  }
  return base::Fail(base::Errorf("unpack: no free name for %q", stem));
}

}  // namespace wendloft::unpack
