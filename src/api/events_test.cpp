/*
 * Runs the events WebSocket end to end over loopback, with an in-memory node whose changes the
 * tests fire by hand. EventsNode joins the node, the server and the listener, and WS is the client
 * that dials in and reads with a time limit. A change goes from the node through a subscription to
 * the open stream, so a test waits for that subscription before it fires, and waits for it to
 * vanish once the connection has ended. PlainStatus sends the same kind of upgrade as ordinary
 * HTTP, to read the status of a refusal.
 */
#include <utility>  // before Asio

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "api/fake_events.h"
#include "api/http.h"
#include "api/server.h"

namespace wendloft::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Members are destroyed in reverse order: the listener first, then the server, and the node last.
// The handler captures this, so an EventsNode has to stay at the address where it was built.
struct EventsNode {
  FakeEventsClient node;
  std::unique_ptr<Server> server;
  std::unique_ptr<Listener> listener;

  EventsNode() {
    server = Server::New(node, Options{.Token = "tok", .AllowOrigin = [](std::string_view o) {
                                         return o == "chrome-extension://good";
                                       }});
    auto l = Listener::Listen([this](const Request& r) { return server->ServeHTTP(r); });
    EXPECT_TRUE(l.has_value());
    listener = std::move(*l);
  }
};

// A WebSocket client whose reads can wait a bounded time.
class WS {
 public:
  // Dials /v1/events (or target); the handshake's error, with the answer's status.
  beast::error_code Dial(int port, const std::string& target, const std::string& bearer,
                         const std::string& origin = "") {
    tcp::resolver r(ioc_);
    beast::error_code ec;
    asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)), ec);
    if (ec) return ec;
    // The decorator runs inside handshake, so it has to be set first. It holds copies of both
    // strings, and an empty one leaves its header out of the request altogether.
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& req) {
      if (!bearer.empty()) req.set(beast::http::field::authorization, "Bearer " + bearer);
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    ws_.handshake(answer_, "127.0.0.1:" + std::to_string(port), target, ec);
    return ec;
  }
  unsigned Status() const { return answer_.result_int(); }

  // The next message, or none when the connection ended or nothing came within d.
  std::optional<std::string> Read(std::chrono::steady_clock::duration d) {
    // A read that timed out is still pending on the stream, and a second async_read beside it is
    // not allowed. The next call therefore picks up the pending read, and a message that arrives
    // between two calls is not lost.
    if (!reading_) {
      reading_ = true;
      done_.reset();
      ws_.async_read(buf_, [this](beast::error_code ec, std::size_t) { done_ = ec; });
    }
    // An io_context that ran out of work stays stopped until restart, and run_for would then
    // return at once. With a read pending it returns when the read completes or when d has passed,
    // whichever comes first.
    ioc_.restart();
    ioc_.run_for(d);
    if (!done_) return std::nullopt;
    reading_ = false;
    if (*done_) {
      closed_ = true;
      return std::nullopt;
    }
    std::string text = beast::buffers_to_string(buf_.data());
    // Without this the next message would be appended to this one in the buffer.
    buf_.consume(buf_.size());
    return text;
  }
  // Tells the two empty results of Read apart: true after a read failed, still false after a mere
  // timeout.
  bool Closed() const { return closed_; }
  void SendText(const std::string& text) { ws_.write(asio::buffer(text)); }
  // Closes the TCP socket under the stream without a WebSocket close handshake, as a client that
  // vanishes would.
  void Drop() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }

 private:
  // Declared first so that it outlives the stream built on it.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  websocket::response_type answer_;
  beast::flat_buffer buf_;
  bool reading_ = false;
  bool closed_ = false;
  std::optional<beast::error_code> done_;
};

// Read returns as soon as a message arrives, so this long limit costs time only when a test is
// failing.
constexpr auto kMust = 120s;

// The status of an upgrade request sent as plain HTTP.
unsigned PlainStatus(int port, const std::string& target, const std::string& bearer, const std::string& origin) {
  asio::io_context ioc;
  tcp::socket sock(ioc);
  tcp::resolver r(ioc);
  asio::connect(sock, r.resolve("127.0.0.1", std::to_string(port)));
  // 11 is Beast's notation for HTTP/1.1.
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
  req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(beast::http::field::upgrade, "websocket");
  req.set(beast::http::field::connection, "Upgrade");
  req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(beast::http::field::sec_websocket_version, "13");
  if (!bearer.empty()) req.set(beast::http::field::authorization, "Bearer " + bearer);
  if (!origin.empty()) req.set(beast::http::field::origin, origin);
  beast::http::write(sock, req);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(sock, buf, res);
  return res.result_int();
}  // for what must happen

