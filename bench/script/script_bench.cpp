// Script costs: the first TypeScript compile (which loads the stripper), a fresh text after
// that and the same text again (its stripped form comes from the cache); a call on a cold
// runtime, a warm call, and 100 calls at once (calls per second, peak memory); resident
// memory after 1,000 and 10,000 resolutions of one script plugin.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/sanitizer.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"
#include "ext/sandbox/sandbox.h"
#include "ext/sandbox/web/web.h"
#include "ext/script/extractor.h"
#include "ext/script/transport.h"

#if defined(WL_ADDRESS_SANITIZER)
// The address checker holds up to 256 MiB of freed blocks back by default and keeps freed pages
// mapped, which would read as growth; the memory lines measure what the program itself keeps.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=0:allocator_release_to_os_interval_ms=0";
}
#endif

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

// The process's resident memory now, in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// One script plugin resolving links, the way the node resolves them for days.
void Resolutions() {
  script::LoadOptions o;
  o.Manifest.ID = "bench.resolve";
  o.Manifest.Kind = "script";
  o.Manifest.Main = "main.ts";
  o.Manifest.Handlers.push_back(manifest::Handler{.ID = "page"});
  o.Source = R"ts(
interface Found { url: string; filename: string; meta: Record<string, string> }
export default defineExtractor({ handlers: { page: async (input: { url: string }, ctx: any): Promise<Found[]> => {
  const parts = input.url.split("/");
  const name = parts[parts.length - 1] || "index";
  ctx.log.info("resolving " + name);
  return [{ url: input.url + "/file.bin", filename: name + ".bin", meta: { title: name.toUpperCase().repeat(20) } }];
} } });
)ts";
  auto e = script::Extractor::Load(script::tracedClient(web::DefaultClient()), std::move(o));
  if (!e) {
    std::fprintf(stderr, "load failed: %s\n", e.error().Text().c_str());
    return;
  }
  double at1000 = 0;
  for (int i = 1; i <= 10000; ++i) {
    auto r = (*e)->ResolveResult(base::Background(), "page",
                                 script::Input{.URL = base::Sprintf("https://site.example/v/%d", i)});
    if (!r) {
      std::fprintf(stderr, "resolution %d failed: %s\n", i, r.error().Text().c_str());
      return;
    }
    if (i == 1000) at1000 = ResidentMiB();
  }
  const double at10000 = ResidentMiB();
  std::printf("resident memory after 1,000 resolutions: %.1f MiB, after 10,000: %.1f MiB (%+.1f%%, goal within 10%%)\n",
              at1000, at10000, (at10000 / at1000 - 1) * 100);
  (*e)->Close();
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
  // Before the parallel calls, whose runtimes would leave their memory in the first measure.
  Resolutions();
  Calls();
  sandbox::StopEngine();
  return 0;
}
