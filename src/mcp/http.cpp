/*
 * Answers MCP requests over HTTP in two layers. The guard checks path, host, origin and token; the
 * transport then finds or opens the session that the request's ID names and hands it the message.
 * Answers come back through callbacks, which either fill a waiter that the request's thread blocks
 * on or queue bytes on an event stream that the thread itself runs. One mutex covers the session
 * table, the closed flag and the sessions' notification streams; streams and sessions are ended
 * after it is released, because threads leaving a stream take it again.
 */
#include "mcp/http.h"

#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "api/server.h"
#include "base/ascii.h"
#include "base/json.h"
#include "base/utf8.h"
#include "mcp/jsonrpc/jsonrpc.h"
#include "mcp/plugin_tools.h"

namespace wendloft::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How long one write to an event stream may take before the stream is dropped.
constexpr auto kWriteLimit = std::chrono::seconds(30);
constexpr int kSessionNotFound = -32001;
constexpr int kBadRequest = -32000;

api::Response Plain(int status, std::string_view text) {
  api::Response r{.status = status, .body = std::string(text) + "\n"};
  api::SetHeader(r.headers, "Content-Type", "text/plain; charset=utf-8");
  return r;
}

// Sends no message ID with the error: these failures concern the session, and the message has not
// reached one yet.
api::Response RPCError(int status, int code, std::string message) {
  api::Response r{.status = status, .body = jsonrpc::EncodeError(nullptr, {code, std::move(message)})};
  api::SetHeader(r.headers, "Content-Type", "application/json");
  return r;
}

// Sixteen random bytes become 32 hex digits, high half first, so 0xa7 gives "a7". The result is
// empty when the random generator fails, and the caller must test for that, since an empty ID
// stands for no session.
std::string NewSessionID() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The blank line ends the event, so line must not hold a line break of its own.
std::string Event(const std::string& line) { return "event: message\ndata: " + line + "\n\n"; }

// The status line and header of an event stream's answer, which ends when the
// connection closes.
std::string StreamHeader(const std::string& session) {
  // 11 is Beast's number for HTTP/1.1. No length is set, as it is not known when the header goes
  // out.
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::connection, "close");
  if (!session.empty()) res.set(std::string(kSessionHeader), session);
  std::ostringstream out;
  // Printing the base gives the status line, the fields and the closing blank line, so event bytes
  // can follow directly.
  out << res.base();
  return out.str();
}

// An event stream on a connection taken over from the listener. Send, Finish and End
// may come from any thread; Run serves the stream on the request's thread until it ends.
class EventStream {
 public:
  // Works on a duplicate of the request's descriptor, so closing the stream leaves the listener's
  // own descriptor valid. Returns null if there is no descriptor or a step fails; Post then
  // answers as JSON and Get with 500.
  static std::shared_ptr<EventStream> Take(const api::Request& req) {
    if (req.fd < 0) return nullptr;
    int fd = ::dup(req.fd);
    if (fd < 0) return nullptr;
    auto s = std::shared_ptr<EventStream>(new EventStream());
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET6;
    beast::error_code ec;
    s->sock_.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
    // The socket owns fd only after a successful assign, so here it has to be closed by hand.
    if (ec) {
      ::close(fd);
      return nullptr;
    }
    return s;
  }

