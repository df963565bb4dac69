// A runtime on its own thread: context, realm, event loop, timers and limits.
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/JSON.h>
#include <js/MemoryCallbacks.h>
#include <js/Principals.h>
#include <js/Promise.h>
#include <js/Stack.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <map>

#include "base/format.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/js_engine.h"
#include "ext/sandbox/runner.h"
#include "ext/sandbox/runtime_impl.h"
#include "ext/sandbox/stack_trace.h"

namespace wendloft::sandbox {
namespace {

// How far, in percent, the heap may grow from one collection to the next.
constexpr std::uint32_t kHeapGrowthPercent = 150;

// Returning false makes the engine refuse code built from strings, such as eval and new Function,
// with an exception in the script.
bool RefuseCode(JSContext*, JS::RuntimeCode, JS::HandleString) { return false; }
// The engine keeps a pointer to this table instead of a copy, so it has static storage and
// outlives each context.
const JSSecurityCallbacks kSecurity = {RefuseCode, nullptr};

// Collects the pieces of JSON that the engine hands out. The limit here counts UTF-16 units, and
// over tells a refusal by size apart from an exception thrown by the script.
struct JsonSink {
  std::u16string text;
  std::size_t limit;
  bool over = false;
};

bool AppendJson(const char16_t* buf, uint32_t len, void* data) {
  auto* s = static_cast<JsonSink*>(data);
  // Checked before appending, so the buffer never exceeds the limit. Returning false makes the
  // engine stop stringifying.
  if (s->text.size() + len > s->limit) {
    s->over = true;
    return false;
  }
  s->text.append(buf, len);
  return true;
}

// The engine calls this at points where a script can be stopped. Returning false ends the script
// without an exception it could catch; Failure() recognizes that by finding none pending.
bool OnInterrupt(JSContext* cx) {
  Runner::Impl* r = ImplOf(cx);
  if (!r) return true;
  // exchange takes the request once, so the fairly costly measurement runs once per request. It
  // comes before the slot is read, so a budget found exceeded here stops the script at once.
  if (r->check_memory.exchange(false)) r->CheckMemory(r->Measure());
  return !r->slot_set.load();
}

// Runs at both ends of a collection, but only the end gives a heap size without the garbage. A
// heap over budget sets the slot directly; otherwise the wider measurement is left to OnInterrupt.
void OnGC(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
  if (status != JSGC_END) return;
  auto* r = static_cast<Runner::Impl*>(data);
  auto bytes = static_cast<std::int64_t>(JS_GetGCParameter(cx, JSGC_BYTES));
  if (bytes > r->memory) {
    LimitError e;
    e.Kind = std::string(KindMemory);
    e.Limit = r->memory;
    e.Used = bytes;
    r->SetSlot(ToError(std::move(e)));
    return;
  }
  // Memory outside the collected heap (array buffers) is measured where the script stops next.
  r->check_memory = true;
  JS_RequestInterruptCallback(cx);
}

void OnOutOfMemory(JSContext* cx, void* data) {
  auto* r = static_cast<Runner::Impl*>(data);
  LimitError e;
  e.Kind = std::string(KindMemory);
  e.Limit = r->memory;
  // The engine can refuse one huge request while the heap is still small, so the reported use is
  // raised to the limit. With a limit of 64 MiB and a heap of 10 MiB, Used becomes 64 MiB.
  e.Used = std::max<std::int64_t>(static_cast<std::int64_t>(JS_GetGCParameter(cx, JSGC_BYTES)), r->memory);
  r->SetSlot(ToError(std::move(e)));
}

// Returns the delay in milliseconds: 0 below 1, at most 2147483647, or -1 when the conversion
// threw. That exception stays pending, so the caller must return false to the engine.
double DelayOf(JSContext* cx, const JS::CallArgs& args) {
  double ms = 0;
  if (args.length() > 1 && !JS::ToNumber(cx, args[1], &ms)) return -1;
  if (!(ms >= 1)) ms = 0;  // NaN and negatives too
  return std::min(ms, 2147483647.0);
}

// Shared body of setTimeout and setInterval. It only records the timer; Turn() finds it when due
// and RunTimer() calls it.
bool ArmTimer(JSContext* cx, unsigned argc, JS::Value* vp, bool repeat) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  if (args.length() < 1 || !args[0].isObject() || !JS::IsCallable(&args[0].toObject())) {
    JS_ReportErrorASCII(cx, "timer callback is not a function");
    return false;
  }
  double ms = DelayOf(cx, args);
  if (ms < 0) return false;
  auto every = std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6));
  Runner::Impl::Timer t;
  // The timer table lives outside the engine's heap, where the collector cannot see it. Persistent
  // roots keep the function and its arguments alive until the entry is erased.
  t.fn = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, &args[0].toObject());
  // Arguments from the third on are passed to the callback, after the function and the delay.
  for (unsigned i = 2; i < args.length(); ++i)
    t.args.push_back(std::make_unique<JS::PersistentRooted<JS::Value>>(cx, args[i]));
  t.due = std::chrono::steady_clock::now() + every;
  // The floor of 1 ms applies to the repeats only: setInterval(f, 0) is first due at once and then
  // every millisecond. A zero period would also mark the timer as a one-shot, since RunTimer()
  // tests for a count above 0.
  if (repeat) t.every = std::max<std::chrono::nanoseconds>(every, std::chrono::milliseconds(1));
  std::uint64_t id = r->next_id++;
  r->timers.emplace(id, std::move(t));
  args.rval().setNumber(static_cast<double>(id));
  return true;
}

