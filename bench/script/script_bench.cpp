// Script costs: the first TypeScript compile (which loads the stripper), a fresh text after
// that and the same text again (its stripped form comes from the cache); a call on a cold
// runtime, a warm call, and 100 calls at once (calls per second, peak memory).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"
#include "ext/sandbox/sandbox.h"

namespace {

using namespace wendloft;

std::string Plugin(int seed) {
  std::string text = base::Sprintf("interface Item%d { url: string; size?: number }\n", seed);
  for (int i = 0; i < 40; ++i)
    text += base::Sprintf(
        "export function pick%d<T extends Item%d>(xs: T[], min: number = %d): T[] {\n"
        "  return xs.filter((x: T) => (x.size ?? 0) >= min);\n}\n",
        i, seed, i);
  return text;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Calls() {
  auto m = sandbox::CompileWith("main.js", "export function f(x) { return { n: x.n + 1 }; }\n", false, {});
  if (!m) {
    std::fprintf(stderr, "compile failed: %s\n", m.error().Text().c_str());
    return;
  }
  auto s = *sandbox::Sandbox::New({.Global = "__wendloft", .Idle = 100,
                                   .Budget = std::make_shared<sandbox::RuntimeBudget>(100)});
  base::Json args = {{"n", 1}}, out;
  auto start = std::chrono::steady_clock::now();
  (void)s->Call(base::Background(), *m, "f", &args, &out);
  double cold = Since(start);
  constexpr int kWarm = 200;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kWarm; ++i) (void)s->Call(base::Background(), *m, "f", &args, &out);
  double warm = Since(start) / kWarm;
  std::printf("cold runtime with a small module: %.2f ms (goal under 10 ms)\n", cold);
  std::printf("warm call: %.3f ms (goal under 1 ms)\n", warm);

  constexpr int kParallel = 100, kEach = 20;
  start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kParallel; ++t)
      threads.emplace_back([&] {
        base::Json a = {{"n", 1}}, o;
        for (int i = 0; i < kEach; ++i) (void)s->Call(base::Background(), *m, "f", &a, &o);
      });
  }
  double ms = Since(start);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%d parallel callers: %.0f calls/s, peak RSS %.1f MiB, %lld runtimes\n", kParallel,
              kParallel * kEach / (ms / 1000), ru.ru_maxrss / 1024.0,
              static_cast<long long>(s->GetStats().Runtimes));
  s->Forget(*m);
}

double Millis(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  auto m = sandbox::CompileWith("main.ts", text, true, {});
  auto end = std::chrono::steady_clock::now();
  if (!m) std::fprintf(stderr, "compile failed: %s\n", m.error().Text().c_str());
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main() {
  sandbox::StartEngine();
  std::string a = Plugin(1), b = Plugin(2);
  double first = Millis(a);
  double fresh = Millis(b);
  double cached = Millis(b);
  std::printf("first TypeScript compile (loads the stripper): %.2f ms\n", first);
  std::printf("fresh text: %.2f ms\n", fresh);
  std::printf("cached text: %.2f ms (%.1fx faster than fresh)\n", cached, fresh / cached);
  Calls();
  sandbox::StopEngine();
  return 0;
}
