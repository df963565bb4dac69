#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <atomic>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http.h"
#include "api/test_raw.h"
#include "base/sync.h"
#include "testing/deadline.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::api {
namespace {

using namespace std::chrono_literals;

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


// Idle connections beyond the cap make room for new ones: the one that has waited
// longest for its request is closed, and a new request is still answered.
TEST(ListenerTest, IdleConnectionsOverTheCapMakeRoom) {
  testing::Deadline deadline(std::chrono::minutes(3), "the capped listener");
  constexpr std::size_t kCap = 4;
  constexpr int kIdle = 40;
  // Nothing closes an idle connection in this test but the cap.
  auto l = Listener::Listen([](const Request&) { return Response{.status = 200, .body = "ok"}; },
                            ListenOptions{.header_timeout = 10min, .max_conns = kCap});
  ASSERT_TRUE(l);
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = Dial((*l)->Port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  HttpClient c;
  Answer a = c.Do("GET", "http://127.0.0.1:" + std::to_string((*l)->Port()) + "/v1/node");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ok");
  // At most the cap stays open, this client's own connection among them.
  auto closed = [&] {
    int n = 0;
    for (int fd : idle) n += ClosedByPeer(fd);
    return n;
  };
  EXPECT_TRUE(wendloft::testing::WaitUntil([&] { return closed() >= kIdle - static_cast<int>(kCap); }, 120s))
      << closed() << " of " << kIdle << " closed";
  for (int fd : idle) ::close(fd);
}

// When every connection is busy in a route, a new one is turned away at once and the
// listener serves again as soon as one is free.
TEST(ListenerTest, ANewConnectionIsTurnedAwayWhileAllAreBusy) {
  testing::Deadline deadline(std::chrono::minutes(3), "the busy listener");
  base::Signal release;
  std::atomic<int> inside{0};
  base::Signal both;
  auto l = Listener::Listen(
      [&](const Request& req) {
        if (req.path == "/block") {
          if (++inside == 2) both.Set();
          release.WaitFor(120s);
        }
        return Response{.status = 200};
      },
      ListenOptions{.max_conns = 2});
  ASSERT_TRUE(l);
  const std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  std::vector<std::thread> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.emplace_back([&] {
      HttpClient c;
      EXPECT_EQ(c.Do("GET", base + "/block").status, 200);
    });
  }
  ASSERT_TRUE(both.WaitFor(120s));
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(ReadToEnd(fd), std::optional<std::string>("")) << "closed without an answer";
  ::close(fd);
  release.Set();
  for (auto& t : blocked) t.join();
  // The listener learns that a route's connection is free a moment after its client has the
  // answer: a request in between may still be turned away, and one soon after is served.
  const bool served = wendloft::testing::WaitUntil(
      [&] {
        int again = Dial((*l)->Port());
        if (again < 0) return false;
        SendAll(again, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::optional<std::string> answer = ReadToEnd(again);
        ::close(again);
        return answer && answer->starts_with("HTTP/1.1 200");
      },
      30s);
  EXPECT_TRUE(served);
}

// A body that trickles in is cut once it goes a body time-out without kBodyProgress
// more bytes; the route never sees it.
TEST(ListenerTest, ATricklingBodyIsCut) {
  testing::Deadline deadline(std::chrono::minutes(3), "the trickling body");
  std::atomic<bool> served{false};
  auto l = Listener::Listen(
      [&](const Request&) {
        served = true;
        return Response{.status = 200};
      },
      ListenOptions{.header_timeout = 10min, .body_timeout = 300ms});
  ASSERT_TRUE(l);
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  constexpr int kBody = 2000;
  ASSERT_TRUE(SendAll(fd, "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) +
                              "\r\n\r\n"));
  int sent = 0;
  while (sent < kBody && !ClosedByPeer(fd) && SendAll(fd, "x")) {
    ++sent;
    std::this_thread::sleep_for(50ms);  // one byte at a time, far below the progress asked for
  }
  EXPECT_LT(sent, kBody) << "the whole body got through";
  EXPECT_EQ(ReadToEnd(fd), std::optional<std::string>(""));
  EXPECT_FALSE(served.load());
  ::close(fd);
}

// The gate sees the head: a refused request is answered without its body being sent.
TEST(ListenerTest, TheGateAnswersBeforeTheBody) {
  testing::Deadline deadline(std::chrono::minutes(3), "the gated request");
  std::atomic<bool> served{false};
  auto l = Listener::Listen(
      [&](const Request&) {
        served = true;
        return Response{.status = 200};
      },
      ListenOptions{.gate = [](const Request& head) -> std::optional<Response> {
        if (head.path == "/refused") return Response{.status = 401, .body = "no"};
        return std::nullopt;
      }});
  ASSERT_TRUE(l);
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /refused HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, "\r\n\r\nno", &got)) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
  ::close(fd);
  EXPECT_FALSE(served.load());
  // A request the gate lets through is read whole and served.
  HttpClient c;
  EXPECT_EQ(c.Do("POST", "http://127.0.0.1:" + std::to_string((*l)->Port()) + "/ok", {}, std::string(5000, 'b')).status,
            200);
  EXPECT_TRUE(served.load());
}

// Out of descriptors, the listener pauses accepting, closes what waits idle, and goes on
// once descriptors are there again.
TEST(ListenerTest, RunningOutOfDescriptorsDoesNotEndTheListener) {
  testing::Deadline deadline(std::chrono::minutes(3), "the listener without descriptors");
  auto l = Listener::Listen([](const Request&) { return Response{.status = 200}; },
                            ListenOptions{.header_timeout = 10min, .max_conns = 1000, .accept_pause = 20ms});
  ASSERT_TRUE(l);
  const int port = (*l)->Port();
  // The connections come from a child, whose descriptors are its own; it opens them once
  // this process has lowered its limit.
  wendloft::testing::TempDir dir;
  const std::string go = dir.Join("go").string(), done = dir.Join("done").string();
  const char* script =
      "import os, socket, sys, time\n"
      "port, go, done = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
      "end = time.time() + 120\n"
      "while not os.path.exists(go) and time.time() < end: time.sleep(0.01)\n"
      "held = []\n"
      "for _ in range(200):\n"
      "    try: held.append(socket.create_connection(('127.0.0.1', port), timeout=30))\n"
      "    except OSError: break\n"
      "open(done, 'w').close()\n"
      "time.sleep(600)\n";
  auto child = wendloft::testing::Process::Spawn({"/usr/bin/python3", "-c", script, std::to_string(port), go, done});
  if (!child) GTEST_SKIP() << child.error().Text();

  // Counting takes a descriptor: when none is left, the count is the limit.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  auto openFds = [&] {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? static_cast<int>(low.rlim_cur) : n;
  };
  low.rlim_cur = static_cast<rlim_t>(openFds() + 24);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  dir.WriteFile("go", "");
  EXPECT_TRUE(wendloft::testing::WaitUntil([&] { return std::filesystem::exists(done); }, 120s));
  // The listener takes every descriptor it may have for the child's connections.
  EXPECT_TRUE(wendloft::testing::WaitUntil([&] { return openFds() + 4 >= static_cast<int>(low.rlim_cur); }, 120s));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  (*child)->Stop();

  HttpClient client;
  EXPECT_EQ(client.Do("GET", "http://127.0.0.1:" + std::to_string(port) + "/x").status, 200);
}

}  // namespace
}  // namespace wendloft::api
