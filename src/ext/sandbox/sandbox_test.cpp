/*
 * Exercises the sandbox through modules compiled from script text and run in real runtimes: how
 * calls end, when runtimes are reused or closed, and what scripts and host functions can do to
 * each other. A test calls exported functions, then compares results, errors and the counts in
 * Stats and RuntimeBudget. Where calls must overlap, host functions block on a Countdown, so the
 * order comes from counts rather than sleeps. State that host lambdas capture by reference is
 * declared before the sandbox, so it outlives the runtimes that may still use it.
 */
#include "ext/sandbox/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "testing/deadline.h"
#include "ext/sandbox/errors.h"
#include "ext/sandbox/module.h"

namespace wendloft::sandbox {
namespace {

using namespace std::chrono_literals;
using base::Json;

// Generous bound for anything that must happen.
constexpr auto kMust = 60s;
// A no-wait limit no test call reaches by load alone: given where another limit is tested.
constexpr std::chrono::nanoseconds kGenerous = 300s;

// The message is built only when the expectation fails, so error() isn't touched on success. A
// failed compile yields null, which callers turn into the end of the test with ASSERT_TRUE(m).
std::shared_ptr<Module> Compile(const std::string& text) {
  auto m = CompileWith("main.js", text, false, {});
  EXPECT_TRUE(m.has_value()) << m.error().Text();
  return m ? *m : nullptr;
}

// The scripts here refer to the global as __wendloft, so that name is set when a test gives none;
// the sandbox's own default, wend, would leave those references undefined.
std::shared_ptr<Sandbox> NewSandbox(Options opt = {}) {
  if (opt.Global.empty()) opt.Global = "__wendloft";
  auto s = Sandbox::New(std::move(opt));
  EXPECT_TRUE(s.has_value());
  return *s;
}

// A countdown whose waits are bounded: a wait that times out fails the test instead of hanging.
class Countdown {
 public:
  explicit Countdown(int n) : n_(n) {}
  // Counts past zero are ignored, so n_ stays at 0 and later waits return at once.
  void count_down() {
    std::lock_guard lock(mu_);
    if (n_ > 0 && --n_ == 0) cv_.notify_all();
  }
  // EXPECT neither throws nor returns early: after 60 seconds a blocked host function records the
  // failure and goes on, which lets its call and the threads joining it finish.
  void wait() {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kMust, [&] { return n_ == 0; })) << "a countdown never reached zero";
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
};

// Waits for the call's context to end (bounded) and reports whether it did.
base::Result<Json> WaitForEnd(const base::Context& ctx, std::atomic<bool>* saw_end) {
  bool ended = ctx.Done().WaitFor(kMust);
  if (saw_end) *saw_end = ended;
  if (ended) return base::Fail(ctx.Cause());
  return Json("not cancelled");
}

// timers should give three entries, 2 + 3 = 5 and two ticks, as the interval resolves once it sees
// a length of 3. ticking returns 1 at once, yet its open interval keeps the loop from being idle.
// growCaught swallows the exception, so the memory limit has to hold even when a script catches
// its failure. buffers asks for 1024 MiB in all, and big returns 17 MiB, 1 MiB above
// kMaxResultJSON.
const char kScript[] = R"js(
export function answer(x) { return { got: x, n: 42 }; }
export const nested = { deep: { fn() { return "deep"; } }, value: 3 };
export function later() { return new Promise(ok => setTimeout(() => ok(["a", "b"]), 5)); }
export function timers() {
  const order = [];
  return new Promise(ok => {
    setTimeout((a, b) => order.push(a + b), 1, 2, 3);
    const every = setInterval(() => { order.push("tick"); if (order.length >= 3) { clearInterval(every); ok(order); } }, 1);
    const gone = setTimeout(() => order.push("cleared"), 0);
    clearTimeout(gone);
  });
}
export function never() { return new Promise(() => {}); }
export function spin() { for (;;) {} }
export async function wait() { return await __wendloft.hold(); }
export function thrower() { throw new TypeError("bad thing"); }
export function rejecter() { return Promise.reject(new RangeError("too far")); }
export function text() { throw "x"; }
export function ticking() { setInterval(() => {}, 1); return 1; }
export function grow() { const a = []; for (;;) a.push({ i: a.length, s: "x" + a.length }); }
export function growCaught() {
  const a = [];
  try { for (;;) a.push([a.length, a.length + 1, a.length + 2]); } catch (e) { return "caught"; }
}
export function endlessBuffers() { const a = []; for (;;) a.push(new ArrayBuffer(1 << 20)); }
export function endlessTyped() { const a = []; for (;;) a.push(new Uint8Array(1 << 16)); }
export function buffers() { const a = []; for (let i = 0; i < 1024; i++) a.push(new ArrayBuffer(1 << 20)); return a.length; }
export function big() { return "y".repeat(17 * 1024 * 1024); }
)js";

