/*
 * Opens demo mode's node by running the demo service on a thread of its own, which the node's
 * close function cancels and then joins.
 */
#include "demo_node.h"

#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "client/demo/demo.h"

namespace wendloft::desktop {

namespace {

// Demo mode has no node to tell of system events.
class NoSystemEvents final : public client::systemEvents {
 public:
  void HoldForMetered(bool) override {}
  void NetworkChanged() override {}
  void Suspend() override {}
  void Wake() override {}
};

// The clock's thread and the context that ends it.
struct ClockRun {
  base::CancelFunc cancel;
  std::jthread thread;
  std::once_flag closed;
};

Node start(std::unique_ptr<demo::Client> demo) {
  std::shared_ptr<demo::Client> c = std::move(demo);
  // Shared because std::function needs a callable it can copy, and a thread and a once_flag cannot
  // be copied.
  auto run = std::make_shared<ClockRun>();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  run->cancel = cancel;
  run->thread = std::jthread([c, ctx = ctx] { c->Run(ctx); });
  return Node{.client = c,
              .events = std::make_shared<NoSystemEvents>(),
              .audit = nullptr,
              .close = [run] {
                std::call_once(run->closed, [&] {
                  // Cancelling comes first, as the join waits until Run returns. The once_flag
                  // turns a second close into a no-op, where joining again would throw.
                  run->cancel();
                  run->thread.join();
                });
              }};
}

}  // namespace

bool DemoMode(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

Node OpenDemo() { return start(demo::New()); }

Node OpenDemo(base::Clock& clock, std::uint64_t seed) { return start(demo::New(clock, seed)); }

}  // namespace wendloft::desktop
