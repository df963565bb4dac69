/*
 * Exercises Local over real loopback connections to a demo node, and LateDesktop directly, with
 * threads where a call must wait. The fixture loads preferences from a temporary directory and
 * gives them a free port; the tests then make the server themselves, because the port and the
 * options must be settled before it starts. Many checks compare what Local reports, what the
 * endpoint file says and what a request gets, since these must change together.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/endpoint.h"
#include "api/test_http.h"
#include "api/test_raw.h"
#include "base/format.h"
#include "demo_node.h"
#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

// A listening socket on 127.0.0.1 that keeps its port taken while it lives.
class TakenPort {
 public:
  TakenPort() {
    // The port in the address stays 0, so bind picks a free one and getsockname tells which. The
    // socket never accepts; listening is enough to make another listener on that port fail.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TakenPort() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Holds one demo node, one preferences object and at most one server. The preferences and the
// endpoint file share the temporary directory, so a test can look at "prefs.json" and "api.json"
// there.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = Prefs::Load(dir());
    // Away from the default port, which a running program may hold.
    auto free = testing::FreePort();
    ASSERT_TRUE(free.has_value());
    prefs->SetAPIPort(*free);
  }
  void TearDown() override {
    // The server refers to the node's client, so it must be gone before the node closes.
    local.reset();
    node.close();
  }

  std::string dir() const { return tmp.Path().string(); }
  // Without an argument the handler is empty, and Local builds its own MCP server that reaches the
  // node through the endpoint file.
  void make(api::Handler mcp = {}) {
    local = Local::New(*node.client, dir(), prefs, {.Version = "9.9.9", .NodeID = "node-1234567890abcdef", .MCP = mcp});
  }
  api::Endpoint endpoint() {
    auto ep = api::ReadEndpoint(dir());
    EXPECT_TRUE(ep.has_value()) << ep.error().Text();
    // A missing file has already failed the check above; the empty endpoint lets the test go on to
    // its other checks without reading an absent value.
    return ep.value_or(api::Endpoint{});
  }
  api::Answer get(const std::string& path, const std::string& token, std::vector<std::string> headers = {}) {
    // The token goes with each request, so a test that expects a refusal must pass a wrong token
    // or a header that is refused.
    headers.push_back("Authorization: Bearer " + token);
    return http.Do("GET", base::Sprintf("http://127.0.0.1:%d%s", local->Port(), path), headers);
  }

  testing::TempDir tmp;
  testing::FakeClock clock;
  Node node = OpenDemo(clock, 3);
  std::shared_ptr<Prefs> prefs;
  std::unique_ptr<Local> local;
  api::HttpClient http;
};

TEST_F(LocalServerTest, ServesOnTheChosenPortAndWritesTheEndpoint) {
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  prefs->SetAPIPort(*free);
  make();
  EXPECT_EQ(local->Port(), *free);
  EXPECT_FALSE(local->Problem());
  auto ep = endpoint();
  // The file must name the port really listened on, which here is the chosen one; the next test
  // covers the case where the two differ.
  EXPECT_EQ(ep.URL, "http://127.0.0.1:" + std::to_string(*free));
  EXPECT_EQ(ep.Token, prefs->APIToken());
  EXPECT_EQ(ep.PID, getpid());
  EXPECT_EQ(ep.Version, "9.9.9");
  EXPECT_EQ(local->ConnectionCode(), "wendloft:" + std::to_string(*free) + ":" + prefs->APIToken());

  auto node = get("/v1/node", prefs->APIToken());
  ASSERT_EQ(node.status, 200) << node.body;
  EXPECT_EQ(node.JSON().value("id", ""), "node-1234567890abcdef");
  EXPECT_EQ(node.JSON().value("app_version", ""), "9.9.9");
}

TEST_F(LocalServerTest, TakenPortFallsBackAndSaysWhy) {
  // Lives to the end of the test, so the port cannot become free between the start and the checks.
  TakenPort taken;
  prefs->SetAPIPort(taken.Port());
  make();
  EXPECT_NE(local->Port(), taken.Port());
  EXPECT_GT(local->Port(), 0);
  EXPECT_TRUE(local->Problem());
  // The fallback does not overwrite the preference, so the next start tries the chosen port again.
  // The file and the pairing code must carry the real port instead.
  EXPECT_EQ(local->ChosenPort(), taken.Port());
  EXPECT_EQ(endpoint().URL, "http://127.0.0.1:" + std::to_string(local->Port()));
  EXPECT_EQ(local->ConnectionCode(), "wendloft:" + std::to_string(local->Port()) + ":" + prefs->APIToken());
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken()).status, 200);
}

TEST_F(LocalServerTest, SetPort) {
  // Starting on a taken port leaves a problem set, which the later move to a free port must clear.
  TakenPort taken;
  prefs->SetAPIPort(taken.Port());
  make();
  const int before = local->Port();
  // 1023 and 65536 lie just outside the range on either side. Each refusal must leave both the
  // running port and the stored choice alone.
  for (int bad : {80, 1023, 65536, 70000, -1}) {
    SCOPED_TRACE(bad);
    auto err = local->SetPort(bad);
    EXPECT_TRUE(model::HasCode(err, "settings.invalid")) << err.Text();
    EXPECT_EQ(local->Port(), before);
    EXPECT_EQ(local->ChosenPort(), taken.Port());
  }
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken()).status, 200);

  // A free port: the problem clears and the endpoint follows.
  auto free = testing::FreePort();
  ASSERT_TRUE(free.has_value());
  // SetPort returns the problem of the restart, so an empty error means that the server listens on
  // the very port asked for.
  EXPECT_FALSE(local->SetPort(*free));
  EXPECT_EQ(local->Port(), *free);
  EXPECT_FALSE(local->Problem());
  EXPECT_EQ(endpoint().URL, "http://127.0.0.1:" + std::to_string(*free));
  // The same port again restarts the server on it.
  EXPECT_FALSE(local->SetPort(*free));
  EXPECT_EQ(local->Port(), *free);
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken()).status, 200);
}

TEST_F(LocalServerTest, ResetTokenRefusesTheOldOne) {
  make();
  const std::string old = local->Token();
  auto fresh = local->ResetToken();
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  EXPECT_NE(*fresh, old);
  // The server was not restarted, so this shows that the running one dropped the old token.
  EXPECT_EQ(get("/v1/tasks", old).status, 401);
  EXPECT_EQ(get("/v1/tasks", *fresh).status, 200);
  EXPECT_EQ(endpoint().Token, *fresh);
}

TEST_F(LocalServerTest, ResetTokenThatCannotBeStoredKeepsTheOld) {
  make();
  const std::string old = local->Token();
  std::filesystem::remove(tmp.Join("prefs.json"));
  // A directory in the file's place makes the store fail even for a user whom file permissions
  // would not stop.
  std::filesystem::create_directory(tmp.Join("prefs.json"));
  EXPECT_FALSE(local->ResetToken().has_value());
  // The failure must show nowhere else: the server still takes the old token and the file still
  // names it.
  EXPECT_EQ(get("/v1/tasks", old).status, 200);
  EXPECT_EQ(endpoint().Token, old);
}

TEST_F(LocalServerTest, MCPSwitch) {
  // Counts the requests that get through to the handler. It is atomic because the server calls the
  // handler while the test waits for the answer in its own thread.
  std::atomic<int> mcpCalls = 0;
  make([&](const api::Request&) {
    ++mcpCalls;
    return api::Response{.status = 200, .body = "mcp"};
  });
  // On by default.
  EXPECT_EQ(local->MCPURL(), base::Sprintf("http://127.0.0.1:%d/mcp", local->Port()));
  auto ep = endpoint();
  EXPECT_EQ(ep.MCPURL, ep.URL + "/mcp");
  EXPECT_EQ(ep.MCPToken, prefs->MCPToken());
  EXPECT_EQ(get("/mcp", prefs->MCPToken()).body, "mcp");
  // The server asks the MCP guard of the head itself, before anything reaches the handler.
  EXPECT_EQ(get("/mcp", "x").status, 401);

  // "/mcp/" and longer paths belong to the API.
  auto slash = get("/mcp/", prefs->APIToken());
  EXPECT_NE(slash.body, "mcp");
  // Still one, from the first request alone: neither the wrong token nor "/mcp/" reached the
  // handler.
  EXPECT_EQ(mcpCalls.load(), 1);

  local->SetMCPEnabled(false);
  // The token is wrong, yet the answer is 404 and not 401: with the switch off, Gate lets the head
  // pass and ServeHTTP answers as for an unknown page.
  auto off = get("/mcp", "x");
  EXPECT_EQ(off.status, 404);
  EXPECT_EQ(off.body, "404 page not found\n");
  EXPECT_EQ(local->MCPURL(), "");
  ep = endpoint();
  EXPECT_EQ(ep.MCPURL, "");
  EXPECT_EQ(ep.MCPToken, "");
  EXPECT_EQ(mcpCalls.load(), 1);

  local->SetMCPEnabled(true);
  // The file is read anew each time, since the switch and the reset both rewrite it.
  EXPECT_EQ(endpoint().MCPURL, endpoint().URL + "/mcp");
  auto token = local->ResetMCPToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(endpoint().MCPToken, *token);
}

TEST_F(LocalServerTest, ServesTheMCPServerByDefault) {
  make();
  const std::string url = local->MCPURL();
  EXPECT_EQ(url, base::Sprintf("http://127.0.0.1:%d/mcp", local->Port()));
  auto ep = endpoint();
  EXPECT_EQ(ep.MCPURL, ep.URL + "/mcp");
  EXPECT_EQ(ep.MCPToken, prefs->MCPToken());

  // The request that opens an MCP session. A true MCP server answers it with its "serverInfo",
  // which the check below looks for.
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
  auto post = [&](const std::string& token, std::vector<std::string> headers = {}) {
    headers.push_back("Authorization: Bearer " + token);
    headers.push_back("Content-Type: application/json");
    // MCP over HTTP wants a client to accept both kinds of answer, plain JSON and an event stream.
    headers.push_back("Accept: application/json, text/event-stream");
    return http.Do("POST", url, headers, init);
  };
  auto ok = post(prefs->MCPToken());
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find("serverInfo"), std::string::npos) << ok.body;
  // Its own token, not the API's; no web pages.
  EXPECT_EQ(post(prefs->APIToken()).status, 401);
  // The token is right here, so the 403 comes from the Origin alone; the next check does the same
  // for the Host.
  EXPECT_EQ(post(prefs->MCPToken(), {"Origin: https://example.com"}).status, 403);
  // Nor a page that has renamed itself to this machine: its Host is its own.
  EXPECT_EQ(post(prefs->MCPToken(), {"Host: rebound.example:" + std::to_string(local->Port())}).status, 403);
  // A refused request is answered on its head; its body is never waited for.
  for (const std::string head : {"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n",
                                 "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n\r\n"}) {
    // A plain socket, because the request must stay unfinished: it declares 1000000 bytes of body
    // and sends none. A server that read the body first would not answer. No token is sent, hence
    // the 401.
    int fd = api::Dial(local->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(api::SendAll(fd, head));
    std::string got;
    EXPECT_TRUE(api::ReadUntil(fd, "HTTP/1.1 401", &got)) << head << got;
    ::close(fd);
  }
  // A reset takes effect at the next request.
  const std::string old = prefs->MCPToken();
  ASSERT_TRUE(local->ResetMCPToken().has_value());
  EXPECT_EQ(post(old).status, 401);
  EXPECT_EQ(post(prefs->MCPToken()).status, 200);

  local->SetMCPEnabled(false);
  // The token is valid, so the 404 comes from the switch.
  EXPECT_EQ(post(prefs->MCPToken()).status, 404);
}

TEST_F(LocalServerTest, BrowserExtensionOrigins) {
  // The made-up ID has the form of a real one, 32 letters from a to p, but is not on the list. The
  // known ID with an "x" added shows that the whole ID is compared and not just its beginning.
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"moz-extension://0b7c9a1e-5d2f-4c11-9e0d-3f7a2b6c8d90", true},
      {"moz-extension://anything", true},
      {"chrome-extension://" + std::string(kChromeExtensionIDs[0]), true},
      {"chrome-extension://" + std::string(kChromeExtensionIDs[2]), true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", false},
      {"chrome-extension://" + std::string(kChromeExtensionIDs[1]) + "x", false},
      {"https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(extensionOrigin(c.origin), c.allowed) << c.origin;

  make();
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken(), {"Origin: moz-extension://abc"}).status, 200);
  // The same token got 200 on the line before, so the 401 is due to the Origin.
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken(), {"Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop"}).status,
            401);
}

TEST_F(LocalServerTest, StopRemovesTheEndpointFirst) {
  make();
  const int port = local->Port();
  ASSERT_TRUE(std::filesystem::exists(tmp.Join("api.json")));
  local->stop();
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("api.json")));
  // Nothing listens there any more.
  EXPECT_TRUE(testing::WaitForPort(port, std::chrono::milliseconds(200)));
  // A second stop returns at the stopped flag; TearDown will bring a third through the destructor.
  local->stop();
  // Nothing brings the file back once stopped.
  local->SetMCPEnabled(false);
  // SetMCPEnabled does reach writeEndpoint, which returns early once the server is stopped.
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("api.json")));
}

// Runs the five desktop calls through each mix of Set and Close made beforehand. The last case has
// both, and the close must win.
TEST(LateDesktop, ReachesTheWindowOnceSetAndNothingWithout) {
  struct Case {
    const char* name;
    bool set;    // the window is named before the calls
    bool close;  // the door is closed before the calls
    bool reached;
  };
  const Case cases[] = {
      {"window set", true, false, true},
      {"no window by the end of the wait", false, false, false},
      {"closed", false, true, false},
      {"closed after the window", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::RecordingDesktop window;
    // One millisecond keeps the case without a window short, as each of its five calls waits the
    // full time.
    LateDesktop door(std::chrono::milliseconds(1));
    if (c.set) door.Set(&window);
    if (c.close) door.Close();
    model::Task task;
    task.ID = "t1";
    door.Open(task);
    door.Reveal(task);
    door.ShowAdd("https://example.com/a", {}, {});
    door.ShowBatch({"https://example.com/b"}, {}, {});
    auto imported = door.ImportCookies(base::Background(), model::CookieImport{});
    if (c.reached) {
      EXPECT_EQ(window.Calls(), (std::vector<std::string>{"open t1", "reveal t1", "add", "batch"}));
      EXPECT_EQ(window.last_input, "https://example.com/a");
      EXPECT_TRUE(imported.has_value());
    } else {
      // The calls without a result simply do nothing; only ImportCookies can tell its caller that
      // there was no window.
      EXPECT_TRUE(window.Calls().empty());
      ASSERT_FALSE(imported.has_value());
      EXPECT_TRUE(model::HasCode(imported.error(), "node.no_desktop")) << imported.error().Text();
    }
  }
}

// DesktopLater sends the desktop routes to LateDesktop, while the other routes must answer at once
// with no window set.
TEST_F(LocalServerTest, AnswersBeforeTheWindowAndItsDesktopRoutesWaitForIt) {
  local = Local::New(*node.client, dir(), prefs, {.Version = "9.9.9", .NodeID = "n1", .DesktopLater = true});
  EXPECT_EQ(get("/v1/node", prefs->APIToken()).status, 200);
  EXPECT_EQ(get("/v1/tasks", prefs->APIToken()).status, 200);

  // Sent before the window exists: answered once it does, and reaching it.
  const std::string url = base::Sprintf("http://127.0.0.1:%d/v1/actions/add-window", local->Port());
  const std::string token = prefs->APIToken();
  api::Answer early;
  // The request may arrive before or after SetDesktop below, and the result must be the same. The
  // thread uses a client of its own, so it shares none with the test's thread.
  std::thread caller([&] {
    api::HttpClient own;
    early = own.Do("POST", url, {"Authorization: Bearer " + token, "Content-Type: application/json"},
                   R"({"input":"https://example.com/file.bin"})");
  });
  api::RecordingDesktop window;
  local->SetDesktop(&window);
  // The join comes before the checks, because the thread writes the answer and its call writes
  // into the window.
  caller.join();
  EXPECT_EQ(early.status, 204) << early.body;
  EXPECT_EQ(window.last_input, "https://example.com/file.bin");
  EXPECT_EQ(window.Calls(), std::vector<std::string>{"add"});
  // The window is a local of this test and goes before TearDown runs, so the server must be
  // stopped while it still exists.
  local->stop();
}

// The wait of 60 seconds is far longer than the test should take, so a quick end shows that Close
// released the call. If Close runs before the call begins, the call finds the door closed and the
// result is the same.
TEST(LateDesktop, CloseReleasesACallWaitingForTheWindow) {
  LateDesktop door(std::chrono::seconds(60));
  base::Result<model::CookieImportResult> imported;
  std::thread caller([&] { imported = door.ImportCookies(base::Background(), model::CookieImport{}); });
  door.Close();
  caller.join();
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(model::HasCode(imported.error(), "node.no_desktop")) << imported.error().Text();
  // A window named after the close is not reached either.
  api::RecordingDesktop window;
  door.Set(&window);
  door.ShowAdd("https://example.com/a", {}, {});
  EXPECT_TRUE(window.Calls().empty());
}

// No window is ever set, so the request could wait for all of kLateDesktopWait, 30 seconds, if
// stop did not close LateDesktop before it closes the listener.
TEST_F(LocalServerTest, StopEndsADesktopRouteStillWaitingForTheWindow) {
  local = Local::New(*node.client, dir(), prefs, {.Version = "9.9.9", .NodeID = "n1", .DesktopLater = true});
  const int fd = api::Dial(local->Port());
  ASSERT_GE(fd, 0);
  const std::string body = R"({"input":"https://example.com/file.bin"})";
  // Sent whole on a plain socket, so the test does not block on an answer and can stop the server
  // meanwhile. "Connection: close" makes the server end the connection after an answer, which
  // ReadToEnd needs.
  ASSERT_TRUE(api::SendAll(
      fd, "POST /v1/actions/add-window HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + prefs->APIToken() +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body));
  local->stop();
  // Answered without a window, or dropped with the server: either way the connection
  // ends well before the read's bound.
  EXPECT_TRUE(api::ReadToEnd(fd).has_value());
  ::close(fd);
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("api.json")));
}

}  // namespace
}  // namespace wendloft::desktop