bool SetTimeout(JSContext* cx, unsigned argc, JS::Value* vp) { return ArmTimer(cx, argc, vp, false); }
bool SetInterval(JSContext* cx, unsigned argc, JS::Value* vp) { return ArmTimer(cx, argc, vp, true); }

bool ClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Runner::Impl* r = ImplOf(cx);
  // Unknown ids and values that are not numbers are ignored. Timeouts and intervals share one
  // table and one id sequence, so either clear function works on both.
  if (args.length() > 0 && args[0].isNumber()) r->timers.erase(static_cast<std::uint64_t>(args[0].toNumber()));
  args.rval().setUndefined();
  return true;
}

}  // namespace

std::int64_t Runner::Impl::Measure() {
  // Before Init() has made the counting object there is nothing to read, and 0 passes the budget
  // check.
  if (!mem_info) return 0;
  // The collector's own count: its heap and the memory its things hold outside it (array
  // buffers and typed arrays' elements among them).
  JS::RootedObject info(cx, *mem_info);
  auto read = [&](const char* name) -> std::int64_t {
    JS::RootedValue v(cx);
    // A failed read counts as 0 and its exception is cleared, so that measuring never leaves an
    // error for the script's next step to trip over.
    if (!JS_GetProperty(cx, info, name, &v) || !v.isNumber()) {
      JS_ClearPendingException(cx);
      return 0;
    }
    return static_cast<std::int64_t>(v.toNumber());
  };
  return read("gcBytes") + read("mallocBytes");
}

// Use equal to the budget is still allowed. It must run on the runtime's own thread, because it
// captures the script's stack through the context.
void Runner::Impl::CheckMemory(std::int64_t used) {
  if (used <= memory) return;
  LimitError e;
  e.Kind = std::string(KindMemory);
  e.Limit = memory;
  e.Used = used;
  e.Stack = CurrentStack();
  SetSlot(ToError(std::move(e)));
}

// Gives an empty string when no script is running or the capture fails, clearing the exception in
// both cases, because callers use it only to decorate an error.
std::string Runner::Impl::CurrentStack() {
  JS::RootedObject stack(cx);
  if (!JS::CaptureCurrentStack(cx, &stack) || !stack) {
    JS_ClearPendingException(cx);
    return {};
  }
  JS::RootedString s(cx);
  if (!JS::BuildStackString(cx, nullptr, stack, &s)) {
    JS_ClearPendingException(cx);
    return {};
  }
  return js::Utf8(cx, s);
}

