// The entry of the web engine module.
#include "browser/engine_linked.h"
#include "web_module.h"

namespace {

std::shared_ptr<wendloft::viewmodel::BrowserLauncher> newLauncher(const wendloft::browserwin::LauncherParts& parts) {
  auto l = std::make_shared<wendloft::browserwin::Launcher>();
  // Assigns just the LauncherParts base of the new launcher, so its other members stay as
  // constructed.
  static_cast<wendloft::browserwin::LauncherParts&>(*l) = parts;
  return l;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const wendloft::desktop::WebModule* wendloft_web_module() {
  // Static, so the pointer handed out stays valid after the call returns.
  static const wendloft::desktop::WebModule m{.Engine = &wendloft::browser::LinkedEngine(), .NewLauncher = newLauncher};
  return &m;
}
