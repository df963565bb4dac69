// The loopback listener: one acceptor thread, and one thread with its own I/O
// context per connection, so that a route may block its connection (a prompt that
// waits for the user, a WebSocket) without holding up the others.
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "api/http.h"
#include "base/ascii.h"
#include "base/format.h"
#include "base/memory.h"
#include "logx/log.h"

namespace wendloft::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (base::EqualFoldASCII(k, name)) return v;
  return {};
}

void SetHeader(Headers& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return base::EqualFoldASCII(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

base::Values Request::Query() const { return base::ParseQuery(query).first; }

namespace {

inline const base::Error ErrPeerGone = base::New("api: the client closed the connection");

// The most of a refused body that is read and dropped before the connection closes.
constexpr std::uint64_t kMaxDrain = 64ull << 20;
// A request or answer this large leaves much freed memory behind once it and what it changed
// have settled (a batch of thousands of links, the whole task list): it goes back to the system.
constexpr std::size_t kReleaseAfter = 256u << 10;

struct Conn {
  asio::io_context ioc{1};
  std::optional<beast::tcp_stream> stream{};
  std::thread thread{};
  std::atomic<bool> finished{false};
  // Touched on the connection's own thread only: whether it waits for a request's
  // header, and whether it was chosen to make room while it did (its wait then ends
  // unless the whole header has come, which is served and answered).
  bool waiting = false;
  bool evicting = false;
  // Since when it waits (for choosing whom to close when the cap is reached).
  std::atomic<std::int64_t> waiting_since{-1};  // steady ticks; -1 while busy
  // Chosen to be closed and not yet closed or found busy: never chosen twice, so that a
  // connection on its way out does not stand for the room a new one needs.
  std::atomic<bool> evicted{false};
  // Not counted against the cap: refused at the gate and on its way out, or parked by
  // its route while it waits on something other than the client.
  std::atomic<bool> refused{false};
  std::atomic<bool> parked{false};

  bool Counts() const { return !finished.load() && !refused.load() && !parked.load(); }
};

// A request parser whose fields stay within kMaxHeaderField: Beast's own storage
// throws on a longer one, from inside the read, where nothing could catch it.
class RequestParser final : public http::request_parser<http::string_body> {
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxHeaderField || value.size() > kMaxHeaderField) {
      ec = http::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

std::int64_t SteadyTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Runs a connection's or the acceptor's loop; what a handler throws ends only that
// loop (the caller closes what it served).
void RunCatching(asio::io_context& ioc, std::string_view what) {
  try {
    ioc.run();
  } catch (const std::exception& e) {
    logx::Error(std::string(what), {logx::Attr("err", e.what())});
  } catch (...) {
    logx::Error(std::string(what), {logx::Attr("err", "unknown exception")});
  }
}

}  // namespace

struct Listener::Impl {
  Handler handler;
  ListenOptions opts;
  asio::io_context accept_ioc{1};
  tcp::acceptor acceptor{accept_ioc};
  asio::steady_timer pause{accept_ioc};  // between accepts while descriptors are short
  bool pausing = false;                  // on the acceptor's thread: the pause is logged once
  bool armed = false;                    // on the acceptor's thread: an accept or a pause is pending
  std::thread accept_thread{};
  int port = 0;

  std::mutex mu;
  std::list<std::shared_ptr<Conn>> conns;  // guarded by mu
  bool closed = false;                     // guarded by mu
  std::atomic<std::size_t> draining{0};    // refused connections taking what their client sends

  base::Context ctx;
  base::CancelFunc cancel;

  void Accept();
  // Accepts again after a pause: the system could not give a connection what it needs.
  void AcceptLater(const char* why);
  void Reap();
  // Under mu: makes room for one more connection by closing the one that has waited
  // longest for its next request; false when every connection is busy.
  bool EvictLocked();
  void Admit(std::shared_ptr<Conn> conn, tcp::socket sock);
  // Ends the request's context when the peer closes the connection while the route
  // runs. The watch lives on the acceptor's thread, on a copy of the descriptor.
  std::shared_ptr<asio::posix::stream_descriptor> WatchPeer(int fd, base::CancelFunc cancel);
  void StopWatching(std::shared_ptr<asio::posix::stream_descriptor> watch);
  asio::awaitable<void> Serve(std::shared_ptr<Conn> conn);
};

void Listener::Impl::Reap() {
  std::vector<std::shared_ptr<Conn>> done;
  {
    std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->finished.load()) {
        done.push_back(*it);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done)
    if (c->thread.joinable()) c->thread.join();
}

std::shared_ptr<asio::posix::stream_descriptor> Listener::Impl::WatchPeer(int fd, base::CancelFunc cancel) {
  int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  auto watch = std::make_shared<asio::posix::stream_descriptor>(accept_ioc, copy);
  // Only the acceptor's thread touches the watch from here on.
  asio::post(accept_ioc, [watch, cancel, copy] {
    watch->async_wait(asio::posix::stream_descriptor::wait_read,
                      [watch, cancel, copy](const boost::system::error_code& ec) {
                        if (ec) return;
                        // Readable: either the peer's next request or its close.
                        char c;
                        ssize_t n = ::recv(copy, &c, 1, MSG_PEEK | MSG_DONTWAIT);
                        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) cancel(ErrPeerGone);
                      });
  });
  return watch;
}

void Listener::Impl::StopWatching(std::shared_ptr<asio::posix::stream_descriptor> watch) {
  if (!watch) return;
  asio::post(accept_ioc, [watch = std::move(watch)] {
    boost::system::error_code ec;
    watch->cancel(ec);
    watch->close(ec);
  });
}

void Listener::Impl::AcceptLater(const char* why) {
  if (!pausing) logx::Warn("api: accepting paused", {logx::Attr("err", why)});
  pausing = true;
  pause.expires_after(opts.accept_pause);
  armed = true;
  pause.async_wait([this](const boost::system::error_code& ec) {
    armed = false;
    if (ec == asio::error::operation_aborted) return;
    {
      std::lock_guard lock(mu);
      if (closed) return;
    }
    try {
      Reap();  // what the closed connections held is given back
    } catch (const std::exception& e) {
      logx::Warn("api: reaping connections", {logx::Attr("err", e.what())});
    }
    Accept();
  });
}

bool Listener::Impl::EvictLocked() {
  std::shared_ptr<Conn> oldest;
  std::int64_t since = 0;
  for (const auto& c : conns) {
    if (!c->Counts() || c->evicted.load()) continue;
    const std::int64_t s = c->waiting_since.load();
    if (s < 0) continue;
    if (!oldest || s < since) {
      oldest = c;
      since = s;
    }
  }
  if (!oldest) return false;
  oldest->evicted.store(true);
  asio::post(oldest->ioc, [c = oldest.get()] {
    // Only while it still waits, and only its wait ends: a header whose reading has
    // completed meanwhile is served and answered (closing the socket here would lose the
    // answer of a request already carried out). A busy connection may be chosen again
    // once it waits for its next request.
    if (c->waiting && c->stream) {
      c->evicting = true;
      boost::system::error_code ec;
      c->stream->socket().cancel(ec);
    } else {
      c->evicted.store(false);
    }
  });
  return true;
}

void Listener::Impl::Admit(std::shared_ptr<Conn> conn, tcp::socket sock) {
  std::lock_guard lock(mu);
  if (closed) return;
  std::size_t live = 0;
  for (const auto& c : conns) live += c->Counts();
  if (live >= opts.max_conns && !EvictLocked()) {
    boost::system::error_code ec;
    sock.close(ec);  // every connection is busy: this one is turned away
    return;
  }
  conn->stream->socket() = std::move(sock);
  conn->waiting_since.store(SteadyTicks());  // it waits for its first request from now on
  asio::co_spawn(conn->ioc, Serve(conn), asio::detached);
  try {
    conn->thread = std::thread([conn] {
      RunCatching(conn->ioc, "api: a connection failed");
      boost::system::error_code ec;
      if (conn->stream) conn->stream->socket().close(ec);
      conn->finished.store(true);
    });
  } catch (const std::exception& e) {
    logx::Warn("api: no thread for a connection", {logx::Attr("err", e.what())});
    boost::system::error_code ec;
    conn->stream->socket().close(ec);
    return;
  }
  conns.push_back(std::move(conn));
}

void Listener::Impl::Accept() {
  std::shared_ptr<Conn> conn;
  try {
    // Its I/O context and the services of its stream take descriptors of their own:
    // they are made here, where running short of them can be answered.
    conn = std::make_shared<Conn>();
    conn->stream.emplace(conn->ioc);
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(mu);
      EvictLocked();
    }
    AcceptLater(e.what());
    return;
  }
  armed = true;
  acceptor.async_accept(conn->ioc, [this, conn](const boost::system::error_code& ec, tcp::socket sock) {
    armed = false;
    if (ec == asio::error::operation_aborted) return;
    try {
      Reap();
      {
        std::lock_guard lock(mu);
        if (closed) return;
      }
      if (ec) {
        // Out of descriptors or memory: make room and give the system a moment rather than spin.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec.value() == ENFILE) {
          std::lock_guard lock(mu);
          EvictLocked();
        }
        if (ec != asio::error::connection_aborted) {
          AcceptLater(ec.message().c_str());
          return;
        }
      } else {
        pausing = false;
        Admit(conn, std::move(sock));
      }
    } catch (const std::exception& e) {
      AcceptLater(e.what());
      return;
    }
    Accept();
  });
}