// Offers hold, which counts its entry before it sleeps for 3 seconds; a context that ends sooner
// turns the sleep into an error. holds may be null, and otherwise must outlive the sandbox, since
// the lambda keeps the raw pointer.
Host TestHost(std::atomic<int>* holds = nullptr) {
  Host h;
  h.Async["hold"] = [holds](const base::Context& ctx, std::vector<HostArg>&) -> base::Result<Json> {
    if (holds) holds->fetch_add(1);
    // Released by the test's own sleep in the host, never by the script.
    if (base::Error err = base::Sleep(ctx, 3s)) return base::Fail(err);
    return Json("held");
  };
  return h;
}

TEST(SandboxCall, SettlesAndClassifiesItsRuns) {
  // A watchdog that fails leaves a call running forever: the test ends instead.
  testing::Deadline bound(120s);
  auto m = Compile(kScript);
  ASSERT_TRUE(m);
  auto s = NewSandbox({.Host = TestHost()});

  Json out;
  Json args = {{"k", "v"}};
  // A base::Error tests true when it holds an error, so ASSERT_FALSE here means that the call
  // succeeded.
  ASSERT_FALSE(s->Call(base::Background(), m, "answer", &args, &out));
  EXPECT_EQ(out, (Json{{"got", {{"k", "v"}}}, {"n", 42}}));

  ASSERT_FALSE(s->Call(base::Background(), m, "later", nullptr, &out));
  EXPECT_EQ(out, Json::array({"a", "b"}));

  ASSERT_FALSE(s->Call(base::Background(), m, "timers", nullptr, &out));
  ASSERT_EQ(out.size(), 3u) << out.dump();
  EXPECT_EQ(std::count(out.begin(), out.end(), Json(5)), 1) << out.dump();
  EXPECT_EQ(std::count(out.begin(), out.end(), Json("cleared")), 0) << out.dump();

  ASSERT_FALSE(s->Call(base::Background(), m, "nested.deep.fn", nullptr, &out));
  EXPECT_EQ(out, "deep");

  struct Case {
    const char* fn;
    Limits lim;
    const char* text;
    const base::Error* is;
  };
  // ticking gets a 300 second no-wait limit so that only the wall can end it. nested.value is the
  // number 3 under an export that exists: the run itself has to find that it is no function, and
  // its runtime is closed as after the other failures. is stays null where no fixed error is
  // checked.
  const Case cases[] = {
      {"never", {}, "sandbox: promise was never settled", &ErrPromiseNeverSettled},
      {"spin", {.Timeout = 300ms}, "sandbox: script ran more than 300ms without waiting", &ErrScriptRanTooLong},
      {"thrower", {}, "sandbox: script threw TypeError: bad thing", nullptr},
      {"rejecter", {}, "sandbox: script threw RangeError: too far", nullptr},
      {"text", {}, "sandbox: script threw: x", nullptr},
      {"ticking", {.Timeout = kGenerous, .Wall = 300ms}, "sandbox: call lasted more than 300ms", &ErrCallLastedTooLong},
      {"nested.value", {}, "sandbox: function not found: nested.value", &ErrFunctionNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fn);
    // Taken while the previous success has left a runtime idle. The failing call reuses that one
    // and closes it, so the answer call after it raises the count by exactly 1.
    std::int64_t runtimes = s->GetStats().Runtimes;
    base::Error err = s->Call(base::Background(), m, c.fn, nullptr, &out, c.lim);
    EXPECT_EQ(err.Text(), c.text);
    if (c.is) {
      EXPECT_TRUE(base::Is(err, *c.is));
    }
    // The runner was closed: the next call needs a new runtime.
    ASSERT_FALSE(s->Call(base::Background(), m, "answer", nullptr, &out));
    EXPECT_EQ(s->GetStats().Runtimes, runtimes + 1);
  }
  base::Error rejection = s->Call(base::Background(), m, "rejecter", nullptr, &out);
  const auto* rejected = base::As<ScriptError>(rejection);
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(rejected->Name, "RangeError");
  EXPECT_NE(rejected->Stack.find("main.js"), std::string::npos) << rejected->Stack;
}

