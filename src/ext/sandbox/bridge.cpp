// The host bridge: the frozen host object, the wrappers of host functions, callbacks and
// the mailbox through which other threads reach a runtime's loop.
#include <js/CompilationAndEvaluation.h>
#include <js/Promise.h>
#include <jsfriendapi.h>

#include <exception>

#include "base/format.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/js_engine.h"
#include "ext/sandbox/runtime_impl.h"
#include "ext/sandbox/stack_trace.h"

namespace wendloft::sandbox {

// ---- Mailbox ----

bool Mailbox::Post(Job job, bool weak) {
  {
    std::lock_guard lock(mu_);
    // After Terminate a job is refused, and false tells the poster that it will not run.
    if (terminated_) return false;
    jobs_.emplace_back(std::move(job), weak);
    // A weak job is queued like the others but does not count for HasStrong.
    if (!weak) ++strong_;
  }
  // Notified after the lock is released, so the woken thread does not block on mu_ at once.
  cv_.notify_all();
  return true;
}

// The flag outlasts the call: a Wake that comes before WaitUntil still ends that wait.
void Mailbox::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void Mailbox::Terminate() {
  // Declared outside the locked block so that the dropped jobs are destroyed after mu_ is
  // released. Destroying a job runs the destructors of its captures, and one that came back to
  // this mailbox would otherwise deadlock.
  std::deque<std::pair<Job, bool>> dropped;
  {
    std::lock_guard lock(mu_);
    terminated_ = true;
    dropped.swap(jobs_);
    strong_ = 0;
    woken_ = true;
  }
  cv_.notify_all();
}

bool Mailbox::Terminated() const {
  std::lock_guard lock(mu_);
  return terminated_;
}

// Hands over the whole queue, each job with its weak flag, and resets the counters in the same
// step. The caller runs the jobs without the lock, so a job may post further ones, which wait for
// the next Take.
std::deque<std::pair<Mailbox::Job, bool>> Mailbox::Take() {
  std::lock_guard lock(mu_);
  std::deque<std::pair<Job, bool>> out;
  out.swap(jobs_);
  strong_ = 0;
  woken_ = false;
  return out;
}

bool Mailbox::HasStrong() const {
  std::lock_guard lock(mu_);
  return strong_ > 0;
}

// Returns at once when jobs are queued, a Wake is pending or the mailbox is terminated, else at t.
// Clearing woken_ lets one Wake end one wait; jobs stay queued for Take.
void Mailbox::WaitUntil(std::chrono::steady_clock::time_point t) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, t, [&] { return woken_ || !jobs_.empty() || terminated_; });
  woken_ = false;
}

// The value is copied into the job, since the caller's may be gone when the loop gets to it. The
// job holds a plain mailbox pointer, because a shared one inside the mailbox's own queue would
// keep the mailbox alive through itself. False means the mailbox has terminated.
bool Callback::Call(const base::Json& value) {
  Mailbox* b = box_.get();
  std::uint64_t id = id_;
  return box_->Post([b, id, value]() { return b->callback(id, &value); });
}

// Posts a null value, which OnCallback takes as the release. It queues behind the calls already
// posted, so those are still delivered; closing again does nothing.
void Callback::Close() {
  std::call_once(once_, [&] {
    Mailbox* b = box_.get();
    std::uint64_t id = id_;
    box_->Post([b, id]() { return b->callback(id, nullptr); });
  });
}

namespace {

// The lock scripts, one per global name for the whole process.
std::mutex g_lock_mu;
// Encoded scripts by global name, guarded by g_lock_mu.
std::map<std::string, std::vector<std::uint8_t>> g_locks;

// One native serves all the host functions: reserved slot 0 of the function called holds its index
// in funcs.
bool HostNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const JS::Value& slot = ::js::GetFunctionNativeReserved(&args.callee(), 0);
  Runner::Impl* r = ImplOf(cx);
  if (!r || !slot.isInt32()) {
    JS_ReportErrorASCII(cx, "sandbox: host function without a runtime");
    return false;
  }
  // Nothing thrown in C++ may cross the engine's frames.
  try {
    return r->CallHost(slot.toInt32(), args);
  } catch (const std::exception& ex) {
    JS_ReportErrorUTF8(cx, "sandbox: host bridge fault: %s", ex.what());
  } catch (...) {
    JS_ReportErrorASCII(cx, "sandbox: host bridge fault");
  }
  // False with an exception pending makes the call throw in the script.
  return false;
}

}  // namespace

