// A plugin program for the tests: prints its first argument.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("program %s\n", argc > 1 ? argv[1] : "");
  return 0;
}
