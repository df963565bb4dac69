#include "browser/testing/web_environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wendloft::browsertest {

void PrepareWebEnvironment() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    std::string dir = "/tmp/wl-web-XXXXXX";
    if (mkdtemp(dir.data()) != nullptr) {
      chmod(dir.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
  }
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  std::string flags;
  if (const char* f = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = f;
  if (flags.find("--disable-gpu") == std::string::npos) {
    if (!flags.empty()) flags += ' ';
    flags += "--disable-gpu";
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
  }
}

}  // namespace wendloft::browsertest
