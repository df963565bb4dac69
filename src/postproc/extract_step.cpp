// The Extract step: which sets a download completes, claims, passwords, deletion.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "postproc/postproc.h"
#include "postproc/unpack/unpack.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::postproc {

namespace {

// The sets being extracted or extracted already, process-wide.
struct claimMap {
  std::mutex mu;
  // A key stays after a successful extraction, so a later task for the same set finds it taken.
  std::set<std::string> keys;
};

// The static local gives all Extract objects one map and is initialised once even when threads
// race to the first call.
claimMap& claims() {
  static claimMap m;
  return m;
}

// The claim key of a set, or none when a volume cannot be examined.
std::optional<std::string> claimKey(const unpack::Set& set) {
  // Joins path, size and modification time of the volumes in set order, so a file downloaded anew
  // gets a new key. A 42-byte /dl/a.7z modified at 1 s and 5 ns adds "/dl/a.7z|42|1000000005;".
  std::string key;
  for (const auto& v : set.Volumes) {
    struct stat st {};
    if (::stat(v.c_str(), &st) != 0) return std::nullopt;
    std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    key += base::Sprintf("%s|%d|%d;", v, static_cast<std::int64_t>(st.st_size), ns);
  }
  return key;
}

// Look-up and insertion share one lock, so two tasks cannot both find the key absent before either
// adds it.
bool claim(const std::string& key) {
  auto& m = claims();
  std::lock_guard lock(m.mu);
  if (m.keys.contains(key)) return false;
  if (m.keys.size() > kMaxClaims) m.keys.clear();
  m.keys.insert(key);
  return true;
}

// Erasing a key that is gone, say after claim emptied the map, does nothing.
void release(const std::string& key) {
  auto& m = claims();
  std::lock_guard lock(m.mu);
  m.keys.erase(key);
}

bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Volume paths in a torrent folder, bounded in depth, count and time.
base::Error walk(const base::Context& ctx, const std::string& root, std::vector<std::string>& out) {
  namespace fs = std::filesystem;
  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  std::vector<std::string> level;
  // Lexical order: each folder's entries sorted before descending.
  std::function<base::Error(const std::string&, int)> visit = [&](const std::string& dir, int depth) -> base::Error {
    std::vector<fs::directory_entry> entries;
    // An error ends the listing of this folder alone; the entries read so far are still used.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    ec.clear();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      if (ctx.Err()) return ctx.Cause();
      std::error_code sec;
      // Links are not followed: one to a folder is not descended into, so it cannot cause a loop,
      // and one to a file fails the regular-file test below.
      auto st = e.symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        // The root is depth 0, so with a limit of 8 a folder at depth 8 is still read and one at
        // depth 9 is passed over.
        if (depth + 1 > kMaxSearchDepth) continue;
        if (base::Error err = visit(e.path().string(), depth + 1)) return err;
        continue;
      }
      if (out.size() >= kMaxVolumePaths || std::chrono::steady_clock::now() - start > kMaxSearchTime) {
        return base::New("postproc: search stopped");
      }
      if (fs::is_regular_file(st) && unpack::IsVolume(e.path().string())) out.push_back(e.path().string());
    }
    return {};
  };
  base::Error err = visit(base::Clean(root), 0);
  // A limit that was hit is no failure: the caller goes on with the paths already in out. Only
  // cancellation is passed up.
  if (err && ctx.Err()) return ctx.Cause();
  return {};
}

base::Error mapError(const base::Error& err, const std::string& name) {
  using namespace model::code;
  // Cancellation comes first and is returned as it is, so it is not reported as a damaged archive.
  if (base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded)) return err;
  if (base::Is(err, unpack::ErrDamaged)) return model::Errorf(kPostExtractCorrupt, {{"Name", name}}, err);
  if (base::Is(err, unpack::ErrTooBig) || base::Is(err, unpack::ErrTooManyFiles)) {
    return model::Errorf(kPostExtractTooBig, {{"Name", name}}, err);
  }
  if (base::Is(err, unpack::ErrUnsafe)) return model::Errorf(kPostExtractUnsafe, {{"Name", name}}, err);
  if (base::Is(err, unpack::ErrUnsupported)) return model::Errorf(kPostExtractUnsupported, {{"Name", name}}, err);
  // Errors that match an unpack error have their code by now; this catches the remaining system
  // failures.
  if (base::As<base::SysError>(err) != nullptr) return model::Errorf(kDiskWrite, {}, err);
  return model::Errorf(kPostExtractCorrupt, {{"Name", name}}, err);
}

