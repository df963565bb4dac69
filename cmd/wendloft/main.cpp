// Wendloft: the desktop program that holds the download node.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "demo_node.h"
#include "wendloft/version.h"

// Without a window yet, a start in demo mode always runs in the background ("--background"
// changes nothing) until it is asked to quit.
int main() {
  if (!wendloft::desktop::DemoMode(std::getenv("WEND_DEMO"))) {
    std::printf("Wendloft %s\n", wendloft::kVersion);
    return 0;
  }

  // A quit arrives as SIGINT or SIGTERM; they are blocked before any thread starts so that
  // only the wait below takes them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  auto node = wendloft::desktop::OpenDemo();
  std::printf("Wendloft %s: demo mode\n", wendloft::kVersion);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  node.close();
  return 0;
}
