// Plugin programs: their descriptions, the preparation of each load, the script host's
// questions, pruning, adoption, updates and the tool views.
#include "core/plugins/programs.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/ascii.h"
#include "base/file.h"
#include "base/timer_queue.h"
#include "base/utf8.h"
#include "ext/exec/exec.h"
#include "logx/log.h"
#include "model/error.h"

namespace wendloft::plugins {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kToolUnsupported = "tool.unsupported";
constexpr std::string_view kToolUnavailable = "tool.unavailable";

// A failure with a code as it is, else "tool.unavailable" {Tool} caused by it.
base::Error codedFor(const std::string& name, const base::Error& err) {
  // Keeping an existing code matters to run(), which does not retry a failure coded
  // kToolUnsupported but does retry the others.
  if (model::ErrorOf(err)) return err;
  return unavailable(name, err);
}

// The store's remembered versions are filed under this key, so two plugins that ship a program of
// the same name keep separate versions. Each place that calls Effective or Remember must build the
// key here, or a remembered version would not be found again.
std::string keyOf(std::string_view id, std::string_view name) { return std::string(id) + "/" + std::string(name); }

// Empty when the error has no code or no "Tool" parameter. Tools() compares the result with a
// program's name to show a preparation's failure only beside the program that caused it.
std::string toolParam(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return {};
  auto it = e->Params.find("Tool");
  return it == e->Params.end() ? std::string() : it->second.Text();
}

}  // namespace

// ---- descriptions ----

std::map<std::string, toolchain::Program> programsOf(const manifest::Manifest& m, bool official) {
  std::map<std::string, toolchain::Program> out;
  for (const auto& [name, b] : m.Binaries) {
    // A program without a build for this platform is left out rather than reported, so a caller
    // sees it as missing. progs::get turns that absence into the unsupported error.
    auto d = b.Platforms.find(std::string(kPlatform));
    if (d == b.Platforms.end()) continue;
    toolchain::Program p{.Name = name,
                         .Version = b.Version,
                         .URL = d->second.URL,
                         .SHA256 = d->second.SHA256,
                         .Archive = d->second.Archive,
                         .PathInArchive = d->second.PathInArchive,
                         .Official = official};
    // Update stays unset for a plugin that is not official and for any other kind of source.
    // UpdatePrograms skips such programs and adoptOne refuses newer copies of them.
    if (official && b.Update && (b.Update->Kind == "github-release" || b.Update->Kind == "codeberg-release")) {
      p.Update = toolchain::ProgramUpdate{.Kind = b.Update->Kind, .Repo = b.Update->Repo, .Sums = b.Update->Sums};
    }
    out.emplace(name, std::move(p));
  }
  return out;
}

bool unpinned(std::string_view sha256) { return toolchain::Unpinned(sha256); }

// A program whose hash counts as unpinned is looked up on the system and run from there, never
// downloaded into the store, adopted or updated.
bool systemServed(const toolchain::Program& p) { return unpinned(p.SHA256); }

base::Error notOnSystem(std::string_view name) {
  return base::Errorf("%s is not installed on this system: install it with the system's package manager", name);
}

base::Error unsupported(std::string_view name) {
  return model::Errorf(kToolUnsupported, {{"Tool", name}, {"Platform", kPlatform}},
                       base::Errorf("no build for %s", kPlatform));
}

base::Error unavailable(std::string_view name, base::Error cause) {
  return model::Errorf(kToolUnavailable, {{"Tool", name}}, std::move(cause));
}

// Gives the SHA-256 as lowercase hex, reading 64 KiB at a time so that memory does not grow with
// the file. The first failure is kept in err and makes the later steps skip, which leaves one
// place where the digest and the descriptor are released.
base::Result<std::string> fileSum(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  base::Error err;
  if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) err = base::New("sha256: no digest");
  char buf[1 << 16];
  while (!err) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt a read before any byte came; that is not a failure of the file, so
    // the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = base::PathError("read", path, errno);
    } else if (n == 0) {
      break;
    } else if (EVP_DigestUpdate(md, buf, static_cast<std::size_t>(n)) != 1) {
      err = base::New("sha256: update failed");
    }
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!err && EVP_DigestFinal_ex(md, sum, &len) != 1) err = base::New("sha256: final failed");
  EVP_MD_CTX_free(md);
  ::close(fd);
  if (err) return base::Fail(err);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; i++) {
    // High half first: the byte 0xaf gives 'a' and then 'f', so the 32 bytes of the digest become
    // 64 characters.
    out += digits[sum[i] >> 4];
    out += digits[sum[i] & 15];
  }
  return out;
}

// ---- reaper ----

void reaper::add(std::jthread t, std::shared_ptr<std::atomic<bool>> exited) {
  // Ended threads are only moved aside under the lock and are joined after it is released.
  // Clearing them out on each add keeps the list from growing with every cancelled preparation.
  std::vector<std::jthread> ended;
  {
    std::lock_guard lock(mu);
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->second->load()) {
        ended.push_back(std::move(it->first));
        // erase returns the element that followed, so the iterator must not be advanced as well.
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    threads.emplace_back(std::move(t), std::move(exited));
  }
  // Threads that said they ended only return now; joining them waits for nothing.
  for (auto& e : ended) e.join();
}

