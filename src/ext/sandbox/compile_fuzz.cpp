// Feeds bytes to the compiler: the first byte chooses JavaScript or TypeScript.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ext/sandbox/engine.h"
#include "ext/sandbox/module.h"

// The engine's collected heap lives in mapped chunks that the leak checker does not scan, so
// what its cells point to looks lost between inputs; the engine's own allocations are left
// out, ours are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wendloft::sandbox::StartEngine();
  std::atexit(wendloft::sandbox::StopEngine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool ts = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto m = wendloft::sandbox::CompileWith(ts ? "fuzz.ts" : "fuzz.js", text, ts, {});
  if (m) {
    for (const auto& name : (*m)->Exports()) (void)(*m)->hook(name);
  }
  return 0;
}
