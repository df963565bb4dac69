// Wendloft: the desktop program that holds the download node.
#include "app.h"
#include "base/memory.h"
#include "base/sanitizer.h"

int main(int argc, char** argv) {
  // Thousands of tasks are listed, answered and stored in large blocks that go soon after.
  wendloft::base::MapLargeBlocks();
  return wendloft::desktop::Main(argc, argv);
}

#if defined(WL_ADDRESS_SANITIZER)
// Qt Quick keeps the images its windows showed, and Qt, fontconfig and GLib their one-time
// allocations, to the end of the process; what the program's own code leaks is still found.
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
#endif
