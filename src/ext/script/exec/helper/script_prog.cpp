// A program for the tests of scripts' programs. Its arguments are commands, done in order:
//   lines N B   writes N lines of B bytes each to standard output
//   say TEXT    writes TEXT and a line feed to standard output
//   err TEXT    writes TEXT and a line feed to standard error
//   cat PATH    writes "mode OOO" of the file, then its content
//   dirmode P   writes "dirmode OOO" of the folder that holds P
//   pwd         writes the working folder
//   env NAME    writes "NAME=VALUE", or "unset NAME"
//   hang        waits until a signal ends it
//   exit N      ends with exit code N
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string cmd = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (cmd == "lines") {
      long n = std::atol(next()), b = std::atol(next());
      std::string line(static_cast<std::size_t>(b), 'x');
      for (long k = 0; k < n; k++) {
        std::string l = std::to_string(k) + line;
        l.resize(static_cast<std::size_t>(b));
        std::fputs((l + "\n").c_str(), stdout);
      }
    } else if (cmd == "say") {
      std::printf("%s\n", next());
    } else if (cmd == "err") {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", next());
    } else if (cmd == "cat") {
      const char* path = next();
      struct stat st{};
      if (stat(path, &st) != 0) {
        std::printf("missing %s\n", path);
        continue;
      }
      std::printf("mode %o\n", static_cast<unsigned>(st.st_mode & 0777));
      std::ifstream f(path);
      std::stringstream s;
      s << f.rdbuf();
      std::fputs(s.str().c_str(), stdout);
    } else if (cmd == "dirmode") {
      std::string path = next();
      std::string dir = path.substr(0, path.rfind('/'));
      struct stat st{};
      if (stat(dir.c_str(), &st) != 0) std::printf("missing %s\n", dir.c_str());
      else std::printf("dirmode %o\n", static_cast<unsigned>(st.st_mode & 0777));
    } else if (cmd == "pwd") {
      char buf[4096];
      std::printf("%s\n", getcwd(buf, sizeof buf) ? buf : "?");
    } else if (cmd == "env") {
      const char* name = next();
      const char* v = std::getenv(name);
      if (v) std::printf("%s=%s\n", name, v);
      else std::printf("unset %s\n", name);
    } else if (cmd == "hang") {
      std::fflush(stdout);
      for (;;) pause();
    } else if (cmd == "exit") {
      std::fflush(stdout);
      return std::atoi(next());
    }
  }
  return 0;
}
