// The event bus: in-process change notifications from the scheduler and the node
// to their subscribers (push, the local API's event stream, the GUI).
//
// An event says only what changed and, for task events, which task; subscribers
// read the new state through the node. Publishing never waits: each subscriber has
// a bounded queue and a delivery thread of its own, and one that falls behind loses
// events and is then told once, with Resync, to reload everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wendloft::event {

enum class Kind : std::uint8_t {
  TaskAdded = 1,
  TaskChanged = 2,
  TaskRemoved = 3,
  TaskProgress = 4,
  SettingsChanged = 5,
  Resync = 6,  // sent by the bus to a subscriber that lost events
  ExtensionsChanged = 7,
};

struct Event {
  event::Kind Kind{};
  std::string TaskID{};  // empty when the kind concerns no single task

  bool operator==(const Event&) const = default;
};

// Room for events in each subscriber's queue.
inline constexpr std::size_t kQueueSize = 256;

// Ends a subscription. Any number of calls from any thread; only the first acts, and
// every call returns after the subscription's delivery thread has ended, so no
// callback runs once it has returned. Events already queued are delivered first.
// Not to be called from the subscription's own callback.
using Cancel = std::function<void()>;

class Bus {
 public:
  Bus();
  // Ends every subscription still open.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // Events published from now on reach fn, in the order of publishing, on a thread of
  // the subscription's own. fn may publish.
  Cancel Subscribe(std::function<void(const Event&)> fn);
  // Offers the event to every subscriber; returns at once.
  void Publish(const Event& e);

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace wendloft::event