// Describes a thrown value of any kind. A plain value, as in throw "x", yields only a message. For
// an object, the reads may run getters that throw, so the exception is cleared after each one and
// the next is still tried.
ScriptError Runner::Impl::ScriptErrorOf(JS::HandleValue v) {
  ScriptError e;
  e.Message = js::Display(cx, v);
  if (!v.isObject()) return e;
  JS::RootedObject obj(cx, &v.toObject());
  JS::RootedValue p(cx);
  if (JS_GetProperty(cx, obj, "name", &p) && p.isString()) e.Name = js::Utf8(cx, p.toString());
  JS_ClearPendingException(cx);
  if (JS_GetProperty(cx, obj, "stack", &p) && p.isString()) e.Stack = js::Utf8(cx, p.toString());
  JS_ClearPendingException(cx);
  if (JS_GetProperty(cx, obj, "message", &p) && p.isString()) {
    std::string m = js::Utf8(cx, p.toString());
    // An empty message does not replace the displayed form, so the error always keeps the fuller
    // text.
    if (!m.empty()) e.Message = std::move(m);
  }
  JS_ClearPendingException(cx);
  return e;
}

// Turns a failed engine call into an error and clears the exception. Call it right after the
// failure: another engine call in between could change or drop what is pending.
base::Error Runner::Impl::Failure() {
  // A failure with nothing pending means that the script was stopped, not that it threw, so the
  // reason is taken from the slot.
  if (!JS_IsExceptionPending(cx)) return engine::InterruptedBy(Slot());
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc)) exc.setUndefined();
  JS_ClearPendingException(cx);
  if (exc.isObject()) {
    JS::RootedObject obj(cx, &exc.toObject());
    if (JSErrorReport* rep = JS_ErrorFromException(cx, obj); rep && rep->exnType == JSEXN_SYNTAXERR) {
      engine::Syntax s;
      s.Name = rep->filename ? rep->filename : "";
      s.Line = static_cast<int>(rep->lineno);
      // The engine counts columns from 0 and errors here count from 1, so 8 becomes 9. Without a
      // line there is no position, and the column stays 0.
      s.Column = s.Line > 0 ? static_cast<int>(rep->column) + 1 : 0;
      s.Message = rep->message().c_str() ? rep->message().c_str() : "";
      return engine::Error(std::move(s));
    }
  }
  ScriptError se = ScriptErrorOf(exc);
  engine::Uncaught u;
  u.Name = std::move(se.Name);
  u.Message = std::move(se.Message);
  u.Stack = std::move(se.Stack);
  return engine::Error(std::move(u));
}

// Stringifying can run script code, through toJSON or getters, so it can fail with an exception or
// an interrupt like any other call.
base::Result<base::Json> Runner::Impl::ToJson(JS::HandleValue v, std::size_t limit) {
  JsonSink sink;
  sink.limit = limit;
  JS::RootedValue value(cx, v);
  if (!JS_Stringify(cx, &value, nullptr, JS::NullHandleValue, AppendJson, &sink)) {
    if (sink.over) {
      JS_ClearPendingException(cx);
      return base::Fail(base::Errorf("sandbox: result is too large: more than %d bytes of JSON", limit));
    }
    return base::Fail(Failure());
  }
  if (sink.text.empty()) return base::Json();  // undefined, a function, a symbol
  JS::RootedString s(cx, JS_NewUCStringCopyN(cx, sink.text.data(), sink.text.size()));
  if (!s) return base::Fail(Failure());
  std::string utf8 = js::Utf8(cx, s);
  // The sink counted UTF-16 units, which are never more than the UTF-8 bytes, so the bytes need
  // their own check. With a limit of 150, a text of 100 two-byte letters passes the first check
  // and fails this one at 200.
  if (utf8.size() > limit)
    return base::Fail(base::Errorf("sandbox: result is too large: more than %d bytes of JSON", limit));
  return base::ParseJSON(utf8);
}

