#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/engine/httpdl/test_support.h"
#include "testing/fake_clock.h"

namespace wendloft::httpdl {
namespace {

// A TCP relay in front of the test server that paces what the server sends:
// the answer to a request whose range starts at slowFrom goes at slowRate,
// every other at fastRate (0: as fast as it comes). It notes each range start.
class PacingRelay {
 public:
  std::atomic<std::int64_t> slowFrom{-1};
  std::atomic<std::int64_t> slowRate{10 << 10};
  std::atomic<std::int64_t> fastRate{1 << 20};

  explicit PacingRelay(int target) : target_(target) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::jthread([this] { AcceptLoop(); });
  }

  ~PacingRelay() {
    closing_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (accept_.joinable()) accept_.join();
    {
      std::lock_guard lock(mu_);
      for (const auto& c : conns_) c->Shut();
    }
    pumps_.clear();  // joins
    ::close(listen_);
  }

  int Port() const { return port_; }

  std::vector<std::int64_t> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  struct Conn {
    int client = -1, server = -1;
    std::atomic<bool> slow{false};
    void Shut() {
      ::shutdown(client, SHUT_RDWR);
      ::shutdown(server, SHUT_RDWR);
    }
    ~Conn() {
      ::close(client);
      ::close(server);
    }
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  static bool SendAll(int fd, const char* p, ssize_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
    return true;
  }

  void AcceptLoop() {
    while (!closing_) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      auto conn = std::make_shared<Conn>();
      conn->client = c;
      conn->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = Loopback(target_);
      if (::connect(conn->server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      std::lock_guard lock(mu_);
      conns_.push_back(conn);
      pumps_.emplace_back([this, conn] { Up(*conn); });
      pumps_.emplace_back([this, conn] { Down(*conn); });
    }
  }

  // Client to server: reads each request head for its range.
  void Up(Conn& c) {
    std::string head;
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(c.server, buf, n)) break;
      head.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = head.find("\r\n\r\n")) != std::string::npos; head.erase(0, end + 4)) {
        std::int64_t start = -1;
        if (std::size_t r = head.find("Range: bytes="); r != std::string::npos && r < end)
          start = std::stoll(head.substr(r + 13));
        c.slow = start >= 0 && start == slowFrom.load();
        std::lock_guard lock(mu_);
        starts_.push_back(start);
      }
    }
    c.Shut();
  }

  // Server to client, paced.
  void Down(Conn& c) {
    std::vector<char> buf(64 << 10);
    for (;;) {
      const std::int64_t rate = c.slow ? slowRate.load() : fastRate.load();
      const std::size_t want = rate > 0 ? static_cast<std::size_t>(std::max<std::int64_t>(rate / 20, 1)) : buf.size();
      ssize_t n = ::recv(c.server, buf.data(), std::min(want, buf.size()), 0);
      if (n <= 0 || !SendAll(c.client, buf.data(), n)) break;
      if (rate > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(n * 1'000'000'000 / rate));
    }
    c.Shut();
  }

  const int target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::int64_t> starts_;
  std::vector<std::jthread> pumps_;  // last: joined before the rest goes
  std::jthread accept_;
};

TEST_F(TransferTest, FarSlowerConnectionIsReplacedAtOnce) {
  const std::int64_t size = 24 * kMiB, seg = size / 4;
  const Body body = Body::Generated(15, size);
  srv_.Serve("/slow.bin", {.body = body});
  PacingRelay relay(srv_.Port());
  ASSERT_NE(relay.Port(), 0);
  relay.slowFrom = seg;  // the second segment's first request crawls at 10 KiB/s
  // A back-off would hold the new request for an hour.
  auto client = NewClient({.Backoff = {.Base = 1h, .Max = 1h, .Attempts = 8}, .MonitorTick = 100ms});
  const std::string url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/slow.bin";
  auto t = client->Start(base::Background(), Request{.URL = url, .Path = In("slow.bin"), .Connections = 4});
  ASSERT_TRUE(t) << t.error().Text();
  auto replaced = [&] {
    for (std::int64_t s : relay.Starts())
      if (s > seg && s < seg + kMiB) return true;
    return false;
  };
  ASSERT_TRUE(testing::WaitUntil(replaced, 10s));
  auto snap = (*t)->Snapshot();
  ASSERT_EQ(snap.Segments.size(), 4u);  // replaced, not split
  relay.fastRate = 0;
  relay.slowFrom = -1;
  ASSERT_TRUE((*t)->Done().WaitFor(20s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("slow.bin")), body.Sha256());
  auto starts = relay.Starts();
  EXPECT_EQ(std::count(starts.begin(), starts.end(), seg), 1);
}

// Moves the fake clock one step at a time while `more` holds, only when at
// least `waiters` timers are pending (the monitor's tick, and a worker's wait
// when it must be in one), so that time does not pass under a worker reading.
// Each step also lets a little real time pass, so that a request just sent
// reaches the server before many steps of fake time go by.
void DriveClock(testing::FakeClock& clock, std::size_t waiters, std::chrono::nanoseconds step,
                const std::function<bool()>& more) {
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (more() && std::chrono::steady_clock::now() < give_up) {
    if (clock.BlockUntilWaiters(waiters, 5ms)) clock.Advance(step);
    std::this_thread::sleep_for(2ms);
  }
}

TEST_F(TransferTest, StalledConnectionIsRetriedToCompletion) {
  const Body body = Body::Generated(13, kMiB);
  srv_.Serve("/stall.bin", {.body = body, .script = {Outcome{}, Outcome{.stall_after = 300 << 10, .stall = 60s}}});
  testing::FakeClock clock;
  auto client = NewClient({.Backoff = kDefaultBackoff, .Clock = &clock});
  auto t = client->Start(base::Background(), Request{.URL = srv_.URL("/stall.bin"), .Path = In("stall.bin"), .Connections = 1});
  ASSERT_TRUE(t) << t.error().Text();
  // The first full buffer is stored; then nothing comes.
  ASSERT_TRUE(testing::WaitUntil([&] { return (*t)->Snapshot().Downloaded >= 256 << 10; }, 10s));
  // Time passes until the watchdog has cut the request and the back-off has passed.
  DriveClock(clock, 1, 1s, [&] { return srv_.RequestCount("/stall.bin") < 3; });
  ASSERT_TRUE((*t)->Done().WaitFor(10s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("stall.bin")), body.Sha256());
  auto starts = RangeStarts(srv_, "/stall.bin");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_GE(starts[1], 256 << 10);  // the bytes stored before the stall are kept
  EXPECT_GE(clock.Now() - testing::FakeClock::kStart, kDefaultStallTimeout);
}

// Waiting for speed-limit tokens longer than the stall timeout is no stall.
TEST_F(TransferTest, TokenWaitsDoNotCountAsStalls) {
  const Body body = Body::Generated(14, 24 << 10);
  srv_.Serve("/slowlimit.bin", {.body = body});
  testing::FakeClock clock;
  auto client = NewClient({.StallTimeout = 2s, .Clock = &clock});
  // 1000 B/s: each read of 4096 bytes waits about 4 s for its tokens.
  auto t = client->Start(base::Background(), Request{.URL = srv_.URL("/slowlimit.bin"), .Path = In("limit.bin"),
                                                     .Connections = 1, .Limit = 1000});
  ASSERT_TRUE(t) << t.error().Text();
  DriveClock(clock, 2, 500ms, [&] { return !(*t)->Done().IsSet(); });
  ASSERT_TRUE((*t)->Done().WaitFor(10s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ(Sha(In("limit.bin")), body.Sha256());
  EXPECT_EQ(RangeStarts(srv_, "/slowlimit.bin").size(), 1u);  // never reconnected
  EXPECT_GE(clock.Now() - testing::FakeClock::kStart, 15s);
}

}  // namespace
}  // namespace wendloft::httpdl
