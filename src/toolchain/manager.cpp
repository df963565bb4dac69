/*
 * Finds programs and installs missing ones under c_.dir, in a folder per tool with a folder per
 * version inside. Ensure asks Find first and goes to download only when neither a managed nor an
 * acceptable system copy serves. Callers of download for the same tool share one background task,
 * which runs install; that tries the mirror, if one is set, and then the source itself. mu_ guards
 * the task records, endMu_ the replaceable endpoints and client. Close stops the tasks and joins
 * them, so it must not be called from one.
 */
#include "toolchain/manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "engine/httpdl/client.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::toolchain {
namespace {

// The name becomes a folder under c_.dir, so separators and dots are refused to keep it a single
// plain component.
bool validTool(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\.") == std::string_view::npos;
}

bool regularFile(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

base::Error unavailable(std::string_view tool, base::Error cause) {
  return model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(tool)}}, std::move(cause));
}

// 64 hexadecimal digits, not all zero: zeros stand in for a digest nobody pinned.
bool hexDigest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
         s.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

// A pinned digest decides alone: if it is malformed the answer is false, even when SumsURL is set.
bool Verifiable(const Source& src) {
  if (!src.SHA256.empty()) return hexDigest(src.SHA256);
  return !src.SumsURL.empty();
}

// For "/usr/bin::bin:/opt/bin" the loop cuts four entries but looks only in /usr/bin and /opt/bin.
// A name that is empty or has a slash skips the search and gets the not-found error.
base::Result<std::string> LookPathIn(std::string_view path_list, std::string_view name) {
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    std::string_view rest = path_list;
    for (bool more = true; more;) {
      const std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      more = colon != std::string_view::npos;
      if (more) rest.remove_prefix(colon + 1);
      // An empty or relative entry would name the working folder.
      if (dir.empty() || dir.front() != '/') continue;
      std::string file = std::string(dir) + "/" + std::string(name);
      if (regularFile(file) && ::access(file.c_str(), X_OK) == 0) return file;
    }
  }
  return base::Fail(base::Errorf("exec: %q: executable file not found in $PATH", name));
}

base::Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPathIn(path ? path : "", name);
}

std::shared_ptr<Manager> Manager::New(Config config) {
  return std::shared_ptr<Manager>(new Manager(std::move(config)));
}

// Fills in what the caller left out; a zero or negative time-out counts as left out. Installs
// download under ctx_, which ties them to the manager's life and not to that of one caller.
Manager::Manager(Config config) : c_(std::move(config)) {
  if (!c_.http) c_.http = httpdl::New({});
  if (!c_.lookPath) c_.lookPath = LookPath;
  if (c_.stall <= std::chrono::nanoseconds::zero()) c_.stall = kStall;
  if (c_.timeout <= std::chrono::nanoseconds::zero()) c_.timeout = kTimeout;
  auto [ctx, stop] = base::WithCancelCause(base::Background());
  ctx_ = ctx;
  stop_ = stop;
}

Manager::~Manager() { Close(); }

void Manager::SetEndpoints(std::string mirror, std::string github) {
  std::lock_guard lock(endMu_);
  c_.mirror = std::move(mirror);
  c_.github = std::move(github);
}

base::Error Manager::SetTransport(std::shared_ptr<httpdl::Client> http) {
  if (!http) return base::Errorf("toolchain: no HTTP client given");
  std::lock_guard lock(endMu_);
  c_.http = std::move(http);
  return {};
}

Config Manager::config() const {
  std::lock_guard lock(endMu_);
  return c_;
}

// Hands out a shared pointer, so a request under way keeps its client when SetTransport puts in
// another.
std::shared_ptr<httpdl::Client> Manager::http() const {
  std::lock_guard lock(endMu_);
  return c_.http;
}

std::string Manager::mirror() const {
  std::lock_guard lock(endMu_);
  return c_.mirror;
}

