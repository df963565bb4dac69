// HTTP requests and answers as the local API sees them, and the loopback listener
// that carries them (Beast behind a pimpl: one thread per connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"

namespace wendloft::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header (names compared without case); empty when absent.
std::string HeaderValue(const Headers& headers, std::string_view name);
// Sets a header, replacing every earlier value of that name.
void SetHeader(Headers& headers, std::string name, std::string value);

struct Request {
  std::string method{};
  std::string target{};  // as sent: path and query
  std::string path{};    // the target before "?", still escaped
  std::string query{};   // after "?"
  Headers headers{};
  std::string body{};
  // More body than the listener takes: the body is left empty and the connection
  // closes after the answer.
  bool body_too_large = false;
  std::optional<std::uint64_t> content_length{};  // none: not declared (chunked)
  std::string remote{};                           // the peer's address, without the port
  base::Context ctx = base::Background();        // ends when the listener closes
  // The connection's socket, for a route that takes the connection over (a WebSocket)
  // on a duplicate of it; -1 when there is none.
  int fd = -1;
  // Called by a route that holds its connection a long time on something other than
  // the client (a prompt the user answers): until its answer is written, the connection
  // no longer counts against the listener's cap. The route bounds how many do so.
  std::function<void()> park{};

  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
  base::Values Query() const;
};

struct Response {
  int status = 200;
  Headers headers{};
  std::string body{};
  // The route took the connection over and answered on it: nothing more is written
  // and the connection closes.
  bool taken = false;
};

using Handler = std::function<Response(const Request&)>;

// The most request body the listener reads by default.
inline constexpr std::size_t kMaxRequestBody = 1 << 20;

// The most request line and header the listener reads: a query may carry a
// plugin's granted permissions or a thousand host names.
inline constexpr std::uint32_t kMaxRequestHeader = 256 << 10;
// The longest name and value of one header field; longer ones are answered 431 (the
// parser's own storage holds less than 64 KiB a field).
inline constexpr std::size_t kMaxHeaderField = 60 << 10;
// Connections served at once by default. Over it, the connection that has waited
// longest for its next request is closed to make room; when none waits, the new one is.
// Connections whose request was refused at the gate, and those parked by their route,
// do not count.
inline constexpr std::size_t kMaxConnections = 64;
// Refused connections that may take what their client still sends at once, so that
// closing does not reset the connection before the refusal is read; past it, a refused
// connection closes as soon as its answer is out.
inline constexpr std::size_t kMaxRefusedDraining = 64;
// How much of a body must come within the body time-out for the wait to start again.
inline constexpr std::size_t kBodyProgress = 64 << 10;

struct ListenOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::size_t max_body = kMaxRequestBody;
  // The body cap of one request by method and path (before "?"); none: max_body.
  std::function<std::size_t(std::string_view method, std::string_view path)> body_limit{};
  // How long a connection may take to send a request's header (idle keep-alive
  // connections included) before it is closed.
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  // How long a body may go without kBodyProgress more bytes before the connection is closed.
  std::chrono::milliseconds body_timeout = std::chrono::seconds(10);
  // The most connections served at once.
  std::size_t max_conns = kMaxConnections;
  // How long a refused connection takes what its client still sends before it closes.
  std::chrono::milliseconds refused_drain = std::chrono::seconds(1);
  // How long accepting waits after the system refused a connection a descriptor.
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
  // Sees each request's head before its body is read: an answer refuses the request,
  // and its body is never read; none lets it go on. An answer of status 400 or more
  // also closes the connection, which stops counting against the cap at once.
  std::function<std::optional<Response>(const Request& head)> gate{};
};

class Listener {
 public:
  // Listens and serves every request through the handler, each connection on its
  // own thread. Whatever a connection throws ends that connection only.
  static base::Result<std::unique_ptr<Listener>> Listen(Handler handler, ListenOptions opts = {});
  ~Listener();  // Close()
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const;
  // Stops accepting, ends the requests' contexts, drops every connection and joins
  // the threads. Safe to call more than once.
  void Close();

  struct Impl;

 private:
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wendloft::api
