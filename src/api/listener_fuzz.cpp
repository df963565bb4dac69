// Bytes from outside as they arrive on the local API's socket: request lines, headers,
// bodies (sized, chunked, announced and never sent, pipelined). The first byte picks how
// the rest is cut into writes; the rest goes to a real listener on loopback, which must
// answer in HTTP/1.1 or close, and never crash.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/test_raw.h"

namespace {

using namespace std::chrono_literals;

wendloft::api::Listener& TheListener() {
  using namespace wendloft::api;
  static Listener* l = [] {
    ListenOptions o;
    o.max_body = 4096;
    o.header_timeout = 500ms;
    o.body_timeout = 500ms;
    o.refused_drain = 100ms;
    o.max_conns = 8;
    o.gate = [](const Request& head) -> std::optional<Response> {
      if (head.path == "/refused") return Response{.status = 401, .body = "no\n"};
      if (head.method == "OPTIONS") return Response{.status = 204};
      return std::nullopt;
    };
    auto made = Listener::Listen(
        [](const Request& req) {
          if (req.path == "/park" && req.park) req.park();
          if (req.body_too_large && !req.body.empty()) std::abort();  // a refused body is never handed on
          if (req.body.size() > 4096) std::abort();
          Response r{.status = req.body_too_large ? 413 : 200};
          r.body = req.method + " " + req.path + " " + std::to_string(req.body.size()) + "\n";
          r.headers.emplace_back("Content-Type", "text/plain");
          return r;
        },
        o);
    if (!made) {
      std::fprintf(stderr, "listen: %s\n", made.error().Text().c_str());
      std::abort();
    }
    return made->release();
  }();
  return *l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::api;
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{1} << (data[0] & 0x0f);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  int fd = Dial(TheListener().Port());
  if (fd < 0) return 0;  // turned away while the earlier ones close
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  while (!rest.empty()) {
    const std::string_view part = rest.substr(0, piece);
    if (!SendAll(fd, part)) break;
    rest.remove_prefix(part.size());
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!got.empty() && !got.starts_with("HTTP/1.1 ") && !got.starts_with("HTTP/1.0 ")) {
    std::fprintf(stderr, "not an HTTP answer: %.200s\n", got.c_str());
    std::abort();
  }
  return 0;
}
