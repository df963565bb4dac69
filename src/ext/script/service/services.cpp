/*
 * Hands a script the URL and port of a local program, starting it on first request and sharing it
 * between calls that build the same key. The first caller for a key puts an entry in svcs_ and
 * runs the start on its own thread, while later callers wait on the entry's ready signal. After a
 * successful start a detached watcher waits for the service to end and then undoes what the start
 * set up. Shutdown sets closed_ under mu_, cancels life_, the parent of the service contexts, and
 * waits for the watcher count to reach zero.
 */
#include "ext/script/service/services.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "ext/exttrace/exttrace.h"
#include "ext/script/convert.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

const base::Error kTurnedOff = base::New("service: the plugin was turned off");

bool cancellation(const base::Error& err) {
  return base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded);
}

}  // namespace

std::string redactURLs(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t at = std::string_view::npos;
    for (auto scheme : {"http://", "https://"}) {
      std::size_t p = line.find(scheme, i);
      // npos is the largest size_t, so this comparison keeps the earlier of the two schemes and
      // ignores one that was not found.
      if (p < at) at = p;
    }
    if (at == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\"'<>", at);
    if (end == std::string_view::npos) end = line.size();
    out.append(line.substr(i, at - i));
    out += exttrace::RedactURL(line.substr(at, end - at));
    i = end;
  }
  out.append(line.substr(i));
  return out;
}

services::services(std::shared_ptr<const programEnv> env, std::shared_ptr<Ports> ports, std::chrono::nanoseconds idle)
    : env_(std::move(env)), ports_(std::move(ports)), idle_(idle.count() > 0 ? idle : kServiceIdle) {
  std::tie(life_, cancelLife_) = base::WithCancelCause(base::Context());
}

// Watcher threads hold a shared_ptr to this object, so it is not destroyed while one still waits
// for its service.
services::~services() { cancelLife_(); }

sandbox::HostFunc services::host() {
  // The function holds only a weak pointer, so a script that keeps it does not keep the plugin's
  // services alive.
  std::weak_ptr<services> self = weak_from_this();
  return [self](const base::Context& ctx, std::vector<sandbox::HostArg>& args) -> base::Result<base::Json> {
    auto s = self.lock();
    if (!s) return base::Fail(kTurnedOff);
    return s->call(ctx, args);
  };
}

base::Result<base::Json> services::call(const base::Context& ctx, std::vector<sandbox::HostArg>& args) {
  CallState* st = stateOf(ctx);
  if (!st) return base::Fail(base::New("service: no call"));
  if (base::Error err = st->pulse()) return base::Fail(err);  // an engine job's callback budget
  if (!st->begin()) return base::Fail(base::New("service: the resolve is over"));
  // Pairs the successful begin with one end on each return below; without it CallState::finish
  // would wait forever.
  struct ender {
    CallState& s;
    ~ender() { s.end(); }
  } ended{*st};

  auto c = callArgs(args);
  if (!c) return base::Fail(base::Errorf("service: %w", c.error()));
  if (base::Error err = checkOpts(c->opts, {"health", "proxyFor"})) return base::Fail(base::Errorf("service: %w", err));
  startArgs a;
  a.health = "tcp";
  if (auto h = c->opts.find("health"); h != c->opts.end() && !h->is_null()) {
    if (!h->is_string() || (*h != "tcp" && !h->get<std::string>().starts_with("/")))
      return base::Fail(base::New("service: health must be \"tcp\" or a path like \"/health\""));
    a.health = h->get<std::string>();
  }
  auto proxy = env_->proxyEnv(c->opts);
  if (!proxy) return base::Fail(base::Errorf("service: %w", proxy.error()));
  auto path = env_->programPath(ctx, *st, c->name);
  if (!path) return base::Fail(path.error());

  a.name = c->name;
  a.path = *path;
  a.env = *proxy;
  a.args = c->args;
  // The NUL separators keep the arguments "a", "b" apart from a single "ab". Of the environment
  // only HTTPS_PROXY counts, so a different proxy gets its own service.
  a.key = a.name + '\0' + a.health + '\0' + (a.env.contains("HTTPS_PROXY") ? a.env.at("HTTPS_PROXY") : "");
  for (const auto& arg : a.args) a.key += '\0' + arg;

  for (;;) {
    std::shared_ptr<entry> e;
    bool mine = false;
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::Fail(kTurnedOff);
      auto& slot = svcs_[a.key];
      if (!slot) {
        slot = std::make_shared<entry>();
        mine = true;
      }
      e = slot;
    }
    // Runs without mu_, so a slow start does not hold up callers with other keys.
    if (mine) start(e, a, ctx);
    if (base::Error err = e->ready.Wait(ctx)) return base::Fail(err);
    if (e->err) {
      // The start was canceled by the caller that ran it, not by this one. failEntry has already
      // dropped the entry, so the next round can start afresh.
      if (cancellation(e->err) && !ctx.Err()) continue;
      // Records the refusal in this call's own state, so that each waiter on a shared failed start
      // gets the violation, not just the caller that ran it.
      if (model::ErrorOf(e->err)) return base::Fail(st->fail(e->err));
      return base::Fail(e->err);
    }
    if (!e->svc->Done().IsSet()) {
      e->svc->Touch();
      return base::Json{{"url", e->svc->URL()}, {"port", e->svc->Port()}};
    }
    // The service ended after it was ready, so its entry is dropped and the loop looks again.
    dropEntry(e, a.key);
  }
}

