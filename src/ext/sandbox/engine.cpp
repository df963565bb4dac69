// Engine start-up, contexts, the compile thread and graph linking.
#include <atomic>
#include <js/BuildId.h>
#include <js/Conversions.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Stack.h>
#include <jsfriendapi.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/memory.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/js_engine.h"
#include "ext/sandbox/module.h"

namespace wendloft::sandbox {
namespace js {
namespace {

std::once_flag g_start;
std::vector<std::uint8_t> g_self_hosted;  // lives until JS_ShutDown
// Guarded by g_compile_mu.
bool g_stopped = false;
// Atomic because StopEngine reads it outside the call_once.
std::atomic<bool> g_inited{false};  // JS_Init ran

// The engine stores this id in encoded scripts and refuses to decode one that carries another id.
// The length leaves out the closing NUL.
bool BuildId(JS::BuildIdCharVector* id) {
  static constexpr char kId[] = "wendloft-sandbox-1";
  return id->append(kId, sizeof kId - 1);
}

// The span is valid during this call only, so the bytes are copied.
bool KeepSelfHosted(JSContext*, JS::SelfHostedCache cache) {
  g_self_hosted.assign(cache.begin(), cache.end());
  return true;
}

// The usable size of the calling thread's stack; 8 MiB when it cannot be told.
std::size_t ThreadStackSize() {
  std::size_t size = 8u << 20;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t s = 0;
    if (pthread_attr_getstack(&attr, &addr, &s) == 0 && s > 0) size = s;
    pthread_attr_destroy(&attr);
  }
  // The cap keeps a huge stack setting from giving a huge quota: 8 MiB gives the engine 6 MiB, and
  // 1 GiB counts as 64 MiB and gives 48.
  return std::min<std::size_t>(size, 64u << 20);
}

// Call it on the thread that will use the context: the quota is measured from the caller's stack,
// and a context belongs to its thread. `first` builds the self-hosted code and saves it, while
// other contexts load the saved bytes. Null on failure, with nothing left behind.
JSContext* MakeContext(std::uint32_t max_bytes, bool first, bool internal_jobs = false) {
  JSContext* cx = JS_NewContext(max_bytes);
  if (!cx) return nullptr;
  // Has to come before the self-hosted code.
  if (internal_jobs && !::js::UseInternalJobQueues(cx)) {
    JS_DestroyContext(cx);
    return nullptr;
  }
  // Three quarters of the stack for the engine; the rest for our frames and the sanitizers'.
  JS_SetNativeStackQuota(cx, ThreadStackSize() / 4 * 3);
  bool ok = first ? JS::InitSelfHostedCode(cx, nullptr, KeepSelfHosted)
                  : JS::InitSelfHostedCode(cx, JS::SelfHostedCache(g_self_hosted.data(), g_self_hosted.size()));
  if (!ok) {
    JS_DestroyContext(cx);
    return nullptr;
  }
  return cx;
}

// Other threads wait in call_once until the saved code is complete. Nothing writes to it
// afterwards, so later contexts read it without a lock.
void StartOnce() {
  std::call_once(g_start, [] {
    JS::SetProcessBuildIdOp(BuildId);
    if (!JS_Init()) std::abort();  // the engine cannot run at all
    g_inited.store(true);
    // The first context is made here, on one thread, and gives the self-hosted code to all others.
    JSContext* cx = MakeContext(JS::DefaultHeapMaxBytes, true);
    if (!cx) std::abort();
    JS_DestroyContext(cx);
  });
}

// The engine hands the resolve hook no pointer of ours, so the graph being linked is passed
// through the thread.
thread_local Linked* t_linked = nullptr;

// Finds the module for an import in the graph's fixed table of specifiers, which gives the index
// of a unit; nothing is loaded from outside. Null comes with an exception set, as the engine
// expects.
JSObject* Resolve(JSContext* cx, JS::HandleValue referrer, JS::HandleObject request) {
  Linked* l = t_linked;
  if (!l || !l->graph) {
    JS_ReportErrorASCII(cx, "sandbox: no module graph");
    return nullptr;
  }
  JS::RootedString specifier_str(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!specifier_str) return nullptr;
  std::string specifier = Utf8(cx, specifier_str);
  // Link stores each unit's index as the module's private value, which arrives here as the
  // referrer. Without a valid index the entry's name is used.
  std::string from = l->graph->units.front().name;
  if (referrer.isInt32()) {
    int i = referrer.toInt32();
    if (i >= 0 && i < static_cast<int>(l->graph->units.size())) from = l->graph->units[i].name;
  }
  auto it = l->graph->specifiers.find(specifier);
  if (it == l->graph->specifiers.end()) {
    // The first refusal is kept, so that Link can name the import and the unit it is in.
    if (!l->refused) {
      l->refused = true;
      l->referrer = from;
      l->specifier = specifier;
    }
    std::string text = base::Sprintf("sandbox: import %q: %s", specifier, ErrImportNotAllowed.Text());
    JS_ReportErrorUTF8(cx, "%s", text.c_str());
    return nullptr;
  }
  JSObject* m = l->module ? l->module(it->second) : nullptr;
  if (!m) JS_ReportErrorASCII(cx, "sandbox: module not instantiated");
  return m;
}

// The compile thread: one context, jobs run in order. After kCompileIdle without a job the
// thread ends and its context with it (the stripper's compiled code and the context's heap);
// the next job starts them again.
constexpr std::chrono::seconds kCompileIdle{2};
std::atomic<std::int64_t> g_compile_contexts{0};
std::atomic<bool> g_compile_live{false};

// Runs jobs from any thread, one at a time, on a thread that owns the context. mu_ guards the
// queue, both flags and the thread handle.
class CompileThread {
 public:
  // The join happens outside mu_, because the loop needs that lock to see stop_. Jobs still queued
  // run first: the loop ends on an empty queue alone.
  ~CompileThread() {
    std::jthread t;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
  }