void reaper::joinAll() {
  std::vector<std::pair<std::jthread, std::shared_ptr<std::atomic<bool>>>> all;
  {
    std::lock_guard lock(mu);
    // Swapping the list out frees the lock before the joins, which can take as long as a thread
    // still needs, so add() is not blocked meanwhile.
    all.swap(threads);
  }
  for (auto& [t, exited] : all) {
    if (t.joinable()) t.join();
  }
}

// ---- the preparation record ----

prep::~prep() {
  // The last owner may be the preparation's own thread.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}

prepState prep::state() const {
  std::lock_guard lock(mu_);
  // finish() sets the end and the error under this same lock, so a snapshot does not show an error
  // together with running.
  return prepState{.running = !finished_, .err = err_, .step = cur_};
}

// True from start() on, also while an optional program still waits its turn behind the required
// ones.
bool prep::fetching(std::string_view tool) const {
  std::lock_guard lock(mu_);
  return pending_.contains(tool);
}

bool prep::failed(std::string_view tool) const {
  std::lock_guard lock(mu_);
  // A retry puts the program back into pending_ while its last error stays in optErr_. Checking
  // both means a program being tried again does not count as failed.
  return !pending_.contains(tool) && optErr_.contains(tool);
}

void prep::cancel() {
  base::CancelFunc fn;
  std::jthread t;
  {
    // The thread is moved out, which leaves thread_ not joinable, so a second cancel() and the
    // destructor find nothing to join. The cancel function is only copied and may be called again.
    std::lock_guard lock(mu_);
    fn = cancel_;
    t = std::move(thread_);
  }
  fn();  // a default one does nothing
  if (!t.joinable()) return;
  // A thread cannot join itself, so it is detached when the preparation cancels itself. If the
  // reaper is already gone, neither branch runs and the destructor of t joins the thread here.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else if (auto r = reap_.lock()) {
    // Called under the manager's lock, which the thread may be waiting for: joined later.
    r->add(std::move(t), exited_);
  }
}

std::tuple<bool, model::ExtensionPrepare, base::Error> prep::optionalState(std::string_view name) const {
  std::lock_guard lock(mu_);
  base::Error err;
  if (auto it = optErr_.find(name); it != optErr_.end()) err = it->second;
  // The step is handed out only when it belongs to this program, so one download's counts are not
  // shown for another. The error may be that of the previous try while a new one is pending, so
  // callers look at the first value before the third.
  return {pending_.contains(name), cur_.Program == name ? cur_ : model::ExtensionPrepare{}, err};
}

// The pending mark and the error change under one lock, so failed() cannot see the moment between
// them.
void prep::optionalDone(const std::string& name, base::Error err) {
  std::lock_guard lock(mu_);
  pending_.erase(name);
  if (err) {
    optErr_[name] = std::move(err);
  } else {
    optErr_.erase(name);
  }
  // Retries run on the timer queue's thread, so the current step may by now belong to another
  // program, whose counts must stay.
  if (cur_.Program == name) cur_ = {};
}

base::Error prep::recentFailure() const {
  std::lock_guard lock(mu_);
  // A failure is answered from memory only within kFailureWindow; once exactly that long has
  // passed, nothing is returned and Path() tries to get the program again.
  if (err_ && clock_.Now() - failedAt_ < kFailureWindow) return err_;
  return {};
}

// The first call decides the outcome; later ones change nothing and signal nothing. With signal
// false the caller must set done itself, which lets run() record the end under the manager's lock
// and wake the waiters after the change was announced.
void prep::finish(base::Error err, bool signal) {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    err_ = std::move(err);
    if (err_) failedAt_ = clock_.Now();
  }
  if (signal) done.Set();
}

bool prep::progressed(const std::string& name, std::int64_t done, std::int64_t total) {
  std::lock_guard lock(mu_);
  // The counts are stored on every report; only the announcements are held back. A negative total
  // becomes 0.
  cur_ = model::ExtensionPrepare{.Program = name, .Done = done, .Total = total < 0 ? 0 : total};
  const auto now = clock_.Now();
  // The first report is announced at once because notified_ is still empty. With reports at 0, 0.4
  // and 1.1 times kProgressEvery, the first and the third return true.
  if (notified_ && now - *notified_ < kProgressEvery) return false;
  notified_ = now;
  return true;
}

// ---- the program set ----

progs::progs(Manager* mgr, std::string pid, const manifest::Manifest& man, bool official)
    : m(mgr), id(std::move(pid)), programs(programsOf(man, official)) {
  for (const manifest::Require& r : man.Requires) {
    // Names under Requires are served by the node's tool manager; the optional ones are in both
    // sets, so optionals says how a name is treated and tools says where it comes from.
    tools.insert(r.Name);
    if (r.Optional) optionals.insert(r.Name);
  }
}