struct outcome {
  std::string folder;    // empty: nothing extracted
  std::string password;  // the password that opened it
};

// Tries the remembered password first, then none, then asks until the set opens, the user skips or
// another error ends the loop. An empty folder in the outcome means skipped, not failed.
base::Result<outcome> extractOne(const base::Context& ctx, Job& job, const unpack::Set& set,
                                 std::string& remembered) {
  const std::string name = base::Base(set.First());
  std::string password = remembered;
  bool tryingRemembered = !remembered.empty();
  for (;;) {
    unpack::ProgressFunc progress;
    if (job.Report != nullptr) {
      job.Report->Progress(kExtract, name, 0, 0);
      progress = [&job, &name](std::int64_t done, std::int64_t total) {
        job.Report->Progress(kExtract, name, done, total);
      };
    }
    auto r = unpack::Extract(ctx, set, password, 0, 0, progress);
    if (r) return outcome{r->Folder, password};
    const base::Error& err = r.error();
    if (base::Is(err, unpack::ErrMissingVolume)) return outcome{};
    bool wrong = base::Is(err, unpack::ErrWrongPassword);
    if (!wrong && !base::Is(err, unpack::ErrNeedPassword)) return base::Fail(mapError(err, name));
    // A refused remembered password is forgotten for the later sets too, and this set is tried
    // again without one. The first prompt then follows from that second try, not from a password
    // given for another archive.
    if (tryingRemembered) {
      tryingRemembered = false;
      remembered.clear();
      password.clear();
      continue;
    }
    if (job.Report == nullptr) return outcome{};
    auto answer = job.Report->Password(ctx, kExtract, name, wrong);
    if (!answer) return base::Fail(answer.error());
    if (answer->Skip) return outcome{};
    password = answer->Password;
  }
}

}  // namespace

base::Error Extract::Run(const base::Context& ctx, Job& job) {
  struct stat st {};
  // A path that is gone leaves nothing to extract and is no error, unless the run was cancelled.
  if (::stat(job.Path.c_str(), &st) != 0) return ctx.Err() ? ctx.Cause() : base::Error{};

  std::vector<unpack::Set> candidates;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> paths;
    if (base::Error e = walk(ctx, job.Path, paths)) return e;
    candidates = unpack::Sets(paths);
  } else {
    if (!unpack::IsVolume(job.Path)) return {};
    std::string dir = base::Dir(job.Path);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ctx.Err() ? ctx.Cause() : base::Error{};
    std::vector<std::string> paths;
    while (dirent* ent = ::readdir(d)) {
      std::string n = ent->d_name;
      if (n == "." || n == "..") continue;
      std::string p = base::Join(dir, n);
      if (isDir(p) || !unpack::IsVolume(n)) continue;
      paths.push_back(p);
    }
    ::closedir(d);
    // Built with the same Join as the paths above, since the search below compares strings.
    std::string self = base::Join(dir, base::Base(job.Path));
    for (auto& s : unpack::Sets(paths)) {
      // The folder may hold volumes of other downloads; only a set containing this file is kept.
      if (std::find(s.Volumes.begin(), s.Volumes.end(), self) != s.Volumes.end()) candidates.push_back(std::move(s));
    }
  }

  std::string remembered;
  for (const auto& set : candidates) {
    // Left unclaimed, so the task that brings the absent volume can extract the set.
    if (set.Missing) continue;
    auto key = claimKey(set);
    if (!key || !claim(*key)) continue;
    auto r = extractOne(ctx, job, set, remembered);
    if (!r) {
      // Given back so that a retry can claim the same files again.
      release(*key);
      return r.error();
    }
    if (r->folder.empty()) {
      // A skipped set keeps no claim either, so a later run may ask for its password again.
      release(*key);
      continue;
    }
    job.Extracted.push_back(r->folder);
    if (!r->password.empty()) remembered = r->password;
    if (DeleteArchive && DeleteArchive()) {
      for (const auto& v : set.Volumes) {
        base::Error e = base::Remove(v);
        if (e && !base::Is(e, base::ErrNotExist)) {
          logx::Warn("deleting an extracted archive", {{"path", v}, logx::Err(e)});
        }
      }
      std::string self = base::Clean(job.Path);
      // When the download itself was one of the volumes, the next steps must work on the extracted
      // folder instead. A torrent folder matches no volume and keeps its path.
      for (const auto& v : set.Volumes) {
        if (base::Clean(v) == self) {
          job.Path = r->folder;
          break;
        }
      }
    }
  }
  return {};
}

}  // namespace wendloft::postproc