// The no-wait limit measures time without returning to the loop. While a call merely waits for the
// host, the loop is free to serve the watchdog's probes, so a 3 second hold passes under a 1
// second limit.
TEST(SandboxCall, WaitingNeverCountsAgainstTheNoWaitLimit) {
  testing::Deadline bound(120s);
  auto m = Compile(kScript);
  ASSERT_TRUE(m);
  std::atomic<int> holds{0};
  auto s = NewSandbox({.Host = TestHost(&holds)});
  Json out;
  // The host function holds for three times the limit.
  ASSERT_FALSE(s->Call(base::Background(), m, "wait", nullptr, &out, {.Timeout = 1s}));
  EXPECT_EQ(out, "held");

  // With a wall limit shorter than the hold, the call ends at the wall.
  base::Error err = s->Call(base::Background(), m, "wait", nullptr, &out, {.Timeout = kGenerous, .Wall = 300ms});
  EXPECT_TRUE(base::Is(err, ErrCallLastedTooLong)) << err.Text();
  // hold counts on entry, so 2 means that the second call also reached the host function before
  // its wall ended it.
  EXPECT_EQ(holds.load(), 2);
}

TEST(SandboxCall, CountsCallsAndPools) {
  auto m = Compile(kScript);
  ASSERT_TRUE(m);
  auto budget = std::make_shared<RuntimeBudget>();
  // Nobody leaves meet before five are inside, so no runtime can go back to a pool and be reused
  // early: five calls need five runtimes. The default cap of 32 leaves room for them.
  Countdown all(5);
  Host h;
  h.Async["meet"] = [&all](const base::Context&, std::vector<HostArg>&) -> base::Result<Json> {
    all.count_down();
    all.wait();  // five calls at once
    return Json(1);
  };
  auto meet = CompileWith("meet.js", "export function meet() { return __wendloft.meet(); }\n", false, {});
  ASSERT_TRUE(meet.has_value());
  auto s = NewSandbox({.Host = h, .Idle = 2, .Budget = budget});

  // A cancelled context and an unknown function are not counted.
  auto [cancelled, cancel] = base::WithCancelCause(base::Background());
  base::Error mine = base::New("stop now");
  cancel(mine);
  // Call returns the context's cause, so the very error given to cancel comes back.
  EXPECT_TRUE(base::Is(s->Call(cancelled, m, "answer", nullptr, nullptr), mine));
  EXPECT_TRUE(base::Is(s->Call(base::Background(), m, "nope", nullptr, nullptr), ErrFunctionNotFound));
  EXPECT_EQ(s->GetStats().Calls, 0);

  {
    std::vector<std::jthread> calls;
    std::vector<std::string> errors(5);
    for (int i = 0; i < 5; ++i)
      calls.emplace_back([&, i] { errors[i] = s->Call(base::Background(), *meet, "meet", nullptr, nullptr).Text(); });
    // Destroying the jthreads joins them, so errors is complete and each runtime is pooled or
    // closed before anything is read.
    calls.clear();
    for (const auto& e : errors) EXPECT_EQ(e, "");
  }
  EXPECT_EQ(s->GetStats().Runtimes, 5);
  EXPECT_EQ(s->GetStats().Calls, 5);
  EXPECT_EQ(budget->Live(), 2);  // two idle, three closed

  // Memory 0 is the default limit: the same pool.
  ASSERT_FALSE(s->Call(base::Background(), m, "answer", nullptr, nullptr, {.Memory = 0}));
  ASSERT_FALSE(s->Call(base::Background(), m, "answer", nullptr, nullptr, {.Memory = 134217728}));
  EXPECT_EQ(s->GetStats().Runtimes, 6);
  // Another limit, another pool.
  ASSERT_FALSE(s->Call(base::Background(), m, "answer", nullptr, nullptr, {.Memory = 64 << 20}));
  EXPECT_EQ(s->GetStats().Runtimes, 7);

  s->Forget(m);
  s->Forget(*meet);
  // Two runtimes of meet and one in each of m's two pools were idle: 4 live become 0.
  EXPECT_EQ(budget->Live(), 0);
}

