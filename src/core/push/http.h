// The HTTP client of push deliveries: one request, one reply whose body is read
// only up to a limit. Redirects are not followed; a 3xx is a status like any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "engine/httpdl/transport.h"

namespace wendloft::push {

// A request takes at most this long, connecting included.
inline constexpr std::chrono::seconds kRequestTimeout{20};
// Reply bodies are read up to this many bytes; the transfer stops there.
inline constexpr std::size_t kReplyLimit = 4096;

struct Request {
  std::string Method = "POST";
  std::string URL{};
  std::vector<std::pair<std::string, std::string>> Header{};  // sent in this order
  std::optional<std::string> Body{};                          // none: no body
};

struct Reply {
  int Status = 0;
  std::string RetryAfter{};  // the "Retry-After" header as sent, or empty
  std::string Body{};        // at most the client's ReplyLimit bytes
};

// Marks a failure that names the request's method and host; its cause holds the
// transport's own text, which names neither.
struct RequestError : base::Payload {};

class HTTP {
 public:
  virtual ~HTTP() = default;
  // A reply of any status, or the failure that kept it from coming: a RequestError,
  // or ctx's cause when ctx ended.
  virtual base::Result<Reply> Do(const base::Context& ctx, const Request& req) = 0;
};

struct ClientOptions {
  // The proxy of each request; empty: a direct connection (the environment is not read).
  httpdl::ProxyFunc Proxy{};
  std::chrono::nanoseconds Timeout = kRequestTimeout;
  // PEM of the authorities to trust instead of the system's.
  std::string CAPEM{};
  // libcurl "connect to" entries, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> ConnectTo{};
  // Reply bodies are read up to this many bytes.
  std::size_t ReplyLimit = kReplyLimit;
};

// The client over libcurl.
std::shared_ptr<HTTP> NewClient(ClientOptions opts = {});

}  // namespace wendloft::push