// ---- host bridge ----

base::Result<base::Json> Runner::Impl::Protect(const std::string& name, const HostFunc& fn,
                                               const base::Context& ctx, std::vector<HostArg>& args,
                                               const std::shared_ptr<CallState>& call) {
  // Protect runs on the loop's thread for a sync function and on a task's thread for an async one,
  // so it must not touch the JSContext. A C++ exception becomes an ordinary error and is also
  // noted on the call, if there is one.
  auto fault = [&](std::string value) {
    HostPanicError e;
    e.Func = name;
    e.Value = std::move(value);
    e.Stack = CurrentThreadStack();
    base::Error err = ToError(std::move(e));
    if (call) call->SetPanic(err);
    return err;
  };
  try {
    return fn(ctx, args);
  } catch (const std::exception& ex) {
    return base::Fail(fault(ex.what()));
  } catch (...) {
    return base::Fail(fault("unknown fault"));
  }
}

// Joins the finished tasks before adding one, so the list does not grow with each call made. fn
// must not throw: an exception that leaves a thread ends the process.
void Runner::Impl::StartTask(std::function<void()> fn) {
  std::lock_guard lock(tasks_mu);
  for (auto it = tasks.begin(); it != tasks.end();) {
    // The flag is the last thing a task sets, so this join is brief. Running tasks are left alone,
    // as waiting for them would hold tasks_mu.
    if (it->done->load()) {
      it->thread.join();
      it = tasks.erase(it);
    } else {
      ++it;
    }
  }
  // Shared by the thread and its list entry, so the flag lives as long as either needs it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks.push_back(Task{std::jthread([fn = std::move(fn), done] {
                         fn();
                         done->store(true);
                       }),
                       done});
}

