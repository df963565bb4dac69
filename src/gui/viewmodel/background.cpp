// The model's background work: jobs on threads of their own whose results come back through
// Post, and timers that hand a step to Post. The model owns both: when it goes it ends the
// jobs' context, waits for their threads, and every step still queued or not yet handed over
// does nothing.
#include <atomic>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::viewmodel {

// What the model, its job threads, its timers and the steps they hand to Post share.
struct jobs {
  jobs() { std::tie(ctx, cancel) = base::WithCancel(base::Background()); }

  struct thread {
    bool done = false;  // guarded by mu: the job has returned
    std::jthread t{};   // last, so that it is joined first
  };

  // Ends the context and waits for every job's thread; later posts and steps do nothing.
  void close() {
    std::list<thread> running;
    {
      std::lock_guard lock(mu);
      closed = true;
      running.swap(threads);
    }
    cancel();
    running.clear();  // joins
  }

  // Joins the threads of the jobs that have returned.
  void reap() {
    std::list<thread> finished;
    {
      std::lock_guard lock(mu);
      for (auto it = threads.begin(); it != threads.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), threads, it);
        it = next;
      }
    }
  }

  // The step as handed to Post: nothing once the model is gone.
  std::function<void()> guard(std::shared_ptr<jobs> self, std::function<void()> step) {
    return [self = std::move(self), step = std::move(step)] {
      if (!self->closed) step();
    };
  }

  base::Context ctx{};
  base::CancelFunc cancel{};
  std::mutex mu{};
  // Set by close on the UI thread; read by steps on the UI thread and, under mu, by timers.
  std::atomic<bool> closed = false;
  std::list<thread> threads{};  // guarded by mu
};

Model::Model() : jobs(std::make_shared<viewmodel::jobs>()) {}

Model::~Model() { jobs->close(); }

void Model::background(Job job) {
  if (!Post) {
    if (auto step = job(jobs->ctx)) step();
    return;
  }
  jobs->reap();
  std::lock_guard lock(jobs->mu);
  if (jobs->closed) return;
  auto slot = jobs->threads.emplace(jobs->threads.end());
  // The thread waits for the lock before it marks its slot, so the slot is filled by then.
  slot->t = std::jthread([st = jobs, post = Post, job = std::move(job), slot] {
    std::function<void()> step = job(st->ctx);
    // The model joins this thread before it goes, so posting here cannot outlive it.
    if (step && !st->closed) post(st->guard(st, std::move(step)));
    std::lock_guard lock(st->mu);
    slot->done = true;
  });
}

void Model::later(std::chrono::nanoseconds delay, std::function<void()> step) {
  if (!Post) return;
  timers.After(delay, [st = jobs, post = Post, step = std::move(step)]() mutable {
    // Under the lock, so that nothing is handed to Post once the model has gone.
    std::lock_guard lock(st->mu);
    if (!st->closed) post(st->guard(st, std::move(step)));
  });
}

std::function<bool()> Model::lifeline() const {
  return [st = jobs] { return !st->closed; };
}

}  // namespace wendloft::viewmodel