  // Hands the bytes to the stream's thread, which is why the queue and the flags need no lock.
  // Once the stream has ended they are dropped silently. The bare this is enough because tasks run
  // inside Run, whose callers hold the stream.
  void Send(std::string bytes) {
    Post([this, b = std::move(bytes)]() mutable {
      if (ended_) return;
      queue_.push_back(std::move(b));
      Pump();
    });
  }
  // Ends the stream once what is queued is written.
  void Finish() {
    Post([this] {
      finishing_ = true;
      Pump();
    });
  }
  // Unlike Finish, this gives up whatever is still queued.
  void End() {
    Post([this] { Shut(); });
  }
  void Run() {
    ioc_.run();
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  EventStream() = default;

  // The lock makes a task either queued before closed_ is set or not queued at all. asio::post
  // does not run the task inside the call, so mu_ is not held while it runs.
  template <class F>
  void Post(F&& fn) {
    std::lock_guard lock(mu_);
    if (!closed_) asio::post(ioc_, std::forward<F>(fn));
  }
  // Keeps one write in flight at a time, since writes on one socket must not overlap. If a header
  // is being written when an event and Finish arrive, they only fill the queue and set the flag;
  // the header's completion then writes the event, and the event's completion finds the queue
  // empty and shuts the stream.
  void Pump() {
    if (writing_ || ended_) return;
    if (queue_.empty()) {
      if (finishing_) Shut();
      return;
    }
    writing_ = true;
    // The limit starts anew with each write, so an idle stream can stay open for hours.
    limit_.expires_after(kWriteLimit);
    // A cancelled wait arrives with an error and is ignored. When the time is up, Shut closes the
    // socket, and the pending write then completes with an error.
    limit_.async_wait([this](const beast::error_code& ec) {
      if (!ec) Shut();
    });
    // The buffer points into the front string, which therefore stays in the queue until the write
    // completes. Adding at the back of a deque does not move it.
    asio::async_write(sock_, asio::buffer(queue_.front()), [this](const beast::error_code& ec, std::size_t) {
      writing_ = false;
      limit_.cancel();
      queue_.pop_front();
      if (ec) {
        Shut();
        return;
      }
      Pump();
    });
  }
  // The explicit shutdown matters because another descriptor may still refer to the connection,
  // and closing this one alone would not tell the client that the stream is over. Releasing the
  // work guard last lets Run return once the remaining handlers are done.
  void Shut() {
    if (ended_) return;
    ended_ = true;
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    sock_.close(ec);
    limit_.cancel();
    work_.reset();
  }

  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_: Run has returned
  // Declared before the socket, the guard and the timer, which refer to it and must be destroyed
  // first.
  asio::io_context ioc_{1};
  tcp::socket sock_{ioc_};
  // Keeps Run from returning while nothing is queued, as on a GET stream that waits for a
  // notification.
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  asio::steady_timer limit_{ioc_};
  // Touched only on the stream's thread.
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool finishing_ = false;
  bool ended_ = false;
};

bool Contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// "Application/JSON; charset=utf-8" gives "application/json". Without a semicolon the whole value
// is taken.
std::string MediaType(std::string_view content_type) {
  return base::ToLowerASCII(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

}  // namespace

struct StreamableHTTP::Impl {
  // Shared, so that a request still using a session keeps it alive after DELETE or Close has taken
  // it out of the table.
  struct Rec {
    std::shared_ptr<Session> session;
    std::shared_ptr<EventStream> stream;  // the GET stream; guarded by Impl::mu
  };

  Server& server;
  base::Context ctx;
  base::CancelFunc cancel;
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Rec>> sessions;  // guarded by mu
  bool closed = false;                                    // guarded by mu

  explicit Impl(Server& s) : server(s) { std::tie(ctx, cancel) = base::WithCancelCause({}); }

  std::shared_ptr<Rec> Find(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }

  api::Response Post(const api::Request& req);
  api::Response Get(const api::Request& req);
  api::Response Delete(const api::Request& req);
};

api::Response StreamableHTTP::Impl::Post(const api::Request& req) {
  if (req.body_too_large || req.body.size() > kMaxBody) return Plain(413, "Payload Too Large: the body is over 4 MiB");
  const std::string accept = base::ToLowerASCII(req.Header("Accept"));
  // An absent Accept header admits both forms of answer. Get is stricter and refuses it.
  const bool any = accept.empty() || Contains(accept, "*/*");
  const bool jsonOK = any || Contains(accept, "application/json");
  const bool streamOK = any || Contains(accept, "text/event-stream");
  if (!jsonOK && !streamOK) return Plain(406, "Not Acceptable: application/json or text/event-stream");
  if (MediaType(req.Header("Content-Type")) != "application/json") {
    return Plain(415, "Unsupported Media Type: application/json");
  }
  jsonrpc::Decoded d = jsonrpc::Decode(req.body);
  if (!d.Msg) {
    api::Response r{.status = 400, .body = jsonrpc::EncodeError(d.ID, d.Err)};
    api::SetHeader(r.headers, "Content-Type", "application/json");
    return r;
  }
  const jsonrpc::Message& m = *d.Msg;
  std::string sid = req.Header(kSessionHeader);
  std::shared_ptr<Rec> rec;
  if (sid.empty() && m.IsRequest() && m.Method == "initialize") {
    sid = NewSessionID();
    if (sid.empty()) return RPCError(500, jsonrpc::kInternalError, "Internal error: no session ID");
    rec = std::make_shared<Rec>();
    rec->session = std::make_shared<Session>(server, ctx);
    // Serve looked at closed earlier, but Close may have run since. Testing it under the lock that
    // also covers the insertion keeps a session from entering the table after Close has emptied
    // it.
    std::lock_guard lock(mu);
    if (closed) return Plain(503, "Service Unavailable: the server is closing");
    sessions[sid] = rec;
  } else if (sid.empty()) {
    return RPCError(400, kBadRequest, "Bad Request: Mcp-Session-Id is required");
  } else {
    rec = Find(sid);
    if (!rec) return RPCError(404, kSessionNotFound, "Session not found");
  }
  if (!m.IsRequest()) {
    rec->session->Handle(req.body, [](const std::string&) {});
    return api::Response{.status = 202};
  }
  // The ID as JSON text, so the number 7 and the string "7" stay different keys for Cancel.
  const std::string key = base::DumpJSON(*m.ID);
  if (m.Method == "tools/call" && streamOK) {
    if (auto es = EventStream::Take(req)) {
      // Queued before Handle is called, so the header comes first however soon the answer does.
      es->Send(StreamHeader(sid));
      rec->session->Handle(req.body, [es](const std::string& line) {
        es->Send(Event(line));
        es->Finish();
      });
      // A client gone before the answer has no use for it: the call is cancelled.
      auto stop = base::AfterFunc(req.ctx, [es, rec, key] {
        // Cancel is aimed at the call, while End frees this thread without waiting for the call to
        // finish.
        rec->session->Cancel(key);
        es->End();
      });
      es->Run();
      stop.StopAndWait();
      return api::Response{.status = 200, .taken = true};
    }
  }
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> line;
  };
  // Shared with the callback: this thread can wake and return while the callback is still
  // releasing the mutex, which must exist until then.
  auto w = std::make_shared<Waiter>();
  rec->session->Handle(req.body, [w](const std::string& line) {
    std::lock_guard lock(w->mu);
    w->line = line;
    w->cv.notify_all();
  });
  // A client that leaves does not end the wait below by itself. The thread goes on once the
  // session hands over a line, so a cancelled call has to produce one too.
  auto stop = base::AfterFunc(req.ctx, [rec, key] { rec->session->Cancel(key); });
  std::string line;
  {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->line.has_value(); });
    line = std::move(*w->line);
  }
  stop.StopAndWait();
  api::Response r{.status = 200, .body = std::move(line)};
  api::SetHeader(r.headers, "Content-Type", "application/json");
  api::SetHeader(r.headers, std::string(kSessionHeader), sid);
  return r;
}

