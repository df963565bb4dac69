/*
 * Runs jobs, timers and refreshes against a model and checks where their steps run and what
 * becomes of them once the model is destroyed. The test body plays the UI thread: it runs the
 * queue in ui by hand, so a step can be held there while the model goes. Tests that destroy a
 * model build their own with owned(), since the fixture's m outlives the test body. Steps count
 * into locals of the test, which still exist when a step runs too late.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/viewmodel/fixture_test.h"

namespace wendloft::viewmodel {
namespace {

using std::chrono::seconds;

struct BackgroundJobs : ::testing::Test, Fixture {
  // A model of its own, to be destroyed by the test, posting to ui.
  std::unique_ptr<Model> owned() {
    // Post is set because without it background would run each job on the caller's thread.
    auto o = std::make_unique<Model>();
    o->Client = rec;
    o->Post = ui.Post();
    o->Refresh();
    return o;
  }
  UIThread ui;
};

// Set once; waited for at most 60 seconds.
struct Latch {
  // A promise takes one value, so a second open would throw.
  void open() { p.set_value(); }
  // The limit turns a job that never starts into a failed assertion instead of a hang.
  bool wait() { return f.wait_for(seconds(60)) == std::future_status::ready; }
  std::promise<void> p;
  // Declared after p, since members are initialised in that order and this one takes its future
  // from p.
  std::shared_future<void> f = p.get_future().share();
};

TEST_F(BackgroundJobs, WithoutPostTheJobAndItsStepRunAtOnce) {
  std::vector<std::string> order;
  std::thread::id job_thread, step_thread;
  ModelAccess::background(m, [&](const base::Context& ctx) -> std::function<void()> {
    order.push_back("job");
    job_thread = std::this_thread::get_id();
    EXPECT_FALSE(ctx.Err());
    return [&] {
      order.push_back("step");
      step_thread = std::this_thread::get_id();
      m.Query = "done";
    };
  });
  EXPECT_EQ(order, (std::vector<std::string>{"job", "step"}));
  EXPECT_EQ(job_thread, std::this_thread::get_id());
  EXPECT_EQ(step_thread, std::this_thread::get_id());
  EXPECT_EQ(m.Query, "done");
}

TEST_F(BackgroundJobs, AJobRunsAwayAndItsStepComesBackThroughPost) {
  m.Post = ui.Post();
  const auto ui_thread = std::this_thread::get_id();
  // A job without a step posts nothing; the next job's step is then the only one.
  ModelAccess::background(m, [](const base::Context&) { return std::function<void()>{}; });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Atomic because the job's thread writes it; steps is plain because it is touched on the
    // test's thread.
    std::atomic<bool> away{false};
    int steps = 0;
    ModelAccess::background(m, [&, i](const base::Context&) -> std::function<void()> {
      away = std::this_thread::get_id() != ui_thread;
      return [&, i] {
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        ++steps;
        m.Query = std::to_string(i);
      };
    });
    ASSERT_TRUE(ui.RunNext()) << "the step never came";
    EXPECT_TRUE(away);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(m.Query, std::to_string(i));
    EXPECT_EQ(ui.Size(), 0u);
  }
}

TEST_F(BackgroundJobs, DestroyingTheModelEndsARunningJobAndDropsItsStep) {
  auto o = owned();
  Model* self = o.get();
  Latch entered;
  std::atomic<bool> cancelled{false};
  int steps = 0;
  ModelAccess::background(*o, [&, self](const base::Context& ctx) -> std::function<void()> {
    entered.open();
    // Blocks until close cancels the context. closed is set before that, so the job wakes to find
    // it set and does not post its step.
    cancelled = ctx.Done().WaitFor(seconds(60));
    return [&, self] {
      ++steps;
      self->Query = "written after the model went";
    };
  });
  // Makes sure the model goes while the job is running, not before it has begun.
  ASSERT_TRUE(entered.wait());
  o.reset();  // ends the job's context and waits for it
  EXPECT_TRUE(cancelled);
  ui.RunAll();
  EXPECT_EQ(steps, 0);
}

TEST_F(BackgroundJobs, AStepQueuedBeforeTheModelWentDoesNothing) {
  auto o = owned();
  Model* self = o.get();
  int steps = 0;
  ModelAccess::background(*o, [&, self](const base::Context&) -> std::function<void()> {
    return [&, self] {
      ++steps;
      self->Query = "written after the model went";
    };
  });
  ASSERT_TRUE(ui.Await(1));
  o.reset();
  // One entry still runs: the wrapper made by guard, which sees closed and leaves the step inside
  // it uncalled.
  EXPECT_EQ(ui.RunAll(), 1);
  EXPECT_EQ(steps, 0);
}

TEST_F(BackgroundJobs, AResolutionRunningWhenTheModelGoesIsEnded) {
  Latch entered;
  std::atomic<bool> cancelled{false};
  rec->OnResolve([&](const base::Context& ctx) -> std::optional<base::Result<model::Resolution>> {
    entered.open();
    cancelled = ctx.Done().WaitFor(seconds(60));
    return base::Fail(ctx.Cause());
  });
  auto o = owned();
  o->OpenAddWith(kVideo);
  auto ids = handlerIDs(o->Candidates);
  auto it = std::ranges::find(ids, kVideoMethod);
  ASSERT_NE(it, ids.end());
  o->Selected = static_cast<int>(it - ids.begin());
  o->Choose();
  ASSERT_TRUE(o->Resolving);
  // Choose has returned by now; this waits until the client call itself is under way.
  ASSERT_TRUE(entered.wait());
  o.reset();
  EXPECT_TRUE(cancelled);
  ui.RunAll();  // the resolution's step, if it was handed over, finds no model
}

TEST_F(BackgroundJobs, TimersOfAModelThatWentPostNothing) {
  // In the first round the timer comes due after the reset and must post nothing; in the second a
  // step is already queued when the model goes.
  for (bool due_first : {false, true}) {
    SCOPED_TRACE(due_first ? "posted before it went" : "due after it went");
    auto o = owned();
    o->Clock = [this] { return clock.Now(); };
    ModelAccess::setTimers(*o, ClockTicker(clock));
    o->OfferClipboard(due_first ? "https://other.org/a.zip" : "https://other.org/b.zip", {});
    ASSERT_TRUE(o->Clip);
    if (due_first) {
      clock.Advance(seconds(8));
      ASSERT_EQ(ui.Size(), 1u);
    }
    o.reset();
    clock.Advance(seconds(60));
    ui.RunAll();  // what was posted finds no model
    EXPECT_EQ(ui.Size(), 0u);
  }
}

TEST_F(BackgroundJobs, ARefreshQueuedWhenTheModelWentDoesNothing) {
  auto o = owned();
  client::Cancel stop = o->Watch(ui.Post(), ClockTicker(clock));
  tweak("t1", [](model::Task& t) { t.Name = "changed"; });
  ASSERT_EQ(ui.Size(), 1u);
  o.reset();
  // Drops the calls recorded so far, so that the Refresh in owned() is not counted below.
  rec->Clear();
  EXPECT_EQ(ui.RunAll(), 1);
  EXPECT_EQ(rec->Lists(), 0);  // no refresh ran
  stop();
}

}  // namespace
}  // namespace wendloft::viewmodel
