// The remote change subscription: the node's events WebSocket kept open on a thread
// of its own, reconnecting with back-off for as long as the subscription lives.
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/json.h"
#include "client/remote/remote.h"

namespace wendloft::remote {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kMaxDelay{30};

// One dial of the stream at the endpoint; false when no connection was made.
bool dialOnce(const api::Endpoint& ep, const model::Origin& kind, const base::Context& ctx,
              const std::function<void()>& fn) {
  auto u = base::ParseURL(ep.URL);
  if (!u || u->Scheme != "http") return false;  // no TLS on the loopback stream
  std::string host = u->Hostname();
  std::string port = u->Port().empty() ? "80" : u->Port();

  asio::io_context ioc;
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto addrs = resolver.resolve(host, port, ec);
  if (ec || addrs.empty()) return false;
  websocket::stream<tcp::socket> ws(ioc);
  tcp::socket& sock = ws.next_layer();
  sock.open(addrs.begin()->endpoint().protocol(), ec);
  if (ec) return false;
  // A cancelled subscription cuts the blocking calls short.
  const int fd = sock.native_handle();
  base::AfterFuncStop stop = base::AfterFunc(ctx, [fd] { ::shutdown(fd, SHUT_RDWR); });
  auto finish = [&](bool connected) {
    stop.StopAndWait();
    beast::error_code ignored;
    sock.close(ignored);  // at once, without a closing handshake
    return connected;
  };
  sock.connect(addrs.begin()->endpoint(), ec);
  if (ec || ctx.Done().IsSet()) return finish(false);

  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::authorization, "Bearer " + ep.Token);
    req.set("X-Wend-Client", kind);
  }));
  ws.handshake(u->Host, "/v1/events", ec);
  if (ec) return finish(false);

  beast::flat_buffer buf;
  for (;;) {
    ws.read(buf, ec);
    if (ec) return finish(true);
    std::string text = beast::buffers_to_string(buf.data());
    buf.consume(buf.size());
    auto j = base::ParseJSON(text);
    if (!j || !j->is_object()) continue;
    auto it = j->find("type");
    if (it == j->end() || !it->is_string() || it->get<std::string>() != "changed") continue;
    fn();
  }
}

// One connection, with a second attempt after re-reading the endpoint file.
bool listen(Client& c, const base::Context& ctx, const std::function<void()>& fn) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ctx.Done().IsSet()) return false;
    auto ep = c.endpoint(attempt == 1);
    if (!ep) return false;
    if (dialOnce(*ep, c.kind(), ctx, fn)) return true;
  }
  return false;
}

struct Subscription {
  base::Context ctx;
  base::CancelFunc cancel;
  std::mutex mu;
  std::thread loop;  // joined once, under mu
};

}  // namespace

client::Cancel Client::Subscribe(std::function<void()> fn) {
  auto sub = std::make_shared<Subscription>();
  std::tie(sub->ctx, sub->cancel) = base::WithCancel(base::Background());
  sub->loop = std::thread([this, ctx = sub->ctx, fn = std::move(fn)] {
    std::chrono::seconds delay = kFirstDelay;
    while (!ctx.Done().IsSet()) {
      const bool connected = listen(*this, ctx, fn);
      const std::chrono::seconds wait = connected ? kFirstDelay : delay;
      (void)base::Sleep(ctx, wait);
      delay = std::min(wait * 2, kMaxDelay);
    }
  });
  return [sub] {
    sub->cancel();
    std::lock_guard lock(sub->mu);
    if (sub->loop.joinable()) sub->loop.join();
  };
}

}  // namespace wendloft::remote
