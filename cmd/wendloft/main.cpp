// Wendloft: the desktop program that holds the download node.
#include <cstdio>

#include "wendloft/version.h"

int main() {
  std::printf("Wendloft %s\n", wendloft::kVersion);
  return 0;
}
