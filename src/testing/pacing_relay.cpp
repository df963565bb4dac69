/*
 * Accepts clients on a loopback port and joins each to its own connection to the target, with one
 * thread per direction. Up notes the range start of each request head in the connection before
 * forwarding the bytes; Down looks up the rate for that start before each read and sleeps after
 * sending. The rates, noted starts and connection list are shared under mu_, while the current
 * start and the default rate are atomics.
 */
#include "testing/pacing_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace wendloft::testing {

// Owned by conns_ and by both pump threads, so the descriptors stay open until the last owner
// goes. Shut only wakes a pump blocked in recv; closing there could let the number be reused under
// it.
struct PacingRelay::Conn {
  int client = -1, server = -1;
  std::atomic<std::int64_t> start{-1};  // of the request being answered
  void Shut() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }
  ~Conn() {
    ::close(client);
    ::close(server);
  }
};

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool SendAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

PacingRelay::PacingRelay(int target) : target_(target) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // On failure port_ stays 0 and no thread starts, hence the joinable check in the destructor.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0) return;
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_ = std::jthread([this] { AcceptLoop(); });
}

PacingRelay::~PacingRelay() {
  closing_ = true;
  ::shutdown(listen_, SHUT_RDWR);
  // Joined before the walk over conns_, so no connection can be added later and miss its Shut.
  if (accept_.joinable()) accept_.join();
  {
    std::lock_guard lock(mu_);
    for (const auto& c : conns_) c->Shut();
  }
  // Must run without mu_, which a pump may still need in RateFor or Up before it can end.
  pumps_.clear();  // joins
  ::close(listen_);
}

std::string PacingRelay::URL(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(0, "/");
  return "http://127.0.0.1:" + std::to_string(port_) + p;
}

void PacingRelay::SetRate(std::int64_t start, std::int64_t rate) {
  std::lock_guard lock(mu_);
  if (rate < 0) rates_.erase(start);
  else rates_[start] = rate;
}

void PacingRelay::ClearRates() {
  std::lock_guard lock(mu_);
  rates_.clear();
}

std::vector<std::int64_t> PacingRelay::Starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

std::int64_t PacingRelay::RateFor(std::int64_t start) const {
  std::lock_guard lock(mu_);
  if (auto it = rates_.find(start); start >= 0 && it != rates_.end()) return it->second;
  return default_.load();
}

void PacingRelay::AcceptLoop() {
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
void PacingRelay::Up(Conn& c) {
  std::string head;
  char buf[16384];
  for (;;) {
    ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
    // Noted before the request goes on, so that its answer is paced from its first byte.
    for (std::size_t end; (end = head.find("\r\n\r\n")) != std::string::npos; head.erase(0, end + 4)) {
      std::int64_t start = -1;
      // The r < end test keeps out the range of a following request in the same buffer. In "Range:
      // bytes=1000-1999" the number begins 13 characters in and stoll stops at the dash, giving
      // 1000.
      if (std::size_t r = head.find("Range: bytes="); r != std::string::npos && r < end)
        start = std::stoll(head.substr(r + 13));
      c.start = start;
      std::lock_guard lock(mu_);
      starts_.push_back(start);
    }
    if (!SendAll(c.server, buf, n)) break;
  }
  c.Shut();
}

// Server to client, paced.
void PacingRelay::Down(Conn& c) {
  std::vector<char> buf(64 << 10);
  for (;;) {
    const std::int64_t rate = RateFor(c.start.load());
    // One twentieth of a second per read: at 100000 bytes per second, 5000 bytes and then a 50 ms
    // sleep. A rate of 10 would round to 0, so it reads 1 byte and sleeps 100 ms.
    const std::size_t want = rate > 0 ? static_cast<std::size_t>(std::max<std::int64_t>(rate / 20, 1)) : buf.size();
    ssize_t n = ::recv(c.server, buf.data(), std::min(want, buf.size()), 0);
    if (n <= 0 || !SendAll(c.client, buf.data(), n)) break;
    if (rate > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(n * 1'000'000'000 / rate));
  }
  c.Shut();
}

}  // namespace wendloft::testing