// Values cross as JSON text, so the script gets a fresh copy and shares nothing with the caller.
bool Runner::Impl::FromJson(const base::Json& j, JS::MutableHandleValue out) {
  if (j.is_null()) {
    out.setNull();
    return true;
  }
  std::string text = base::DumpJSON(j);
  JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
  return s && JS_ParseJSON(cx, s, out);
}

// The text goes through "%s" so that a percent sign in it is not read as a format. The exception
// is left pending for the native function to return false with.
void Runner::Impl::Throw(const base::Error& err) { JS_ReportErrorUTF8(cx, "%s", err.Text().c_str()); }

// Builds a script Error by throwing it and catching it again. Nothing roots the returned object,
// so the caller must root it before anything that may collect. Null means that none could be made.
JSObject* Runner::Impl::ErrorObject(const base::Error& err) {
  Throw(err);
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc) || !exc.isObject()) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS_ClearPendingException(cx);
  return &exc.toObject();
}

base::Error Runner::Impl::InstallTimers() {
  JS::RootedObject g(cx, *global);
  if (!JS_DefineFunction(cx, g, "setTimeout", SetTimeout, 2, 0) ||
      !JS_DefineFunction(cx, g, "setInterval", SetInterval, 2, 0) ||
      !JS_DefineFunction(cx, g, "clearTimeout", ClearTimer, 1, 0) ||
      !JS_DefineFunction(cx, g, "clearInterval", ClearTimer, 1, 0))
    return base::Errorf("sandbox: timers: %w", Failure());
  return {};
}

// ---- thread ----

base::Error Runner::Impl::Init() {
  // The collector's hard cap stands well above the budget, which we check ourselves.
  std::int64_t cap = std::min<std::int64_t>(memory + memory / 2, 0xFFFFFFFF);
  // The cap is one and a half times the budget, at most 4 GiB minus one byte: 64 MiB gives 96 MiB.
  // The margin lets a script pass the budget and be stopped with a LimitError before the engine
  // itself refuses memory.
  cx = js::NewContext(static_cast<std::uint32_t>(cap));
  if (!cx) return base::New("sandbox: the engine made no runtime");
  // Collections, and with them the checks of the budget, come before the heap or the
  // buffers outside it grow by more than half: the engine's own growth lets a small heap
  // triple between two collections.
  JS_SetGCParameter(cx, JSGC_HIGH_FREQUENCY_SMALL_HEAP_GROWTH, kHeapGrowthPercent);
  JS_SetGCParameter(cx, JSGC_HIGH_FREQUENCY_LARGE_HEAP_GROWTH, kHeapGrowthPercent);
  JS_SetGCParameter(cx, JSGC_LOW_FREQUENCY_HEAP_GROWTH, kHeapGrowthPercent);
  // A quarter of the budget in whole megabytes, and at least 1: 64 MiB gives 16, and 2 MiB gives 1
  // instead of 0. The thresholds below are only ever lowered to it, never raised above the
  // engine's defaults.
  const auto quarterMB = static_cast<std::uint32_t>(std::max<std::int64_t>(memory / 4 >> 20, 1));
  JS_SetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE, std::min(quarterMB, JS_GetGCParameter(cx, JSGC_MALLOC_THRESHOLD_BASE)));
  JS_SetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD, std::min(quarterMB, JS_GetGCParameter(cx, JSGC_ALLOCATION_THRESHOLD)));
  {
    // Other threads may interrupt at any moment, so the pointer is published under slot_mu, the
    // same lock under which Teardown() clears it.
    std::lock_guard lock(slot_mu);
    live_cx = cx;
  }
  JS_SetContextPrivate(cx, this);
  jobs = js::NewJobQueue();
  JS::SetJobQueue(cx, jobs);
  JS_SetSecurityCallbacks(cx, &kSecurity);
  JS_AddInterruptCallback(cx, OnInterrupt);
  JS_SetGCCallback(cx, OnGC, this);
  JS::SetOutOfMemoryCallback(cx, OnOutOfMemory, this);
  js::InstallResolveHook(cx);

  JS::RootedObject g(cx, js::NewGlobal(cx));
  if (!g) return base::Errorf("sandbox: no global: %w", Failure());
  global = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, g);
  // Creating objects needs a current realm, so this comes before the counting object and the
  // installs. The flag tells Teardown() whether there is a realm to leave if Init() stops halfway.
  JS::EnterRealm(cx, g);
  entered = true;
  JS::RootedObject info(cx, ::js::gc::NewMemoryInfoObject(cx));
  if (!info) return base::Errorf("sandbox: no memory counts: %w", Failure());
  mem_info = std::make_unique<JS::PersistentRooted<JSObject*>>(cx, info);
  if (base::Error err = InstallTimers()) return err;
  if (base::Error err = InstallWeb()) return err;
  if (base::Error err = InstallHost()) return err;

  // The vector roots the modules only within this function; the loop below gives each one a
  // persistent root for the life of the runtime.
  JS::RootedVector<JSObject*> roots(cx);
  if (base::Error err = js::Link(cx, module->graph(), roots)) return err;
  for (std::size_t i = 0; i < roots.length(); ++i)
    modules.push_back(std::make_unique<JS::PersistentRooted<JSObject*>>(cx, roots[i]));
  // Imports made while running (import()) resolve through the same table, on this thread.
  linked.graph = &module->graph();
  // An index outside the table yields null, so the resolver never reads past the modules that were
  // linked.
  linked.module = [this](int i) -> JSObject* {
    return i >= 0 && i < static_cast<int>(modules.size()) ? static_cast<JSObject*>(*modules[i]) : nullptr;
  };
  js::SetLinked(&linked);
  return {};
}

