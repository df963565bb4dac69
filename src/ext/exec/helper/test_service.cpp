// A local service for the tests. It prints "port N", "pid N" and "env NAME=VALUE" for
// each variable, then, depending on its options:
//   --port=N        the port to listen on (127.0.0.1)
//   --code=C        the exit code of every end below (default 1)
//   --exit          ends at once
//   --never-listen  waits without listening until a signal ends it
//   --die-after=MS  ends MS milliseconds after its first connection
//   --statuses=A,B  answers "GET /health" with these statuses in turn (the last repeats)
// Once it listens it prints "listening"; each request prints "GET <path>"; "GET /exit"
// is answered and ends it. Other paths answer 200.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

void Say(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Answer(int fd, int status) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] ssize_t n = write(fd, r.data(), r.size());
}

// The path of the request on fd, or "" when the peer sent none.
std::string ReadPath(int fd) {
  timeval tv{.tv_sec = 2, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req;
  char buf[1024];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  if (!req.starts_with("GET ")) return "";
  return req.substr(4, req.find(' ', 4) - 4);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, code = 1, die_after = -1;
  bool exit_now = false, never_listen = false;
  std::vector<int> statuses;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) { return a.substr(std::strlen(name)); };
    if (a.starts_with("--port=")) port = std::atoi(value("--port=").c_str());
    else if (a.starts_with("--code=")) code = std::atoi(value("--code=").c_str());
    else if (a == "--exit") exit_now = true;
    else if (a == "--never-listen") never_listen = true;
    else if (a.starts_with("--die-after=")) die_after = std::atoi(value("--die-after=").c_str());
    else if (a.starts_with("--statuses=")) {
      std::string list = value("--statuses=");
      for (char* p = list.data(); *p != 0;) {
        statuses.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
      }
    } else {
      Say("unknown option " + a);
      return 2;
    }
  }
  Say("port " + std::to_string(port));
  Say("pid " + std::to_string(getpid()));
  for (char** e = environ; *e != nullptr; ++e) Say(std::string("env ") + *e);
  if (exit_now) return code;
  if (never_listen)
    for (;;) pause();

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0) {
    Say("cannot listen");
    return 3;
  }
  Say("listening");
  std::size_t next_status = 0;
  auto deadline = std::chrono::steady_clock::time_point::max();
  for (;;) {
    int wait_ms = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return code;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{.fd = lfd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, wait_ms) <= 0) continue;
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (die_after >= 0 && deadline == std::chrono::steady_clock::time_point::max())
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(die_after);
    std::string path = ReadPath(fd);
    if (!path.empty()) {
      Say("GET " + path);
      int status = 200;
      if (path == "/health" && !statuses.empty()) {
        status = statuses[std::min(next_status, statuses.size() - 1)];
        ++next_status;
      }
      Answer(fd, status);
      if (path == "/exit") {
        close(fd);
        return code;
      }
    }
    close(fd);
  }
}
