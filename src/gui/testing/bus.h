// A private D-Bus message bus for one test process: its own dbus-daemon on a socket in a
// temporary folder, with no activatable services, so that nothing reaches the machine's
// session bus.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::guitest {

class PrivateBus {
 public:
  // Starts the daemon and waits (bounded) until it listens; ErrNotInstalled without dbus-daemon.
  static base::Result<std::unique_ptr<PrivateBus>> Start();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address clients connect to.
  const std::string& Address() const { return address_; }

 private:
  PrivateBus() = default;

  testing::TempDir dir_{};
  std::unique_ptr<testing::Process> daemon_{};
  std::string address_{};
};

}  // namespace wendloft::guitest
