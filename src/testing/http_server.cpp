// The I/O of HttpServer: Asio coroutines, one per connection on its own strand.
// What to answer is decided in http_plan.cpp.
#include <utility>  // before Asio: 1.74's awaitable.hpp uses std::exchange

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete; they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// -fsanitize=thread builds warn on every Asio fence.
#pragma GCC diagnostic ignored "-Wtsan"

#include "testing/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "testing/http_plan.h"

namespace wendloft::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Upper limit for one body write, and so for each connection's buffer in WriteBody.
constexpr std::size_t kChunk = 256 * 1024;
// Largest request body, 64 MiB. Past it the read fails and Session ends without an answer.
constexpr std::uint64_t kBodyLimit = 64ULL << 20;

// Atomic because WriteBody and ActiveGuard update these without holding mu; only finding the entry
// in the map needs the lock.
struct Stats {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> active{0};
};

// What one path answers with: is_handler selects either the handler or the resource with its queue
// of outcomes.
struct Route {
  bool is_handler = false;
  Resource res;  // its script moved to `script`
  std::deque<Outcome> script;
  Handler handler;
};

// What a request gets, taken from the routes under the lock.
struct Decision {
  enum Kind { kResource, kHandler, kNotFound, kLimited } kind = kNotFound;
  // The resource and handler are copies, so a route can be replaced or removed while its answer is
  // still being written.
  Resource res;
  Outcome oc;
  Handler handler;
  Stats* stats = nullptr;
  bool counted = false;  // stats->active was raised for this answer
};

// Gives back the slot that Decide took, however the answer ends: normal completion, co_return, an
// exception, or destruction of the suspended coroutine.
class ActiveGuard {
 public:
  ActiveGuard(Stats* s, bool counted) : s_(counted ? s : nullptr) {}
  ~ActiveGuard() {
    if (s_) s_->active.fetch_sub(1);
  }
  ActiveGuard(const ActiveGuard&) = delete;
  ActiveGuard& operator=(const ActiveGuard&) = delete;

 private:
  Stats* s_;
};

// A code Beast does not know, such as 299, still gets a reason: "HTTP/1.1 299 Status".
std::string StatusLine(int status) {
  const auto code = http::int_to_status(static_cast<unsigned>(status));
  auto r = http::obsolete_reason(code);
  std::string reason = code == http::status::unknown ? std::string("Status") : std::string(r.data(), r.size());
  return base::Sprintf("HTTP/1.1 %d %s\r\n", status, reason);
}