bool progs::system(std::string_view name) const {
  // A name the manifest requires as a tool belongs to the tool manager, even if the manifest also
  // describes a program of that name.
  if (tools.contains(name)) return false;
  auto it = programs.find(std::string(name));
  return it != programs.end() && systemServed(it->second);
}

toolchain::Progress progs::reporter(const std::shared_ptr<prep>& r, const std::string& name) const {
  // The tool manager's download may report after its waiters left, even after the manager
  // closed: the hook, not the manager, is what it reaches.
  return [hook = m->hook_, r, name](std::int64_t done, std::int64_t total) {
    if (r->progressed(name, done, total)) hook->call();
  };
}

std::shared_ptr<prep> progs::start(const std::vector<std::string>& names) {
  auto r = std::make_shared<prep>(m->clock(), m->reaper_);
  // Nothing to fetch means no thread: the record is finished and signalled before it is returned.
  // An empty list takes this way too, which is why sorted.front() below has an element.
  if (std::all_of(names.begin(), names.end(), [&](const std::string& n) { return ready(n); })) {
    r->finish({});
    return r;
  }
  std::vector<std::string> sorted = names;
  // Required programs come first and each group keeps its order: with a and c optional, the list
  // a, b, c, d becomes b, d, a, c. A plugin thus does not wait for an optional download before its
  // required part ends.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
    return !optionals.contains(a) && optionals.contains(b);
  });
  std::vector<std::string> missing;  // read before the record's lock: the stores take their own
  for (const std::string& n : sorted) {
    if (optionals.contains(n) && !ready(n)) missing.push_back(n);
  }
  auto [ctx, cancel] = base::WithCancel(base::Background());
  {
    // Held until thread_ is stored. The new thread needs this lock for its first step, so it
    // cannot get ahead of the cancel function and the thread handle being in place.
    std::lock_guard lock(r->mu_);
    r->pending_.insert(missing.begin(), missing.end());
    r->cur_ = model::ExtensionPrepare{.Program = sorted.front()};
    r->cancel_ = cancel;
    r->thread_ = std::jthread([self = shared_from_this(), ctx, r, sorted, exited = r->exited_]() mutable {
      self->run(std::move(ctx), r, std::move(sorted));
      // The references go before the flag is set. If they are the last ones, the record and the
      // set are destroyed first, so the reaper's join does not have to wait for that work.
      r.reset();
      self.reset();
      exited->store(true);
    });
  }
  return r;
}

// Works in two parts: the required programs in order up to the first failure, then the optional
// ones, each of which may fail without touching the plugin. The record comes as an argument
// because the thread can start before programsFor has stored it in pr.
void progs::run(base::Context ctx, std::shared_ptr<prep> r, std::vector<std::string> names) {
  base::Error err;
  for (const std::string& name : names) {
    if (optionals.contains(name)) continue;
    {
      std::lock_guard lock(r->mu_);
      r->cur_ = model::ExtensionPrepare{.Program = name};
    }
    auto path = get(ctx, name, reporter(r, name));
    if (path) continue;
    // A cancelled preparation ends without an error and leaves the manager's entries alone, but it
    // still signals done so that nobody keeps waiting.
    if (ctx.Err()) {
      r->finish({});
      return;
    }
    err = codedFor(name, path.error());
    logx::Default().Warn("a plugin's program is not available",
                         {logx::Attr("plugin", logx::Value(id)), logx::Attr("program", logx::Value(name)), logx::Err(err)});
    break;
  }
  // The end of the required part.
  {
    // The manager's lock is taken before the record's, as Tools() does too; the opposite order
    // could deadlock. Holding it across finish() makes the failure and the removal of the engines
    // appear as one step to others under this lock.
    std::unique_lock lock(m->mu_);
    r->finish(err, false);
    auto it = m->entries_.find(id);
    // The plugin may have been loaded again meanwhile, with a new record. A failure of the old
    // preparation must not unregister the engines of the new load.
    if (err && it != m->entries_.end() && it->second->prep.get() == r.get()) {
      entry& e = *it->second;
      m->reg_->Unregister(id);
      m->setEnginesLocked(&e, nullptr);
      e.engines.clear();
      // A program with no build for this platform would fail the same way again, so only other
      // failures are worth a retry.
      if (!model::HasCode(err, kToolUnsupported)) m->retryLater(id, r);
    }
    m->pruneLocked();
    m->unlock(lock);
  }
  m->changed();
  // Whoever waits for the end also finds it announced.
  r->done.Set();
  if (err) {
    std::lock_guard lock(r->mu_);
    // The optional programs are not tried after a required one failed. Left in pending_, they
    // would be shown as still being prepared.
    r->pending_.clear();
    return;
  }
  for (const std::string& name : names) {
    if (optionals.contains(name)) fetchOptional(ctx, r, name);
  }
}

