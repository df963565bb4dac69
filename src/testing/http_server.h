// A loopback HTTP/1.1 server for tests (keep-alive, optional TLS) that serves
// described resources with ranges, validators, redirects, throttling, connection
// limits and scripted faults, or answers through a handler. It records every
// request. Its I/O lives in its own threads behind a pimpl.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "testing/body.h"
#include "testing/test_ca.h"

namespace wendloft::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header with this name (compared without case).
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

// One request as received.
struct Request {
  std::string method{};
  std::string target{};  // as sent: path and query
  std::string path{};    // target without the query
  Headers headers{};
  std::string body{};
};

// What a handler answers. Content-Length is added unless the handler sets
// Content-Length or Transfer-Encoding itself; "Connection: close" closes after it.
struct Reply {
  int status = 200;
  Headers headers{};
  std::string body{};
};
using Handler = std::function<Reply(const Request&)>;

// How one request is answered instead of normally. Fields combine: a default
// Outcome is the normal answer.
struct Outcome {
  // Nonzero: answer this status with `body` instead of the resource.
  int status = 0;
  std::string retry_after{};  // with status: the Retry-After value
  std::string body{};         // with status: the answer's body
  Headers headers{};          // added to the answer
  // Close the connection without answering.
  bool hang_up = false;
  // Wait this long before sending the response header.
  std::chrono::milliseconds delay_header{0};
  // After this many body bytes, stop sending for `stall`.
  std::optional<std::uint64_t> stall_after{};
  std::chrono::milliseconds stall{0};
  // Close the connection after this many body bytes (0: right after the header).
  std::optional<std::uint64_t> cut_after{};
  // Answer 200 with the whole body to a range request.
  bool ignore_range = false;
};

// How a body is delimited on the wire.
enum class Framing {
  kLength,   // Content-Length (the only one that allows ranges)
  kChunked,  // Transfer-Encoding: chunked
  kClose,    // neither; the connection closes after the body
};

// What a path serves.
struct Resource {
  Body body{};
  std::string content_type = "application/octet-stream";
  std::string etag{};  // sent as it stands, quotes included: "\"v1\"", "W/\"v1\""; empty: none
  std::optional<std::chrono::system_clock::time_point> last_modified{};
  std::string content_disposition{};  // empty: none
  bool ranges = true;                // Accept-Ranges: bytes, single ranges answered 206
  Framing framing = Framing::kLength;
  Headers headers{};  // added to every answer of this path

  // Nonzero: answer this redirect status with Location instead of the body.
  int redirect_status = 0;
  std::string location{};

  // Body bytes per second for each connection; 0: as fast as possible.
  std::uint64_t rate = 0;

  // Above this many answers of this path in progress at once (0: no limit), a request
  // gets limit_status with Retry-After limit_retry_after (when not empty).
  int max_connections = 0;
  int limit_status = 429;
  std::string limit_retry_after{};

  // Outcomes for the next requests, one each, in order; then `always` for every request.
  std::deque<Outcome> script{};
  Outcome always{};
};

// A resource that redirects to location (relative or absolute).
Resource Redirect(int status, std::string location);

struct HttpServerOptions {
  std::optional<TlsIdentity> tls{};  // serve HTTPS with this identity
  int threads = 4;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // Close()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 127.0.0.1 (a port the system picks) and starts the I/O threads.
  base::Error Start(HttpServerOptions opts = {});
  // Stops accepting, drops every connection (stalls and throttled bodies included)
  // and joins the threads. Safe to call more than once.
  void Close();

  int Port() const;
  // "http://127.0.0.1:PORT/path" ("https://" with TLS); a missing leading '/' is added.
  std::string URL(std::string_view path) const;

  // Serves a resource at path (the target without its query); replaces what was there.
  void Serve(std::string path, Resource resource);
  // Answers path through the handler, called on an I/O thread (it may block that connection).
  void Handle(std::string path, Handler handler);
  // Appends outcomes to the script of a served resource; false when path serves none.
  bool Script(const std::string& path, std::vector<Outcome> outcomes);
  void Remove(const std::string& path);

  // Every request so far, in arrival order; or only those for one path.
  std::vector<Request> Requests() const;
  std::vector<Request> Requests(const std::string& path) const;
  std::uint64_t RequestCount() const;
  std::uint64_t RequestCount(const std::string& path) const;
  // Body bytes written to connections.
  std::uint64_t BytesSent() const;
  std::uint64_t BytesSent(const std::string& path) const;
  // Answers of path in progress now.
  int Active(const std::string& path) const;
  // Connections accepted so far.
  std::uint64_t ConnectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendloft::testing