TEST(SandboxCall, EndsRunawayMemory) {
  testing::Deadline bound(240s);
  auto m = Compile(kScript);
  ASSERT_TRUE(m);
  auto s = NewSandbox();
  // 67108864 bytes, so the checks below want Used above 64 MiB and below 128 MiB.
  constexpr std::int64_t kLimit = 64 << 20;
  // Objects, buffers a loop keeps (a thousand MiB, or without end) and typed arrays: each
  // run ends at the limit before its runtime holds twice as much.
  for (const char* fn : {"grow", "growCaught", "buffers", "endlessBuffers", "endlessTyped"}) {
    SCOPED_TRACE(fn);
    Json out;
    // A loaded machine may take more than the default no-wait limit to fill the heap.
    base::Error err = s->Call(base::Background(), m, fn, nullptr, &out, {.Timeout = kGenerous, .Memory = kLimit});
    EXPECT_TRUE(base::Is(err, ErrMemoryLimitExceeded)) << err.Text();
    const auto* limit = base::As<LimitError>(err);
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Limit, kLimit);
    EXPECT_GT(limit->Used, kLimit);
    EXPECT_LT(limit->Used, 2 * kLimit);
    // The same memory limit means the same pool. The failed runtime was not put back there, so
    // this answer comes from a new one.
    ASSERT_FALSE(s->Call(base::Background(), m, "answer", nullptr, &out, {.Memory = kLimit}));
    EXPECT_EQ(out["n"], 42);
  }
  // A result over the decoding limit.
  Json out;
  // big runs under the default 128 MiB, so its 17 MiB string fits in the heap and the 16 MiB limit
  // on results is what stops it.
  base::Error err = s->Call(base::Background(), m, "big", nullptr, &out, {.Timeout = kGenerous});
  EXPECT_NE(err.Text().find("too large"), std::string::npos) << err.Text();
}

// Module code is strict, so a refused write or delete throws TypeError instead of failing
// silently, and tamper records the name for each try. callbacks adds settled after its await,
// which shows whether the queued invocations ran before the promise settled. caughtFault catches
// both faults and returns normally, so only the sandbox can report them.
const char kBridge[] = R"js(
export function tamper() {
  const r = {};
  const tries = {
    assign() { __wendloft = 1; },
    remove() { delete globalThis.__wendloft; },
    redefine() { Object.defineProperty(globalThis, "__wendloft", { value: 1 }); },
    add() { __wendloft.extra = 1; },
    replace() { __wendloft.echo = () => "mine"; },
  };
  for (const [k, f] of Object.entries(tries)) {
    try { f(); r[k] = "allowed"; } catch (e) { r[k] = e.name; }
  }
  r.still = __wendloft.echo("same");
  return r;
}
export function giveFunction() {
  try { __wendloft.echo(() => 1); return "accepted"; } catch (e) { return e.message; }
}
export async function callbacks() {
  const seen = [];
  await __wendloft.thrice(v => seen.push(v));
  seen.push("settled");
  return seen;
}
export async function cancelMe() { return await __wendloft.untilCancelled(); }
export function caughtFault() {
  try { __wendloft.fault("first"); } catch (e) {}
  try { __wendloft.fault("second"); } catch (e) {}
  return "fine";
}
export function evals() {
  const r = [];
  try { r.push(eval("1")); } catch (e) { r.push(e.name); }
  try { r.push(Function("return 1")()); } catch (e) { r.push(e.name); }
  return r;
}
export async function failing() {
  try { await __wendloft.refuse(); return "no"; } catch (e) { return e.message; }
}
)js";

