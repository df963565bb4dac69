// Runs one program through the runner and waits until it is killed itself, for the
// tests of what happens to the program when the runner's process dies.
//   exec_host auto|group PROGRAM ARGS...
// prints "pid N" (the program's) once the program runs.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/context.h"
#include "ext/exec/exec.h"

int main(int argc, char** argv) {
  using namespace wendloft;
  if (argc < 3) return 2;
  exec::Options opts;
  opts.Contain = std::string(argv[1]) == "group" ? exec::Containment::kProcessGroup : exec::Containment::kAuto;
  auto m = exec::NewManager(opts);
  exec::Spec spec;
  spec.Path = argv[2];
  for (int i = 3; i < argc; ++i) spec.Args.emplace_back(argv[i]);
  auto p = m->Run(base::Background(), spec);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().Text().c_str());
    return 1;
  }
  std::printf("pid %d\n", static_cast<int>((*p)->PID()));
  std::fflush(stdout);
  for (;;) pause();
}
