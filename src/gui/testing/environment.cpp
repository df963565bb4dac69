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
