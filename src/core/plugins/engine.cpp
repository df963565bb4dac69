// Plugin engines: each job runs the script's "start" on a thread of its own, reports through
// the hooks, and ends with a file checked to lie inside the job's folder, or a remote place.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "core/plugins/cookies.h"
#include "core/plugins/manager.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/method.h"
#include "core/scheduler/scheduler.h"
#include "ext/script/extractor.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace fs = std::filesystem;

// The cause with which a stopped engine cancels its running jobs.
inline const base::Error errEngineGone = base::New("plugins: the plugin's engine is gone");
// The cause with which a transfer dropped before its end cancels its job.
inline const base::Error errTransferDropped = base::New("plugins: the transfer was dropped");

// The largest torrent file a plugin engine is handed.
inline constexpr std::int64_t kMaxTorrent = 8 * 1024 * 1024;

// One job of a plugin engine, shared by its thread, its transfer and the engine's live list.
struct jobState {
  // Its cause decides how settle reports a cancelled job. This field and those down to started,
  // except done, are filled in by Start before the job is shared and are not changed after.
  base::Context ctx;
  base::CancelFunc cancel;
  std::string dir;  // absolute
  engine::Job job;  // as Start received it
  // Set as the last step of run, when the result is already stored and the job has left the live
  // list.
  base::Signal done;
  base::Time started;

  // Guards all the fields below, which the job's thread writes and the transfer reads.
  mutable std::mutex mu;
  script::EngineProgress prog;
  // Means something only once reported is true; until then Progress shows started instead.
  base::Time sampled{};
  bool reported = false;
  std::string state;
  std::vector<std::string> held;  // placeholders of reserved names
  // A job that succeeds sets at most one of these: path for a file in its folder, with size, or
  // remote for a place elsewhere.
  std::string path, remote;
  std::int64_t size = 0;
  base::Error err;
};

