// The listener's limits seen from a client on loopback: header sizes, the connection
// cap's choice of whom to close, and the body time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/http.h"
#include "api/test_raw.h"
#include "testing/deadline.h"
#include "testing/process.h"

namespace wendloft::api {
namespace {

using namespace std::chrono_literals;

// The connection's local port, as the listener sees its peer.
int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

// How many bytes the listener's end of the connection from client_port has received and
// not read yet (/proc/net/tcp's rx_queue); none when the connection is not listed.
std::optional<long> UnreadByListener(int listen_port, int client_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  auto port = [](const std::string& addr) {
    int p = -1;
    const auto colon = addr.rfind(':');
    if (colon != std::string::npos) std::from_chars(addr.data() + colon + 1, addr.data() + addr.size(), p, 16);
    return p;
  };
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string sl, local, remote, state, queues;
    words >> sl >> local >> remote >> state >> queues;
    if (state != "01" || port(local) != listen_port || port(remote) != client_port) continue;  // 01: established
    const auto colon = queues.find(':');
    if (colon == std::string::npos) return std::nullopt;
    long rx = -1;
    std::from_chars(queues.data() + colon + 1, queues.data() + queues.size(), rx, 16);
    return rx;
  }
  return std::nullopt;
}

// Over the cap, the connection that has waited longest for its request is closed, not
// the one that began waiting last. Each connection sends part of a head and is known
// to wait once the listener has read it, so their ages are in the order they came.
TEST(ListenerLimitsTest, TheConnectionIdleLongestMakesRoom) {
  testing::Deadline deadline(std::chrono::minutes(3), "the capped listener");
  auto l = Listener::Listen([](const Request&) { return Response{.status = 200, .body = "ok"}; },
                            ListenOptions{.header_timeout = 10min, .max_conns = 3});
  ASSERT_TRUE(l);
  const int port = (*l)->Port();
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    ASSERT_TRUE(SendAll(fd, "GET /idle HTTP/1.1\r\n"));
    const int client = LocalPort(fd);
    ASSERT_TRUE(testing::WaitUntil([&] { return UnreadByListener(port, client) == 0L; }, 120s))
        << "connection " << i << " was not read";
  }

  int fourth = Dial(port);
  ASSERT_GE(fourth, 0);
  ASSERT_TRUE(SendAll(fourth, "GET /new HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(ReadUntil(fourth, "\r\n\r\nok", &got)) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;

  auto closed = [&] {
    int n = 0;
    for (int fd : idle) n += ClosedByPeer(fd);
    return n;
  };
  ASSERT_TRUE(testing::WaitUntil([&] { return closed() > 0; }, 120s)) << "no connection made room";
  EXPECT_TRUE(ClosedByPeer(idle[0])) << "the oldest stayed";
  EXPECT_FALSE(ClosedByPeer(idle[2])) << "the newest was closed";
  // The other two are served still.
  for (int i : {1, 2}) {
    ASSERT_TRUE(SendAll(idle[i], "Host: 127.0.0.1\r\n\r\n"));
    got.clear();
    EXPECT_TRUE(ReadUntil(idle[i], "\r\n\r\nok", &got)) << "connection " << i << ": " << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  }
  for (int fd : idle) ::close(fd);
  ::close(fourth);
}

// A body earns another time-out with each kBodyProgress bytes, not with each byte: one
// that trickles after its first stretch is cut a time-out after that stretch.
TEST(ListenerLimitsTest, ABodyTricklingAfterItsFirstStretchIsCut) {
  testing::Deadline deadline(std::chrono::minutes(3), "the trickling body");
  std::atomic<bool> served{false};
  auto l = Listener::Listen(
      [&](const Request&) {
        served = true;
        return Response{.status = 200};
      },
      ListenOptions{.max_body = 1 << 20, .header_timeout = 10min, .body_timeout = 1s});
  ASSERT_TRUE(l);
  int fd = Dial((*l)->Port());
  ASSERT_GE(fd, 0);
  constexpr int kTrickle = 300;  // 30 s at the pace below: far past the time-out
  ASSERT_TRUE(SendAll(fd, "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(kBodyProgress + kTrickle) + "\r\n\r\n" +
                              std::string(kBodyProgress, 'b')));
  int sent = 0;
  while (sent < kTrickle && !ClosedByPeer(fd) && SendAll(fd, "x")) {
    ++sent;
    std::this_thread::sleep_for(100ms);  // well within the time-out, byte by byte
  }
  EXPECT_LT(sent, kTrickle) << "every byte kept the body alive";
  EXPECT_EQ(ReadToEnd(fd), std::optional<std::string>(""));
  EXPECT_FALSE(served.load());
  ::close(fd);
}

// Field names and values over kMaxHeaderField, and heads over kMaxRequestHeader, are
// answered 431 before the connection closes; what fits is served.
TEST(ListenerLimitsTest, HeadsOverTheLimitsAreAnswered431) {
  testing::Deadline deadline(std::chrono::minutes(3), "the header limits");
  auto l = Listener::Listen([](const Request&) { return Response{.status = 200, .body = "ok"}; },
                            ListenOptions{.header_timeout = 1min});
  ASSERT_TRUE(l);
  const std::string start = "GET /v1/node HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  // A head of about the size given, in fields of 1 KiB.
  auto headOf = [&](std::size_t size) {
    std::string h = start;
    for (int i = 0; h.size() + 1100 < size; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(1024, 'v') + "\r\n";
    return h + "\r\n";
  };
  const std::size_t field = kMaxHeaderField;
  struct Case {
    const char* what;
    std::string head;
    const char* status;
  } cases[] = {
      {"a value at the limit", start + "X-V: " + std::string(field, 'v') + "\r\n\r\n", "200"},
      {"a value over the limit", start + "X-V: " + std::string(field + 1, 'v') + "\r\n\r\n", "431"},
      {"a name at the limit", start + std::string(field, 'n') + ": 1\r\n\r\n", "200"},
      {"a name over the limit", start + std::string(field + 1, 'n') + ": 1\r\n\r\n", "431"},
      {"a name over what the parser holds", start + std::string(70 * 1024, 'n') + ": 1\r\n\r\n", "431"},
      {"a head under its limit", headOf(kMaxRequestHeader - 2048), "200"},
      {"a head over its limit", headOf(kMaxRequestHeader + 4096), "431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = Dial((*l)->Port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.head);  // the listener may stop reading early
    auto got = ReadToEnd(fd);
    ::close(fd);
    ASSERT_TRUE(got.has_value()) << "the connection stayed open";
    EXPECT_TRUE(got->starts_with(std::string("HTTP/1.1 ") + c.status)) << "got: " << got->substr(0, 80);
  }
}

}  // namespace
}  // namespace wendloft::api