// Converts the arguments, then runs a sync function in place and returns its value. An async one
// gets a thread and the script a promise; the outcome comes back as a mailbox job, because the
// engine may be used on the loop's thread alone.
bool Runner::Impl::CallHost(int index, JS::CallArgs& args) {
  if (index < 0 || index >= static_cast<int>(funcs.size())) {
    JS_ReportErrorASCII(cx, "sandbox: unknown host function");
    return false;
  }
  const std::string& name = funcs[index].first;
  const bool is_async = async[index];
  std::vector<HostArg> hargs;
  // Callbacks made so far. When a later argument is refused, as in f(cb, bad), they are closed so
  // that their functions do not stay rooted.
  std::vector<std::shared_ptr<Callback>> made;
  auto close_made = [&] {
    for (auto& c : made) c->Close();
  };
  for (unsigned i = 0; i < args.length(); ++i) {
    HostArg a;
    if (args[i].isObject() && JS::IsCallable(&args[i].toObject())) {
      // A callback runs as a job of the loop, and a sync function holds the loop up until it
      // returns.
      if (!is_async) {
        close_made();
        Throw(base::Errorf("argument %d: a function is not accepted here", i));
        return false;
      }
      std::uint64_t id = next_id++;
      // The persistent root keeps the function alive and follows it when the collector moves it.
      // The host side gets just the number, which is fine to hold on another thread.
      callbacks.emplace(id, std::make_unique<JS::PersistentRooted<JSObject*>>(cx, &args[i].toObject()));
      a.Fn = std::make_shared<Callback>(box, id);
      made.push_back(a.Fn);
    } else {
      auto v = ToJson(args[i], kMaxResultJSON);
      if (!v) {
        if (base::As<engine::Interrupted>(v.error())) return false;
        close_made();
        Throw(base::Errorf("argument %d: %w", i, v.error()));
        return false;
      }
      a.Value = std::move(*v);
    }
    hargs.push_back(std::move(a));
  }
  // Taken now, since cur may belong to another call by the time the task runs.
  base::Context ctx = cur ? cur->ctx : base::Background();
  std::shared_ptr<CallState> call = cur;
  if (!is_async) {
    auto result = Protect(name, funcs[index].second, ctx, hargs, call);
    if (!result) {
      Throw(result.error());
      return false;
    }
    JS::RootedValue v(cx);
    if (!FromJson(*result, &v)) return false;
    args.rval().set(v);
    return true;
  }
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) {
    close_made();
    return false;
  }
  std::uint64_t pid = next_id++;
  // The task carries pid instead of the promise, because a JS object must not be handled off the
  // loop's thread.
  promises.emplace(pid, std::make_unique<JS::PersistentRooted<JSObject*>>(cx, promise));
  HostFunc fn = funcs[index].second;
  std::shared_ptr<Mailbox> b = box;
  Impl* self = this;
  // self is a bare pointer, so the Impl has to outlive its tasks and their posted jobs.
  StartTask([self, b, fn, name, ctx, call, pid, hargs = std::move(hargs), made = std::move(made)]() mutable {
    auto result = self->Protect(name, fn, ctx, hargs, call);
    // Closed before the result is posted: calls made while the function ran and the releases queue
    // ahead of the job that settles the promise. A call after that finds no entry and does
    // nothing.
    for (auto& c : made) c->Close();
    b->Post([self, pid, name, result = std::move(result)]() -> base::Error {
      auto it = self->promises.find(pid);
      if (it == self->promises.end()) return {};
      JSContext* cx = self->cx;
      // Rooted locally before the entry is erased; otherwise a collection while the result is
      // converted could free the promise.
      JS::RootedObject p(cx, *it->second);
      self->promises.erase(it);
      if (!result) {
        JS::RootedValue reason(cx);
        // If no error object can be made, the promise is still rejected, with undefined.
        if (JSObject* e = self->ErrorObject(result.error())) reason.setObject(*e);
        if (!JS::RejectPromise(cx, p, reason)) return self->Failure();
        return {};
      }
      JS::RootedValue v(cx);
      bool ok = false;
      try {
        ok = self->FromJson(*result, &v);
      } catch (const std::exception& ex) {
        JS::RootedValue reason(cx);
        if (JSObject* e = self->ErrorObject(base::Errorf("sandbox: result of %s: %v", name, ex.what())))
          reason.setObject(*e);
        return JS::RejectPromise(cx, p, reason) ? base::Error{} : self->Failure();
      }
      if (!ok) {
        JS::RootedValue reason(cx);
        // A failure with no exception pending cannot be passed on as a reason, so it becomes the
        // job's own error.
        if (!JS_GetPendingException(cx, &reason)) return self->Failure();
        // The exception is now the reason for the rejection and must not stay pending as well.
        JS_ClearPendingException(cx);
        return JS::RejectPromise(cx, p, reason) ? base::Error{} : self->Failure();
      }
      return JS::ResolvePromise(cx, p, v) ? base::Error{} : self->Failure();
    });
  });
  args.rval().setObject(*promise);
  return true;
}

base::Error Runner::Impl::OnCallback(std::uint64_t id, const base::Json* value) {
  auto it = callbacks.find(id);
  // The callback was released earlier, so a late call is dropped.
  if (it == callbacks.end()) return {};
  if (!value) {  // release: the hold and the root go
    callbacks.erase(it);
    return {};
  }
  JS::RootedObject fn(cx, *it->second);
  JS::RootedValueArray<1> argv(cx);
  if (!FromJson(*value, argv[0])) {
    base::Error why = Failure();
    return base::Errorf("sandbox: callback argument: %w", why);
  }
  JS::RootedValue fval(cx, JS::ObjectValue(*fn));
  JS::RootedValue rval(cx);
  // The callback's return value is ignored; a throw becomes the job's error.
  if (!JS_CallFunctionValue(cx, nullptr, fval, JS::HandleValueArray(argv), &rval)) return Failure();
  return {};
}

