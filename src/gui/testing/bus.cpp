#include "gui/testing/bus.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace wendloft::guitest {

base::Result<std::unique_ptr<PrivateBus>> PrivateBus::Start() {
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  const auto socket = bus->dir_.Join("bus");
  const auto config = bus->dir_.WriteFile("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  // The daemon prints its address once it accepts connections.
  const auto log = bus->dir_.Join("daemon.log");
  auto daemon = testing::Process::Spawn(
      {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config.string()}, {.output = log});
  if (!daemon) return base::Fail(base::Wrap("testing: starting dbus-daemon", daemon.error()));
  bus->daemon_ = std::move(*daemon);
  auto listening = [&] {
    auto text = testing::ReadFile(log);
    return text && text->find("unix:") != std::string::npos;
  };
  testing::WaitUntil([&] { return listening() || !bus->daemon_->Running(); }, std::chrono::seconds(20));
  if (!listening()) return base::Fail(base::New("testing: dbus-daemon did not listen"));
  bus->address_ = "unix:path=" + socket.string();
  return bus;
}

PrivateBus::~PrivateBus() {
  if (daemon_) daemon_->Stop();
}

}  // namespace wendloft::guitest