api::Response StreamableHTTP::Impl::Get(const api::Request& req) {
  const std::string accept = base::ToLowerASCII(req.Header("Accept"));
  if (!Contains(accept, "text/event-stream") && !Contains(accept, "*/*")) {
    return Plain(406, "Not Acceptable: text/event-stream");
  }
  const std::string sid = req.Header(kSessionHeader);
  if (sid.empty()) return Plain(400, "Bad Request: Mcp-Session-Id is required");
  auto rec = Find(sid);
  if (!rec) return Plain(404, "Not Found: no such session");
  auto es = EventStream::Take(req);
  if (!es) return Plain(500, "Internal Server Error: the connection cannot be taken");
  es->Send(StreamHeader(sid));
  std::shared_ptr<EventStream> old;
  {
    std::lock_guard lock(mu);
    old = std::exchange(rec->stream, es);
    // Set under the same lock as the stream, so that two GETs for one session cannot leave one's
    // stream paired with the other's callback.
    rec->session->SetNotify([es](const std::string& line) { es->Send(Event(line)); });
  }
  if (old) old->End();  // a client's newer stream takes the place of its older one
  auto stop = base::AfterFunc(req.ctx, [es] { es->End(); });
  es->Run();
  stop.StopAndWait();
  {
    std::lock_guard lock(mu);
    // If stream B has replaced stream A, A's thread finds B here and must leave it and its
    // callback alone. After DELETE or Close the pointer is null and nothing is left to clear.
    if (rec->stream == es) {
      rec->stream.reset();
      rec->session->SetNotify({});
    }
  }
  return api::Response{.status = 200, .taken = true};
}

api::Response StreamableHTTP::Impl::Delete(const api::Request& req) {
  const std::string sid = req.Header(kSessionHeader);
  if (sid.empty()) return Plain(400, "Bad Request: Mcp-Session-Id is required");
  std::shared_ptr<Rec> rec;
  std::shared_ptr<EventStream> stream;
  {
    std::lock_guard lock(mu);
    auto it = sessions.find(sid);
    if (it == sessions.end()) return Plain(404, "Not Found: no such session");
    rec = it->second;
    // Leaving the table comes first, so later requests with this ID get 404 while the session is
    // being closed.
    sessions.erase(it);
    stream = std::exchange(rec->stream, nullptr);
  }
  if (stream) stream->End();
  rec->session->Close();
  return api::Response{.status = 200};
}

StreamableHTTP::StreamableHTTP(Server& server) : impl_(std::make_shared<Impl>(server)) {}

