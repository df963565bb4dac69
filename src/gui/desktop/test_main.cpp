// The main of the desktop tests: a QApplication (offscreen unless the platform
// is set) whose session bus is a private one started here, then every GoogleTest case.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/testing/bus.h"
#include "gui/testing/environment.h"
#include "gui/testing/tsan_qt.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wendloft::guitest::PrepareEnvironment();
  std::unique_ptr<wendloft::guitest::PrivateBus> bus;
  // Never the machine's session bus: a private one, or none at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wendloft-test-bus", 1);
  if (!GTEST_FLAG_GET(list_tests)) {
    auto started = wendloft::guitest::PrivateBus::Start();
    if (started) {
      bus = std::move(*started);
      setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    } else {
      std::fprintf(stderr, "no private bus: %s\n", started.error().Text().c_str());
    }
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
