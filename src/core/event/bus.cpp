#include "core/event/bus.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/sync.h"

namespace wendloft::event {

namespace {

struct sub {
  std::function<void(const Event&)> fn;

  std::mutex mu;  // over the queue, closed, lost and beforeResync
  std::condition_variable cv;
  std::deque<Event> ch;
  bool closed = false;
  // An event was dropped because the queue was full.
  bool lost = false;
  // Events that were queued when the first one was lost and are still to be handed
  // out; the Resync follows the last of them.
  std::size_t beforeResync = 0;

  std::once_flag cancelOnce;
  base::Signal done;  // the delivery thread has ended
  std::jthread thread;

  // Under mu: queues the event, or drops it when the queue is full.
  void offer(const Event& e) {
    if (closed) return;
    if (ch.size() < kQueueSize) {
      ch.push_back(e);
      cv.notify_one();
      return;
    }
    if (!lost) {
      lost = true;
      beforeResync = ch.size();
    }
  }

  void deliver() {
    for (;;) {
      Event e;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closed || !ch.empty(); });
        if (ch.empty()) break;
        e = std::move(ch.front());
        ch.pop_front();
        if (lost && beforeResync > 0) --beforeResync;
      }
      fn(e);
      bool resync = false;
      {
        std::lock_guard lock(mu);
        // Due once the events that fit before the loss are out, whether or not newer
        // events wait behind them: under steady traffic the queue is never empty.
        if (lost && beforeResync == 0) {
          lost = false;
          resync = true;
        }
      }
      if (resync) fn(Event{.Kind = Kind::Resync});
    }
    done.Set();
  }
};

}  // namespace

struct Bus::State {
  std::mutex mu;  // over subs; taken before a subscription's lock
  std::unordered_set<std::shared_ptr<sub>> subs;
};

namespace {

void end(Bus::State& st, const std::shared_ptr<sub>& s) {
  std::call_once(s->cancelOnce, [&] {
    {
      std::lock_guard lock(st.mu);
      st.subs.erase(s);
    }
    {
      std::lock_guard lock(s->mu);
      s->closed = true;
      s->cv.notify_all();
    }
    if (s->thread.get_id() != std::this_thread::get_id()) s->thread.join();
  });
  // A second caller waits for the first one's join to finish.
  if (s->thread.get_id() != std::this_thread::get_id()) s->done.Wait();
}

}  // namespace

Bus::Bus() : st_(std::make_shared<State>()) {}

Bus::~Bus() {
  std::unordered_set<std::shared_ptr<sub>> left;
  {
    std::lock_guard lock(st_->mu);
    left = st_->subs;
  }
  for (const auto& s : left) end(*st_, s);
}

Cancel Bus::Subscribe(std::function<void(const Event&)> fn) {
  auto s = std::make_shared<sub>();
  s->fn = std::move(fn);
  {
    std::lock_guard lock(st_->mu);
    st_->subs.insert(s);
  }
  // Started after it is in the set; a raw pointer, since the set or a Cancel keeps it.
  s->thread = std::jthread([p = s.get()] { p->deliver(); });
  return [st = st_, s] { end(*st, s); };
}

void Bus::Publish(const Event& e) {
  std::lock_guard lock(st_->mu);
  for (const auto& s : st_->subs) {
    std::lock_guard sl(s->mu);
    s->offer(e);
  }
}

}  // namespace wendloft::event
