/*
 * Checks what stands between a connection and a route: the Host, Origin and token tests, then the
 * table of paths and methods, the size limits and the mapping of errors to statuses. Most tests
 * send requests over HTTP to a live listener with the fake client behind it, and look at that
 * client's record when a refusal must not have reached it. Call sends the fixture's token by
 * itself, while http.Do sends just the headers it is given. Tests of oversized heads and absent
 * bodies write raw bytes to a socket.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/test_http.h"
#include "api/test_raw.h"
#include "logx/capture.h"

namespace wendloft::api {
namespace {

TEST(LocalHostTest, LoopbackNamesAndAddressesOnly) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"localhost:51770", true}, {"127.0.0.1:51770", true}, {"[::1]:51770", true},
      {"127.1.2.3", true},       {"localhost", true},       {"::1", true},
      {"[::1]", true},           {"[::ffff:127.0.0.1]:80", true},
      {"LOCALHOST", false},      {"192.168.1.10:51770", false}, {"evil.example", false},
      {"localhost.evil.example", false}, {"", false},     {"::ffff:10.0.0.1", false},
      {"128.0.0.1", false},      {"[::2]:1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalHost(c.host), c.local) << c.host;
}

// The scheme is matched with its case, so "bearer" is not stripped and the whole value then fails
// as a token. The near misses cover a token one character too long and one of the right length
// with its last character replaced.
TEST_F(APITest, TokenIsAskedOfEveryRouteButTheDocument) {
  struct Case {
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {{}, 401},
      {{"Authorization: Bearer " + kToken}, 200},
      {{"Authorization: bearer " + kToken}, 401},
      {{"Authorization: Token " + kToken}, 401},
      {{"Authorization: Bearer " + kToken + "x"}, 401},
      {{"Authorization: Bearer " + kToken.substr(0, kToken.size() - 1) + "X"}, 401},
      {{"Authorization: " + kToken}, 200},  // the whole value stands as the token
  };
  for (const auto& c : cases) {
    Answer a = http.Do("GET", URL("/v1/tasks"), c.headers);
    EXPECT_EQ(a.status, c.status) << (c.headers.empty() ? "none" : c.headers[0]);
    if (a.status == 401) {
      EXPECT_EQ(a.Code(), "node.unauthorized");
      EXPECT_EQ(a.JSON()["error"].size(), 1u) << "no params, no cause on the wire: " << a.body;
      EXPECT_EQ(a.Header("Content-Type"), "application/json; charset=utf-8");
    }
  }
  // Sent without a token, unlike the requests above.
  Answer doc = http.Do("GET", URL("/v1/openapi.json"));
  EXPECT_EQ(doc.status, 200);
  // The events route takes the query token, other routes do not.
  EXPECT_EQ(http.Do("GET", URL("/v1/tasks?token=" + kToken)).status, 401);
}

TEST_F(APITest, HostAndOriginAreCheckedBeforeTheToken) {
  const std::string auth = "Authorization: Bearer " + kToken;
  // The token is right in this request, so the refusal can come only from the Host.
  Answer evil = http.Do("GET", URL("/v1/tasks"), {"Host: evil.example", auth});
  EXPECT_EQ(evil.status, 401);
  EXPECT_EQ(evil.Code(), "node.unauthorized");
  EXPECT_FALSE(evil.HasHeader("Access-Control-Allow-Origin"));
  // The document needs no token, yet a foreign Host is refused there too.
  EXPECT_EQ(http.Do("GET", URL("/v1/openapi.json"), {"Host: evil.example"}).status, 401);
  // Port 1 is not the listener's port: the name alone decides.
  EXPECT_EQ(http.Do("GET", URL("/v1/tasks"), {"Host: localhost:1", auth}).status, 200);

  Answer web = http.Do("GET", URL("/v1/tasks"), {"Origin: https://evil.example", auth});
  EXPECT_EQ(web.status, 401);
  // Without this header a browser keeps the answer from the page that asked.
  EXPECT_FALSE(web.HasHeader("Access-Control-Allow-Origin"));
  EXPECT_EQ(http.Do("GET", URL("/v1/openapi.json"), {"Origin: https://evil.example"}).status, 401);

  Answer ext_no_token = http.Do("GET", URL("/v1/tasks"), {"Origin: " + kExtensionOrigin});
  EXPECT_EQ(ext_no_token.status, 401);
  // An allowed origin gets the header even on a 401, since otherwise the extension could not read
  // why it was refused. Vary tells caches that the answer depends on the Origin.
  EXPECT_EQ(ext_no_token.Header("Access-Control-Allow-Origin"), kExtensionOrigin);
  EXPECT_EQ(ext_no_token.Header("Vary"), "Origin");

  Answer ext = http.Do("GET", URL("/v1/tasks"), {"Origin: " + kExtensionOrigin, auth});
  EXPECT_EQ(ext.status, 200);
  EXPECT_EQ(ext.Header("Access-Control-Allow-Origin"), kExtensionOrigin);
  // Unknown paths still carry the headers, and answer as plain text.
  Answer missing = http.Do("GET", URL("/v1/nothing-here"), {"Origin: " + kExtensionOrigin, auth});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Access-Control-Allow-Origin"), kExtensionOrigin);
  EXPECT_TRUE(missing.Header("Content-Type").starts_with("text/plain"));
}

TEST_F(APITest, PreflightFromAnAllowedOriginNeedsNoToken) {
  // Browsers send a preflight without the Authorization header, so asking for a token here would
  // block every cross-origin call that carries one. The path does not exist, which shows that the
  // preflight is answered before the route table.
  Answer pre = http.Do("OPTIONS", URL("/v1/anything/at/all"), {"Origin: " + kExtensionOrigin});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), kExtensionOrigin);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Authorization, Content-Type, X-Wend-Client");
  EXPECT_EQ(pre.Header("Access-Control-Max-Age"), "600");
  EXPECT_TRUE(pre.body.empty());
  EXPECT_EQ(http.Do("OPTIONS", URL("/v1/tasks"), {"Origin: https://evil.example"}).status, 401);
  // Without an Origin an OPTIONS is a request like any other.
  EXPECT_EQ(http.Do("OPTIONS", URL("/v1/tasks")).status, 401);
  // With the token it gets past the gate and fails in the route table, which has no OPTIONS for
  // this path.
  EXPECT_EQ(Call("OPTIONS", "/v1/tasks").status, 405);
}

TEST_F(APITest, NoOriginTestRefusesEveryOrigin) {
  listener->Close();
  // No AllowOrigin is set, and that must mean that no origin is allowed rather than that all are.
  // Requests without an Origin still pass, as the last check shows.
  server = Server::New(client, Options{.Token = kToken});
  // The handler looks up the fixture's server at each request, so the new server has to be in
  // place before this listener opens.
  auto l = Listener::Listen([this](const Request& r) { return server->ServeHTTP(r); });
  ASSERT_TRUE(l);
  listener = std::move(*l);
  EXPECT_EQ(http.Do("OPTIONS", URL("/v1/tasks"), {"Origin: " + kExtensionOrigin}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/tasks", std::nullopt, {"Origin: " + kExtensionOrigin}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/tasks").status, 200);
}

TEST_F(APITest, ANewTokenRefusesTheOldOne) {
  EXPECT_EQ(Call("GET", "/v1/tasks").status, 200);
  server->SetToken("the-new-token");
  // Call still sends the fixture's token, which is now the old one.
  EXPECT_EQ(Call("GET", "/v1/tasks").status, 401);
  EXPECT_EQ(http.Do("GET", URL("/v1/tasks"), {"Authorization: Bearer the-new-token"}).status, 200);
  server->SetToken("");
  // A header with nothing after the scheme, or with no value at all, must not count as a match.
  // The document stays open regardless.
  EXPECT_EQ(http.Do("GET", URL("/v1/tasks"), {"Authorization: Bearer "}).status, 401);
  EXPECT_EQ(http.Do("GET", URL("/v1/tasks"), {"Authorization:"}).status, 401);
  EXPECT_EQ(http.Do("GET", URL("/v1/openapi.json")).status, 200);
}

TEST_F(APITest, TokenChangesWhileRequestsRun) {
  // Each request sees either token whole: the old one passes until the swap, the new
  // one after it, and nothing else ever does.
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      // One client per thread, so the callers share nothing but the server and the two atomics.
      HttpClient c;
      while (!stop) {
        long a = c.Do("GET", URL("/v1/overview"), {"Authorization: Bearer " + kToken}).status;
        long b = c.Do("GET", URL("/v1/overview"), {"Authorization: Bearer second"}).status;
        // Either token may be current at the moment of a request, so 200 and 401 are both right
        // for each. Any other status counts as odd.
        if ((a != 200 && a != 401) || (b != 200 && b != 401)) odd++;
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Starts with "second" at i = 0 and ends with the fixture's token at i = 19.
    server->SetToken(i % 2 ? kToken : "second");
    std::this_thread::yield();
  }
  stop = true;
  // The threads use locals of this test by reference, so they must be joined before it returns and
  // before odd is read.
  for (auto& t : callers) t.join();
  EXPECT_EQ(odd.load(), 0);
}

TEST_F(APITest, UnknownPathsAndMethodsAnswerFromTheTable) {
  Answer missing = Call("GET", "/v1/tasks/t1/nothing");
  EXPECT_EQ(missing.status, 404);
  // The answer for an unknown path carries no error code, unlike a missing task.
  EXPECT_EQ(missing.Code(), "");
  Answer wrong = Call("PATCH", "/v1/tasks/t1");
  EXPECT_EQ(wrong.status, 405);
  // The refusal lists the methods that this path does have.
  EXPECT_EQ(wrong.Header("Allow"), "DELETE, GET");
  // A trailing slash makes it a different path.
  EXPECT_EQ(Call("GET", "/v1/settings/").status, 404);
}

TEST_F(APITest, BodyCapIsOneMebibyte) {
  // A JSON string padded to exactly the cap passes; one byte more is refused.
  const std::string head = "{\"bytes_per_second\":5,\"pad\":\"";
  const std::string tail = "\"}";
  // The head is 29 bytes and the tail 2, so the filler is the cap less 31 bytes. The unknown "pad"
  // field must be tolerated for this body to pass.
  std::string at_cap = head + std::string(kMaxJSONBody - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_cap.size(), kMaxJSONBody);
  EXPECT_EQ(Call("PUT", "/v1/speed-limit", at_cap).status, 204);
  std::string over = head + std::string(kMaxJSONBody - head.size() - tail.size() + 1, 'a') + tail;
  Answer a = Call("PUT", "/v1/speed-limit", over);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.Code(), "api.bad_request");
  // A single entry proves that the oversized body did not reach the client.
  EXPECT_EQ(client.calls().speed_limits, std::vector<std::int64_t>{5});
  // The server goes on serving on a new connection.
  EXPECT_EQ(Call("GET", "/v1/tasks").status, 200);
}

TEST_F(APITest, ErrorsWithoutACodeAnswerInternalAndAreLogged) {
  // Must exist before the request, so that the line logged while it is served is captured.
  logx::CaptureDefault log;
  // The fake client fails this input with an error that has no code.
  Answer a = Call("POST", "/v1/tasks", R"({"input":"boom"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.Code(), "internal");
  EXPECT_EQ(a.body.find("disk on fire"), std::string::npos) << "the cause stays inside";
  EXPECT_NE(log.Text().find("api: failed"), std::string::npos);
  EXPECT_NE(log.Text().find("disk on fire"), std::string::npos);
}

TEST(StatusOfTest, CodesMapToTheirStatus) {
  struct Case {
    const char* code;
    int status;
  } cases[] = {
      {"api.bad_request", 400}, {"task.bad_option", 400}, {"node.unauthorized", 401}, {"task.save_dir", 403},
      {"task.not_found", 404},  {"ext.not_found", 404},   {"cookies.import_timeout", 408},
      {"task.bad_state", 409},  {"input.empty", 422},     {"settings.invalid", 422},
      {"node.no_desktop", 501}, {"push.failed", 502},     {"batch.not_found", 500},
      {"task.bad_header", 500}, {"internal", 500},        {"TASK.NOT_FOUND", 500},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusOf(c.code), c.status) << c.code;
}


// Oversized header fields, with or without a token, before or after the Host check, end
// their own connection only: 431 (or a closed connection), and the API goes on answering.
TEST_F(APITest, OversizedHeadersEndOnlyTheirConnection) {
  // 71,680 bytes, too much for a single header field. The long query at the end of this test is
  // longer still, yet it passes.
  const std::string big(70 * 1024, 'c');
  const std::string auth = "Authorization: Bearer " + kToken + "\r\n";
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"a long Cookie with a foreign Host", "GET /v1/node HTTP/1.1\r\nHost: evil.example\r\nCookie: " + big + "\r\n\r\n"},
      {"a long Cookie with the token", "GET /v1/node HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Cookie: " + big +
                                           "\r\n\r\n"},
      {"a long field name", "GET /v1/node HTTP/1.1\r\nHost: 127.0.0.1\r\nX-" + big + ": 1\r\n\r\n"},
      {"a long Host", "GET /v1/node HTTP/1.1\r\nHost: " + big + "\r\n\r\n"},
      {"more fields than the head may hold", [&] {
         std::string h = "GET /v1/node HTTP/1.1\r\nHost: 127.0.0.1\r\n";
         // No field here is large by itself, but the values add up to 307,200 bytes, so this case
         // tests the limit on the head as a whole.
         for (int i = 0; i < 300; ++i) h += "X-F" + std::to_string(i) + ": " + std::string(1024, 'v') + "\r\n";
         return h + "\r\n";
       }()},
  };
  for (const auto& c : cases) {
    int fd = Dial(listener->Port());
    ASSERT_GE(fd, 0) << c.what;
    SendAll(fd, c.head);  // the server may stop reading early
    auto got = ReadToEnd(fd);
    ::close(fd);
    // An empty result means that the server did not end the connection, which is a failure even if
    // it sent an answer.
    ASSERT_TRUE(got.has_value()) << c.what << ": the connection stayed open";
    EXPECT_TRUE(got->empty() || got->starts_with("HTTP/1.1 431")) << c.what << ": " << got->substr(0, 80);
    // Made after the bad connection has ended, to show that the listener outlived it.
    EXPECT_EQ(Call("GET", "/v1/node").status, 200) << c.what;
  }
  // A long request line is not a field: the query may be long.
  EXPECT_EQ(Call("GET", "/v1/node?x=" + std::string(100 * 1024, 'q')).status, 200);
}

// The gate reads the head alone: a request it refuses is answered before its body comes.
TEST_F(APITest, RefusedRequestsAreAnsweredBeforeTheirBody) {
  // The heads announce a body that is not sent. A server that waited for it before checking the
  // request would give no answer here, and ReadUntil would not find the code.
  struct Case {
    const char* what;
    std::string head;
  } cases[] = {
      {"no token", "POST /v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 500000\r\n\r\n"},
      {"a foreign Host", "POST /v1/tasks HTTP/1.1\r\nHost: evil.example\r\nAuthorization: Bearer " + kToken +
                             "\r\nContent-Length: 500000\r\n\r\n"},
      {"a chunked body without a token", "PUT /v1/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n"},
  };
  for (const auto& c : cases) {
    int fd = Dial(listener->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, c.head));
    std::string got;
    EXPECT_TRUE(ReadUntil(fd, "\"node.unauthorized\"", &got)) << c.what << ": " << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << c.what << ": " << got;
    ::close(fd);
  }
  // None of the refused requests may have created a task.
  EXPECT_TRUE(client.Tasks().empty());
}

}  // namespace
}  // namespace wendloft::api