// Called on the preparation's thread for the first try and on the timer queue's thread for
// retries. Since optionalDone takes the name out of pending_, each try has to put it back.
void progs::fetchOptional(base::Context ctx, std::shared_ptr<prep> r, std::string name) {
  {
    std::lock_guard lock(r->mu_);
    r->cur_ = model::ExtensionPrepare{.Program = name};
    r->pending_.insert(name);
  }
  m->changed();
  auto path = get(ctx, name, reporter(r, name));
  // Being cancelled is not a failure of the program: no error is recorded and no retry is planned.
  if (ctx.Err()) return;
  base::Error err = path ? base::Error() : codedFor(name, path.error());
  r->optionalDone(name, err);
  if (err) {
    logx::Default().Warn("a plugin's optional program is not available",
                         {logx::Attr("plugin", logx::Value(id)), logx::Attr("program", logx::Value(name)), logx::Err(err)});
    // The chain of retries ends with a success or with the cancelled context. The captured
    // references keep the set and the record alive until the timer has run.
    m->after(kRetryAfter, [self = shared_from_this(), ctx, r, name] {
      if (!ctx.Err()) self->fetchOptional(ctx, r, name);
    });
  }
  m->changed();
}

base::Result<std::string> progs::get(const base::Context& ctx, const std::string& name,
                                     const toolchain::Progress& progress) {
  if (tools.contains(name)) {
    if (!m->opts_.Tools) return base::Fail(unavailable(name, base::New("this node has no toolchain")));
    auto path = m->opts_.Tools->Ensure(ctx, name, progress);
    // The version itself is not needed here. Reading it fills the cache from which Tools() answers
    // without starting a program under the manager's lock.
    if (path && !m->opts_.Tools->Find(name).Managed) (void)m->systemVersion(ctx, name, *path);
    return path;
  }
  auto it = programs.find(name);
  if (it == programs.end()) return base::Fail(unsupported(name));
  // A system copy is found, not fetched. Its version is read here because ready() counts it as
  // present only once that is in the cache.
  if (system(name)) {
    auto path = m->systemPath(name);
    if (!path) return base::Fail(unavailable(name, path.error()));
    (void)m->systemVersion(ctx, name, *path);
    return path;
  }
  const auto& store = m->programs_;
  if (!store) return base::Fail(unavailable(name, base::New("this node keeps no programs")));
  const std::string key = keyOf(id, name);
  // Effective gives the remembered newer version where there is one, else the manifest's. It is
  // asked before and after the download because an update can remember another one in between.
  const toolchain::Program was = store->Effective(key, it->second);
  auto path = store->Ensure(ctx, was, progress);
  if (!path) return path;
  const toolchain::Program now = store->Effective(key, it->second);
  // Say 1.2 was being fetched when an update remembered 1.3: the keys now differ, the prune no
  // longer keeps 1.2 for this plugin, and the last Ensure returns the path of 1.3 instead.
  if (toolchain::Key(now) == toolchain::Key(was)) return path;
  // A newer version was remembered while this one downloaded.
  {
    std::unique_lock lock(m->mu_);
    m->pruneLocked();
    m->unlock(lock);
  }
  return store->Ensure(ctx, now, progress);
}

// Only looks and never downloads, so start() can use it to decide whether a thread is needed.
bool progs::ready(const std::string& name) const {
  if (tools.contains(name)) return m->opts_.Tools && !m->opts_.Tools->Find(name).Path.empty();
  if (system(name)) {
    // Ready once its version was read, which the preparation does.
    auto path = m->systemPath(name);
    // An empty version counts as known: systemVersion also remembers a program that printed none,
    // which would otherwise never become ready.
    return path && m->knownVersion(*path).has_value();
  }
  auto it = programs.find(name);
  if (it == programs.end() || !m->programs_) return false;
  return m->programs_->Path(m->programs_->Effective(keyOf(id, name), it->second)).has_value();
}

int progs::waiting(const std::string& name) const {
  auto it = programs.find(name);
  if (it == programs.end() || !m->programs_) return 0;
  return m->programs_->waiters(m->programs_->Effective(keyOf(id, name), it->second));
}

// An optional program is given only if it is there already. A required one may wait for its
// download, except soon after a failure, when the stored error is returned at once instead of a
// new try for each call.
base::Result<std::string> progs::Path(const base::Context& ctx, std::string_view name) {
  const std::string n(name);
  if (optionals.contains(n)) {
    if (!ready(n)) return base::Fail(unavailable(n, base::New("an optional program that is not there")));
  } else if (pr) {
    if (base::Error err = pr->recentFailure()) return base::Fail(err);
  }
  // A listener of its own, so the store counts this caller among the download's waiters.
  return get(ctx, n, [](std::int64_t, std::int64_t) {});
}

bool progs::Available(std::string_view name) {
  const std::string n(name);
  if (optionals.contains(n)) return ready(n);
  if (!programs.contains(n) && !tools.contains(n)) return false;
  // A required program counts as available while it is still being fetched, because Path() waits
  // for it; only a recent failure of the preparation says no.
  return !(pr && pr->recentFailure());
}

std::function<void()> progs::Hold(std::string_view path) {
  // Without a store there is nothing to protect from pruning; the empty function lets the caller
  // release it the same way.
  if (!m->programs_) return [] {};
  return m->programs_->Hold(path);
}

// ---- the manager's side ----

