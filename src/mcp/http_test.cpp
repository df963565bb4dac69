// MCP over HTTP on a loopback listener: the guard's refusals as curl sees them, the
// transport's sessions, answers and event streams.
#include "mcp/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "api/fake_client.h"
#include "api/test_http.h"
#include "base/sync.h"
#include "mcp/jsonrpc/jsonrpc.h"
#include "mcp/plugin_tools.h"
#include "mcp/tools.h"
#include "testing/fake_clock.h"

namespace wendloft::mcp {
namespace {

using namespace std::chrono_literals;

// Sent without a session ID, this opens a new session each time it is posted.
constexpr const char* kInit =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"curl","version":"1"}}})";
const std::string kJSON = "Content-Type: application/json";
// With both types accepted, a tool call is answered as an event stream and other requests as JSON.
const std::string kAcceptBoth = "Accept: application/json, text/event-stream";

// A raw connection for event streams: what arrives is read with a bounded wait.
class Raw {
 public:
  // Uses EXPECT because gtest's ASSERT macros return from the function and cannot stand in a
  // constructor.
  explicit Raw(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Raw() { ::close(fd_); }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion; otherwise SIGPIPE
  // could end the whole test program.
  void Send(const std::string& s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // Reads until text has arrived (true) or the peer closed or 120 s passed (false).
  bool ReadUntil(std::string_view text) {
    // One deadline covers the whole loop and poll gets what is left of it, so a slow trickle of
    // bytes cannot stretch the wait.
    auto end = std::chrono::steady_clock::now() + 120s;
    // Searches everything received so far, so a text split over two reads is found, and so is one
    // that an earlier call already read.
    while (got.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads until the peer closes (true) or 120 s passed.
  bool ReadToEnd() {
    auto end = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An error such as a reset counts as closed too, not just an orderly end.
      if (n <= 0) return true;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string got;

 private:
  int fd_ = -1;
};

// The handler as the desktop program mounts it, over a fake node, with a token the
// test can reset.
class Guarded : public ::testing::Test {
 protected:
  void SetUp() override {
    handler = HTTPHandler(node, "1.0.0", [this] {
      // The listener's threads call this while a test may be changing the token, so both sides
      // take mu.
      std::lock_guard lock(mu);
      return token;
    }, clock);
    api::ListenOptions o;
    // Gives /mcp the transport's own limit, so that the size tests meet the same bound in the
    // listener and in the transport.
    o.body_limit = [](std::string_view m, std::string_view p) { return BodyLimit(m, p, api::kMaxRequestBody); };
    auto l = api::Listener::Listen(handler, o);
    ASSERT_TRUE(l) << l.error().Text();
    listener = std::move(*l);
  }
  void TearDown() override { listener.reset(); }
  std::string URL(std::string_view path = "/mcp") const {
    return "http://127.0.0.1:" + std::to_string(listener->Port()) + std::string(path);
  }
  // Takes the whole Authorization header line, so that tests can also pass a wrong one.
  api::Answer Init(const std::string& auth) {
    return http.Do("POST", URL(), {auth, kJSON, kAcceptBoth}, std::string(kInit));
  }

  // The clock and the node stand before the handler, whose server is built over them, and so are
  // destroyed after it.
  testing::FakeClock clock;
  api::FakeClient node;
  std::mutex mu;
  std::string token = std::string(64, 'a');
  api::Handler handler;
  std::unique_ptr<api::Listener> listener;
  api::HttpClient http;
};

// Some cases break two rules at once, and the status shows which check came first: a foreign Host
// without a token gives 403, while a good token on "/mcp/" still gives 404.
TEST_F(Guarded, RefusalsComeInTheGuardsOrder) {
  const std::string good = "Authorization: Bearer " + token;
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> headers;
    long status;
    std::string body;
  };
  // The token has 64 characters. The second space and the added "a" each make the presented one 65
  // long, so its length refuses it; the run of 64 "b" gets as far as the comparison of bytes.
  const Case cases[] = {
      {"no token", "/mcp", {}, 401, "a token is asked for\n"},
      {"a lower-case scheme", "/mcp", {"Authorization: bearer " + token}, 401, "a token is asked for\n"},
      {"two spaces", "/mcp", {"Authorization: Bearer  " + token}, 401, "a token is asked for\n"},
      {"a wrong token of the right length", "/mcp", {"Authorization: Bearer " + std::string(64, 'b')}, 401,
       "a token is asked for\n"},
      {"a longer token", "/mcp", {good + "a"}, 401, "a token is asked for\n"},
      {"an extension's Origin", "/mcp", {good, "Origin: chrome-extension://mhlbcpdkjnfgoeiaakpnlgcbodeigkfa"}, 403,
       "no requests of web pages\n"},
      {"an Origin before the token is looked at", "/mcp", {"Origin: http://evil.test"}, 403,
       "no requests of web pages\n"},
      {"a page's own Host, as after DNS rebinding", "/mcp", {good, "Host: evil.test:51770"}, 403,
       "no requests of web pages\n"},
      {"a private address as Host", "/mcp", {good, "Host: 192.168.1.10"}, 403, "no requests of web pages\n"},
      {"a Host before the token is looked at", "/mcp", {"Host: evil.test"}, 403, "no requests of web pages\n"},
      {"a trailing slash", "/mcp/", {good}, 404, "404 page not found\n"},
      {"a path below", "/mcp/x", {good}, 404, "404 page not found\n"},
  };
  for (const Case& k : cases) {
    auto headers = k.headers;
    // With these headers and a valid body the transport would accept the message, so a refusal can
    // only be the guard's.
    headers.push_back(kJSON);
    headers.push_back(kAcceptBoth);
    api::Answer a = http.Do("POST", URL(k.path), headers, std::string(kInit));
    EXPECT_EQ(a.status, k.status) << k.what;
    EXPECT_EQ(a.body, k.body) << k.what;
    EXPECT_TRUE(a.Header("Content-Type").starts_with("text/plain")) << k.what;
    // The challenge belongs to 401 alone; on a 403 or 404 it would invite the client to try a
    // token that cannot help.
    if (k.status == 401) {
      EXPECT_EQ(a.Header("WWW-Authenticate"), "Bearer realm=\"Wendloft\"") << k.what;
    } else {
      EXPECT_FALSE(a.HasHeader("WWW-Authenticate")) << k.what;
    }
  }
  // The query plays no part in the path; the names of this machine pass as Host.
  EXPECT_EQ(http.Do("POST", URL("/mcp?x=1"), {good, kJSON, kAcceptBoth}, std::string(kInit)).status, 200);
  for (std::string host : {"localhost:1", "[::1]:1", "127.1.2.3"}) {
    EXPECT_EQ(http.Do("POST", URL(), {good, "Host: " + host, kJSON, kAcceptBoth}, std::string(kInit)).status, 200)
        << host;
  }
}

TEST_F(Guarded, ATokenResetTakesEffectWithTheNextRequest) {
  // A copy, since the member is about to change and the old value must still be sent afterwards.
  const std::string old = token;
  ASSERT_EQ(Init("Authorization: Bearer " + old).status, 200);
  {
    std::lock_guard lock(mu);
    token = std::string(64, 'c');
  }
  EXPECT_EQ(Init("Authorization: Bearer " + old).status, 401);
  EXPECT_EQ(Init("Authorization: Bearer " + std::string(64, 'c')).status, 200);
  // An empty current token refuses everything, the empty presented one too.
  {
    std::lock_guard lock(mu);
    token.clear();
  }
  EXPECT_EQ(Init("Authorization: Bearer ").status, 401);
}

TEST_F(Guarded, BodiesOverFourMiBAreRefused) {
  const std::string auth = "Authorization: Bearer " + token;
  // 4 * 1048576 + 1 = 4194305 spaces. They are not a JSON message either, so 413 instead of 400
  // shows that the size is judged before the body is decoded.
  std::string over(kMaxBody + 1, ' ');
  api::Answer a = http.Do("POST", URL(), {auth, kJSON, kAcceptBoth}, over);
  EXPECT_EQ(a.status, 413);
  // Exactly 4 MiB is read: a message padded with spaces up to the limit.
  std::string full(kInit);
  // JSON allows white space after the value, so the padded message still decodes.
  full.resize(kMaxBody, ' ');
  EXPECT_EQ(http.Do("POST", URL(), {auth, kJSON, kAcceptBoth}, full).status, 200);
}

// The transport over a server of its own, so that the test changes its tools.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    Tool echo;
    echo.Name = "echo";
    echo.Args = {{"text", ArgType::kString, true, "what to say"}};
    echo.Fn = [](const base::Context&, const base::Json& a) { return ToolResult{a["text"].get<std::string>()}; };
    server.AddTool(echo);
    Tool block;
    block.Name = "block";
    // Stays in the call until its context ends or 120 s pass. started tells the test that the call
    // is running; cancelled is set only in the first case, so running out of time does not look
    // like a cancellation.
    block.Fn = [this](const base::Context& ctx, const base::Json&) {
      started.Set();
      bool ended = ctx.Done().WaitFor(120s);
      if (ended) cancelled.Set();
      return ToolResult{"ended"};
    };
    server.AddTool(block);
    // No guard stands in front here, so these tests send no token.
    auto l = api::Listener::Listen([this](const api::Request& r) { return transport.Serve(r); });
    ASSERT_TRUE(l);
    listener = std::move(*l);
  }
  void TearDown() override {
    // Closing the transport first ends the open streams and so releases the request threads they
    // hold, before the listener goes.
    transport.Close();
    listener.reset();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(listener->Port()) + "/mcp"; }
  // Goes through the opening exchange, initialize and then the initialized notification, and
  // returns the new session's ID. The notification has no id, so it is answered with 202 and no
  // message.
  std::string Session() {
    api::Answer a = http.Do("POST", URL(), {kJSON, kAcceptBoth}, std::string(kInit));
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.JSON()["result"]["serverInfo"]["name"], "n");
    std::string sid = a.Header("Mcp-Session-Id");
    // 16 random bytes written as hex.
    EXPECT_EQ(sid.size(), 32u);
    EXPECT_EQ(http.Do("POST", URL(), {kJSON, kAcceptBoth, "Mcp-Session-Id: " + sid},
                      std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"))
                  .status,
              202);
    return sid;
  }
  api::Answer Post(const std::string& sid, const std::string& body, const std::string& accept = kAcceptBoth) {
    return http.Do("POST", URL(), {kJSON, accept, "Mcp-Session-Id: " + sid}, body);
  }

  // Declared before the transport, which keeps a reference to it.
  Server server{{"n", "N", "1"}, ""};
  StreamableHTTP transport{server};
  std::unique_ptr<api::Listener> listener;
  api::HttpClient http;
  base::Signal started, cancelled;
};

// The same call is sent twice with different Accept headers, so the form of the answer depends on
// that header alone.
TEST_F(Transport, AnswersAsJSONOrAsAnEventStream) {
  std::string sid = Session();
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo",)"
                           R"("arguments":{"text":"hi"}}})";
  api::Answer json = Post(sid, call, "Accept: application/json");
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  EXPECT_EQ(json.JSON()["result"]["content"][0]["text"], "hi");

  api::Answer stream = Post(sid, call);
  EXPECT_EQ(stream.status, 200);
  EXPECT_EQ(stream.Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(stream.Header("Mcp-Session-Id"), sid);
  EXPECT_TRUE(stream.body.starts_with("event: message\ndata: {")) << stream.body;
  // Parsing starts at the first brace, after the event and data labels; the blank line that ends
  // the event is white space to the parser.
  auto data = nlohmann::json::parse(stream.body.substr(stream.body.find('{')));
  EXPECT_EQ(data["id"], 7);
  EXPECT_EQ(data["result"]["content"][0]["text"], "hi");

  // Other requests answer as JSON; protocol errors keep serving.
  api::Answer ping = Post(sid, R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(ping.JSON()["result"], nlohmann::json::object());
  // The error is in the JSON body, not in the HTTP status: the session has answered, so the
  // transport sends 200.
  api::Answer unknown = Post(sid, R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})");
  EXPECT_EQ(unknown.JSON()["error"]["code"], jsonrpc::kMethodNotFound);
  EXPECT_EQ(Post(sid, "not json").status, 400);
}

// Each case has one thing wrong, with the rest valid as far as the check under test, so the status
// names the rule that refused it.
TEST_F(Transport, SessionsAreKeptApart) {
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::string> headers;
    std::string body;
    long status;
  };
  std::string sid = Session();
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const Case cases[] = {
      {"no session", "POST", {kJSON, kAcceptBoth}, ping, 400},
      {"an unknown session", "POST", {kJSON, kAcceptBoth, "Mcp-Session-Id: nope"}, ping, 404},
      {"not JSON", "POST", {"Content-Type: text/plain", kAcceptBoth, "Mcp-Session-Id: " + sid}, ping, 415},
      {"an answer type nobody takes", "POST", {kJSON, "Accept: text/html", "Mcp-Session-Id: " + sid}, ping, 406},
      {"an unknown protocol version", "POST",
       {kJSON, kAcceptBoth, "Mcp-Session-Id: " + sid, "MCP-Protocol-Version: 1999-01-01"}, ping, 400},
      {"a stream without a session", "GET", {"Accept: text/event-stream"}, "", 400},
      {"PUT", "PUT", {kJSON}, ping, 405},
  };
  for (const Case& k : cases) {
    // An empty body in the table means that none is sent, as for the GET.
    EXPECT_EQ(http.Do(k.method, URL(), k.headers, k.body.empty() ? std::nullopt : std::optional(k.body)).status,
              k.status)
        << k.what;
  }
  std::string other = Session();
  EXPECT_NE(other, sid);
  // Exactly two: the refused requests above must not have opened sessions of their own.
  EXPECT_EQ(transport.Sessions(), 2u);
  // DELETE ends one stay; the other goes on.
  EXPECT_EQ(http.Do("DELETE", URL(), {"Mcp-Session-Id: " + sid}).status, 200);
  EXPECT_EQ(Post(sid, ping).status, 404);
  EXPECT_EQ(Post(other, ping).status, 200);
  // The first DELETE took the session out of the table, so a second one finds nothing.
  EXPECT_EQ(http.Do("DELETE", URL(), {"Mcp-Session-Id: " + sid}).status, 404);
  EXPECT_EQ(transport.Sessions(), 1u);
}

TEST_F(Transport, ListChangesReachEveryClientsStream) {
  std::string a = Session(), b = Session();
  // Held by pointer because Raw closes its descriptor when destroyed, and a copy would close it a
  // second time.
  std::vector<std::unique_ptr<Raw>> streams;
  for (const auto& sid : {a, b}) {
    auto r = std::make_unique<Raw>(listener->Port());
    // Written by hand because the answer does not end while the stream is open, and the test has
    // to read it in parts.
    r->Send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + sid +
            "\r\n\r\n");
    // Also a point of order: the header is written in Run, which Get calls after setting the
    // notify callback. Once the header is here, the tool added below cannot come too early for
    // this stream.
    ASSERT_TRUE(r->ReadUntil("\r\n\r\n"));
    EXPECT_TRUE(r->got.starts_with("HTTP/1.1 200 OK\r\n")) << r->got;
    EXPECT_NE(r->got.find("Content-Type: text/event-stream"), std::string::npos) << r->got;
    streams.push_back(std::move(r));
  }
  Tool extra;
  extra.Name = "extra";
  server.AddTool(extra);
  for (auto& r : streams) {
    // The header's own blank line is "\r\n\r\n", which does not contain "\n\n", so this waits for
    // the end of the first event.
    ASSERT_TRUE(r->ReadUntil("\n\n")) << r->got;
    EXPECT_NE(r->got.find("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}"),
              std::string::npos)
        << r->got;
  }
  // Ending a stay closes its stream.
  EXPECT_EQ(http.Do("DELETE", URL(), {"Mcp-Session-Id: " + a}).status, 200);
  // Succeeds only if the server closes the connection, as the test keeps its own side open.
  EXPECT_TRUE(streams[0]->ReadToEnd());
}

TEST_F(Transport, CancelledAndAbandonedCallsEndTheirContext) {
  std::string sid = Session();
  // A client that goes away while its call runs: the call's context ends.
  {
    // Lives in the inner block so that its destructor closes the connection while the tool is
    // still running.
    Raw r(listener->Port());
    std::string body = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"block"}})";
    r.Send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json, "
           "text/event-stream\r\nMcp-Session-Id: " + sid + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body);
    // Without this wait the connection could close before the tool has started, and the test would
    // not reach a running call.
    ASSERT_TRUE(started.WaitFor(120s));
  }
  // The closed connection ends the request's context, whose hook cancels the call under the key
  // "3", and the tool then sees its own context end.
  EXPECT_TRUE(cancelled.WaitFor(120s));
}

}  // namespace
}  // namespace wendloft::mcp