// Makes co_await store a failure in ec instead of throwing, so ec has to outlive the awaited
// operation.
auto Token(boost::system::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

struct HttpServer::Impl {
  // Connections still pending when the io_context is destroyed touch these: keep them first.
  mutable std::mutex mu;
  // Guarded by mu, as are the stats map and the log; server threads and test threads both use
  // them.
  std::map<std::string, Route> routes;
  std::map<std::string, std::unique_ptr<Stats>> stats;  // never erased: pointers stay valid
  std::vector<Request> log;
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> connections{0};

  bool tls = false;
  int port = 0;
  // Members are destroyed in reverse, so the acceptor goes before the io_context it depends on,
  // the same order Close uses.
  std::unique_ptr<asio::ssl::context> ssl;
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;

  // Creates the entry at a path's first request, even when no route exists for it.
  Stats& StatsFor(const std::string& path) {  // under mu
    auto& s = stats[path];
    if (!s) s = std::make_unique<Stats>();
    return *s;
  }

  // Works under one lock, so testing the connection limit and raising the active count are a
  // single step; two requests cannot both take the last slot.
  Decision Decide(const Request& req) {
    std::lock_guard lock(mu);
    // Logged and counted before the lookup, so requests answered with 404 or refused by the limit
    // show up too.
    log.push_back(req);
    requests.fetch_add(1);
    Decision d;
    d.stats = &StatsFor(req.path);
    d.stats->requests.fetch_add(1);
    auto it = routes.find(req.path);
    if (it == routes.end()) return d;
    Route& r = it->second;
    if (r.is_handler) {
      d.kind = Decision::kHandler;
      d.handler = r.handler;
    } else if (r.res.max_connections > 0 && d.stats->active.load() >= r.res.max_connections) {
      // With max_connections 2 and two answers in progress, a third request ends up here. It
      // returns before the count is raised and before a scripted outcome is used up.
      d.kind = Decision::kLimited;
      d.res.limit_status = r.res.limit_status;
      d.res.limit_retry_after = r.res.limit_retry_after;
      return d;
    } else {
      d.kind = Decision::kResource;
      d.res = r.res;
      // Scripted outcomes are used once each, in order. With two queued, the third request falls
      // back to always.
      if (!r.script.empty()) {
        d.oc = std::move(r.script.front());
        r.script.pop_front();
      } else {
        d.oc = r.res.always;
      }
    }
    d.stats->active.fetch_add(1);
    d.counted = true;
    return d;
  }

  // Counts body bytes only; headers and chunk framing are left out.
  void CountBytes(Stats* s, std::uint64_t n) {
    s->bytes.fetch_add(n);
    bytes.fetch_add(n);
  }

  asio::awaitable<void> Accept();
  asio::awaitable<void> Connection(tcp::socket sock);
  // Templated so that plain sockets and TLS streams share the same request loop.
  template <class Stream>
  asio::awaitable<void> Session(Stream& stream);
  template <class Stream>
  asio::awaitable<bool> WriteBody(Stream& stream, Stats* stats, const Body& body, std::uint64_t offset,
                                  std::uint64_t length, Framing framing, const Outcome& oc, std::uint64_t rate);
};

asio::awaitable<void> HttpServer::Impl::Accept() {
  for (;;) {
    // Each connection gets its own strand, so its handlers never run at the same time even with
    // several threads.
    tcp::socket sock(asio::make_strand(*ioc));
    boost::system::error_code ec;
    co_await acceptor->async_accept(sock, Token(ec));
    if (ec) {
      // A closed listener ends the loop; other accept errors cost just that attempt.
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      continue;
    }
    connections.fetch_add(1);
    // Lets small writes, such as throttled pieces, leave without waiting to be merged. A failure
    // to set the option is ignored.
    sock.set_option(tcp::no_delay(true), ec);
    // Fetched in its own statement because the order of argument evaluation is unspecified and the
    // socket is moved in the next call.
    auto ex = sock.get_executor();
    asio::co_spawn(ex, Connection(std::move(sock)), asio::detached);
  }
}

// Owns the socket by value, so leaving the coroutine on any path closes the connection.
asio::awaitable<void> HttpServer::Impl::Connection(tcp::socket sock) {
  try {
    if (!tls) {
      co_await Session(sock);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(sock), *ssl);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, Token(ec));
    // A failed handshake, for example a client that rejects the certificate, ends the connection
    // before any request is logged.
    if (ec) co_return;
    co_await Session(stream);
  } catch (const std::exception&) {
    // A connection's failure ends only that connection.
  }
}