// Also cleans up after an Init() that failed partway, so each step copes with what was never made.
// The order matters: callbacks off first, then everything that roots script values, then the
// context, and the job queue last.
void Runner::Impl::Teardown() {
  if (!cx) return;
  // Destroying the context collects once more, and this keeps that collection from reporting a
  // limit into the slot.
  JS_SetGCCallback(cx, nullptr, nullptr);
  JS::SetOutOfMemoryCallback(cx, nullptr, nullptr);
  js::SetLinked(nullptr);
  // Persistent roots must be gone before the context is destroyed, so all the tables that hold
  // them are emptied here.
  timers.clear();
  EndFetches();
  promises.clear();
  callbacks.clear();
  modules.clear();
  if (jobs) js::ClearJobs(jobs);
  if (entered) JS::LeaveRealm(cx, nullptr);
  mem_info.reset();
  global.reset();
  {
    // Once this is cleared, a thread that takes slot_mu finds no context and cannot touch one that
    // is being destroyed.
    std::lock_guard lock(slot_mu);
    live_cx = nullptr;
  }
  JS::SetJobQueue(cx, nullptr);
  JS_DestroyContext(cx);
  cx = nullptr;
  if (jobs) js::DeleteJobQueue(jobs);
  jobs = nullptr;
}

// Serves one request at a time until stop is set. The job runs without the lock, so Close() can
// set stop and interrupt it meanwhile.
void Runner::Impl::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stop || request; });
      // A request that got in before stop is still served: leaving it would keep its Run() waiting
      // forever.
      if (!request) break;
      job = std::move(request);
      request = nullptr;
    }
    job();
    {
      // Run() waits on the same condition variable as this loop, so all waiters are woken and each
      // checks its own condition.
      std::lock_guard lock(mu);
      cv.notify_all();
    }
  }
}

// ---- the loop ----