// Builds the object, freezes it, sets it as a global and then locks that global. The order
// matters: a frozen object takes no more functions, and the lock script needs the global to exist.
base::Error Runner::Impl::InstallHost() {
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj) return base::New("sandbox: no host object");
  std::map<std::string, std::pair<HostFunc, bool>> all;
  for (const auto& [name, fn] : host.Sync) all[name] = {fn, false};
  for (const auto& [name, fn] : host.Async) all[name] = {fn, true};  // async wins a shared name
  for (const auto& [name, entry] : all) {
    JSFunction* f = ::js::NewFunctionWithReserved(cx, HostNative, 0, 0, name.c_str());
    if (!f) return base::Errorf("sandbox: host function %s: %w", name, Failure());
    JS::RootedObject fobj(cx, JS_GetFunctionObject(f));
    ::js::SetFunctionNativeReserved(fobj, 0, JS::Int32Value(static_cast<int32_t>(funcs.size())));
    // The slot was set to the size before this push, so the first function gets 0 and the second
    // 1. funcs and async have to grow together, as CallHost reads both by that index.
    funcs.emplace_back(name, entry.first);
    async.push_back(entry.second);
    if (!JS_DefineProperty(cx, obj, name.c_str(), fobj, JSPROP_ENUMERATE))
      return base::Errorf("sandbox: host function %s: %w", name, Failure());
  }
  if (!JS_FreezeObject(cx, obj)) return base::Errorf("sandbox: freezing the host object: %w", Failure());
  JS::RootedObject g(cx, *global);
  if (!JS_DefineProperty(cx, g, global_name.c_str(), obj, JSPROP_ENUMERATE))
    return base::Errorf("sandbox: setting %s: %w", global_name, Failure());

  // The lock: the global can be neither replaced nor deleted. Its encoded form is made once
  // per name for the process; each runtime decodes its own.
  std::vector<std::uint8_t> code;
  {
    std::lock_guard l(g_lock_mu);
    // Copied out so that decoding goes on without the lock.
    if (auto it = g_locks.find(global_name); it != g_locks.end()) code = it->second;
  }
  if (code.empty()) {
    std::string text = base::Sprintf("Object.defineProperty(globalThis, %q, {writable: false, configurable: false});",
                                     global_name);
    JS::SourceText<mozilla::Utf8Unit> src;
    JS::CompileOptions opts(cx);
    opts.setFileAndLine("lock.js", 1);
    // Borrowed means that the engine does not copy the text, which has to live until the compile
    // is done.
    if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) std::abort();
    RefPtr<JS::Stencil> compiled = JS::CompileGlobalScriptToStencil(cx, opts, src);
    if (!compiled) std::abort();  // our own script for a name we chose: a program fault
    code = js::Encode(cx, compiled.get());
    if (code.empty()) std::abort();
    std::lock_guard l(g_lock_mu);
    // Two runtimes may both get here for one name; emplace keeps the first entry, and each goes on
    // with its own equal copy.
    g_locks.emplace(global_name, code);
  }
  JS::Stencil* raw = nullptr;
  if (JS::DecodeStencil(cx, JS::DecodeOptions(), JS::TranscodeRange(code.data(), code.size()), &raw) !=
          JS::TranscodeResult::Ok || !raw)
    return base::Errorf("sandbox: lock.js: %w", Failure());
  // Decoding returned a reference that we own; this takes it over without adding another.
  RefPtr<JS::Stencil> lock = already_AddRefed<JS::Stencil>(raw);
  JS::CompileOptions opts(cx);
  JS::InstantiateOptions iopts(opts);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, iopts, lock.get()));
  JS::RootedValue rval(cx);
  if (!script || !JS_ExecuteScript(cx, script, &rval)) return base::Errorf("sandbox: lock.js: %w", Failure());
  return {};
}

}  // namespace wendloft::sandbox