template <class Stream>
asio::awaitable<void> HttpServer::Impl::Session(Stream& stream) {
  // Lives across requests: bytes of the next request that arrive early stay here for the next
  // round.
  beast::flat_buffer buf;
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // A parser handles a single message, so each round needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    // Only the header is read first, because a client that sent Expect may hold back its body
    // until it sees the 100 answer.
    co_await http::async_read_header(stream, buf, parser, Token(ec));
    // Also the normal end of a kept-alive connection, when the client closes it between requests.
    if (ec) co_return;
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), Token(ec));
      if (ec) co_return;
    }
    co_await http::async_read(stream, buf, parser, Token(ec));
    if (ec) co_return;
    auto& msg = parser.get();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    // Routes match without the query: "/a?x=1" gives "/a". With no '?', find returns npos and
    // substr keeps the whole target.
    req.path = req.target.substr(0, req.target.find('?'));
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());
    const bool keep_alive = msg.keep_alive();

    Decision d = Decide(req);
    // Held to the end of this round, so delays, stalls and the body write all count as active.
    ActiveGuard guard(d.stats, d.counted);
    ResponsePlan plan;
    switch (d.kind) {
      case Decision::kNotFound:
        plan = PlanStatus(req, 404, {}, "not found\n");
        break;
      case Decision::kLimited: {
        Headers h;
        if (!d.res.limit_retry_after.empty()) h.emplace_back("Retry-After", d.res.limit_retry_after);
        plan = PlanStatus(req, d.res.limit_status, h, "too many connections\n");
        break;
      }
      case Decision::kHandler: {
        Reply reply;
        try {
          // Runs without mu held, so a handler may call methods such as Serve or Requests. It
          // blocks its server thread until it returns.
          reply = d.handler(req);
        } catch (const std::exception& e) {
          // The exception text becomes a 500 answer, which lets a test see the reason rather than
          // a dropped connection.
          reply = Reply{500, {}, std::string("handler failed: ") + e.what() + "\n"};
        }
        plan = PlanReply(req, std::move(reply));
        break;
      }
      case Decision::kResource:
        plan = PlanResource(d.res, req, d.oc);
        break;
    }
    const Outcome& oc = d.oc;
    // Comes after Decide, so the request is in the log and the counts although the client gets no
    // byte.
    if (oc.hang_up) co_return;
    if (oc.delay_header.count() > 0) {
      asio::steady_timer timer(ex);
      timer.expires_after(oc.delay_header);
      co_await timer.async_wait(Token(ec));
      if (ec) co_return;
    }

    // Compared with the planned length, which for a range is the range's size. A cut at or beyond
    // the end has no effect.
    const bool cut = plan.send_body && oc.cut_after && *oc.cut_after < plan.length;
    auto connection = FindHeader(plan.headers, "Connection");
    // A cut body leaves the framing incomplete, so the connection cannot carry another answer.
    const bool close = !keep_alive || plan.framing == Framing::kClose || cut ||
                       (connection && beast::iequals(*connection, "close"));
    std::string head = StatusLine(plan.status);
    for (const auto& [k, v] : plan.headers) head += k + ": " + v + "\r\n";
    if (close && !connection) head += "Connection: close\r\n";
    head += "\r\n";
    co_await asio::async_write(stream, asio::buffer(head), Token(ec));
    if (ec) co_return;

    if (plan.send_body) {
      // Wrapping the small bodies lets them go through the same writer as resources; their offset
      // is 0.
      Body body = plan.from_resource ? d.res.body : Body::Fixed(std::move(plan.body));
      const std::uint64_t rate = d.kind == Decision::kResource ? d.res.rate : 0;
      // On false the orderly shutdown below is skipped, so a TLS body that was cut ends without
      // close_notify and can be told from a complete one.
      if (!co_await WriteBody(stream, d.stats, body, plan.offset, plan.length, plan.framing, oc, rate)) {
        co_return;  // cut, or the peer went away
      }
    }
    if (close) {
      if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        // Say close_notify so that a body delimited by the close reads as complete; bounded.
        asio::steady_timer timer(ex);
        timer.expires_after(std::chrono::seconds(1));
        auto& lowest = beast::get_lowest_layer(stream);
        // On expiry this closes the socket, which makes the pending shutdown finish with an error.
        // After cancel, wait_ec is set and the socket is left alone.
        timer.async_wait([&lowest](boost::system::error_code wait_ec) {
          boost::system::error_code ignored;
          if (!wait_ec) lowest.close(ignored);
        });
        co_await stream.async_shutdown(Token(ec));
        timer.cancel();
      } else {
        // Closes only the sending side: the peer sees the end of the stream after the data already
        // queued.
        stream.shutdown(tcp::socket::shutdown_send, ec);
      }
      co_return;
    }
  }
}