base::Error Runner::Impl::RunTimer(std::uint64_t id) {
  // An earlier callback of the same turn may have cleared this timer, and then there is nothing to
  // run.
  auto it = timers.find(id);
  if (it == timers.end()) return {};
  // The function and arguments are copied to local roots first, because erasing a one-shot timer
  // below frees the roots that held them.
  JS::RootedValue fn(cx, JS::ObjectValue(**it->second.fn));
  JS::RootedValueVector argv(cx);
  for (const auto& a : it->second.args)
    if (!argv.append(a->get())) return Failure();
  if (it->second.every.count() > 0) {
    // The next run counts from now, not from the missed time, so delays do not pile up: a 10 ms
    // interval that runs at 35 is next due at 45. The entry is updated before the call, since the
    // callback may clear its own timer.
    it->second.due = std::chrono::steady_clock::now() + it->second.every;
  } else {
    timers.erase(it);
  }
  JS::RootedValue rval(cx);
  if (!JS_CallFunctionValue(cx, nullptr, fn, JS::HandleValueArray(argv), &rval)) return Failure();
  return {};
}

// Turns the event loop until it is idle, or until an error or interrupt ends it. Each turn runs
// promise jobs, then posted jobs, then due timers. Promise jobs are drained after every single
// callback, so their effects are visible to the next one.
base::Error Runner::Impl::Turn() {
  for (;;) {
    if (slot_set.load()) return engine::InterruptedBy(Slot());
    if (!js::DrainJobs(jobs, cx)) return Failure();
    for (auto& [job, weak] : box->Take()) {
      (void)weak;
      // An error ends the loop, and the jobs taken along with the failed one are dropped.
      if (base::Error err = job()) return err;
      if (slot_set.load()) return engine::InterruptedBy(Slot());
      if (!js::DrainJobs(jobs, cx)) return Failure();
    }
    auto now = std::chrono::steady_clock::now();
    // The ids are collected first because callbacks may add or clear timers. A timer added
    // meanwhile waits for the next turn, even with a delay of 0.
    std::vector<std::uint64_t> due;
    for (const auto& [id, t] : timers)
      if (t.due <= now) due.push_back(id);
    // Earliest first; timers due together run in the order they were set.
    std::stable_sort(due.begin(), due.end(), [&](auto a, auto b) { return timers[a].due < timers[b].due; });
    for (auto id : due) {
      if (base::Error err = RunTimer(id)) return err;
      if (slot_set.load()) return engine::InterruptedBy(Slot());
      if (!js::DrainJobs(jobs, cx)) return Failure();
    }
    // Buffers outside the heap can grow without a collection, so the budget is also checked once
    // each turn.
    CheckMemory(Measure());
    if (slot_set.load()) return engine::InterruptedBy(Slot());
    if (Idle()) return {};
    // With no timer set, the loop is waiting for a posted job. The hour is only an upper bound,
    // after which it looks again.
    auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (const auto& [id, t] : timers) until = std::min(until, t.due);
    if (!js::JobsEmpty(jobs)) continue;
    box->WaitUntil(until);
  }
}

// Reads the outcome of a call. A pending promise sets finished to false and leaves out alone;
// anything else sets it to true, even when the result is an error. A plain value counts as
// fulfilled, and a null out skips the conversion.
base::Error Runner::Impl::Settle(JS::HandleValue result, base::Json* out, bool* finished) {
  JS::RootedValue value(cx, result);
  if (value.isObject()) {
    JS::RootedObject obj(cx, &value.toObject());
    if (JS::IsPromiseObject(obj)) {
      switch (JS::GetPromiseState(obj)) {
        case JS::PromiseState::Pending:
          *finished = false;
          return {};
        case JS::PromiseState::Rejected: {
          *finished = true;
          JS::RootedValue reason(cx, JS::GetPromiseResult(obj));
          return ToError(ScriptErrorOf(reason));
        }
        case JS::PromiseState::Fulfilled:
          value = JS::GetPromiseResult(obj);
          break;
      }
    }
  }
  *finished = true;
  if (!out) return {};
  auto j = ToJson(value, kMaxResultJSON);
  if (!j) return j.error();
  *out = std::move(*j);
  return {};
}