TEST(HostBridge, GuardsAndCarriesHostFunctions) {
  auto m = Compile(kBridge);
  ASSERT_TRUE(m);
  std::atomic<bool> saw_cancel{false};
  Host h;
  h.Sync["echo"] = [](const base::Context&, std::vector<HostArg>& a) -> base::Result<Json> {
    return a.empty() ? Json() : a[0].Value;
  };
  h.Sync["fault"] = [](const base::Context&, std::vector<HostArg>& a) -> base::Result<Json> {
    throw std::runtime_error(a.at(0).Value.get<std::string>());
  };
  h.Async["thrice"] = [](const base::Context&, std::vector<HostArg>& a) -> base::Result<Json> {
    // Each Call only queues an invocation, so the host function may return before the script has
    // seen a value. The expected 1, 2, 3, settled needs the queue to be served before the promise
    // settles.
    for (int i = 1; i <= 3; ++i) a.at(0).Fn->Call(Json(i));
    return Json();
  };
  h.Async["untilCancelled"] = [&saw_cancel](const base::Context& ctx, std::vector<HostArg>&) {
    return WaitForEnd(ctx, &saw_cancel);
  };
  h.Async["refuse"] = [](const base::Context&, std::vector<HostArg>&) -> base::Result<Json> {
    return base::Fail(base::New("not today"));
  };
  auto s = NewSandbox({.Host = h});
  Json out;

  ASSERT_FALSE(s->Call(base::Background(), m, "tamper", nullptr, &out));
  EXPECT_EQ(out, (Json{{"assign", "TypeError"},
                       {"remove", "TypeError"},
                       {"redefine", "TypeError"},
                       {"add", "TypeError"},
                       {"replace", "TypeError"},
                       {"still", "same"}}));

  ASSERT_FALSE(s->Call(base::Background(), m, "giveFunction", nullptr, &out));
  // A synchronous host function takes no callbacks. The refusal reaches the script as an exception
  // it can catch, with the argument's position counted from 0.
  EXPECT_EQ(out, "argument 0: a function is not accepted here");

  ASSERT_FALSE(s->Call(base::Background(), m, "callbacks", nullptr, &out));
  EXPECT_EQ(out, Json::array({1, 2, 3, "settled"}));

  ASSERT_FALSE(s->Call(base::Background(), m, "failing", nullptr, &out));
  EXPECT_EQ(out, "not today");

  base::Error wall = s->Call(base::Background(), m, "cancelMe", nullptr, &out, {.Timeout = kGenerous, .Wall = 200ms});
  EXPECT_TRUE(base::Is(wall, ErrCallLastedTooLong)) << wall.Text();

  // The script returns fine, yet the call fails: a host function's fault sticks even when the
  // script catches the exception, and the first of the two is reported.
  base::Error fault = s->Call(base::Background(), m, "caughtFault", nullptr, &out);
  EXPECT_TRUE(base::Is(fault, ErrHostFunctionPanicked)) << fault.Text();
  EXPECT_EQ(fault.Text(), "sandbox: host function fault panicked: first");

  ASSERT_FALSE(s->Call(base::Background(), m, "evals", nullptr, &out));
  EXPECT_EQ(out, Json::array({"EvalError", "EvalError"}));

  // The host function saw its call end (the runner closing joins its task).
  EXPECT_TRUE(saw_cancel.load());
}

