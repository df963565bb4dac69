// A TCP relay on 127.0.0.1 in front of a test server that paces what the server
// sends back: each answer goes at the rate set for the first byte of the range
// its request asked for, else at the default rate (0: as fast as it comes); a
// change of rates applies at once, to answers under way too. It notes each
// request's range start (-1 for none).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wendloft::testing {

class PacingRelay {
 public:
  // Relays to 127.0.0.1:target; Port() is 0 when it could not listen.
  explicit PacingRelay(int target);
  ~PacingRelay();  // drops every connection and joins its threads
  PacingRelay(const PacingRelay&) = delete;
  PacingRelay& operator=(const PacingRelay&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT/path".
  std::string URL(std::string_view path) const;

  // Bytes per second of answers to requests that do not have a rate of their own.
  void SetDefaultRate(std::int64_t rate) { default_ = rate; }
  // The rate of answers to ranges that start at `start`; a negative rate removes it.
  void SetRate(std::int64_t start, std::int64_t rate);
  void ClearRates();

  std::vector<std::int64_t> Starts() const;

 private:
  struct Conn;
  std::int64_t RateFor(std::int64_t start) const;
  void AcceptLoop();
  void Up(Conn& c);
  void Down(Conn& c);

  const int target_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::atomic<std::int64_t> default_{0};
  mutable std::mutex mu_;
  std::map<std::int64_t, std::int64_t> rates_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<std::int64_t> starts_;
  std::vector<std::jthread> pumps_;  // last: joined before the rest goes
  std::jthread accept_;
};

}  // namespace wendloft::testing
