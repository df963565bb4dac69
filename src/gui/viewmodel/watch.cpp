// The change subscription and its refresh throttle.
#include <mutex>
#include <optional>

#include "gui/viewmodel/viewmodel.h"

namespace wendloft::viewmodel {
namespace {

// What the change callback, the timers and the refresh step share. The callback runs on the
// node's event thread, the timers on the ticker's, the step on the UI thread.
struct Throttle {
  std::mutex mu;
  bool pending = false;                                       // guarded by mu
  std::optional<std::chrono::steady_clock::time_point> last;  // guarded by mu: the last refresh
  bool ended = false;                                         // guarded by mu
};

}  // namespace

Ticker ClockTicker(base::Clock& clock) {
  return Ticker{.Now = [&clock] { return clock.Steady(); },
                .After = [&clock](std::chrono::nanoseconds d, std::function<void()> fn) {
                  clock.AfterFunc(d, std::move(fn));
                }};
}

client::Cancel Model::Watch(PostFunc post) { return Watch(std::move(post), ClockTicker(base::RealClock())); }

client::Cancel Model::Watch(PostFunc post, Ticker ticker) {
  auto st = std::make_shared<Throttle>();
  auto step = [this, alive = lifeline(), st, now = ticker.Now] {
    if (!alive()) return;  // a step still queued when the model went
    {
      std::lock_guard lock(st->mu);
      if (st->ended) return;
      st->last = now();
      st->pending = false;
    }
    Refresh();
  };
  // Post is only ever called under the lock, so that once the watch has ended nothing more
  // reaches it; post queues and returns, so holding the lock there is short.
  auto changed = [st, post, step, ticker] {
    std::lock_guard lock(st->mu);
    if (st->ended || st->pending) return;
    st->pending = true;
    const auto since = st->last ? ticker.Now() - *st->last : std::chrono::steady_clock::duration::max();
    if (since >= kRefreshGap) {
      post(step);
      return;
    }
    ticker.After(kRefreshGap - since, [st, post, step] {
      std::lock_guard lock(st->mu);
      if (!st->ended) post(step);
    });
  };
  client::Cancel unsubscribe = Client->Subscribe(std::move(changed));
  return [st, unsubscribe = std::move(unsubscribe)] {
    unsubscribe();
    std::lock_guard lock(st->mu);
    st->ended = true;
  };
}

}  // namespace wendloft::viewmodel
