/*
 * Captures up to 64 frames of the calling thread's stack and returns one line per frame, "?" where
 * symbol lookup gave nothing.
 */
#include "ext/sandbox/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>

namespace wendloft::sandbox {

std::string CurrentThreadStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

}  // namespace wendloft::sandbox