void services::dropEntry(const std::shared_ptr<entry>& e, const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = svcs_.find(key);
  // The identity check leaves alone a newer entry that another caller has put under the same key.
  if (it != svcs_.end() && it->second == e) svcs_.erase(it);
}

// The order matters: err must be stored before waiters wake, and the entry must be out of the
// table by then, or a retrying waiter would find the same failed entry again.
void services::failEntry(const std::shared_ptr<entry>& e, const std::string& key, base::Error err) {
  e->err = std::move(err);
  dropEntry(e, key);
  e->ready.Set();
}

void services::start(const std::shared_ptr<entry>& e, const startArgs& a, const base::Context& caller) {
  // release is called once on each failing path here, or handed to watch, which calls it when the
  // service ends.
  std::function<void()> release = env_->hold(a.path);
  auto dir = makeTempDir(env_->tmp, "svc-");
  if (!dir) {
    release();
    return failEntry(e, a.key, base::Errorf("service: %w", dir.error()));
  }
  // The parent is life_ and not the caller, because the service outlives the call that started it.
  // The caller can cancel it only while the start is running.
  auto [svcCtx, cancel] = base::WithCancelCause(life_);
  auto watching = base::AfterFunc(caller, [cancel, caller] { cancel(caller.Cause()); });

  exec::ServiceSpec spec;
  spec.Path = a.path;
  spec.Args = a.args;
  spec.Dir = *dir;
  spec.Env = a.env;
  spec.Grace = kServiceGrace;
  spec.HealthPath = a.health == "tcp" ? std::string() : a.health;
  spec.IdleTimeout = idle_;
  spec.OnLine = [log = env_->log, name = a.name](const exec::Line& l) {
    log.Debug("service output", {logx::Attr("program", logx::Value(name)),
                                 logx::Attr("stream", logx::Value(std::string(exec::StreamName(l.Stream)))),
                                 logx::Attr("text", logx::Value(redactURLs(l.Text)))});
  };
  auto svc = env_->procs->StartService(svcCtx, spec);
  watching.StopAndWait();
  // The caller may have ended just before the watch was stopped, which leaves svcCtx canceled, so
  // a service that did start is closed and reported as failed.
  if (svc && caller.Err()) {
    (*svc)->Close();
    svc = base::Fail(caller.Cause());
  }
  if (!svc) {
    base::Error err = svc.error();
    cancel(err);
    (void)base::RemoveAll(*dir);
    release();
    if (base::Is(err, exec::ErrTooMany)) {
      err = limit("exec");
    } else if (!cancellation(err)) {
      err = base::Errorf("service: could not start %s: %w", a.name, err);
    }
    return failEntry(e, a.key, err);
  }
  {
    std::unique_lock lock(mu_);
    // Checked under the same lock that counts the watcher: either stopServices sees the count and
    // waits, or this branch closes the service. The lock is released first because failEntry takes
    // mu_ again.
    if (closed_) {
      lock.unlock();
      cancel(exec::ErrServiceClosed);
      (*svc)->Close();
      (void)base::RemoveAll(*dir);
      release();
      return failEntry(e, a.key, kTurnedOff);
    }
    // The port is registered before ready is set, so it is in ports_ before a script learns the
    // URL.
    ports_->add((*svc)->Port());
    e->svc = std::move(*svc);
    ++watchers_;
  }
  e->ready.Set();
  watch(e, a.key, a.name, *dir, std::move(release), cancel);
}

void services::watch(std::shared_ptr<entry> e, std::string key, std::string name, std::string dir,
                     std::function<void()> release, base::CancelFunc cancel) {
  std::thread([self = shared_from_this(), e = std::move(e), key = std::move(key), name = std::move(name),
               dir = std::move(dir), release = std::move(release), cancel = std::move(cancel)] {
    e->svc->Done().Wait();
    release();
    self->ports_->remove(e->svc->Port());
    cancel(exec::ErrServiceClosed);
    (void)base::RemoveAll(dir);
    self->dropEntry(e, key);
    self->env_->log.Debug("a plugin's service ended",
                          {logx::Attr("plugin", logx::Value(self->env_->pluginID)), logx::Attr("program", logx::Value(name)),
                           logx::Attr("why", logx::Value(e->svc->Err() ? e->svc->Err().Text() : std::string()))});
    // The count drops last, since stopServices may return as soon as it reaches zero.
    std::lock_guard lock(self->mu_);
    if (--self->watchers_ == 0) self->cleaned_.notify_all();
  }).detach();
}

void services::stopServices() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cancelLife_(exec::ErrServiceClosed);
  std::unique_lock lock(mu_);
  cleaned_.wait(lock, [&] { return watchers_ == 0; });
}

}  // namespace wendloft::script