StreamableHTTP::~StreamableHTTP() { Close(); }

api::Response StreamableHTTP::Serve(const api::Request& req) {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->closed) return Plain(503, "Service Unavailable: the server is closing");
  }
  const std::string version = req.Header("MCP-Protocol-Version");
  // An absent version header passes, as with a client that has not agreed on a version yet.
  if (!version.empty() && std::ranges::find(kProtocolVersions, version) == std::end(kProtocolVersions)) {
    return Plain(400, "Bad Request: unsupported MCP-Protocol-Version");
  }
  if (req.method == "POST") return impl_->Post(req);
  if (req.method == "GET") return impl_->Get(req);
  if (req.method == "DELETE") return impl_->Delete(req);
  api::Response r = Plain(405, "Method Not Allowed");
  api::SetHeader(r.headers, "Allow", "GET, POST, DELETE");
  return r;
}

void StreamableHTTP::Close() {
  std::map<std::string, std::shared_ptr<Impl::Rec>> all;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closed = true;
    // Emptying the table also makes a second call, such as the destructor's after an explicit
    // Close, find no sessions to end.
    all.swap(impl_->sessions);
  }
  impl_->cancel({});
  for (auto& [id, rec] : all) {
    std::shared_ptr<EventStream> stream;
    {
      std::lock_guard lock(impl_->mu);
      stream = std::exchange(rec->stream, nullptr);
    }
    if (stream) stream->End();
    rec->session->Close();
  }
}

std::size_t StreamableHTTP::Sessions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->sessions.size();
}

std::size_t BodyLimit(std::string_view, std::string_view path, std::size_t fallback) {
  return path == kHTTPPath ? kMaxBody : fallback;
}

// The order of the checks shows in the answer: a request with a foreign Origin and no token gets
// 403, not 401, and so learns nothing about the token.
std::optional<api::Response> refusal(const api::Request& req, const TokenFunc& token) {
  if (req.path != kHTTPPath) return Plain(404, "404 page not found");
  // A page that renamed itself to this machine (DNS rebinding) names its own host.
  if (!api::LocalHost(req.Header("Host"))) return Plain(403, "no requests of web pages");
  // Walks all headers instead of asking for one, so an empty Origin cannot hide a second one that
  // has a value.
  for (const auto& [name, value] : req.headers) {
    if (base::EqualFoldASCII(name, "Origin") && !value.empty()) return Plain(403, "no requests of web pages");
  }
  constexpr std::string_view kScheme = "Bearer ";
  const std::string auth = req.Header("Authorization");
  const std::string current = token ? token() : std::string();
  // Without the test for an empty current token, an empty presented one would match it, both
  // having length 0.
  if (auth.starts_with(kScheme) && !current.empty()) {
    std::string_view presented = std::string_view(auth).substr(kScheme.size());
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // show how much of a guess was right. It reads the same count from both sides, hence the
    // length test before it.
    if (presented.size() == current.size() && CRYPTO_memcmp(presented.data(), current.data(), current.size()) == 0) {
      return std::nullopt;
    }
  }
  api::Response r = Plain(401, "a token is asked for");
  api::SetHeader(r.headers, "WWW-Authenticate", std::string(kChallenge));
  return r;
}

api::Response guard(const api::Request& req, const TokenFunc& token, const api::Handler& next) {
  if (auto refused = refusal(req, token)) return std::move(*refused);
  return next(req);
}

namespace {

// What the handler holds for the rest of the run: the server, its transport, and the
// close function, which only the handler's end calls.
struct Served {
  std::unique_ptr<Server> server;
  std::function<void()> close;
  std::unique_ptr<StreamableHTTP> transport;
  // The transport goes first because its sessions use the server. The close function runs next,
  // while the server still exists, and the members are destroyed after that.
  ~Served() {
    transport.reset();
    if (close) close();
  }
};

}  // namespace

api::Handler HTTPHandler(client::Client& c, std::string version, TokenFunc token, base::Clock& clock) {
  // Shared because a handler is a copyable function: its copies use one server, and the last one
  // to go ends it.
  auto st = std::make_shared<Served>();
  std::tie(st->server, st->close) = ServeWithClose(c, std::move(version), clock);
  st->transport = std::make_unique<StreamableHTTP>(*st->server);
  api::Handler next = [st](const api::Request& req) { return st->transport->Serve(req); };
  return [st, next, token = std::move(token)](const api::Request& req) { return guard(req, token, next); };
}

api::Handler HTTPHandler(client::Client& c, std::string version, TokenFunc token) {
  return HTTPHandler(c, std::move(version), std::move(token), base::RealClock());
}

}  // namespace wendloft::mcp