base::Clock& Manager::clock() const { return opts_.Now ? *opts_.Now : base::RealClock(); }

// The hook, the timers and the reaper must exist before any preparation starts, as each one uses
// them. adopt() comes last because it needs the store.
void Manager::openPrograms() {
  hook_ = std::make_shared<changeHook>();
  hook_->fn = opts_.OnChange;
  timers_ = std::make_shared<base::TimerQueue>();
  reaper_ = std::make_shared<reaper>();
  // Stays null when the node has no tool manager or no folder for programs; the code that uses the
  // store checks for that.
  if (opts_.Tools && !opts_.BinDir.empty()) programs_ = std::shared_ptr<toolchain::Programs>(opts_.Tools->Programs(opts_.BinDir));
  adopt(opts_.Adopt);
}

void Manager::closePrograms() {
  // The hook goes first, so threads still ending announce nothing more. The joins come last
  // because those threads use the other members until they return. Only threads that cancel()
  // handed to the reaper are joined, so running preparations have to be cancelled before.
  if (hook_) hook_->close();
  if (timers_) timers_->Close();
  if (programs_) programs_->Close();
  if (reaper_) reaper_->joinAll();
}

void Manager::changed() {
  if (hook_) {
    hook_->call();
  } else if (opts_.OnChange) {
    opts_.OnChange();
  }
}

void Manager::after(std::chrono::nanoseconds d, std::function<void()> fn) {
  // A waiting timer does not keep the queue alive; if the queue is gone when the clock fires, the
  // call is dropped.
  std::weak_ptr<base::TimerQueue> q = timers_;
  clock().AfterFunc(d, [q, fn = std::move(fn)]() mutable {
    // The call itself runs on the queue's thread, never inside the clock's.
    if (auto queue = q.lock()) queue->Schedule(std::chrono::nanoseconds(0), std::move(fn));
  });
}

void Manager::retryLater(const std::string& id, std::shared_ptr<prep> pr) {
  // The retry counts only if the entry still has the record that failed; a newer load looks after
  // itself. Holding that record in the closure also keeps its address from being reused, which the
  // pointer comparison relies on.
  after(kRetryAfter, [this, id, pr] {
    std::unique_lock lock(mu_);
    auto it = entries_.find(id);
    if (closed_ || it == entries_.end() || it->second->prep.get() != pr.get()) return;
    reloadLocked(id);
    pruneLocked();
    unlock(lock);
    changed();
  });
}

void Manager::reloadLocked(const std::string& id) {
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second->dev) {
    reloadDevLocked(id);  // from its folder: it is not in the store
  } else {
    syncLocked(id);
  }
}

std::shared_ptr<script::Programs> Manager::programsFor(entry& e, const loadInputs& in) {
  if (in.granted.Exec.empty()) return nullptr;
  auto set = std::make_shared<progs>(this, e.man->ID, *e.man, in.official);
  std::vector<std::string> names;
  for (const std::string& n : in.granted.Exec) {
    // A name granted twice is prepared once: a, b, a becomes a, b.
    if (std::find(names.begin(), names.end(), n) != names.end()) continue;
    // This asks the manifest's full list, not set->programs, which lacks programs without a build
    // for this platform. Such a name is therefore still prepared and fails as unsupported; a name
    // the manifest doesn't describe at all is passed over.
    if (e.man->Binaries.contains(n) || set->tools.contains(n)) names.push_back(n);
  }
  if (!names.empty()) {
    // The set and the entry share one record: scripts ask through the set, the manager through the
    // entry. With no names to prepare, pr stays null, which Path() and Available() allow for.
    set->pr = set->start(names);
    e.prep = set->pr;
  }
  return set;
}

// The caller holds mu_. Programs of every entry with a manifest are kept, whether or not it has a
// preparation, and in their effective version, so a version replaced by a remembered newer one
// becomes free to delete.
void Manager::pruneLocked() {
  if (!programs_) return;
  std::vector<toolchain::Program> keep;
  for (const auto& [id, e] : entries_) {
    if (!e->man) continue;
    for (const auto& [name, p] : programsOf(*e->man, e->official)) keep.push_back(programs_->Effective(keyOf(id, name), p));
  }
  if (const int n = programs_->Prune(keep); n > 0) {
    logx::Default().Info("deleted the programs no plugin uses", {logx::Attr("n", logx::Value(n))});
  }
}

// ---- adoption ----

void Manager::adopt(const std::vector<Adoption>& list) {
  if (!programs_) return;
  for (const Adoption& a : list) {
    // adoptOne also returns true when the store already had the program, so the callback is told
    // of that case as well.
    if (adoptOne(a) && opts_.Adopted) opts_.Adopted(a);
  }
}

