// Opens the node on an empty data folder and closes it, a few times, and prints how
// long each took (the goal: under 300 ms for the pair).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/node.h"
#include "secret/secret.h"

namespace {

using namespace wendloft;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> opens, closes;
  for (int i = 0; i < rounds; ++i) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "node-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    core::NodeOptions opts{
        .Dir = tmpl + "/data",
        .SaveDir = tmpl + "/downloads",
        .Secrets = secret::NewMemory(),
        .NodeName = "bench",
        .NoBT = true,  // the BitTorrent engine would listen on every address and ask the router for its port
    };
    const auto t0 = Clock::now();
    auto c = core::Open(opts);
    const auto t1 = Clock::now();
    if (!c) {
      std::fprintf(stderr, "open: %s\n", c.error().Text().c_str());
      return 1;
    }
    if (auto err = (*c)->Close()) {
      std::fprintf(stderr, "close: %s\n", err.Text().c_str());
      return 1;
    }
    const auto t2 = Clock::now();
    c->reset();
    std::filesystem::remove_all(tmpl);
    opens.push_back(ms(t1 - t0));
    closes.push_back(ms(t2 - t1));
    std::printf("round %d: open %.1f ms, close %.1f ms\n", i + 1, opens.back(), closes.back());
  }
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  const double open = opens[opens.size() / 2], close = closes[closes.size() / 2];
  std::printf("median: open %.1f ms, close %.1f ms, together %.1f ms (goal: under 300 ms)\n", open, close,
              open + close);
  return 0;
}