// Sends length bytes of body from offset on. Returns true once everything, including the last
// chunk marker, is written, and false when the caller must drop the connection.
template <class Stream>
asio::awaitable<bool> HttpServer::Impl::WriteBody(Stream& stream, Stats* stats, const Body& body,
                                                  std::uint64_t offset, std::uint64_t length, Framing framing,
                                                  const Outcome& oc, std::uint64_t rate) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  boost::system::error_code ec;
  std::size_t chunk = kChunk;
  // Small steps keep a throttled rate even over short spans.
  if (rate > 0) chunk = static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 50, 1, kChunk));
  // A short body gets a buffer of just its own size, and an empty one a single byte.
  std::vector<char> buf(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(length, 1)));
  std::uint64_t sent = 0;
  bool stalled = false;
  auto start = SteadyClock::now();
  for (;;) {
    // A cut at 0 ends here before any body byte is sent.
    if (oc.cut_after && sent >= *oc.cut_after && sent < length) co_return false;
    if (oc.stall_after && !stalled && sent >= *oc.stall_after) {
      stalled = true;
      timer.expires_after(oc.stall);
      co_await timer.async_wait(Token(ec));
      if (ec) co_return false;
      // Moves the throttle's clock along with the pause; otherwise the due times would lie in the
      // past and a burst would follow the stall.
      start += oc.stall;
    }
    // Tested after the stall, so a stall placed exactly at the end still happens, before the
    // closing chunk.
    if (sent >= length) break;
    std::uint64_t n = std::min<std::uint64_t>(buf.size(), length - sent);
    // Shortens the piece to end exactly at the cut or stall point. With a cut at 100, one piece of
    // at most 100 bytes is followed by the return above.
    if (oc.cut_after && *oc.cut_after > sent) n = std::min(n, *oc.cut_after - sent);
    if (oc.stall_after && !stalled && *oc.stall_after > sent) n = std::min(n, *oc.stall_after - sent);
    body.Fill(offset + sent, std::span<char>(buf.data(), n));
    if (framing == Framing::kChunked) {
      // Chunk sizes are hexadecimal: 256 bytes are announced as "100".
      std::string size_line = base::Sprintf("%x\r\n", n);
      std::array<asio::const_buffer, 3> parts = {asio::buffer(size_line), asio::buffer(buf.data(), n),
                                                 asio::buffer("\r\n", 2)};
      co_await asio::async_write(stream, parts, Token(ec));
    } else {
      co_await asio::async_write(stream, asio::buffer(buf.data(), n), Token(ec));
    }
    if (ec) co_return false;
    sent += n;
    // Counted only after the write succeeded, so a failed piece does not add to the totals.
    CountBytes(stats, n);
    if (rate > 0) {
      // The due time comes from the total sent, not from the last piece, so late wake-ups do not
      // add up. At rate 1000, 500 bytes are due half a second after start. Doubles avoid overflow
      // in the multiplication by 1e9.
      auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                             static_cast<double>(sent) * 1e9 / static_cast<double>(rate)));
      if (due > SteadyClock::now()) {
        timer.expires_at(due);
        co_await timer.async_wait(Token(ec));
        if (ec) co_return false;
      }
    }
  }
  if (framing == Framing::kChunked) {
    // The zero-size chunk marks the end; an empty chunked body consists of this alone. The length
    // 5 leaves out the literal's terminating NUL.
    co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), Token(ec));
    if (ec) co_return false;
  }
  co_return true;
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

// The threads must be joined before Impl goes, since destroying a joinable std::thread terminates
// the program.
HttpServer::~HttpServer() { Close(); }