TEST(SandboxCall, ImportsAtRunTimeOnlyWhatTheGraphNames) {
  // The one specifier that main.js may import. Importing it at run time works although main.js has
  // no static import of it, while fs, absent from this map, rejects with an error the script can
  // catch.
  std::map<std::string, Source> sources = {
      {"@wendloft/sdk", Source{"sdk.js", "export const version = 7;\n", false}},
  };
  auto m = CompileWith("main.js",
                       "export async function dyn() {\n"
                       "  const sdk = await import(\"@wendloft/sdk\");\n"
                       "  try { await import(\"fs\"); return \"imported\"; } catch (e) { return [sdk.version, e.message]; }\n"
                       "}\n",
                       false, sources);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  auto s = NewSandbox();
  Json out;
  base::Error err = s->Call(base::Background(), *m, "dyn", nullptr, &out);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out, Json::array({7, "sandbox: import \"fs\": sandbox: import is not allowed"}));
}

TEST(SandboxCall, ForgetLeavesARunningCallAlone) {
  auto budget = std::make_shared<RuntimeBudget>();
  Countdown entered(1);
  Countdown release(1);
  Host h;
  h.Async["block"] = [&](const base::Context&, std::vector<HostArg>&) -> base::Result<Json> {
    entered.count_down();
    release.wait();
    return Json("done");
  };
  auto m = CompileWith("a.js", "export function f() { return __wendloft.block(); }\n"
                                "export function g() { return 1; }\n", false, {});
  ASSERT_TRUE(m.has_value());
  auto s = NewSandbox({.Host = h, .Idle = 4, .Budget = budget});
  // Idle runtimes under two memory limits.
  ASSERT_FALSE(s->Call(base::Background(), *m, "g", nullptr, nullptr));
  ASSERT_FALSE(s->Call(base::Background(), *m, "g", nullptr, nullptr, {.Memory = 64 << 20}));
  // One runtime in each of two pools, as the memory limit is part of a pool's key. The call to f
  // takes the default pool's, so it adds no third.
  EXPECT_EQ(budget->Live(), 2);

  Json out;
  base::Error running;
  std::jthread call([&] { running = s->Call(base::Background(), *m, "f", nullptr, &out); });
  // f must be inside its host function, with its runtime out of the pool, before Forget runs;
  // otherwise that runtime could still be among the idle ones.
  entered.wait();
  s->Forget(*m);
  EXPECT_EQ(budget->Live(), 1);  // the idle ones closed at once; the running one stays
  release.count_down();
  call.join();
  EXPECT_FALSE(running) << running.Text();
  EXPECT_EQ(out, "done");
  EXPECT_EQ(budget->Live(), 0);  // its forgotten pool closed it when the call let go
}

TEST(HostBridge, ACallbackRunsNothingAfterItsCloseOrItsRuntime) {
  std::shared_ptr<Callback> kept;
  Host h;
  h.Async["keep"] = [&kept](const base::Context&, std::vector<HostArg>& a) -> base::Result<Json> {
    // The copied shared_ptr outlives the call, so the test can use the callback later. If a late
    // invocation did run, its throw would show up as a failure.
    kept = a.at(0).Fn;
    kept->Close();
    kept->Close();  // a second close does nothing
    return Json();
  };
  auto m = CompileWith("k.js",
                       "export async function f() { await __wendloft.keep(() => { throw new Error(\"late\"); }); "
                       "  return 1; }\n"
                       "export function spin() { for (;;) {} }\n",
                       false, {});
  ASSERT_TRUE(m.has_value());
  auto s = NewSandbox({.Host = h, .Idle = 1});
  Json out;
  ASSERT_FALSE(s->Call(base::Background(), *m, "f", nullptr, &out));
  EXPECT_EQ(out, 1);
  // The runtime still lives (idle): a late call is queued but finds nothing to run.
  EXPECT_TRUE(kept->Call(Json(1)));
  // Runs on the same runtime, the only idle one, after the late call was queued there; success
  // shows that the closed callback threw nothing.
  ASSERT_FALSE(s->Call(base::Background(), *m, "f", nullptr, &out));
  // Once its runtime is closed, nothing can be queued.
  EXPECT_TRUE(base::Is(s->Call(base::Background(), *m, "spin", nullptr, nullptr, {.Timeout = 200ms}),
                       ErrScriptRanTooLong));
  // old belongs to the runtime that spin's limit closed. The next f makes a new runtime and stores
  // its callback in kept; Forget closes that runtime too, so both handles must refuse.
  std::shared_ptr<Callback> old = kept;
  ASSERT_FALSE(s->Call(base::Background(), *m, "f", nullptr, &out));
  s->Forget(*m);
  EXPECT_FALSE(kept->Call(Json(1)));
  EXPECT_FALSE(old->Call(Json(1)));
}

