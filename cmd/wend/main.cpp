// wend: the command-line program that drives a running Wendloft node.
#include <cstdio>

#include "wendloft/version.h"

int main() {
  std::printf("wend %s\n", wendloft::kVersion);
  return 0;
}
