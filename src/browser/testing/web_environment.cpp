/*
 * Fills in the process's environment through setenv, leaving most values that are already there,
 * and merges its engine switches into the caller's QTWEBENGINE_CHROMIUM_FLAGS rather than
 * replacing them.
 */
#include "browser/testing/web_environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "browser/engine_linked.h"

namespace wendloft::browsertest {

void PrepareWebEnvironment() {
  browser::SetEngine([] { return &browser::LinkedEngine(); });
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QUICK_BACKEND", "software", 0);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    // mkdtemp rewrites the X's in place, so the template has to be a writable string.
    std::string dir = "/tmp/wl-web-XXXXXX";
    if (mkdtemp(dir.data()) != nullptr) {
      chmod(dir.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
  }
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  std::string flags;
  if (const char* f = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) flags = f;
  auto add = [&flags](std::string_view flag) {
    // Compares the switch's name only, the part before '=': a caller's own
    // --host-resolver-rules=... therefore stays, and the rules below are not added.
    if (flags.find(flag.substr(0, flag.find('='))) != std::string::npos) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  add("--disable-gpu");
  // Test names and the test's private address go to loopback, never out.
  add("--host-resolver-rules=\"MAP *.test 127.0.0.1, MAP 10.0.0.1 127.0.0.1\"");
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace wendloft::browsertest