namespace {

base::Clock& clockOf(const methodEnv& env) { return env.clock ? *env.clock : base::RealClock(); }

// The path without a trailing separator, cleaned.
fs::path cleanDir(const std::string& dir) {
  // "/a/b/" normalises with an empty file name, so its parent "/a/b" is taken; "/" has no relative
  // part and stays.
  fs::path p = fs::path(dir).lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Compares text only and expects cleaned paths. With dir "/d", "/d/x" gives "x" and passes, "/d"
// gives "." and "/e" gives "../e", and both fail. Whole components are compared, so a file called
// "..x" still passes.
bool below(const fs::path& dir, const fs::path& p) {
  const fs::path rel = p.lexically_relative(dir);
  if (rel.empty() || rel == "." || rel.is_absolute()) return false;
  const auto first = *rel.begin();
  return first != "..";
}

// The cleaned absolute path of p when it lies inside dir (a relative p is taken in dir);
// none for an empty path, the folder itself or anything outside it.
std::optional<std::string> inside(const std::string& dir, std::string_view p) {
  if (p.empty()) return std::nullopt;
  const fs::path root = cleanDir(dir);
  fs::path full = fs::path(std::string(p));
  if (!full.is_absolute()) full = root / full;
  // Resolves the ".." parts before the comparison: in "/d", "a/../../x" becomes "/x" and is
  // refused.
  full = full.lexically_normal();
  if (!below(root, full)) return std::nullopt;
  return full.string();
}

base::Error failed(std::string detail) {
  return model::Errorf(model::code::kExtFailed, {{"Detail", std::move(detail)}});
}

base::Error diskWrite(base::Error cause) { return model::Errorf(model::code::kDiskWrite, {}, std::move(cause)); }

base::Error fsError(std::string_view op, const fs::path& p, const std::error_code& ec) {
  return base::Errorf("%s %s: %s", op, p.string(), ec.message());
}

// The file's bytes, at most kMaxTorrent of them.
base::Result<std::string> readTorrent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(diskWrite(base::PathError("open", path, errno)));
  // Room for one byte past the limit, so a file that is too large shows itself without being read
  // to its end.
  std::string out(static_cast<std::size_t>(kMaxTorrent) + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  if (in.bad()) return base::Fail(diskWrite(base::PathError("read", path, errno)));
  out.resize(static_cast<std::size_t>(in.gcount()));
  if (static_cast<std::int64_t>(out.size()) > kMaxTorrent) return base::Fail(failed("the torrent file is too large"));
  return out;
}

// Checks the file an engine named at its end; its cleaned path and size.
base::Result<std::pair<std::string, std::int64_t>> complete(const std::string& dir, std::string_view named) {
  const base::Error outside = failed("the engine named a file outside the folder it saves in");
  // A first check on the text alone; links are followed only further down.
  auto p = inside(dir, named);
  if (!p) return base::Fail(outside);
  std::error_code ec;
  // Both sides are resolved, since the folder itself may be reached through a link. A link inside
  // the folder that leads out of it then fails the second below.
  const fs::path realDir = fs::canonical(dir, ec);
  if (ec) return base::Fail(diskWrite(fsError("resolve", dir, ec)));
  const fs::path real = fs::canonical(*p, ec);
  const std::string base = fs::path(*p).filename().string();
  if (ec) return base::Fail(failed("the engine named a file that is not there: " + base::Quote(base)));
  if (!below(realDir, real)) return base::Fail(outside);
  const fs::file_status st = fs::symlink_status(real, ec);
  if (ec || !fs::is_regular_file(st)) return base::Fail(failed("the engine named something that is not a file: " + base));
  const auto size = fs::file_size(real, ec);
  if (ec) return base::Fail(failed("the engine named a file that is not there: " + base::Quote(base)));
  // The path returned is the cleaned one the engine named, not the resolved one, so it stays under
  // dir as the caller knows it.
  return std::pair{*p, static_cast<std::int64_t>(size)};
}

class engineTransfer final : public engine::Transfer, public engine::LimitRestarter {
 public:
  engineTransfer(std::shared_ptr<jobState> js, bool restart) : js_(std::move(js)), restart_(restart) {}
  // Cancels the job and then waits for run to return, so dropping a transfer can block until the
  // script has stopped.
  ~engineTransfer() override {
    if (th_.joinable()) {
      js_->cancel(errTransferDropped);
      th_.join();
    }
  }

  void start(std::function<void()> fn) { th_ = std::jthread(std::move(fn)); }

  base::Result<std::string> Checkpoint() override {
    std::lock_guard lock(js_->mu);
    return js_->state;
  }
  const base::Signal& Done() const override { return js_->done; }
  engine::Progress Progress() const override {
    // Read before the lock: done is set after the result is stored, so once ended is true the
    // fields below are final.
    const bool ended = js_->done.IsSet();
    std::lock_guard lock(js_->mu);
    engine::Progress p;
    p.Remote = js_->prog.Remote;
    p.Path = js_->prog.Path;
    p.Size = js_->prog.Size;
    p.Downloaded = js_->prog.Downloaded;
    p.Speed = js_->prog.Speed;
    p.SampledAt = js_->reported ? js_->sampled : js_->started;
    p.Connections = ended ? 0 : 1;
    // A failed or cancelled job keeps its last reported figures. One that ended with a file of 500
    // bytes shows 500 for both Size and Downloaded, whatever the script last reported; a remote
    // one counts as fully downloaded if its size is known.
    if (ended && !js_->err) {
      p.Speed = 0;
      if (!js_->path.empty()) {
        p.Path = js_->path;
        p.Size = p.Downloaded = js_->size;
      } else {
        p.Path.clear();
        p.Remote = js_->remote;
        if (p.Size > 0) p.Downloaded = p.Size;
      }
    }
    return p;
  }
  // A running script cannot be given a new limit, as it gets one only in its EngineJob.
  // RestartOnLimit tells the caller when a restart is needed for it.
  void SetLimit(std::int64_t) override {}
  base::Error Wait() override {
    js_->done.Wait();
    std::lock_guard lock(js_->mu);
    return js_->err;
  }
  bool RestartOnLimit() const override { return restart_; }

 private:
  std::shared_ptr<jobState> js_;
  bool restart_;
  std::jthread th_;  // last, so it is joined before the rest goes
};

}  // namespace

PluginEngine::PluginEngine(std::shared_ptr<const methodEnv> env, std::shared_ptr<const manifest::Manifest> man,
                           std::shared_ptr<script::Extractor> script, manifest::Permissions granted, std::string id)
    : env_(std::move(env)),
      man_(std::move(man)),
      script_(std::move(script)),
      granted_(std::move(granted)),
      id_(std::move(id)) {
  name_ = "ext:" + man_->ID + "/" + id_;
}

// The pointer is into man_. Null means that the manifest has no engine with this ID, and callers
// then treat it as one that saves locally.
const manifest::Engine* PluginEngine::Declared() const {
  for (const manifest::Engine& e : man_->Engines) {
    if (e.ID == id_) return &e;
  }
  return nullptr;
}

base::Error PluginEngine::engineOff() const {
  return model::Errorf(model::code::kExtEngineOff, {{"Plugin", man_->ID}});
}

base::Context PluginEngine::scope(const base::Context& ctx, const engine::Job& job) const {
  std::function<std::vector<manifest::Address>()> addrs;
  if (!granted_.NetworkFrom.empty()) {
    // The setting values are read when the callback runs, not now. It captures copies rather than
    // this, so it does not depend on the engine's lifetime.
    addrs = [env = env_, id = man_->ID, granted = granted_] {
      std::map<std::string, std::string> values;
      if (env->values) values = env->values->Get(id);
      return granted.Addresses(values);
    };
  }
  return withScope(ctx, man_->ID, job.TaskID, job.Resource.Cookies, toModel(granted_), std::move(addrs));
}

base::Result<script::EngineJob> PluginEngine::jobOf(const engine::Job& job) const {
  auto settings = settingValues(*env_, *man_);
  if (!settings) return base::Fail(settings.error());
  const manifest::Engine* me = Declared();
  // Only an engine declared as remote goes without a folder on disk.
  if (!me || !me->Remote) {
    if (base::Error err = base::MakeDirs(job.Dir, 0755)) return base::Fail(diskWrite(err));
  }
  std::error_code ec;
  const fs::path abs = fs::absolute(job.Dir, ec);
  if (ec || job.Dir.empty()) {
    return base::Fail(model::Errorf(model::code::kTaskSaveDir, {{"Dir", job.Dir}},
                                    ec ? fsError("absolute", job.Dir, ec) : base::New("plugins: no folder")));
  }
  script::EngineJob s;
  s.URL = job.Resource.URL;
  s.Filename = job.Name;
  s.Dir = abs.lexically_normal().string();
  s.Options = job.Options;
  s.State = job.State;
  s.Headers = job.Resource.Header;
  s.Meta = job.Resource.Meta;
  s.Size = job.Resource.Size;
  const std::int64_t global = env_->globalLimit ? env_->globalLimit() : 0;
  // The lower of the limits that are set, or 0 for none: job 500 with global 300 gives 300, job
  // 200 with global 300 gives 200, and job 200 with global 0 gives 200.
  s.Limit = job.Limit > 0 && (global <= 0 || job.Limit < global) ? job.Limit : std::max<std::int64_t>(global, 0);
  s.Settings = std::move(*settings);
  if (!job.Resource.Protocol.starts_with("ext:")) s.Protocol = job.Resource.Protocol;
  // An absolute path as the URL means a torrent file on this disk, whose bytes are handed over
  // with the job. Other "bt" links go to the script only as text.
  if (job.Resource.Protocol == "bt" && fs::path(job.Resource.URL).is_absolute()) {
    auto t = readTorrent(job.Resource.URL);
    if (!t) return base::Fail(t.error());
    s.Torrent = std::move(*t);
  }
  return s;
}

base::Result<std::shared_ptr<engine::Transfer>> PluginEngine::Start(const base::Context& ctx, const engine::Job& job) {
  if (Stopped()) return base::Fail(engineOff());
  auto sjob = jobOf(job);
  if (!sjob) return base::Fail(sjob.error());

  auto js = std::make_shared<jobState>();
  auto [jctx, cancel] = base::WithCancelCause(scope(ctx, job));
  js->ctx = jctx;
  js->cancel = cancel;
  js->dir = sjob->Dir;
  js->job = job;
  js->started = base::RealClock().Now();
  js->state = job.State;
  {
    std::lock_guard lock(mu_);
    // Asked again because jobOf ran without the lock. Under mu_, either this sees stopped_ or Stop
    // finds the job in live_ and cancels it.
    if (stopped_) {
      cancel();
      return base::Fail(engineOff());
    }
    live_.push_back(js);
  }
  const manifest::Engine* me = Declared();
  auto t = std::make_shared<engineTransfer>(js, !(me && me->Remote));
  // The thread keeps the engine and the job state alive, but must not hold the transfer: its
  // destructor joins this very thread.
  t->start([self = shared_from_this(), js, sjob = std::move(*sjob)]() mutable { self->run(js, std::move(sjob)); });
  return std::shared_ptr<engine::Transfer>(std::move(t));
}

void PluginEngine::run(std::shared_ptr<jobState> js, script::EngineJob sjob) {
  script::EngineHooks hooks;
  hooks.Progress = [js](const script::EngineProgress& p) {
    script::EngineProgress next = p;
    // A path outside the job's folder is reported as empty rather than shown.
    if (!next.Path.empty()) next.Path = inside(js->dir, next.Path).value_or("");
    std::lock_guard lock(js->mu);
    js->prog = std::move(next);
    js->sampled = base::RealClock().Now();
    js->reported = true;
  };
  hooks.Checkpoint = [js](std::string_view state) {
    std::lock_guard lock(js->mu);
    js->state = std::string(state);
  };
  hooks.Reserve = [js](const std::string& dir, const std::string& name) -> base::Result<std::string> {
    auto claimed = engine::Reserve(dir, name);
    if (!claimed) return claimed;
    std::lock_guard lock(js->mu);
    // Only the placeholder is noted for removal, not the claimed name itself, which may by then be
    // the finished file.
    js->held.push_back(*claimed + std::string(engine::kPartSuffix));
    return claimed;
  };

  // Blocks until the script's job ends, and stores the outcome before any of the cleaning up
  // below.
  settle(*js, script_->RunEngineJob(js->ctx, id_, sjob, hooks));

  std::vector<std::string> held;
  {
    std::lock_guard lock(js->mu);
    // Taken out under the lock, so that the files are deleted without holding it.
    held.swap(js->held);
  }
  for (const std::string& p : held) {
    std::error_code ec;
    fs::remove(p, ec);
  }
  const base::Error cause = js->ctx.Done().IsSet() ? js->ctx.Cause() : base::Error();
  // Only a pause or a requeue is passed on to the script. It runs before done is set, so whoever
  // waits for the transfer returns after the pause was tried.
  if (cause && (base::Is(cause, scheduler::errPaused) || base::Is(cause, scheduler::errRequeued))) pauseRemote(*js);
  js->cancel();
  {
    // Done before the signal, so after Wait returns Live no longer counts this job.
    std::lock_guard lock(mu_);
    std::erase(live_, js);
  }
  js->done.Set();
}

void PluginEngine::settle(jobState& js, base::Result<script::EngineResult> res) const {
  base::Error out;
  std::string remote;
  std::optional<std::pair<std::string, std::int64_t>> file;
  // Cancellation comes first: even a result that arrived is dropped once the context is done. The
  // internal cause errEngineGone becomes the coded error for an engine that is off.
  if (js.ctx.Done().IsSet()) {
    const base::Error cause = js.ctx.Cause();
    out = base::Is(cause, errEngineGone) ? engineOff() : cause;
  } else if (!res) {
    // Errors without a model code are reported as internal, with the original as their cause.
    out = model::ErrorOf(res.error()) ? res.error() : model::Errorf(model::code::kInternal, {}, res.error());
  } else if (!res->Path.empty()) {
    // The disk is checked before js.mu is taken, so Progress does not wait for it.
    auto done = complete(js.dir, res->Path);
    if (done) {
      file = std::move(*done);
    } else {
      out = done.error();
    }
  } else {
    remote = res->Remote;
  }
  std::lock_guard lock(js.mu);
  if (file) {
    js.path = file->first;
    js.size = file->second;
  }
  if (!remote.empty()) js.remote = std::move(remote);
  js.err = out;
}

void PluginEngine::pauseRemote(jobState& js) const {
  if (!script_->HasEngineAction(id_, "pause")) return;
  engine::Job job = js.job;
  {
    std::lock_guard lock(js.mu);
    // The script gets its latest checkpoint, not the state the job was started with.
    job.State = js.state;
  }
  // The task's outcome is already settled, so a pause that fails is only logged.
  auto warn = [&](const base::Error& err) {
    logx::Default().Warn("pausing a task's download in the plugin's engine",
                         {logx::Attr("plugin", logx::Value(man_->ID)), logx::Attr("task", logx::Value(job.TaskID)),
                          logx::Err(err)});
  };
  auto sjob = jobOf(job);
  if (!sjob) return warn(sjob.error());
  // The job's own context is cancelled by now and would end the action at once, so a new one is
  // used, bounded by actionTimeout.
  auto [ctx, cancel] = base::WithTimeout(scope(base::Background(), job), clockOf(*env_), env_->actionTimeout);
  base::Error err = script_->RunEngineAction(ctx, id_, "pause", *sjob, {});
  cancel();
  if (err) warn(err);
}

base::Error PluginEngine::RemoveTask(const base::Context& ctx, const engine::Job& job, bool deleteFiles) {
  // Nothing to tell the script counts as success, so the task can still be removed.
  if (Stopped() || !script_->HasEngineAction(id_, "remove")) return {};
  auto sjob = jobOf(job);
  if (!sjob) return sjob.error();
  sjob->DeleteFiles = deleteFiles;
  auto [actx, cancel] = base::WithTimeout(scope(ctx, job), clockOf(*env_), env_->actionTimeout);
  base::Error err = script_->RunEngineAction(actx, id_, "remove", *sjob, {});
  cancel();
  return err;
}

// Keeps hold of replaced engines that still have running jobs, so that stopping this one stops
// them too. The old engine's own list is taken along, and idle engines are let go. The two mutexes
// are never held together, so there is no lock order to keep.
void PluginEngine::Inherit(std::shared_ptr<PluginEngine> old) {
  if (!old || old.get() == this) return;
  std::vector<std::shared_ptr<PluginEngine>> candidates;
  {
    std::lock_guard lock(old->mu_);
    candidates = old->older_;
  }
  candidates.push_back(std::move(old));
  std::vector<std::shared_ptr<PluginEngine>> busy;
  for (auto& c : candidates) {
    if (c->Live() > 0) busy.push_back(std::move(c));
  }
  std::lock_guard lock(mu_);
  for (auto& b : busy) older_.push_back(std::move(b));
}

void PluginEngine::Stop() {
  std::vector<std::shared_ptr<jobState>> live;
  std::vector<std::shared_ptr<PluginEngine>> older;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // A copy, not a swap: each job leaves live_ by itself at the end of run, and Live counts it
    // until then.
    live = live_;
    older.swap(older_);
  }
  // Done without mu_, which run needs to take its job off the list. Stop only asks the jobs to end
  // and does not wait for them.
  for (auto& js : live) js->cancel(errEngineGone);
  for (auto& e : older) e->Stop();
}

bool PluginEngine::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

std::size_t PluginEngine::Live() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

}  // namespace wendloft::plugins
