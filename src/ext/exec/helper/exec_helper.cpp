// A program for the runner's tests. Its arguments are commands, done in order:
//   env               prints each variable of its environment on a line
//   fds               prints "fd N TARGET" for each open descriptor
//   out HEX, err HEX  writes the bytes to standard output or standard error
//   fill N C          writes N bytes C to standard output
//   say TEXT          writes TEXT and a line feed to standard output
//   pid               writes "pid N"
//   ignore-term       ignores SIGTERM from here on
//   hang              waits until a signal ends it
//   abort             ends by SIGABRT
//   exit N            ends with exit code N
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

void Write(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(120);
    done += static_cast<std::size_t>(n);
  }
}

std::string Hex(const char* hex) {
  std::string out;
  for (std::size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    char byte[3] = {hex[i], hex[i + 1], 0};
    out.push_back(static_cast<char>(std::strtol(byte, nullptr, 16)));
  }
  return out;
}

void Fds() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) std::exit(121);
  std::string out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd == dirfd(d)) continue;
    char target[512] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    out += "fd " + std::to_string(fd) + " " + (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  closedir(d);
  Write(1, out);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto arg = [&]() -> const char* {
      if (i + 1 >= argc) std::exit(122);
      return argv[++i];
    };
    if (cmd == "env") {
      for (char** e = environ; *e != nullptr; ++e) Write(1, std::string(*e) + "\n");
    } else if (cmd == "fds") {
      Fds();
    } else if (cmd == "out") {
      Write(1, Hex(arg()));
    } else if (cmd == "err") {
      Write(2, Hex(arg()));
    } else if (cmd == "fill") {
      long n = std::atol(arg());
      char c = arg()[0];
      Write(1, std::string(static_cast<std::size_t>(n), c));
    } else if (cmd == "say") {
      Write(1, std::string(arg()) + "\n");
    } else if (cmd == "pid") {
      Write(1, "pid " + std::to_string(getpid()) + "\n");
    } else if (cmd == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (cmd == "hang") {
      for (;;) pause();
    } else if (cmd == "abort") {
      std::abort();
    } else if (cmd == "exit") {
      return std::atoi(arg());
    } else {
      Write(2, "unknown command " + cmd + "\n");
      return 123;
    }
  }
  return 0;
}