  // Blocks until fn has run, which is why the job may refer to locals of this call. fn must not
  // call Run itself, as it would wait for the thread it is on.
  void Run(const std::function<void(JSContext*)>& fn) {
    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;
    {
      std::lock_guard lock(mu_);
      jobs_.push_back([&](JSContext* cx) {
        fn(cx);
        // Held across the notify: the waiter cannot return and destroy done_cv while it is still
        // being used.
        std::lock_guard l(done_mu);
        done = true;
        done_cv.notify_one();
      });
      // The loop clears running_ under the same lock under which it finds the queue empty. So a
      // new job is either seen by the old thread or starts a new one. The join also waits until
      // the old context is destroyed.
      if (!running_) {
        // A thread that retired takes no lock after saying so: joining it here is safe.
        if (thread_.joinable()) thread_.join();
        running_ = true;
        thread_ = std::jthread([this] { Loop(); });
      }
    }
    cv_.notify_all();
    std::unique_lock l(done_mu);
    done_cv.wait(l, [&] { return done; });
  }

 private:
  void Loop() {
    // Made on this thread, which will use it. It may be null, and jobs are then handed null.
    JSContext* cx = MakeContext(512u << 20, false, true);
    if (cx) JS::SetModuleResolveHook(JS_GetRuntime(cx), Resolve);
    g_compile_contexts.fetch_add(1);
    g_compile_live.store(true);
    for (;;) {
      std::function<void(JSContext*)> job;
      {
        std::unique_lock lock(mu_);
        // Ends with a job, a stop or two idle seconds. The test that follows looks at the queue
        // alone, so a job that arrives just at the timeout is still run.
        cv_.wait_for(lock, kCompileIdle, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) {
          running_ = false;
          break;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without mu_, so other threads can queue jobs meanwhile.
      job(cx);
    }
    if (cx) {
      // Has to come before the context is destroyed, as it is given the context.
      OnCompileContextEnd(cx);
      JS_DestroyContext(cx);
    }
    g_compile_live.store(false);
    // What the context held is free now: back to the system with it.
    base::ReleaseFreeMemory();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void(JSContext*)>> jobs_;
  bool running_ = false;
  bool stop_ = false;
  std::jthread thread_;
};

std::mutex g_compile_mu;
std::unique_ptr<CompileThread> g_compile;

}  // namespace

void EnsureStarted() { StartOnce(); }

JSContext* NewContext(std::uint32_t max_bytes) {
  StartOnce();
  return MakeContext(max_bytes, false);
}

// Waits until fn has run. After StopEngine fn runs at once on the caller's thread with a null
// context, so it has to cope with null. It then holds g_compile_mu and must not come back here.
void OnCompileThread(const std::function<void(JSContext*)>& fn) {
  StartOnce();
  CompileThread* t = nullptr;
  {
    std::lock_guard lock(g_compile_mu);
    if (g_stopped) {
      fn(nullptr);
      return;
    }
    if (!g_compile) g_compile = std::make_unique<CompileThread>();
    t = g_compile.get();
  }
  t->Run(fn);
}

const JSClass* GlobalClass() {
  // Static because the engine keeps a pointer to the class for as long as a global uses it.
  static const JSClass kGlobal = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};
  return &kGlobal;
}

JSObject* NewGlobal(JSContext* cx) {
  JS::RealmOptions options;
  return JS_NewGlobalObject(cx, GlobalClass(), nullptr, JS::FireOnNewGlobalHook, options);
}

// A failed conversion gives an empty text and clears its exception, so error paths can call this
// without raising a second error.
std::string Utf8(JSContext* cx, JSString* s) {
  if (!s) return {};
  JS::RootedString str(cx, s);
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, str);
  if (!chars) {
    JS_ClearPendingException(cx);
    return {};
  }
  return std::string(chars.get());
}

// Converting an object may run its own toString; if that throws, the result is empty.
std::string Display(JSContext* cx, JS::HandleValue v) {
  JSString* s = JS::ToString(cx, v);
  if (!s) {
    JS_ClearPendingException(cx);
    return {};
  }
  return Utf8(cx, s);
}

namespace {

// import(): the same closed table; a refused or failing import rejects the script's promise.
bool DynamicImport(JSContext* cx, JS::HandleValue referrer, JS::HandleObject request, JS::HandleObject promise) {
  // When this or the linking below fails, the exception stays pending, and finishing with a null
  // promise rejects the import with it.
  JS::RootedObject m(cx, Resolve(cx, referrer, request));
  if (!m) return JS::FinishDynamicModuleImport(cx, nullptr, referrer, request, promise);
  JS::RootedValue rval(cx);
  // A source the static graph does not reach is linked on its first import.
  if (!JS::ModuleInstantiate(cx, m) || !JS::ModuleEvaluate(cx, m, &rval))
    return JS::FinishDynamicModuleImport(cx, nullptr, referrer, request, promise);
  // Evaluating a module gives a promise, and the import settles when that one does.
  JS::RootedObject evaluated(cx, rval.isObject() ? &rval.toObject() : nullptr);
  return JS::FinishDynamicModuleImport(cx, evaluated, referrer, request, promise);
}

}  // namespace

void InstallResolveHook(JSContext* cx) {
  JS::SetModuleResolveHook(JS_GetRuntime(cx), Resolve);
  JS::SetModuleDynamicImportHook(JS_GetRuntime(cx), DynamicImport);
}

// Returns the previous value so that the caller can put it back, which lets links nest.
Linked* SetLinked(Linked* l) {
  Linked* before = t_linked;
  t_linked = l;
  return before;
}

// Takes the pending exception off the context and turns it into an error. A syntax error becomes a
// CompileError with its position; other values become text.
base::Error CompileFailure(JSContext* cx, std::string_view name) {
  if (!JS_IsExceptionPending(cx))
    return base::Errorf("sandbox: compile %s: %w", name, base::New("the engine stopped without an exception"));
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc)) exc.setUndefined();
  JS_ClearPendingException(cx);
  if (exc.isObject()) {
    JS::RootedObject obj(cx, &exc.toObject());
    if (JSErrorReport* rep = JS_ErrorFromException(cx, obj); rep && rep->exnType == JSEXN_SYNTAXERR) {
      CompileError e;
      e.Name = rep->filename ? rep->filename : std::string(name);
      e.Line = static_cast<int>(rep->lineno);
      // The engine's column starts at 0 and ours at 1, so 4 becomes 5; 0 is left for an error
      // without a line.
      e.Column = e.Line > 0 ? static_cast<int>(rep->column) + 1 : 0;
      e.Message = rep->message().c_str() ? rep->message().c_str() : "";
      return ToError(std::move(e));
    }
  }
  return base::Errorf("sandbox: compile %s: %w", name, base::New(Display(cx, exc)));
}