bool Manager::adoptOne(const Adoption& a) {
  auto rec = store_->Get(a.Plugin);
  if (!rec) return false;
  auto man = store_->Manifest(a.Plugin);
  if (!man) return false;
  const bool official = rec->Current.Source == pkg::kSourceOfficial;
  const auto descs = programsOf(*man, official);
  auto it = descs.find(a.Program);
  if (it == descs.end() || systemServed(it->second)) return false;  // the system's copy serves
  const std::string key = keyOf(a.Plugin, a.Program);
  const toolchain::Program cur = programs_->Effective(key, it->second);
  if (programs_->Path(cur)) return true;
  auto sum = fileSum(a.Path);
  if (!sum) return false;
  // The file is exactly the version in use, so it is taken as it is. Case is ignored because
  // fileSum writes lowercase and a manifest may not.
  if (base::EqualFoldASCII(*sum, cur.SHA256)) {
    if (auto r = programs_->Adopt(a.Path, cur); !r) {
      logx::Default().Warn("taking a program that was there into a plugin",
                           {logx::Attr("program", logx::Value(key)), logx::Err(r.error())});
      return false;
    }
    return true;
  }
  // The version is looked for as a whole path segment. With 1.2.0 in "rel/1.2.0/tool.zip" and a
  // file of version 1.3.0, the part before the match, the new segment and the rest give
  // "rel/1.3.0/tool.zip".
  const std::string seg = "/" + cur.Version + "/";
  const auto at = cur.URL.find(seg);
  // A file with another hash is accepted only as a newer version of an official program that has
  // an update source. An empty current version must be refused here, since the segment would be
  // "//" and match right after the URL's scheme.
  if (!official || !cur.Update || a.Version.empty() || !toolchain::Newer(a.Version, cur.Version) ||
      cur.Version.empty() || at == std::string::npos) {
    return false;
  }
  toolchain::Program next = cur;
  next.Version = a.Version;
  next.URL = cur.URL.substr(0, at) + "/" + a.Version + "/" + cur.URL.substr(at + seg.size());
  next.SHA256 = *sum;
  // The file goes into the store before its version is remembered; the other way round, a failure
  // here would leave Effective naming a version the store does not have.
  if (auto r = programs_->Adopt(a.Path, next); !r) {
    logx::Default().Warn("taking a newer program that was there into a plugin",
                         {logx::Attr("program", logx::Value(key)), logx::Err(r.error())});
    return false;
  }
  if (base::Error err = programs_->Remember(key, next)) {
    logx::Default().Warn("remembering a newer program that was there",
                         {logx::Attr("program", logx::Value(key)), logx::Err(err)});
    return false;
  }
  return true;
}

// ---- updates and tool views ----

int Manager::UpdatePrograms(const base::Context& ctx) {
  if (!programs_) return 0;
  struct job {
    std::string key;
    toolchain::Program p;
  };
  std::vector<job> jobs;
  {
    // The work is copied out under the lock and done without it, since looking for versions and
    // downloading can take long and entries may change meanwhile.
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : entries_) {
      // Plugins without a preparation have no programs in use, so nothing is fetched for them.
      if (!e->man || !e->official || !e->prep) continue;
      for (const auto& [name, p] : programsOf(*e->man, true)) {
        if (!p.Update || systemServed(p)) continue;  // a system copy is never replaced
        const std::string key = keyOf(id, name);
        jobs.push_back({key, programs_->Effective(key, p)});
      }
    }
  }
  int updated = 0;
  for (const job& j : jobs) {
    auto latest = programs_->Latest(ctx, j.p);
    if (!latest) {
      if (!ctx.Err()) {
        logx::Default().Warn("looking for a newer program",
                             {logx::Attr("program", logx::Value(j.key)), logx::Err(latest.error())});
      }
      continue;
    }
    if (!latest->second) continue;
    const toolchain::Program& next = latest->first;
    // The new version is downloaded before it is remembered, so scripts go on getting the old one
    // until the new one is in place. A failure skips this program only.
    if (auto path = programs_->Ensure(ctx, next); !path) {
      logx::Default().Warn("downloading a newer program",
                           {logx::Attr("program", logx::Value(j.key)), logx::Err(path.error())});
      continue;
    }
    if (base::Error err = programs_->Remember(j.key, next)) {
      logx::Default().Warn("remembering a newer program", {logx::Attr("program", logx::Value(j.key)), logx::Err(err)});
      continue;
    }
    logx::Default().Info("a plugin's program was updated",
                         {logx::Attr("program", logx::Value(j.key)), logx::Attr("from", logx::Value(j.p.Version)),
                          logx::Attr("to", logx::Value(next.Version))});
    updated++;
  }
  // Replaced versions are pruned once for the whole round, and only if something changed; the
  // change is announced after the lock is released.
  if (updated > 0) {
    {
      std::unique_lock lock(mu_);
      pruneLocked();
      unlock(lock);
    }
    changed();
  }
  return updated;
}