namespace {

Request ToRequest(const http::request<http::string_body>& msg) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  if (auto q = req.target.find('?'); q != std::string::npos) {
    req.path = req.target.substr(0, q);
    req.query = req.target.substr(q + 1);
  } else {
    req.path = req.target;
  }
  for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return req;
}

}  // namespace

asio::awaitable<void> Listener::Impl::Serve(std::shared_ptr<Conn> conn) {
  auto& stream = *conn->stream;
  beast::flat_buffer buf;
  boost::system::error_code ec;
  std::string remote;
  if (auto ep = stream.socket().remote_endpoint(ec); !ec) remote = ep.address().to_string();
  for (;;) {
    RequestParser parser;
    // The parser would refuse a long Content-Length while reading the header; the
    // limit is applied after it, so that the refusal gets an answer.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.header_limit(kMaxRequestHeader);
    // Chosen to make room while its last answer was on its way out.
    if (conn->evicting) break;
    stream.expires_after(opts.header_timeout);
    conn->waiting = true;
    conn->waiting_since.store(SteadyTicks());
    // Piece by piece, so that a choice to make room ends the wait between two pieces of a
    // header that has not come whole.
    while (!parser.is_header_done()) {
      co_await http::async_read_some(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (conn->evicting && !parser.is_header_done()) {
        ec = asio::error::operation_aborted;
        break;
      }
    }
    conn->waiting = false;
    conn->waiting_since.store(-1);
    if (ec == http::error::header_limit) {
      // Answered, then closed: what follows the header is not read.
      http::response<http::string_body> out{http::status::request_header_fields_too_large, 11};
      out.set(http::field::content_type, "text/plain; charset=utf-8");
      out.body() = "request header too large\n";
      out.keep_alive(false);
      out.prepare_payload();
      stream.expires_after(opts.header_timeout);
      co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (ec) break;
    stream.expires_never();

    std::size_t max_body = opts.max_body;
    if (opts.body_limit) {
      auto t = parser.get().target();
      auto m = parser.get().method_string();
      std::string_view target(t.data(), t.size());
      max_body = opts.body_limit(std::string_view(m.data(), m.size()), target.substr(0, target.find('?')));
    }
    bool too_large = false;
    std::optional<std::uint64_t> length;
    if (auto cl = parser.content_length()) length = *cl;
    else if (!parser.chunked()) length = 0;  // a request without either has no body

    // The gate looks at the head alone: a refused request's body is never read.
    std::optional<Response> refused;
    if (opts.gate) {
      Request head = ToRequest(parser.get());
      head.content_length = length;
      head.remote = remote;
      try {
        refused = opts.gate(head);
      } catch (const std::exception& e) {
        logx::Error("api: the gate threw", {logx::Attr("err", e.what())});
        refused = Response{.status = 500, .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                           .body = "internal error\n"};
      }
    }
    const bool body_left = !parser.is_done();
    // A refusal (not a preflight's answer) closes the connection, which from now on no
    // longer stands in the way of those that are let in.
    const bool refusal = refused && refused->status >= 400;
    if (refusal) conn->refused.store(true);

    if (!refused) {
      if (length && *length > max_body) {
        too_large = true;
      } else if (body_left) {
        parser.body_limit(max_body);
        if (base::EqualFoldASCII(std::string(parser.get()[http::field::expect]), "100-continue")) {
          http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
          co_await http::async_write(stream, cont, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        // The body must keep coming: each kBodyProgress bytes give it another body_timeout.
        std::size_t progress = 0;
        stream.expires_after(opts.body_timeout);
        while (!parser.is_done()) {
          const std::size_t n =
              co_await http::async_read_some(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          progress += n;
          if (progress >= kBodyProgress) {
            progress = 0;
            stream.expires_after(opts.body_timeout);
          }
        }
        stream.expires_never();
        if (ec == http::error::body_limit) {
          too_large = true;
        } else if (ec) {
          break;
        }
      }
    }

    auto& msg = parser.get();
    const unsigned version = msg.version();
    // After a refusal or an oversized body the connection closes once the answer is out.
    const bool drain = too_large || (refused && body_left);
    const bool keep_alive = msg.keep_alive() && !drain && !refusal;
    Response resp;
    if (refused) {
      resp = std::move(*refused);
    } else {
      Request req = ToRequest(msg);
      req.content_length = length;
      req.remote = remote;
      req.fd = stream.socket().native_handle();
      auto [req_ctx, req_cancel] = base::WithCancel(ctx);
      req.ctx = req_ctx;
      req.park = [conn] { conn->parked.store(true); };
      auto watch = WatchPeer(stream.socket().native_handle(), req_cancel);
      if (too_large) req.body_too_large = true;
      else req.body = std::move(msg.body());
      try {
        resp = handler(req);
      } catch (const std::exception& e) {
        logx::Error("api: a route threw", {logx::Attr("err", e.what())});
        resp = Response{.status = 500, .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
                        .body = "internal error\n"};
      }
      StopWatching(std::move(watch));
      req_cancel();
    }
    if (resp.taken) break;

    http::response<http::string_body> out{static_cast<http::status>(resp.status), version};
    for (const auto& [k, v] : resp.headers) out.insert(k, v);
    out.body() = std::move(resp.body);
    out.keep_alive(keep_alive);
    out.prepare_payload();
    const bool large = length.value_or(0) >= kReleaseAfter || out.body().size() >= kReleaseAfter;
    co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) logx::Debug("api: writing an answer", {logx::Err(base::New(ec.message()))});
    conn->parked.store(false);
    if (large) base::ReleaseFreeMemorySoon();
    if (!ec && drain) {
      // Take what the client still sends, so that closing does not reset the
      // connection before it has read the answer: a refused one briefly, and only while
      // few others do.
      bool take = true;
      if (refusal) {
        take = draining.fetch_add(1) < kMaxRefusedDraining;
        if (!take) draining.fetch_sub(1);
      }
      if (take) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream.expires_after(refusal ? opts.refused_drain : opts.header_timeout);
        std::array<char, 16384> scratch;
        std::uint64_t drained = 0;
        while (!ec && drained < kMaxDrain) {
          drained +=
              co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        }
        if (refusal) draining.fetch_sub(1);
      }
      break;
    }
    if (ec || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.close();
}

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Listener::~Listener() { Close(); }

base::Result<std::unique_ptr<Listener>> Listener::Listen(Handler handler, ListenOptions opts) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->opts = std::move(opts);
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(impl->opts.address, ec);
  if (ec) return base::Fail(base::Errorf("listen tcp %s: %s", impl->opts.address, ec.message()));
  tcp::endpoint ep(addr, static_cast<unsigned short>(impl->opts.port));
  auto where = base::Sprintf("%s:%d", impl->opts.address, impl->opts.port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(base::Errorf("listen tcp %s: %s", where, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  std::tie(impl->ctx, impl->cancel) = base::WithCancel(base::Background());
  impl->Accept();
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] {
    for (;;) {
      RunCatching(raw->accept_ioc, "api: the acceptor failed");
      {
        std::lock_guard lock(raw->mu);
        if (raw->closed || raw->accept_ioc.stopped()) break;
      }
      // What threw may have been the accept itself: accepting goes on.
      if (!raw->armed) raw->AcceptLater("the acceptor failed");
    }
  });
  return std::unique_ptr<Listener>(new Listener(std::move(impl)));
}

int Listener::Port() const { return impl_->port; }

void Listener::Close() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  impl_->cancel();
  asio::post(impl_->accept_ioc, [impl = impl_.get()] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    impl->pause.cancel();
  });
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::list<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl_->mu);
    conns.swap(impl_->conns);
  }
  for (auto& c : conns) {
    asio::post(c->ioc, [c = c.get()] {
      if (c->stream) c->stream->close();
    });
  }
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
}

}  // namespace wendloft::api
