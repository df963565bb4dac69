#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http.h"
#include "base/sync.h"
#include "testing/deadline.h"

namespace wendloft::api {
namespace {

using namespace std::chrono_literals;

// A plain TCP connection to the listener.
int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{.tv_sec = 120, .tv_usec = 0};  // a bound on every read below
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the peer sends until it closes; none when the read bound ran out first.
std::optional<std::string> ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return out;
    if (n < 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(ListenerTest, CloseEndsBlockedRoutesAndIdleConnections) {
  testing::Deadline deadline(std::chrono::minutes(3), "closing the listener");
  base::Signal entered;
  std::atomic<bool> saw_cancel{false};
  auto l = Listener::Listen([&](const Request& req) {
    if (req.path == "/block") {
      entered.Set();
      saw_cancel = req.ctx.Done().WaitFor(120s);
      return Response{.status = 503};
    }
    return Response{.status = 200, .body = "ok"};
  });
  ASSERT_TRUE(l) << l.error().Text();
  auto& listener = *l;

  int idle = Dial(listener->Port());
  ASSERT_GE(idle, 0);
  HttpClient warm;
  EXPECT_EQ(warm.Do("GET", "http://127.0.0.1:" + std::to_string(listener->Port()) + "/x").status, 200);

  std::thread blocked([&] {
    int fd = Dial(listener->Port());
    const std::string req = "GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, req.data(), req.size());
    ReadToEnd(fd);
    ::close(fd);
  });
  ASSERT_TRUE(entered.WaitFor(120s));
  listener->Close();
  blocked.join();
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_EQ(ReadToEnd(idle), std::optional<std::string>("")) << "an idle connection is closed";
  ::close(idle);
  listener->Close();  // a second call does nothing
}

TEST(ListenerTest, SlowHeadersAreCutOff) {
  auto l = Listener::Listen([](const Request&) { return Response{.status = 200}; },
                            ListenOptions{.header_timeout = 200ms});
  ASSERT_TRUE(l);
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";  // never finished
  (void)!::write(fd, part.data(), part.size());
  EXPECT_EQ(ReadToEnd(fd), std::optional<std::string>(""));
  ::close(fd);
}

TEST(ListenerTest, KeepsConnectionsAliveAndServesThemAtOnce) {
  testing::Deadline deadline(std::chrono::minutes(3), "the parallel requests");
  // Each request to /wait holds its connection until a request on another one arrives:
  // a listener that served connections one at a time would never answer.
  base::Signal second;
  auto l = Listener::Listen([&](const Request& req) {
    if (req.path == "/wait") return Response{.status = second.WaitFor(120s) ? 200 : 504};
    second.Set();
    return Response{.status = 200, .headers = {{"X-Seen", req.remote}}, .body = req.body};
  });
  ASSERT_TRUE(l);
  const std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  long waited = 0;
  std::thread first([&] {
    HttpClient c;
    waited = c.Do("GET", base + "/wait").status;
  });
  HttpClient c;
  Answer a = c.Do("POST", base + "/echo", {"Content-Type: text/plain"}, std::string(5000, 'b'));
  first.join();
  EXPECT_EQ(waited, 200);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, std::string(5000, 'b'));
  EXPECT_EQ(a.Header("X-Seen"), "127.0.0.1");
  // Chunked bodies are read too, within the cap.
  Answer chunked = c.Do("POST", base + "/echo", {"Transfer-Encoding: chunked"}, std::string("hello"));
  EXPECT_EQ(chunked.body, "hello");
}

TEST(ListenerTest, ChunkedBodiesOverTheCapAreFlagged) {
  std::atomic<bool> flagged{false};
  auto l = Listener::Listen(
      [&](const Request& req) {
        flagged = req.body_too_large && req.body.empty();
        return Response{.status = 400, .body = "too large"};
      },
      ListenOptions{.max_body = 1000});
  ASSERT_TRUE(l);
  HttpClient c;
  Answer a = c.Do("POST", "http://127.0.0.1:" + std::to_string((*l)->Port()) + "/",
                  {"Transfer-Encoding: chunked"}, std::string(5000, 'x'));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "too large");
  EXPECT_TRUE(flagged.load());
}

}  // namespace
}  // namespace wendloft::api

namespace wendloft::api {
namespace {

TEST(ListenerTest, AClientThatHangsUpEndsItsRequest) {
  testing::Deadline deadline(std::chrono::minutes(3), "the hung-up request");
  base::Signal entered;
  base::Signal ended;
  auto l = Listener::Listen([&](const Request& req) {
    if (req.path == "/slow") {
      entered.Set();
      if (req.ctx.Done().WaitFor(120s)) ended.Set();
    } else if (req.ctx.Err()) {
      return Response{.status = 499};
    }
    return Response{.status = 200};
  });
  ASSERT_TRUE(l);
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  const std::string req = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(entered.WaitFor(120s));
  ::close(fd);
  EXPECT_TRUE(ended.WaitFor(120s));
  // The listener goes on serving, and a kept-alive client is not cut off by its own next request.
  HttpClient c;
  const std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  EXPECT_EQ(c.Do("GET", base + "/a").status, 200);
  EXPECT_EQ(c.Do("GET", base + "/b").status, 200);
}

}  // namespace
}  // namespace wendloft::api
