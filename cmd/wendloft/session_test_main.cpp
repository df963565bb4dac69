// The main of the tests that run the program's own start-up: quits reach the program only
// through its loop, as in the program, so SIGINT and SIGTERM are blocked before any thread
// starts.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/sanitizer.h"

int main(int argc, char** argv) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#if defined(WL_ADDRESS_SANITIZER)
// The X and GL drivers Qt loads and unloads leave allocations no stack can name; the
// program's own leaks are looked for in its offscreen tests. As in the web tests, the web
// engine's own deletes of a base type are its own.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:new_delete_type_mismatch=0"; }
#endif
