/*
 * Checks that an end, its cause and the values travel down a tree of contexts and not up it, and
 * that a callback is either run or reported as prevented. Errors are compared by node through
 * SameAs, so an equal text is not enough to pass. Tests with several cases run a table through one
 * body, with SCOPED_TRACE naming the failing row. Where threads take part, they are joined before
 * their plain results are read, and the waits that may fail have a time limit.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/sync.h"
#include "testing/deadline.h"

namespace wendloft::base {
namespace {

using namespace std::chrono_literals;

const Error kPaused = New("task paused");
const Error kSlow = New("too slow");
// kName and kOther share a type on purpose: a lookup goes by the key's address, so only two keys
// of one type can show that the type alone does not match.
inline const ContextKey<std::string> kName;
inline const ContextKey<std::string> kOther;
inline const ContextKey<int> kNumber;

TEST(Context, SentinelTexts) {
  EXPECT_EQ(ErrCanceled.Text(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded.Text(), "context deadline exceeded");
}

TEST(Context, BackgroundIsNeverDone) {
  // The value child is in the list because carrying a value must not make a context cancellable.
  for (const Context& ctx : {Background(), Context{}, WithValue(Background(), kNumber, 1)}) {
    EXPECT_TRUE(ctx.Done().IsNever());
    EXPECT_FALSE(ctx.Done().IsSet());
    EXPECT_FALSE(ctx.Err());
    EXPECT_FALSE(ctx.Cause());
    EXPECT_FALSE(ctx.Deadline());
    // A signal that can never be set must still give up when the time is over and return false.
    EXPECT_FALSE(ctx.Done().WaitFor(1ms));
  }
}

TEST(Context, FirstCancelWins) {
  struct Case {
    const char* name;
    std::vector<Error> causes;  // given to cancel, in order
    Error want;
  };
  // Only the first call counts, even when its cause is empty: {Error{}, kPaused} leaves
  // ErrCanceled as the cause, because the empty error has already been turned into it.
  const Case cases[] = {
      {"empty cause", {Error{}}, ErrCanceled},
      {"given cause", {kPaused}, kPaused},
      {"second cause ignored", {kPaused, kSlow}, kPaused},
      {"empty then cause", {Error{}, kPaused}, ErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancelCause(Background());
    EXPECT_FALSE(ctx.Done().IsNever());
    EXPECT_FALSE(ctx.Err());
    for (const Error& e : c.causes) cancel(e);
    EXPECT_TRUE(ctx.Done().IsSet());
    EXPECT_TRUE(ctx.Done().WaitFor(0s));
    // Err stays ErrCanceled whatever cause was given; only Cause tells the rows apart.
    EXPECT_TRUE(ctx.Err().SameAs(ErrCanceled));
    EXPECT_TRUE(ctx.Cause().SameAs(c.want));
  }
}

// How a child is made from a parent in the table below.
struct Wrap {
  const char* name;
  // A maker that gets a cancel function puts it in the vector, so the test can end that child
  // itself once its checks are done.
  std::function<Context(const Context&, std::vector<CancelFunc>&)> make;
};

const Wrap kWraps[] = {
    {"WithCancel",
     [](const Context& p, std::vector<CancelFunc>& keep) {
       auto [c, cancel] = WithCancel(p);
       keep.push_back(cancel);
       return c;
     }},
    {"WithValue", [](const Context& p, std::vector<CancelFunc>&) { return WithValue(p, kNumber, 7); }},
    {"WithTimeout",
     [](const Context& p, std::vector<CancelFunc>& keep) {
       auto [c, cancel] = WithTimeout(p, 1h);
       keep.push_back(cancel);
       return c;
     }},
};

// Runs each ordered pair of the three wraps, nine in all, so a value context is tried both above
// and below a cancellable one.
TEST(Context, ParentCauseReachesGrandchildThroughTwoWraps) {
  for (const Wrap& first : kWraps) {
    for (const Wrap& second : kWraps) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      // The name is stored above the root, so finding it from the grandchild takes a lookup
      // through both wraps and the root.
      auto [root, cancel] = WithCancelCause(WithValue(Background(), kName, "job"));
      std::vector<CancelFunc> keep;
      Context grandchild = second.make(first.make(root, keep), keep);
      EXPECT_FALSE(grandchild.Done().IsSet());

      // The cause is itself a wrap. SameAs then shows that the very node arrives without being
      // wrapped again, and Is shows that kPaused can still be found inside it.
      Error cause = Errorf("pause requested: %w", kPaused);
      cancel(cause);

      EXPECT_TRUE(grandchild.Done().IsSet());
      EXPECT_TRUE(grandchild.Err().SameAs(ErrCanceled));
      EXPECT_TRUE(grandchild.Cause().SameAs(cause));
      EXPECT_TRUE(Is(grandchild.Cause(), kPaused));
      ASSERT_NE(grandchild.Value(kName), nullptr);
      EXPECT_EQ(*grandchild.Value(kName), "job");
      // These contexts ended with the root, so the calls come second and do nothing.
      for (const CancelFunc& f : keep) f();
    }
  }
}

TEST(Context, ChildCancelLeavesParentAlone) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancelCause(parent);
  bool parentCalled = false;
  // Watches for a cancel that leaks upwards: the flag must stay false after cancelChild and turn
  // true within cancelParent, since callbacks run on the cancelling thread before it returns.
  AfterFuncStop stop = AfterFunc(parent, [&] { parentCalled = true; });
  cancelChild(kPaused);
  EXPECT_TRUE(child.Cause().SameAs(kPaused));
  EXPECT_FALSE(parent.Done().IsSet());
  EXPECT_FALSE(parentCalled);
  // A later parent cancel does not change what the child already holds.
  cancelParent(kSlow);
  EXPECT_TRUE(parentCalled);
  EXPECT_TRUE(child.Cause().SameAs(kPaused));
}

TEST(Context, ChildOfEndedParentIsBornDone) {
  auto [parent, cancel] = WithCancelCause(Background());
  cancel(kPaused);
  auto [child, cancelChild] = WithCancel(parent);
  // The hour has not passed, so the end must come from the parent: Err is ErrCanceled, not
  // ErrDeadlineExceeded.
  auto [timed, cancelTimed] = WithTimeout(parent, 1h);
  for (const Context& c : {child, timed}) {
    EXPECT_TRUE(c.Done().IsSet());
    EXPECT_TRUE(c.Err().SameAs(ErrCanceled));
    EXPECT_TRUE(c.Cause().SameAs(kPaused));
  }
}

TEST(Context, DoneWakesWaiterOnAnotherThread) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  auto [ctx, cancel] = WithCancelCause(Background());
  // The thread holds its own copy of the context. The cancel may come before or after Wait begins,
  // and Wait must return in both orders.
  std::jthread waiter([ctx = ctx] { ctx.Done().Wait(); });
  cancel(kPaused);
  waiter.join();
  EXPECT_TRUE(ctx.Done().IsSet());
}

TEST(Context, ValuesAreTypedAndShadowed) {
  Context base = WithValue(Background(), kName, "outer");
  // From the inside out the chain is kName "inner", kNumber 42, kName "outer". The nearest match
  // wins, so inner hides "outer" while base still sees it.
  Context inner = WithValue(WithValue(base, kNumber, 42), kName, std::string("inner"));
  ASSERT_NE(inner.Value(kName), nullptr);
  EXPECT_EQ(*inner.Value(kName), "inner");
  EXPECT_EQ(*base.Value(kName), "outer");
  ASSERT_NE(inner.Value(kNumber), nullptr);
  EXPECT_EQ(*inner.Value(kNumber), 42);
  EXPECT_EQ(base.Value(kNumber), nullptr);
  EXPECT_EQ(inner.Value(kOther), nullptr) << "a key of the same type is a different key";
  auto [c, cancel] = WithCancel(inner);
  EXPECT_EQ(*c.Value(kName), "inner") << "values pass through cancel contexts";
  cancel();
}

TEST(Context, WithoutCancelKeepsValuesAndIgnoresParent) {
  auto [parent, cancel] = WithTimeout(WithValue(Background(), kName, "kept"), 1h);
  Context detached = WithoutCancel(parent);
  // A cancellable child under the detached context shows that the cut also shields descendants,
  // yet leaves them able to end by their own cancel.
  auto [child, cancelChild] = WithCancel(detached);
  cancel(kPaused);
  ASSERT_TRUE(parent.Done().IsSet());
  for (const Context& c : {detached, child}) {
    EXPECT_FALSE(c.Done().IsSet());
    EXPECT_FALSE(c.Err());
    EXPECT_FALSE(c.Cause());
    EXPECT_FALSE(c.Deadline());
    ASSERT_NE(c.Value(kName), nullptr);
    EXPECT_EQ(*c.Value(kName), "kept");
  }
  EXPECT_TRUE(detached.Done().IsNever());
  cancelChild();
  EXPECT_TRUE(child.Err().SameAs(ErrCanceled));
}

TEST(Context, DeadlinesFire) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds timeout;
    Error cause;
    Error wantCause;
  };
  // A negative or zero timeout gives a deadline that has already come. It must end the context in
  // the same way as a timer that fires, with the given cause or ErrDeadlineExceeded.
  const Case cases[] = {
      {"timeout", 3ms, {}, ErrDeadlineExceeded},
      {"timeout with cause", 3ms, kSlow, kSlow},
      {"already past", -1s, {}, ErrDeadlineExceeded},
      {"zero", 0s, kSlow, kSlow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the context is made, so the deadline, which is the clock's later Now() plus the
    // timeout, cannot be less than before + timeout.
    auto before = std::chrono::system_clock::now();
    auto [ctx, cancel] = WithTimeoutCause(Background(), c.timeout, c.cause);
    ASSERT_TRUE(ctx.Deadline());
    EXPECT_GE(*ctx.Deadline(), before + c.timeout);
    // The 10 s are only an upper limit for a slow machine; the wait returns as soon as the
    // deadline fires.
    ASSERT_TRUE(ctx.Done().WaitFor(10s));
    EXPECT_TRUE(ctx.Err().SameAs(ErrDeadlineExceeded));
    EXPECT_TRUE(ctx.Cause().SameAs(c.wantCause));
    cancel(kPaused);
    EXPECT_TRUE(ctx.Err().SameAs(ErrDeadlineExceeded)) << "a later cancel changes nothing";
  }
}

TEST(Context, DeadlineReachesChildren) {
  auto [parent, cancelParent] = WithDeadline(Background(), std::chrono::system_clock::now() + 3ms);
  // Asks for an hour under a parent that ends in 3 ms. The parent's deadline is kept, so kSlow
  // must not show up as the cause.
  auto [later, cancelLater] = WithTimeoutCause(parent, 1h, kSlow);
  Context valued = WithValue(later, kNumber, 1);
  EXPECT_EQ(later.Deadline(), parent.Deadline()) << "the earlier parent deadline is kept";
  EXPECT_EQ(valued.Deadline(), parent.Deadline());
  ASSERT_TRUE(valued.Done().WaitFor(10s));
  EXPECT_TRUE(valued.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(valued.Cause().SameAs(ErrDeadlineExceeded)) << "the parent's cause, not the child's";
}

TEST(Context, CancelBeforeDeadline) {
  auto [ctx, cancel] = WithTimeout(Background(), 1h);
  cancel();
  EXPECT_TRUE(ctx.Err().SameAs(ErrCanceled));
  EXPECT_TRUE(ctx.Cause().SameAs(ErrCanceled));
}

TEST(AfterFunc, StopReportsWhetherItPreventedTheCall) {
  struct Case {
    const char* name;
    bool cancelBefore;  // the context ends before AfterFunc
    bool stopFirst;     // stop is called before the context ends
    bool background;
    bool wantStop;
    int wantCalls;
  };
  // wantStop is true only where stop comes before any call. On Background the callback waits for
  // an end that never comes, so the first stop still prevents it and returns true.
  const Case cases[] = {
      {"stop before cancel", false, true, false, true, 0},
      {"stop after cancel", false, false, false, false, 1},
      {"already cancelled", true, false, false, false, 1},
      {"never done", false, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = WithCancel(Background());
    // In the background row cancel ends a context nobody watches, so calls must stay 0.
    Context watched = c.background ? Background() : ctx;
    if (c.cancelBefore) cancel();
    int calls = 0;
    AfterFuncStop stop = AfterFunc(watched, [&] { ++calls; });
    if (c.cancelBefore) {
      EXPECT_EQ(calls, 1) << "runs before AfterFunc returns";
    }
    bool stopped = false;
    if (c.stopFirst) stopped = stop();
    cancel();
    // The first stop happens once per row, on one side of the cancel or the other; stopped keeps
    // its answer.
    if (!c.stopFirst) stopped = stop();
    EXPECT_EQ(stopped, c.wantStop);
    EXPECT_FALSE(stop()) << "a second stop never reports a prevented call";
    cancel();
    EXPECT_EQ(calls, c.wantCalls);
  }
}

TEST(AfterFunc, RunsOnCancellingThreadOutsideLocks) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  auto [ctx, cancel] = WithCancelCause(Background());
  std::thread::id ran;
  Error seen;
  int nested = 0;
  // The callback takes its own copy of the context and writes plain locals by reference. The join
  // below makes those safe to read.
  AfterFuncStop stop = AfterFunc(ctx, [&, ctx = ctx] {
    ran = std::this_thread::get_id();
    seen = ctx.Cause();
    // The context may be used from the callback: children and callbacks on it.
    auto [child, cancelChild] = WithCancel(ctx);
    EXPECT_TRUE(child.Done().IsSet());
    // The context is done by now, so this inner callback runs before AfterFunc returns. If a
    // context lock were still held here, the calls could block on it.
    AfterFunc(ctx, [&] { ++nested; });
  });
  std::thread::id canceller;
  std::jthread t([&, cancel = cancel] {
    canceller = std::this_thread::get_id();
    cancel(kPaused);
  });
  t.join();
  EXPECT_EQ(ran, canceller);
  EXPECT_TRUE(seen.SameAs(kPaused));
  EXPECT_EQ(nested, 1);
}

TEST(AfterFunc, FiresForDroppedChild) {
  auto [parent, cancel] = WithCancel(Background());
  int calls = 0;
  AfterFuncStop stop;
  {
    // Both handles die at the closing brace. The pending callback alone must keep the child
    // registered with the parent, through the value context between them.
    auto [child, cancelChild] = WithCancel(WithValue(parent, kNumber, 1));
    stop = AfterFunc(child, [&] { ++calls; });
  }  // neither the child nor its cancel is kept
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(stop());
}

TEST(AfterFunc, StopAndWaitWaitsForRunningCall) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  auto [ctx, cancel] = WithCancel(Background());
  Signal started, release;
  std::atomic<bool> finished{false};
  // started tells the test that the call is in progress, and release holds it there. finished is
  // set last, so it is true only when the callback has done its work.
  AfterFuncStop stop = AfterFunc(ctx, [&] {
    started.Set();
    release.Wait();
    finished = true;
  });
  std::jthread canceller([cancel = cancel] { cancel(); });
  ASSERT_TRUE(started.WaitFor(10s));
  std::atomic<bool> finishedWhenStopped{false};
  std::jthread stopper([&] {
    // The call has started, so nothing was prevented and the result is false. Copying finished
    // right after the return records whether the wait was real.
    EXPECT_FALSE(stop.StopAndWait());
    finishedWhenStopped = finished.load();
  });
  std::this_thread::sleep_for(5ms);  // give the stopper time to block
  release.Set();
  stopper.join();
  EXPECT_TRUE(finishedWhenStopped);
}

// Children made, watched and cancelled from many threads at once.
TEST(Context, ConcurrentChildrenAndCancel) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  for (int round = 0; round < 20; ++round) {
    auto [root, cancel] = WithCancelCause(Background());
    std::atomic<int> calls{0}, stopped{0};
    std::vector<std::jthread> threads;
    constexpr int kThreads = 6, kEach = 50;
    // Each thread appends only to its own inner vector, and the outer one is never resized, so no
    // lock is needed.
    std::vector<std::vector<Context>> made(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i, root = root] {
        for (int j = 0; j < kEach; ++j) {
          auto [c, cc] = (j % 2) ? WithCancel(root) : WithTimeout(root, 1h);
          AfterFuncStop s = AfterFunc(WithValue(c, kNumber, j), [&] { ++calls; });
          // Counts a stop only when it prevented the call; losing the race to the cancel leaves
          // the callback to be counted in calls.
          if (j % 3 == 0 && s()) ++stopped;
          if (j % 5 == 0) cc();
          made[i].push_back(c);
        }
      });
    }
    threads.emplace_back([cancel = cancel] { cancel(kPaused); });
    // Destroying the jthreads joins them, so the counters are final and the lists can be read.
    threads.clear();
    // Each callback ends up in exactly one counter, so the sum is 6 * 50 = 300 however the threads
    // interleave.
    EXPECT_EQ(calls + stopped, kThreads * kEach);
    for (const auto& list : made)
      for (const Context& c : list) EXPECT_TRUE(c.Done().IsSet());
  }
}

TEST(Sleep, FullWaitAndEndedContext) {
  EXPECT_FALSE(Sleep(Background(), 1ms));
  // A negative duration counts as a full wait and gives an empty error.
  EXPECT_FALSE(Sleep(Background(), -1s));
  auto [ctx, cancel] = WithCancelCause(Background());
  cancel(kPaused);
  EXPECT_TRUE(Sleep(ctx, 60s).SameAs(kPaused));
  // With no time to wait, the ended context still takes precedence over the completed wait.
  EXPECT_TRUE(Sleep(ctx, 0s).SameAs(kPaused));
}

TEST(Sleep, CancelFromAnotherThreadEndsItPromptly) {
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  auto [ctx, cancel] = WithCancelCause(Background());
  Error cause = Errorf("shutting down: %w", kPaused);
  std::jthread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(5ms);  // let the sleeper block first
    cancel(cause);
  });
  auto start = std::chrono::steady_clock::now();
  Error err = Sleep(ctx, 60s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err.SameAs(cause));
  EXPECT_TRUE(Is(err, kPaused));
  EXPECT_LT(took, 30s);  // well before the 60 s sleep, whatever the load
}

}  // namespace
}  // namespace wendloft::base
