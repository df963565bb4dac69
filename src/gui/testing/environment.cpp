#include "gui/testing/environment.h"

#include <cstdlib>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace wendloft::guitest {

void PrepareEnvironment() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    std::string dir = "/tmp/wl-gui-XXXXXX";
    if (mkdtemp(dir.data()) != nullptr) {
      chmod(dir.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
  }
}

}  // namespace wendloft::guitest

// Qt, fontconfig and GLib keep one-time allocations to the end of the process; our own
// packages stay under leak detection.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Core.so\n"
         "leak:libQt6Gui.so\n"
         "leak:libQt6Widgets.so\n"
         "leak:libQt6Qml.so\n"
         "leak:libQt6Quick.so\n"
         "leak:libQt6Svg.so\n"
         "leak:libQt6DBus.so\n"
         "leak:libfontconfig.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n";
}
