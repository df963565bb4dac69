// The only translation unit of the harness that includes Beast.
#include <utility>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "base/format.h"
#include "ext/exttest/server.h"

namespace wendloft::exttest {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool sameName(std::string_view a, std::string_view b) { return base::EqualFoldASCII(a, b); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The largest request the sites read.
constexpr std::uint64_t kMaxRequestBody = 64 << 20;

}  // namespace

std::string HeaderGet(const HeaderList& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (sameName(k, name)) return v;
  }
  return "";
}

// A name with a byte outside 0x21 to 0x7e, such as a space, comes back unchanged. Otherwise the
// flag marks the start of a word: "content-TYPE" gets a capital C, then small letters until the
// dash sets the flag again, which gives "Content-Type".
std::string CanonicalName(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) return out;
  }
  bool up = true;
  for (char& c : out) {
    c = up ? upper(c) : lower(c);
    up = c == '-';
  }
  return out;
}

void ServerResponse::Set(std::string_view name, std::string value) {
  // Earlier entries go whatever their case and the new one is appended, so a replaced header moves
  // to the end of the list.
  std::erase_if(Header, [&](const auto& kv) { return sameName(kv.first, name); });
  Header.emplace_back(CanonicalName(name), std::move(value));
}

bool ServerResponse::Has(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (sameName(k, name)) return true;
  }
  return false;
}

ServerResponse TextResponse(int status, std::string text) {
  ServerResponse r;
  r.Status = status;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Body = std::move(text);
  return r;
}

// State shared by the accepting thread, the connection threads and Server. The threads hold a bare
// pointer to it, so Close must join them before it is destroyed.
struct Server::impl {
  ServerHandler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::string addr;
  std::thread accepting;

  std::mutex mu;
  bool closed = false;                                // guarded by mu
  std::vector<std::shared_ptr<tcp::socket>> sockets;  // guarded by mu
  std::vector<std::thread> conns;                     // guarded by mu

  void accept() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(ioc);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      // Close sets the flag under this same lock, so from then on no socket or thread is added,
      // and a connection accepted in the meantime is dropped here.
      std::lock_guard lock(mu);
      if (closed) return;
      if (ec) continue;
      // The list and the thread share the socket, because Close needs its descriptor to wake a
      // read in which serve is blocked.
      sockets.push_back(sock);
      conns.emplace_back([this, sock] { serve(*sock); });
    }
  }

  void serve(tcp::socket& sock) {
    // Lives across the requests of a connection: a read may take in the start of the next request,
    // and the next parser must find those bytes here.
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 64 << 20 is 67108864 bytes. A longer body makes the read fail, which ends the loop without
      // an answer.
      parser.body_limit(kMaxRequestBody);
      boost::system::error_code ec;
      http::read(sock, buf, parser, ec);
      if (ec) return;
      const auto& msg = parser.get();
      ServerRequest req;
      req.Method = std::string(msg.method_string());
      req.Target = std::string(msg.target());
      for (const auto& f : msg) req.Header.emplace_back(std::string(f.name_string()), std::string(f.value()));
      req.Body = msg.body();
      ServerResponse r = handler(req);

      http::response<http::string_body> res{static_cast<http::status>(r.Status), msg.version()};
      for (const auto& [k, v] : r.Header) res.insert(k, v);
      res.body() = std::move(r.Body);
      res.keep_alive(msg.keep_alive());
      // Sets Content-Length from the body, so it must follow the move of the body and precede the
      // write.
      res.prepare_payload();
      http::write(sock, res, ec);
      if (ec || !res.keep_alive()) {
        sock.shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
    }
  }
};

Server::Server(std::unique_ptr<impl> p) : p_(std::move(p)) {}

Server::~Server() { Close(); }

base::Result<std::unique_ptr<Server>> Server::Start(ServerHandler handler) {
  auto p = std::make_unique<impl>();
  p->handler = std::move(handler);
  boost::system::error_code ec;
  // Port 0 lets the system pick a free port, which is why the address is read back from the
  // acceptor after the bind.
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  p->acceptor.open(ep.protocol(), ec);
  if (!ec) p->acceptor.bind(ep, ec);
  if (!ec) p->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(base::Errorf("the test site does not listen: %s", ec.message()));
  p->addr = "127.0.0.1:" + std::to_string(p->acceptor.local_endpoint().port());
  // The impl lives on the heap, so this pointer stays valid when the unique_ptr moves into the
  // Server below.
  impl* raw = p.get();
  p->accepting = std::thread([raw] { raw->accept(); });
  return std::unique_ptr<Server>(new Server(std::move(p)));
}

std::string Server::Addr() const { return p_->addr; }

// The order matters: mark closed and wake the threads, join the accepting thread, join the
// connections, and close the descriptors last, when no thread uses them any more.
void Server::Close() {
  if (!p_) return;
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(p_->mu);
    if (p_->closed) return;
    p_->closed = true;
    // Shutting the descriptors down wakes the blocked accept and reads.
    ::shutdown(p_->acceptor.native_handle(), SHUT_RDWR);
    for (const auto& s : p_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  // Joined without the lock, because accept takes it before it sees the flag; holding it here
  // would deadlock. Once this thread has ended, the list of connection threads can no longer grow.
  if (p_->accepting.joinable()) p_->accepting.join();
  {
    std::lock_guard lock(p_->mu);
    conns.swap(p_->conns);
  }
  for (auto& t : conns) t.join();
  boost::system::error_code ec;
  p_->acceptor.close(ec);
  for (const auto& s : p_->sockets) s->close(ec);
}

}  // namespace wendloft::exttest