// closed_ is set under the lock that download takes, so no task can start after the swap. The
// joins happen without mu_, because each task must take mu_ to finish and would otherwise deadlock
// with this call.
void Manager::Close() {
  std::vector<std::pair<std::shared_ptr<flight>, std::jthread>> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    tasks.swap(tasks_);
  }
  stop_(ErrClosed);
  tasks.clear();  // joins
}

Status Manager::Find(std::string_view tool) const {
  Status st{.Tool = std::string(tool)};
  if (validTool(tool)) {
    const std::string folder = c_.dir + "/" + std::string(tool);
    if (auto marker = base::ReadFile(folder + "/current", 4096)) {
      const std::string version(base::TrimSpace(*marker));
      // The marker's text becomes a path component, so a slash or ".." makes it count as absent.
      if (!version.empty() && version != ".." && version.find('/') == std::string::npos) {
        std::string program = folder + "/" + version + "/" + std::string(tool) + std::string(kExe);
        if (regularFile(program)) {
          st.Path = std::move(program);
          st.Version = version;
          st.Managed = true;
          return st;
        }
      }
    }
  }
  if (auto found = c_.lookPath(std::string(tool) + std::string(kExe))) st.Path = *found;
  return st;
}

base::Result<std::string> Manager::Ensure(const base::Context& ctx, std::string_view tool,
                                          const Progress& progress) {
  const Status st = Find(tool);
  if (st.Managed) return st.Path;
  const bool system = !st.Path.empty();
  // A system copy serves, except that yt-dlp prefers a managed one.
  if (system && tool != kYtDlp) return st.Path;
  // A build whose digest is not known is never downloaded: it could not be checked.
  if (const Source* src = row(tool); src && !Verifiable(*src)) {
    if (system) return st.Path;
    return base::Fail(unavailable(
        tool, base::Errorf("toolchain: no known digest for the %s build of %s; install %s with the system's "
                           "package manager",
                           kPlatform, tool, tool)));
  }
  if (system) {
    // A recent failed install holds off the next try while a system copy can serve; without one,
    // this pause does not apply.
    std::lock_guard lock(mu_);
    auto it = failed_.find(tool);
    if (it != failed_.end() && clock().Now() - it->second < kRetryAfter) return st.Path;
  }
  auto got = download(ctx, tool, progress);
  // An install failure is passed on only when no system copy can stand in or the caller's own
  // context has ended.
  if (got || !system || ctx.Err()) return got;
  logx::Warn("toolchain: the system's serves", {{"tool", tool}, {"path", st.Path}, logx::Err(got.error())});
  return st.Path;
}

// The first caller for a tool starts the task and later ones wait for the same flight, so only the
// first caller's progress gets reports. A caller whose ctx ends stops waiting, but the install
// goes on.
base::Result<std::string> Manager::download(const base::Context& ctx, std::string_view tool,
                                            const Progress& progress) {
  std::shared_ptr<flight> f;
  std::vector<std::pair<std::shared_ptr<flight>, std::jthread>> ended;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(unavailable(tool, ErrClosed));
    auto it = inflight_.find(tool);
    if (it != inflight_.end()) {
      f = it->second;
    } else {
      f = std::make_shared<flight>();
      inflight_.emplace(std::string(tool), f);
      // Tasks that have signalled are past every use of the manager: join them outside the lock.
      for (auto t = tasks_.begin(); t != tasks_.end();) {
        if (t->first->done.IsSet()) {
          ended.push_back(std::move(*t));
          t = tasks_.erase(t);
        } else {
          ++t;
        }
      }
      // The new thread may finish run at once, but it must wait for mu_ before it erases its
      // inflight_ entry, so the entry and the tasks_ record are both in place by then.
      tasks_.emplace_back(f, std::jthread([this, f, name = std::string(tool), progress] {
                            auto r = run(name, progress);
                            if (r) f->path = *r;
                            else f->err = r.error();
                            {
                              // The entry goes before done is set, so a waiter that wakes and asks
                              // again starts a new flight and does not get this result a second
                              // time.
                              std::lock_guard lock(mu_);
                              inflight_.erase(name);
                              if (!r) failed_[name] = clock().Now();
                            }
                            // path and err are written before this and read by waiters only after
                            // it, so they need no lock.
                            f->done.Set();
                          }));
    }
  }
  ended.clear();
  if (base::Error err = f->done.Wait(ctx)) return base::Fail(err);
  if (f->err) return base::Fail(f->err);
  return f->path;
}

