// Compile times of script modules: the first TypeScript compile (which loads the stripper),
// a fresh text after that, and the same text again (its stripped form comes from the cache).
#include <chrono>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"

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
  sandbox::StopEngine();
  return 0;
}