TEST(Events, HelloThenFewChangedForABurst) {
  EventsNode n;
  WS ws;
  ASSERT_FALSE(ws.Dial(n.listener->Port(), "/v1/events", "tok"));
  EXPECT_EQ(ws.Read(kMust), R"({"type":"hello"})");
  // Fire reaches just the subscriptions that exist at that moment, so a burst sent before this
  // wait could go unheard.
  ASSERT_TRUE(n.node.WaitSubscribers(1));
  // Nothing else while the node publishes nothing.
  EXPECT_EQ(ws.Read(300ms), std::nullopt);
  EXPECT_FALSE(ws.Closed());

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) n.node.Fire();
  auto burst = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ws.Read(kMust), R"({"type":"changed"})");
  int changed = 1;
  // A full second without a message ends the count. For a burst of 250 ms the bound below is 2 + 2
  // = 4, since the division drops the remainder.
  while (auto m = ws.Read(1s)) {
    EXPECT_EQ(*m, R"({"type":"changed"})");
    ++changed;
  }
  // One at once, then one per pause that the burst lasted into, and one after it.
  EXPECT_LE(changed, 2 + static_cast<int>(burst / 100ms));

  // After the client goes, the node's deliveries to it stop.
  ws.Drop();
  EXPECT_TRUE(n.node.WaitSubscribers(0));
}

TEST(Events, AMessageFromTheClientClosesTheConnection) {
  EventsNode n;
  WS ws;
  ASSERT_FALSE(ws.Dial(n.listener->Port(), "/v1/events", "tok"));
  EXPECT_EQ(ws.Read(kMust), R"({"type":"hello"})");
  ws.SendText("hi");
  // No message alone could also be a timeout; Closed on the next line proves that the connection
  // ended.
  EXPECT_EQ(ws.Read(kMust), std::nullopt);
  EXPECT_TRUE(ws.Closed());
  EXPECT_TRUE(n.node.WaitSubscribers(0));
}

TEST(Events, TheGateAnswersBeforeTheUpgrade) {
  struct Case {
    const char* name;
    std::string target, bearer, origin;
    unsigned status;
  };
  const Case cases[] = {
      {"token in the query", "/v1/events?token=tok", "", "", 101},
      {"wrong token in the query", "/v1/events?token=bad", "", "", 401},
      {"no token", "/v1/events", "", "", 401},
      {"refused origin", "/v1/events", "tok", "https://evil.example", 401},
      {"extension origin", "/v1/events", "tok", "chrome-extension://good", 101},
  };
  EventsNode n;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WS ws;
    auto ec = ws.Dial(n.listener->Port(), c.target, c.bearer, c.origin);
    if (c.status == 101) {
      EXPECT_EQ(ws.Status(), 101u);
      EXPECT_FALSE(ec);
      EXPECT_EQ(ws.Read(kMust), R"({"type":"hello"})");
    } else {
      // Beast reports any answer other than 101 to a handshake as upgrade_declined, so a second
      // request without the WebSocket client checks the exact status.
      EXPECT_EQ(ec, websocket::error::upgrade_declined);
      EXPECT_EQ(PlainStatus(n.listener->Port(), c.target, c.bearer, c.origin), c.status);
    }
  }
}

TEST(Events, AClosingListenerEndsTheStream) {
  EventsNode n;
  WS ws;
  ASSERT_FALSE(ws.Dial(n.listener->Port(), "/v1/events", "tok"));
  EXPECT_EQ(ws.Read(kMust), R"({"type":"hello"})");
  n.listener->Close();
  // Closing the listener has to end the subscription as well as the socket, though the client
  // itself has done nothing.
  EXPECT_TRUE(n.node.WaitSubscribers(0));
  EXPECT_EQ(ws.Read(kMust), std::nullopt);
  EXPECT_TRUE(ws.Closed());
}

}  // namespace
}  // namespace wendloft::api