const Source* Manager::row(std::string_view tool) const {
  auto r = c_.sources.find(tool);
  if (r == c_.sources.end()) return nullptr;
  auto src = r->second.find(kPlatform);
  return src == r->second.end() ? nullptr : &src->second;
}

base::Result<std::string> Manager::run(std::string_view tool, const Progress& progress) {
  if (const Source* src = row(tool)) return install(tool, progress, *src);
  return base::Fail(unavailable(tool, base::Errorf("no build for %s", kPlatform)));
}

// Downloads, checks and unpacks, and only then writes the marker. As Find goes by the marker, an
// install that breaks off earlier leaves the recorded version as it was.
base::Result<std::string> Manager::install(std::string_view tool, const Progress& progress, const Source& src) {
  const std::string toolDir = c_.dir + "/" + std::string(tool);
  const std::string versionDir = toolDir + "/" + src.Version;
  auto fail = [&](base::Error err) {
    logx::Warn("toolchain: installing", {{"tool", tool}, logx::Err(err)});
    // Folders this install made and left empty go; the marker keeps the tool's folder.
    (void)base::Remove(versionDir);
    (void)base::Remove(toolDir);
    return base::Fail(unavailable(tool, std::move(err)));
  };
  if (src.Version.empty() || !base::IsLocal(src.Version) || src.Version.find('/') != std::string::npos)
    return fail(base::Errorf("toolchain: %q is not a version", src.Version));
  if (base::Error err = base::MakeDirs(versionDir, 0755)) return fail(err);

  std::vector<Source> candidates;
  // With mirror M and key k the first try is M/k. A pinned digest also binds the mirror's copy;
  // without one the sums are read from M/k.sha256.
  if (const std::string base = mirror(); !base.empty() && !src.Key.empty()) {
    Source m = src;
    m.URL = base + "/" + src.Key;
    if (src.SHA256.empty()) m.SumsURL = m.URL + ".sha256";
    candidates.push_back(std::move(m));
  }
  candidates.push_back(src);

  std::optional<Checked> got;
  std::vector<base::Error> errs;
  for (const Source& c : candidates) {
    auto r = fetchChecked(ctx_, versionDir, progress, c);
    if (r) {
      got = std::move(*r);
      break;
    }
    logx::Warn("toolchain: downloading", {{"tool", tool}, {"url", c.URL}, logx::Err(r.error())});
    errs.push_back(r.error());
    if (ctx_.Err()) break;
  }
  if (!got) return fail(base::Join(std::move(errs)));

  const std::string program = versionDir + "/" + std::string(tool) + std::string(kExe);
  base::Error err;
  if (src.Zip) {
    err = unzipOne(got->path, std::string(tool) + std::string(kExe), program, c_.maxProgram);
    (void)base::Remove(got->path);
  } else if ((err = base::Rename(got->path, program))) {
    (void)base::Remove(got->path);
  }
  // mkstemp makes a file with mode 0600 and a rename keeps it, so a plain download has no execute
  // bits until now.
  if (!err && ::chmod(program.c_str(), 0755) != 0) err = base::PathError("chmod", program, errno);
  if (!err) err = base::WriteFileAtomic(toolDir + "/current", src.Version + "\n", 0644);
  if (err) return fail(err);
  logx::Info("toolchain: installed", {{"tool", tool}, {"version", src.Version}});
  return program;
}

// Without the check an empty name would delete c_.dir itself, with every tool in it.
base::Error Manager::Forget(std::string_view tool) {
  if (!validTool(tool)) return base::Errorf("toolchain: %q is not a tool", tool);
  return base::RemoveAll(c_.dir + "/" + std::string(tool));
}

}  // namespace wendloft::toolchain