base::Error Manager::UpdateProgram(const base::Context& ctx, std::string_view id, std::string_view name,
                                   std::function<void(std::int64_t done, std::int64_t total)> progress) {
  const std::string pid(id), n(name);
  std::shared_ptr<progs> set;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(pid);
    // A program the plugin does not ask for in its permissions gets the same "not found" answer as
    // an unknown plugin.
    if (it == entries_.end() || !it->second->man ||
        std::find(it->second->man->Permissions.Exec.begin(), it->second->man->Permissions.Exec.end(), n) ==
            it->second->man->Permissions.Exec.end()) {
      return model::Errorf(model::code::kExtNotFound, {{"ID", pid}});
    }
    // A set of its own, with no preparation: it is used to tell where the program comes from and
    // to get it, and a recent failure does not hold it back.
    set = std::make_shared<progs>(this, pid, *it->second->man, it->second->official);
  }
  if (set->tools.contains(n) || set->system(n)) {
    // A system copy is found again and never replaced.
    if (auto path = set->get(ctx, n, progress); !path) return path.error();
  } else {
    auto it = set->programs.find(n);
    if (it == set->programs.end() || !programs_) return unsupported(n);
    const std::string key = keyOf(pid, n);
    const toolchain::Program cur = programs_->Effective(key, it->second);
    // The current version is fetched first, so a missing program is restored even when the search
    // for a newer one then fails.
    if (auto path = programs_->Ensure(ctx, cur, progress); !path) return path.error();
    auto latest = programs_->Latest(ctx, cur);
    if (!latest) return latest.error();
    if (latest->second) {
      const toolchain::Program& next = latest->first;
      if (auto path = programs_->Ensure(ctx, next, progress); !path) return path.error();
      if (base::Error err = programs_->Remember(key, next)) return model::Errorf(model::code::kInternal, {}, err);
      logx::Default().Info("a plugin's program was updated",
                           {logx::Attr("program", logx::Value(key)), logx::Attr("from", logx::Value(cur.Version)),
                            logx::Attr("to", logx::Value(next.Version))});
    }
  }
  {
    std::unique_lock lock(mu_);
    auto it = entries_.find(pid);
    // The entry is looked up again because the lock was released for the downloads. A plugin whose
    // preparation had failed is loaded again now, without waiting for its retry.
    if (it != entries_.end() && it->second->prep && it->second->prep->state().err) reloadLocked(pid);
    pruneLocked();
    unlock(lock);
  }
  changed();
  return {};
}

