// Wendloft: the desktop program that holds the download node.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "demo_node.h"
#include "local_api.h"
#include "platform/dirs.h"
#include "wendloft/version.h"

// Without a window yet, a start in demo mode always runs in the background ("--background"
// changes nothing): it serves the local API until it is asked to quit.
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

  auto dirs = wendloft::platform::DefaultDirs("Wendloft");
  if (!dirs) {
    std::fprintf(stderr, "wendloft: %s\n", dirs.error().Text().c_str());
    return 1;
  }
  if (auto err = dirs->Make()) {
    std::fprintf(stderr, "wendloft: %s\n", err.Text().c_str());
    return 1;
  }
  auto node = wendloft::desktop::OpenDemo();
  auto local = wendloft::desktop::LocalAPI::Start(*node.client, dirs->Data, wendloft::desktop::kDefaultAPIPort);
  if (!local) {
    std::fprintf(stderr, "wendloft: %s\n", local.error().Text().c_str());
    node.close();
    return 1;
  }
  std::printf("Wendloft %s: demo mode on port %d\n", wendloft::kVersion, (*local)->Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&quit, &sig);
  (*local)->Stop();
  node.close();
  return 0;
}