base::Error HttpServer::Start(HttpServerOptions opts) {
  Impl& m = *impl_;
  // A non-null ioc is the mark of a running server; Close tests the same pointer.
  if (m.ioc) return base::New("testing: http server already started");
  // With zero threads nothing would run the io_context, so at least one is started.
  const int threads = std::max(1, opts.threads);
  try {
    if (opts.tls) {
      m.ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      m.ssl->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3);
      m.ssl->use_certificate_chain(asio::buffer(opts.tls->cert_pem));
      m.ssl->use_private_key(asio::buffer(opts.tls->key_pem), asio::ssl::context::pem);
      m.tls = true;
    }
    m.ioc = std::make_unique<asio::io_context>(threads);
    m.acceptor = std::make_unique<tcp::acceptor>(*m.ioc);
    // Port 0 lets the system choose a free port, which is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
    m.acceptor->open(ep.protocol());
    m.acceptor->set_option(asio::socket_base::reuse_address(true));
    m.acceptor->bind(ep);
    m.acceptor->listen(asio::socket_base::max_listen_connections);
    m.port = m.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    // The acceptor goes before its io_context. A null ioc also makes a later Close do nothing.
    m.acceptor.reset();
    m.ioc.reset();
    m.ssl.reset();
    return base::Errorf("testing: http server: %s", e.what());
  }
  // Runs once a thread calls run below. The socket is already listening, so clients that connect
  // earlier wait in the backlog.
  asio::co_spawn(*m.ioc, m.Accept(), asio::detached);
  for (int i = 0; i < threads; ++i) {
    // The raw pointer stays valid because Close joins the threads before it resets ioc.
    m.threads.emplace_back([ioc = m.ioc.get()] {
      auto work = asio::make_work_guard(*ioc);
      ioc->run();
    });
  }
  return {};
}

// Stops, joins, then destroys, so no thread can touch a connection while it is torn down. Must not
// be called from a handler: that thread would be joining itself. The log and counters stay
// readable afterwards.
void HttpServer::Close() {
  Impl& m = *impl_;
  if (!m.ioc) return;
  // Makes run return without finishing pending work, so answers in progress are broken off.
  m.ioc->stop();
  for (auto& t : m.threads) t.join();
  m.threads.clear();
  m.acceptor.reset();
  m.ioc.reset();  // destroys the pending connections, closing their sockets
  m.ssl.reset();
}

int HttpServer::Port() const { return impl_->port; }

std::string HttpServer::URL(std::string_view path) const {
  std::string p(path);
  if (!p.starts_with('/')) p.insert(p.begin(), '/');
  return base::Sprintf("%s://127.0.0.1:%d%s", impl_->tls ? "https" : "http", impl_->port, p);
}

// Replaces any earlier route for the path together with its unused outcomes. Counts and log live
// apart from the routes and carry on.
void HttpServer::Serve(std::string path, Resource resource) {
  Route r;
  r.script = std::move(resource.script);
  // The script now lives in the route; a moved-from container has unspecified contents, and Decide
  // would copy them with each answer.
  resource.script.clear();
  r.res = std::move(resource);
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(r);
}

void HttpServer::Handle(std::string path, Handler handler) {
  Route r;
  r.is_handler = true;
  r.handler = std::move(handler);
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(r);
}

// Adds behind the outcomes still waiting. Returns false for an unknown path or a handler, and the
// outcomes are then dropped.
bool HttpServer::Script(const std::string& path, std::vector<Outcome> outcomes) {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->routes.find(path);
  if (it == impl_->routes.end() || it->second.is_handler) return false;
  for (auto& o : outcomes) it->second.script.push_back(std::move(o));
  return true;
}

// Later requests get 404, while answers under way finish from their own copies.
void HttpServer::Remove(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.erase(path);
}

// Returns a copy, because server threads may append to the log as soon as the lock is released.
std::vector<Request> HttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<Request> HttpServer::Requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    // Compares the path without its query, as routing does.
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::uint64_t HttpServer::RequestCount() const { return impl_->requests.load(); }

std::uint64_t HttpServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  // Uses find so that asking about a path never requested gives 0 and adds no entry.
  auto it = impl_->stats.find(path);
  return it == impl_->stats.end() ? 0 : it->second->requests.load();
}

std::uint64_t HttpServer::BytesSent() const { return impl_->bytes.load(); }

std::uint64_t HttpServer::BytesSent(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->stats.find(path);
  return it == impl_->stats.end() ? 0 : it->second->bytes.load();
}

// Counts answers in progress, not open connections: an idle kept-alive connection does not show
// up.
int HttpServer::Active(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->stats.find(path);
  return it == impl_->stats.end() ? 0 : it->second->active.load();
}

// Counts accepted sockets, including those whose TLS handshake fails later.
std::uint64_t HttpServer::ConnectionCount() const { return impl_->connections.load(); }

}  // namespace wendloft::testing