// Works in two passes: the first collects system copies with an unread version, the second builds
// the list from what is cached. Reading a version runs the program for up to kVersionTimeout, too
// long to hold mu_.
std::vector<model::Tool> Manager::Tools(std::string_view id) const {
  // The versions of system copies not read yet are read first, without the lock.
  std::vector<std::pair<std::string, std::string>> unread;  // name, path
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end() && it->second->man) {
      const manifest::Manifest& man = *it->second->man;
      const auto descs = programsOf(man, it->second->official);
      for (const std::string& name : man.Permissions.Exec) {
        std::string path;
        if (man.Requirement(name)) {
          if (opts_.Tools) {
            const toolchain::Status s = opts_.Tools->Find(name);
            if (!s.Managed) path = s.Path;
          }
        } else if (descs.contains(name) && systemServed(descs.at(name))) {
          path = systemPath(name).value_or("");
        }
        if (!path.empty() && !knownVersion(path)) unread.emplace_back(name, std::move(path));
      }
    }
  }
  for (const auto& [name, path] : unread) (void)systemVersion(base::Background(), name, path);

  std::lock_guard lock(mu_);
  std::vector<model::Tool> out;
  auto it = entries_.find(id);
  // The plugin may have gone while the lock was released between the passes, so it is looked up
  // afresh and can give an empty list.
  if (it == entries_.end() || !it->second->man) return out;
  const entry& e = *it->second;
  const manifest::Manifest& man = *e.man;
  std::optional<prepState> st;
  // Details of optional programs exist only on this type of record; for another type, or no
  // record, the pointer is null and only the general state is used.
  auto* rec = dynamic_cast<const prep*>(e.prep.get());
  if (e.prep) st = e.prep->state();
  const auto descs = programsOf(man, e.official);
  for (const std::string& name : man.Permissions.Exec) {
    model::Tool t{.Name = name};
    const manifest::Require* req = man.Requirement(name);
    const bool isTool = req != nullptr;
    if (descs.contains(name) && !isTool && systemServed(descs.at(name))) {
      t.Path = systemPath(name).value_or("");
      t.Version = knownVersion(t.Path).value_or("");
    } else if (descs.contains(name) && programs_) {
      const toolchain::Program p = programs_->Effective(keyOf(id, name), descs.at(name));
      t.Version = p.Version;
      t.Managed = true;
      t.Path = programs_->Path(p).value_or("");
    } else if (isTool && opts_.Tools) {
      const toolchain::Status s = opts_.Tools->Find(name);
      t.Path = s.Path;
      t.Version = s.Managed ? s.Version : knownVersion(s.Path).value_or("");
      t.Managed = s.Managed;
    }
    t.Optional = req && req->Optional;
    // A program that is there shows no progress or error, whatever the preparation's state.
    if (t.Path.empty()) {
      if (t.Optional && rec) {
        auto [pending, cur, err] = rec->optionalState(name);
        if (pending) {
          t.Preparing = true;
          if (cur.Program == name) {
            t.Done = cur.Done;
            t.Total = cur.Total;
          }
        } else if (err) {
          t.Error = model::ErrorOf(err);
        }
      } else if (st) {
        // Each missing required program shows as preparing, but only the current step has counts.
        // After a failure only the program named in the error carries it: if a is there, b failed
        // and c was never tried, b shows the error and c shows neither.
        if (st->running) {
          t.Preparing = true;
          if (st->step.Program == name) {
            t.Done = st->step.Done;
            t.Total = st->step.Total;
          }
        } else if (st->err && toolParam(st->err) == name) {
          t.Error = model::ErrorOf(st->err);
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// ---- system copies ----

base::Result<std::string> Manager::systemPath(std::string_view name) const {
  const std::string file = std::string(name) + std::string(toolchain::kExe);
  // A lookup set in the tool manager's configuration takes the place of the usual search. Whatever
  // the search reports, the caller gets the advice to install the program.
  toolchain::LookPathFunc look = opts_.Tools ? opts_.Tools->config().lookPath : toolchain::LookPathFunc{};
  auto found = look ? look(file) : toolchain::LookPath(file);
  if (!found) return base::Fail(notOnSystem(name));
  return found;
}

namespace {

// The size and modification time of the file, or none.
std::optional<std::pair<std::int64_t, std::int64_t>> fileStamp(const std::string& path) {
  struct stat sb {};
  // stat follows links, so the stamp is that of the program behind a link and changes when that
  // program is replaced.
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{sb.st_size,
                                               std::int64_t{sb.st_mtim.tv_sec} * 1'000'000'000 + sb.st_mtim.tv_nsec};
}

// A version as a program's first line gives it: the line itself when it is one word
// ("2023.03.04"), else the word after "version" ("ffmpeg version 5.1 Copyright ..."); empty
// when neither is a short word of visible ASCII.
std::string versionText(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::string_view rest = base::TrimSpace(line); !rest.empty();) {
    const std::size_t end = rest.find_first_of(" \t");
    words.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : base::TrimSpace(rest.substr(end));
  }
  std::string_view v;
  // Two words such as "tool 1.2" fit neither form and give an empty version.
  if (words.size() == 1) v = words[0];
  else if (words.size() >= 3 && words[1] == "version") v = words[2];
  if (v.empty() || v.size() > 64) return {};
  for (char c : v) {
    // The cast is needed where char is signed: bytes from 0x80 up would be negative there.
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return {};
  }
  return std::string(v);
}

}  // namespace

// Never starts the program. None means not read yet or the file changed since; an empty string
// means it was read and gave no version. Tools() calls this while holding mu_, so the cache has
// its own lock.
std::optional<std::string> Manager::knownVersion(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  const auto stamp = fileStamp(path);
  std::lock_guard lock(versionsMu_);
  auto it = versions_.find(path);
  if (!stamp || it == versions_.end() || it->second.size != stamp->first || it->second.mtime != stamp->second)
    return std::nullopt;
  return it->second.version;
}

std::string Manager::systemVersion(const base::Context& ctx, std::string_view name, const std::string& path) const {
  // Taken before the program runs: if the file is replaced during the run, the stored stamp is the
  // old one and the next call reads the version again.
  const auto stamp = fileStamp(path);
  if (!stamp) return {};
  {
    std::lock_guard lock(versionsMu_);
    auto it = versions_.find(path);
    if (it != versions_.end() && it->second.size == stamp->first && it->second.mtime == stamp->second)
      return it->second.version;
  }
  if (!procs_) return {};
  // Shared with the line callback, which holds its own references and so does not depend on this
  // call's stack.
  auto first = std::make_shared<std::string>();
  auto mu = std::make_shared<std::mutex>();
  // ffmpeg spells it with one hyphen.
  exec::Spec spec{.Path = path, .Args = {name == toolchain::kFFmpeg ? "-version" : "--version"}};
  spec.MaxOutput = 1 << 16;
  spec.OnLine = [first, mu](const exec::Line& l) {
    std::lock_guard lock(*mu);
    // Empty lines leave the string empty, so the first line with text on standard output is the
    // one kept; error output is ignored.
    if (l.Stream == exec::kStdout && first->empty()) *first = l.Text;
  };
  // The real clock: a program that hangs is stopped whatever the node's clock does.
  auto [run, cancel] = base::WithTimeout(ctx, base::RealClock(), kVersionTimeout);
  std::string version;
  if (auto proc = procs_->Run(run, spec); proc) {
    auto [status, err] = (*proc)->Wait();
    std::lock_guard lock(*mu);
    if (!err) version = versionText(*first);
  }
  cancel();
  // This looks at the caller's context, not the timed one. A caller who gave up leaves nothing in
  // the cache, while a program stopped by the timeout is remembered as having no version.
  if (ctx.Err()) return {};
  // A program that prints no version is not asked again until its file changes.
  if (version.empty()) {
    logx::Default().Warn("a program on the system printed no version", {logx::Attr("path", logx::Value(path))});
  }
  std::lock_guard lock(versionsMu_);
  versions_[path] = seenVersion{.size = stamp->first, .mtime = stamp->second, .version = version};
  return version;
}

}  // namespace wendloft::plugins