// Evaluates the module on first use, calls the hook's function and turns the loop until all work
// is done. The result may be ready at once or only after the loop has run, so Settle() is tried at
// both points.
base::Error Runner::Impl::DoRun(const Hook& hook, const base::Json* args, base::Json* out) {
  JS::RootedValue result(cx);
  bool finished = false;
  auto first = [&]() -> base::Error {
    JS::RootedObject entry(cx, *modules.front());
    // The module body runs once per runtime, so its top-level state carries over from call to
    // call. The flag is set only after success.
    if (!loaded) {
      JS::RootedValue eval(cx);
      if (!JS::ModuleEvaluate(cx, entry, &eval)) return Failure();
      if (!js::DrainJobs(jobs, cx)) return Failure();
      JS::RootedObject p(cx, eval.isObject() ? &eval.toObject() : nullptr);
      if (p && JS::IsPromiseObject(p)) {
        // A module's evaluation reports a throw in its body as a rejected promise, not as a failed
        // call, so it has to be looked for here.
        if (JS::GetPromiseState(p) == JS::PromiseState::Rejected) {
          JS::RootedValue reason(cx, JS::GetPromiseResult(p));
          return ToError(ScriptErrorOf(reason));
        }
      }
      loaded = true;
    }
    JS::RootedValueArray<1> argv(cx);
    if (args && !FromJson(*args, argv[0])) return ArgError(Failure());
    JS::RootedObject ns(cx, JS::GetModuleNamespace(cx, entry));
    if (!ns) return Failure();
    JS::RootedValue fn(cx), self(cx);
    if (!JS_GetProperty(cx, ns, hook.Export.c_str(), &fn)) return Failure();
    std::string name = hook.Export;
    for (const auto& p : hook.Path) {
      name += "." + p;
      if (!fn.isObject()) return base::Errorf("%w: %s", ErrFunctionNotFound, name);
      // The object that holds the function becomes its this value: for "handlers.resolve" that is
      // handlers. An export called directly gets undefined.
      self = fn;
      JS::RootedObject o(cx, &fn.toObject());
      if (!JS_GetProperty(cx, o, p.c_str(), &fn)) return Failure();
    }
    if (!fn.isObject() || !JS::IsCallable(&fn.toObject())) return base::Errorf("%w: %s", ErrFunctionNotFound, name);
    bool ok = args ? JS::Call(cx, self, fn, JS::HandleValueArray(argv), &result)
                   : JS::Call(cx, self, fn, JS::HandleValueArray::empty(), &result);
    if (!ok) return Failure();
    // A result that is ready is converted before the loop turns, so timers that later change the
    // returned object do not alter what the caller gets.
    base::Error err = Settle(result, out, &finished);
    if (!finished) return {};
    return err;
  };
  base::Error err = first();
  if (!err) err = Turn();
  if (!err && !finished) {
    // The loop is idle now, so nothing is left that could settle a promise that is still pending.
    err = Settle(result, out, &finished);
    if (!err && !finished) err = ErrPromiseNeverSettled;
    // Converting the result may have run toJSON or getters that queued new work, so the loop turns
    // once more.
    if (!err) err = Turn();
  }
  // A limit the script caught (an out-of-memory it swallowed) still ends the call.
  if (slot_set.load() && !base::As<engine::Interrupted>(err)) err = engine::InterruptedBy(Slot());
  return err;
}

// ---- Runner ----

Runner::Runner() : box_(std::make_shared<Mailbox>()), impl_(std::make_unique<Impl>()) {}

Runner::~Runner() { Close(); }