// Empty means failure, with the exception cleared.
std::vector<std::uint8_t> Encode(JSContext* cx, JS::Stencil* stencil) {
  JS::TranscodeBuffer buf;
  if (JS::EncodeStencil(cx, stencil, buf) != JS::TranscodeResult::Ok) {
    JS_ClearPendingException(cx);
    return {};
  }
  return std::vector<std::uint8_t>(buf.begin(), buf.end());
}

// Decodes each unit into a module and then links them from the entry, which is unit 0; the graph
// must not be empty. roots[i] has to stay unit i, because the specifier table holds those indexes.
// The modules are linked here but not evaluated.
base::Error Link(JSContext* cx, const detail::Graph& g, JS::RootedVector<JSObject*>& roots) {
  const std::string& entry = g.units.front().name;
  roots.clear();
  for (std::size_t i = 0; i < g.units.size(); ++i) {
    const auto& code = g.units[i].code;
    JS::DecodeOptions dopts;
    RefPtr<JS::Stencil> stencil;
    JS::Stencil* raw = nullptr;
    if (JS::DecodeStencil(cx, dopts, JS::TranscodeRange(code.data(), code.size()), &raw) != JS::TranscodeResult::Ok ||
        !raw) {
      JS_ClearPendingException(cx);
      return base::Errorf("sandbox: link %s: %w", entry, base::Errorf("cannot decode %s", g.units[i].name));
    }
    stencil = already_AddRefed<JS::Stencil>(raw);
    JS::CompileOptions copts(cx);
    JS::InstantiateOptions iopts(copts);
    JS::RootedObject m(cx, JS::InstantiateModuleStencil(cx, iopts, stencil.get()));
    if (!m) {
      base::Error cause = CompileFailure(cx, g.units[i].name);
      return base::Errorf("sandbox: link %s: %w", entry, cause);
    }
    // Resolve reads this index back to tell which unit an import is in.
    JS::SetModulePrivate(m, JS::Int32Value(static_cast<int32_t>(i)));
    if (!roots.append(m)) return base::Errorf("sandbox: link %s: %w", entry, base::New("out of memory"));
  }
  Linked linked;
  linked.graph = &g;
  linked.module = [&](int i) -> JSObject* { return roots[i]; };
  Linked* before = SetLinked(&linked);
  JS::RootedObject m(cx, roots[0]);
  // Calls Resolve on this thread for the imports it meets, so `linked` has to be set by now.
  bool ok = JS::ModuleInstantiate(cx, m);
  // Reset before returning, since `linked` and its lambda refer to locals of this call.
  SetLinked(before);
  if (ok) return {};
  // Checked before the exception, because the recorded referrer and specifier say more than its
  // text.
  if (linked.refused) {
    JS_ClearPendingException(cx);
    return base::Errorf("sandbox: %s imports %q: %w", linked.referrer, linked.specifier, ErrImportNotAllowed);
  }
  base::Error failure = CompileFailure(cx, entry);
  // A missing export is a syntax error to the engine, so it arrives here with its own position and
  // is returned as it is.
  if (base::As<CompileError>(failure)) return failure;
  // Unwrapping drops the "sandbox: compile" prefix, so the message speaks of linking alone.
  return base::Errorf("sandbox: link %s: %w", entry, failure.Unwrap() ? failure.Unwrap() : failure);
}

}  // namespace js

// Grows by one with each start of the compile thread: a job, more than two idle seconds and
// another job give 2.
std::int64_t CompileContexts() { return js::g_compile_contexts.load(); }
bool CompileContextLive() { return js::g_compile_live.load(); }

void StartEngine() { js::EnsureStarted(); }

// Works once; later calls return early, and the engine cannot be started again. Contexts from
// NewContext have to be destroyed before this call, because JS_ShutDown requires that none is
// left.
void StopEngine() {
  std::unique_ptr<js::CompileThread> t;
  {
    std::lock_guard lock(js::g_compile_mu);
    if (js::g_stopped) return;
    js::g_stopped = true;
    t = std::move(js::g_compile);
  }
  // Joins the compile thread, which destroys its context, before the engine shuts down. This is
  // done outside g_compile_mu so that a job still running cannot block on that lock.
  t.reset();
  // An engine never started has nothing to shut down.
  if (!js::g_inited.load()) return;
  JS_ShutDown();
}

}  // namespace wendloft::sandbox