TEST(RuntimeBudget, WaitsAtTheCapAndReclaimsIdleRuntimes) {
  auto budget = std::make_shared<RuntimeBudget>(2);
  Countdown entered(2);
  Countdown release(1);
  Host h;
  h.Async["block"] = [&](const base::Context&, std::vector<HostArg>&) -> base::Result<Json> {
    entered.count_down();
    release.wait();
    return Json("done");
  };
  auto a = CompileWith("a.js", "export function f() { return __wendloft.block(); }\n", false, {});
  auto b = CompileWith("b.js", "export function g() { return 2; }\n", false, {});
  ASSERT_TRUE(a.has_value() && b.has_value());
  // With Idle at 4, both f runtimes are kept when they finish, and the live count stays at the cap
  // of 2. The call on b has no idle runtime in its own pool, so the budget has to close one of
  // a's.
  auto s = NewSandbox({.Host = h, .Idle = 4, .Budget = budget});

  std::atomic<bool> third_done{false};
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < 2; ++i) calls.emplace_back([&] { (void)s->Call(base::Background(), *a, "f", nullptr, nullptr); });
    entered.wait();
    EXPECT_EQ(budget->Live(), 2);
    calls.emplace_back([&] {
      Json out;
      EXPECT_FALSE(s->Call(base::Background(), *b, "g", nullptr, &out));
      EXPECT_EQ(out, 2);
      third_done = true;
    });
    // Both slots are held until the release below, so the third call can't have finished, whatever
    // the timing.
    EXPECT_FALSE(third_done.load());
    release.count_down();
  }
  EXPECT_TRUE(third_done.load());
  EXPECT_LE(budget->Live(), 2);

  // A call bounded by its wall limit gives up waiting at the cap.
  auto budget1 = std::make_shared<RuntimeBudget>(1);
  auto s2 = NewSandbox({.Host = h, .Idle = 1, .Budget = budget1});
  Countdown entered1(1);
  Countdown release1(1);
  Host h1;
  h1.Async["block"] = [&](const base::Context&, std::vector<HostArg>&) -> base::Result<Json> {
    entered1.count_down();
    release1.wait();
    return Json();
  };
  // s2 and s3 have separate pools but share one budget, so a call in one can hold up a call in the
  // other.
  auto s3 = NewSandbox({.Host = h1, .Idle = 1, .Budget = budget1});
  // Declared after everything it uses, so its destructor joins the thread while those objects
  // still exist.
  std::jthread holder([&] { (void)s3->Call(base::Background(), *a, "f", nullptr, nullptr); });
  entered1.wait();
  // The only slot is busy and there is no idle runtime to close, so Acquire waits until the wall
  // ends the context, then returns its cause, the wall's LimitError.
  base::Error waited = s2->Call(base::Background(), *b, "g", nullptr, nullptr, {.Wall = 200ms});
  EXPECT_TRUE(base::Is(waited, ErrCallLastedTooLong)) << waited.Text();
  release1.count_down();
}

}  // namespace
}  // namespace wendloft::sandbox