base::Result<std::unique_ptr<Runner>> Runner::New(const std::shared_ptr<Module>& m, std::int64_t memory,
                                                  const Host& host, const std::string& global,
                                                  const Fetch* fetch) {
  std::unique_ptr<Runner> r(new Runner());
  Impl* impl = r->impl_.get();
  impl->module = m;
  impl->memory = memory;
  impl->host = host;
  impl->global_name = global;
  if (fetch) impl->fetch = *fetch;
  impl->box = r->box_;
  impl->box->callback = [impl](std::uint64_t id, const base::Json* value) { return impl->OnCallback(id, value); };
  std::mutex init_mu;
  std::condition_variable init_cv;
  bool ready = false;
  base::Error init_err;
  // The context is made, used and destroyed on this one thread, as the engine requires. The lambda
  // may use the locals of New() only until ready is set; after that it touches only impl.
  impl->thread = std::jthread([&, impl] {
    base::Error err;
    try {
      err = impl->Init();
    } catch (const std::exception& ex) {
      err = base::Errorf("sandbox: starting a runtime: %s", ex.what());
    }
    {
      // Notified under the lock: the waiter's condition variable goes once it has seen ready.
      std::lock_guard lock(init_mu);
      init_err = err;
      ready = true;
      init_cv.notify_all();
    }
    if (!err) impl->Loop();
    impl->Teardown();
  });
  {
    std::unique_lock lock(init_mu);
    init_cv.wait(lock, [&] { return ready; });
  }
  // The thread has skipped its loop and is tearing down by itself. Returning destroys r, whose
  // Close() joins it.
  if (init_err) return base::Fail(init_err);
  return r;
}

// Hands the call to the runtime's thread and blocks until it is done. The request refers to the
// caller's variables, which is sound only because of that wait. There is a single request slot, so
// calls on one runner must not overlap.
base::Error Runner::Run(const std::shared_ptr<CallState>& call, const Hook& hook, const base::Json* args,
                        base::Json* out) {
  Impl* impl = impl_.get();
  base::Error err;
  bool done = false;
  {
    std::lock_guard lock(impl->mu);
    if (impl->stop) return base::New("sandbox: runtime closed");
    impl->request = [&] {
      impl->cur = call;
      // An exception leaving the thread's function would end the process, so it becomes an
      // EngineError for this call.
      try {
        err = impl->DoRun(hook, args, out);
      } catch (const std::exception& ex) {
        EngineError e;
        e.Value = ex.what();
        e.Stack = CurrentThreadStack();
        err = ToError(std::move(e));
      }
      impl->EndFetches();
      impl->cur = nullptr;
      // done is set under the lock that the waiter holds when it tests it, so the change cannot be
      // missed. Loop() sends the wake-up once this request returns.
      std::lock_guard l(impl->mu);
      done = true;
    };
  }
  impl->cv.notify_all();
  std::unique_lock lock(impl->mu);
  impl->cv.wait(lock, [&] { return done; });
  return err;
}

void Runner::Interrupt(base::Error value) {
  // The slot is set before the wake. The other way round, the loop could wake, find nothing and go
  // back to waiting.
  impl_->SetSlot(std::move(value));
  box_->Wake();
}

void Runner::ClearInterrupt() {
  std::lock_guard lock(impl_->slot_mu);
  impl_->slot = {};
  impl_->slot_set = false;
}

// Can be called more than once, and the destructor calls it too: the first call leaves impl_ null
// and later ones return at once. It must not run on the runtime's own thread, which it joins.
void Runner::Close() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  box_->Terminate();
  // Stops a script that is still running, since stop alone is seen only between requests. An
  // interrupt already in the slot keeps its value.
  impl_->SetSlot(base::Error{});
  impl_->cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Joined only after the runtime's thread has ended, and outside the lock. impl_ goes last, once
  // no thread is left to use it.
  std::list<Impl::Task> tasks;
  {
    std::lock_guard lock(impl_->tasks_mu);
    tasks.swap(impl_->tasks);
  }
  for (auto& t : tasks) t.thread.join();
  impl_.reset();
}

}  // namespace wendloft::sandbox
