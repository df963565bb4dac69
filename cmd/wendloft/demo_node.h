// The node of the desktop program in demo mode: the demo service with its clock on a
// thread of its own, handed out wherever the node's Client is expected.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "client/client.h"

namespace wendloft::desktop {

// The node a start-up opened, with what the rest of the program needs of it.
struct Node {
  std::shared_ptr<client::Client> client;
  // Told of sleep, wake, network changes and metered holds.
  std::shared_ptr<client::systemEvents> events;
  // The node's audit of cookie imports; none in demo mode.
  std::shared_ptr<client::importAuditor> audit;
  // Stops the node; once it has returned nothing of the node runs. Safe to call twice.
  std::function<void()> close;
};

// Whether the value of WEND_DEMO asks for demo mode: exactly "1".
bool DemoMode(const char* value);

// The demo service on the real clock, its clock already running.
Node OpenDemo();
// The same on the given clock and seed.
Node OpenDemo(base::Clock& clock, std::uint64_t seed);

}  // namespace wendloft::desktop
