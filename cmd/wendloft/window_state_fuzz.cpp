// The window-state file as the desktop program finds it in its data folder, whatever wrote
// it: the reader keeps only placements of a usable size, and nothing crashes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/desktop/window_state.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/wl-window-state-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/window-state.json";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  wendloft::desktop::WindowState state(Folder());
  for (const char* key : {"main", "add", "batch", "browser", "settings", "capsule", ""}) {
    if (auto p = state.Get(key)) {
      if (p->Width <= 0 || p->Height <= 0 || p->Width > 100000 || p->Height > 100000) {
        std::fprintf(stderr, "kept a placement of %dx%d for %s\n", p->Width, p->Height, key);
        std::abort();
      }
    }
  }
  return 0;
}
