// GET /v1/events: a WebSocket on which the node tells a client that something changed.
// The server only sends: {"type":"hello"} at once, then {"type":"changed"} after
// changes, at most one every 100 ms plus the time of a send.
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "api/internal.h"

namespace wendloft::api {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kPause = 100ms;
constexpr auto kSendTimeout = 10s;

// One connection's state, touched only on its I/O thread except for the mark.
struct Stream {
  asio::io_context ioc{1};
  websocket::stream<tcp::socket> ws{ioc};
  asio::steady_timer wake{ioc};
  std::atomic<bool> pending{false};  // the change signal: room for one mark
  bool ended = false;
  client::Cancel unsubscribe{};

  // From the node's delivery thread: a mark, dropped when one is pending.
  void Mark() {
    if (!pending.exchange(true)) asio::post(ioc, [this] { wake.cancel(); });
  }
  void End() {
    ended = true;
    wake.cancel();
    beast::error_code ec;
    ws.next_layer().cancel(ec);
  }
};

// Reads until the client sends a message or goes away, which ends the connection.
asio::awaitable<void> readClosing(Stream& s) {
  beast::flat_buffer buf;
  beast::error_code ec;
  co_await s.ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
  s.End();
}

// One message within kSendTimeout; false when it failed or ran out of time.
asio::awaitable<bool> sendOne(Stream& s, std::string_view text) {
  asio::steady_timer limit(s.ioc);
  limit.expires_after(kSendTimeout);
  limit.async_wait([&s](const beast::error_code& ec) {
    if (!ec) s.End();
  });
  beast::error_code ec;
  s.ws.text(true);
  co_await s.ws.async_write(asio::buffer(text.data(), text.size()), asio::redirect_error(asio::use_awaitable, ec));
  limit.cancel();
  co_return !ec && !s.ended;
}

asio::awaitable<void> sendChanges(Stream& s) {
  beast::error_code ec;
  if (co_await sendOne(s, R"({"type":"hello"})")) {
    while (!s.ended) {
      if (!s.pending.exchange(false)) {
        s.wake.expires_at(asio::steady_timer::time_point::max());
        co_await s.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (!co_await sendOne(s, R"({"type":"changed"})")) break;
      asio::steady_timer pause(s.ioc, kPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  // The node's deliveries stop first, then the connection closes at once.
  s.unsubscribe();
  s.End();
  s.ws.next_layer().close(ec);
}

http::request<http::empty_body> beastRequest(const Request& req) {
  http::request<http::empty_body> out;
  out.method_string(req.method);
  out.target(req.target);
  out.version(11);
  for (const auto& [k, v] : req.headers) out.insert(k, v);
  return out;
}

Response events(client::Client& c, const Request& req) {
  Response taken{.status = 101};
  taken.taken = true;
  if (req.fd < 0) return Response{.status = 500};
  int fd = ::dup(req.fd);
  if (fd < 0) return Response{.status = 500};
  auto s = std::make_unique<Stream>();
  beast::error_code ec;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET6;
  s->ws.next_layer().assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Response{.status = 500};
  }
  // The gate has decided on the origin; the component answers a failed upgrade itself.
  s->ws.accept(beastRequest(req), ec);
  if (ec) return taken;
  s->unsubscribe = c.Subscribe([st = s.get()] { st->Mark(); });
  auto stop = base::AfterFunc(req.ctx, [st = s.get()] { asio::post(st->ioc, [st] { st->End(); }); });
  asio::co_spawn(s->ioc, readClosing(*s), asio::detached);
  asio::co_spawn(s->ioc, sendChanges(*s), asio::detached);
  s->ioc.run();
  stop.StopAndWait();
  s->unsubscribe();
  return taken;
}

}  // namespace

void Server::Impl::RegisterEvents() {
  mux.Handle("GET", "/v1/events", [this](const Request& req, const PathParams&) { return events(c, req); });
}

}  // namespace wendloft::api
