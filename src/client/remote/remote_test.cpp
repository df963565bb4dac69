/*
 * Tests the remote client end to end over loopback sockets. Each test writes an endpoint file into
 * a temporary folder, dials a client on that folder and checks what the client returns against
 * what the server saw. The servers are a real API server over a fake node, a socket that hangs up,
 * a scripted recorder and a hand-driven WebSocket server. They run inside the test process because
 * the client sends its token only to the program the file names, so the file must carry a pid that
 * really holds the port.
 */
#include <utility>  // before Asio

#include "client/remote/remote.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawn below passes it on as the child's
// environment.
extern char** environ;

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/endpoint.h"
#include "api/fake_client.h"
#include "api/fake_events.h"
#include "api/http.h"
#include "api/server.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/temp_dir.h"

namespace wendloft::remote {
namespace {

using nlohmann::ordered_json;

// A local API over a fake node, writing its endpoint file as the desktop program does.
struct Node {
  // Members are destroyed in reverse order: the listener goes first, because its handler calls the
  // server, and the server goes before the node it was built on.
  api::FakeClient node;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<api::Listener> listener;

  // Calling it again on the same folder acts as a restart: a new listener and server over the same
  // node, so tasks survive, and a new endpoint file over the old one. The old listener is dropped
  // before the server is replaced, since its handler calls through that pointer. A failed ASSERT
  // here returns from Start only, and the calling test goes on.
  void Start(const std::string& dir, const std::string& token) {
    listener.reset();
    server = api::Server::New(node, api::Options{.Token = token});
    // The handler captures this and looks up the server on each request, so a Node must stay at
    // its address while it listens.
    auto l = api::Listener::Listen([this](const api::Request& r) { return server->ServeHTTP(r); });
    ASSERT_TRUE(l.has_value());
    listener = std::move(*l);
    ASSERT_FALSE(api::WriteEndpoint(dir, URL(), token, ::getpid(), "1.0", "", ""));
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(listener->Port()); }
};

std::string Code(const base::Error& err) { return model::CodeOf(err); }

// Walks through the three states of the cached endpoint: wrong port, wrong token, and still good
// with the file gone.
TEST(RemoteTransport, FindsTheNodeAgainAfterARestartOnAnotherPortOrToken) {
  testing::TempDir dir;
  Node n;
  n.node.AddTask(model::Task{.ID = "a", .Status = "queued"});
  // Dialled before the node has started, when there is no file yet; this works because nothing is
  // read until the first request.
  auto c = Client::Dial(dir.Path().string(), "cli");
  n.Start(dir.Path().string(), "one");
  auto first = c->ListTasks(base::Background(), {}, 0);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_EQ(first->size(), 1u);

  // New port and token: the cached endpoint fails (refused), the file is read again.
  n.Start(dir.Path().string(), "two");
  auto second = c->GetTask(base::Background(), "a");
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(second->ID, "a");

  // Same port, new token: a 401, then the re-read token.
  n.server->SetToken("three");
  ASSERT_FALSE(api::WriteEndpoint(dir.Path().string(), n.URL(), "three", ::getpid(), "1.0", "", ""));
  // Task has no way to return an error and gives nullopt on failure, so a value here proves that
  // the second attempt with "three" succeeded.
  EXPECT_TRUE(c->Task("a").has_value());

  // Later requests use the cached endpoint without the file.
  api::RemoveEndpoint(dir.Path().string());
  EXPECT_TRUE(c->Task("a").has_value());
  EXPECT_EQ(n.node.Tasks().size(), 1u);
}

TEST(RemoteTransport, RefusalsAndMissingNodes) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  Node n;
  n.Start(d, "right");
  // A file whose token the node refuses twice: the node's own error.
  ASSERT_FALSE(api::WriteEndpoint(d, n.URL(), "wrong", ::getpid(), "1.0", "", ""));
  auto c = Client::Dial(d, "cli");
  // The cached token is refused, the file is read again, and it still says "wrong". The second
  // refusal is what the caller gets, as unauthorized and not as unreachable.
  auto r = c->ListTasks(base::Background(), {}, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Code(r.error()), model::code::kNodeUnauthorized);

  // No file at all.
  testing::TempDir empty;
  auto none = Client::Dial(empty.Path().string(), "cli");
  auto u = none->Node(base::Background());
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(Code(u.error()), model::code::kNodeUnreachable);
  EXPECT_TRUE(none->Tasks().empty());  // logged, not failed
  // UpdateTool reports a missing node under the tool's own code, unlike Node above.
  EXPECT_EQ(Code(none->UpdateTool(base::Background(), "ffmpeg", {}).second), model::code::kToolUnavailable);

  // A file naming another machine: the token is never sent there.
  ASSERT_FALSE(api::WriteEndpoint(empty.Path().string(), "http://192.0.2.1:80", "secret", ::getpid(), "1.0", "", ""));
  auto far = none->Node(base::Background());
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(Code(far.error()), model::code::kNodeUnreachable);

  // A cancelled caller is not retried.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  ASSERT_FALSE(api::WriteEndpoint(d, n.URL(), "right", ::getpid(), "1.0", "", ""));
  // The file is valid again and the node is up, so the cancelled context alone makes this fail.
  // Cancellation is reported under the same code as a node that cannot be reached.
  auto gone = Client::Dial(d, "cli")->Node(ctx);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(Code(gone.error()), model::code::kNodeUnreachable);
}

// A re-read that fails must not wipe the endpoint already held, or one moment with a broken file
// would cut the client off from a node that still works.
TEST(RemoteTransport, AFailedReReadKeepsTheCachedEndpoint) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  Node n;
  n.Start(d, "tok");
  auto c = Client::Dial(d, "cli");
  ASSERT_TRUE(c->Node(base::Background()).has_value());
  dir.WriteFile("api.json", "not json");
  n.server->SetToken("other");  // 401 forces the re-read, which fails
  auto r = c->Node(base::Background());
  ASSERT_FALSE(r.has_value());
  // The failed re-read decides the code: unreachable, not the 401 that led to it.
  EXPECT_EQ(Code(r.error()), model::code::kNodeUnreachable);
  n.server->SetToken("tok");
  // The file is still broken, so this can only succeed with the cached port and "tok".
  EXPECT_TRUE(c->Node(base::Background()).has_value());
}

// Accepts connections, reads one request from each and hangs up without answering.
class Hangup {
 public:
  // Binds to port 0 so that the kernel picks a free port, then asks for the number with
  // getsockname. The thread starts last, once the descriptor and port it depends on are set.
  Hangup() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        // The destructor closes the listening socket, which makes accept fail; that is how the
        // thread ends.
        if (c < 0) return;
        std::string got;
        char buf[4096];
        // Reads up to the blank line that ends the request head. It may arrive in several pieces,
        // so the search runs over all bytes gathered so far.
        while (got.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        // A connection closed before a full head came is not counted, so merely probing the port
        // does not look like a request. The count rises before the close, so a client that has
        // noticed the hang-up finds it already up to date.
        if (got.find("\r\n\r\n") != std::string::npos) ++requests_;
        ::close(c);
      }
    });
  }
  ~Hangup() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Joined only after the socket is shut down and closed; before that the thread could sit in
    // accept for good.
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Raised by the accepting thread while the test reads it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// After an unclean end of the program its api.json stays behind, naming a port that
// another program may hold by now: nothing, the token least of all, is sent there.
TEST(RemoteTransport, AFileOfAnEndedProgramSendsNothingToItsPort) {
  // A child that only sleeps supplies a pid that is alive but does not own the port. It must
  // outlive the loop, so it is killed and reaped after it.
  pid_t other = 0;
  const char* argv[] = {"/bin/sleep", "600", nullptr};
  ASSERT_EQ(::posix_spawn(&other, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  struct {
    const char* what;
    std::int64_t pid;
    // Whether the port should receive a request at all.
    bool sent;
  } cases[] = {
      {"a live process that does not hold the port", other, false},
      {"a process that has ended", 999999999, false},
      {"the process that listens there", ::getpid(), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    testing::TempDir dir;
    Hangup h;
    ASSERT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string(h.port()), "secret",
                                    tc.pid, "1.0", "", ""));
    auto c = Client::Dial(dir.Path().string(), "cli");
    auto r = c->Node(base::Background());
    ASSERT_FALSE(r.has_value());
    // The code is the same in all three cases, because Hangup never answers even the request it
    // does get. Only the request count below tells them apart.
    EXPECT_EQ(Code(r.error()), model::code::kNodeUnreachable);
    // Compares with zero and not an exact number, since Node may be sent a second time after the
    // hang-up.
    EXPECT_EQ(h.requests() > 0, tc.sent);
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(RemoteTransport, AnAddThatMayHaveReachedTheNodeIsNotSentAgain) {
  struct Case {
    const char* name;
    std::function<base::Error(Client&)> call;
    // How many requests the server should have read when the call gives up.
    int requests;
  };
  // Hangup closes after reading the request, so the client cannot know whether the node acted on
  // it. Operations that add something stop at 1, as a repeat could add it twice; a list changes
  // nothing and is sent again after the re-read, which makes 2.
  const Case cases[] = {
      {"submit", [](Client& c) { return c.Submit(base::Background(), {.Input = "http://x/f"}).error(); }, 1},
      {"add", [](Client& c) { return c.Add(base::Background(), "http://x/f", "").error(); }, 1},
      {"batch", [](Client& c) { return c.SubmitBatch(base::Background(), {}).error(); }, 1},
      {"install",
       [](Client& c) { return c.InstallExtensionFrom(base::Background(), {.ID = "p"}, {}).error(); }, 1},
      {"list", [](Client& c) { return c.ListTasks(base::Background(), {}, 0).error(); }, 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::TempDir dir;
    Hangup h;
    ASSERT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string(h.port()), "t", ::getpid(),
                                    "1.0", "", ""));
    auto c = Client::Dial(dir.Path().string(), "cli");
    EXPECT_EQ(Code(tc.call(*c)), model::code::kNodeUnreachable);
    EXPECT_EQ(h.requests(), tc.requests);
  }
}

// The counterpart of the test above: a refused connection means that no byte reached the node, so
// even an add may go out again.
TEST(RemoteTransport, ARefusedConnectionIsRetriedForAnAdd) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  Node n;
  n.Start(d, "tok");
  auto c = Client::Dial(d, "cli");
  // Puts the first port and token in the cache, so that the submit below starts from an outdated
  // endpoint.
  ASSERT_TRUE(c->Node(base::Background()).has_value());
  n.Start(d, "tok2");  // the old port now refuses
  auto t = c->Submit(base::Background(), {.Input = "http://example.com/f"});
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  // Exactly one submission arrives although the client made two attempts.
  EXPECT_EQ(n.node.calls().submits.size(), 1u);
  // The call set no origin; the kind given to Dial ends up in the submission.
  EXPECT_EQ(n.node.calls().submits[0].Origin, "cli");
}

// A server that records each request and answers it from a script.
struct Recorder {
  // Guards seen and answer, which the listener's handler and the test both use.
  std::mutex mu;
  std::vector<api::Request> seen;
  // Stays in force until Answer replaces it, so a retried request gets the same reply as the
  // first.
  api::Response answer{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{}"};
  std::unique_ptr<api::Listener> listener;
  testing::TempDir dir;
  std::unique_ptr<Client> client;

  // Uses EXPECT throughout, because the ASSERT macros return from the function and cannot be used
  // in a constructor.
  Recorder() {
    auto l = api::Listener::Listen([this](const api::Request& r) {
      std::lock_guard lock(mu);
      seen.push_back(r);
      return answer;
    });
    EXPECT_TRUE(l.has_value());
    listener = std::move(*l);
    EXPECT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string(listener->Port()),
                                    "tok", ::getpid(), "1.0", "", ""));
    client = Client::Dial(dir.Path().string(), "mcp");
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu);
    answer = api::Response{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
  }
  // Returns a copy made under the lock, or an empty request if none has come.
  api::Request Last() {
    std::lock_guard lock(mu);
    return seen.empty() ? api::Request{} : seen.back();
  }
};

// Pins the exact method, target and body of each operation, so a change in escaping or in a
// default shows up as a plain text difference.
TEST(RemoteOperations, WireShapes) {
  struct Case {
    const char* name;
    std::function<void(Client&)> call;
    std::string method, target, body;
  };
  model::ExtensionPermissions net;
  net.Network = {"example.com"};
  // Escaping differs by place. In a path a space becomes %20, and a slash becomes %2F in a task or
  // extension ID but stays in a handler ID. In a query a space becomes "+", so "a b&c" is sent as
  // "a+b%26c". Parameters come out in key order, limit before status, and an empty option such as
  // no grant is left out.
  const Case cases[] = {
      {"list with status and limit",
       [](Client& c) { (void)c.ListTasks(base::Background(), {"downloading", "queued"}, 5); }, "GET",
       "/v1/tasks?limit=5&status=downloading%2Cqueued", ""},
      {"tasks", [](Client& c) { (void)c.Tasks(); }, "GET", "/v1/tasks", ""},
      {"task id with a slash", [](Client& c) { (void)c.Pause("a/b c"); }, "POST", "/v1/tasks/a%2Fb%20c/pause", ""},
      {"handler keeps its slash", [](Client& c) { (void)c.SetHandlerEnabled("plug.in/get it", true); }, "PATCH",
       "/v1/handlers/plug.in/get%20it", R"({"enabled":true})"},
      {"cleared schedule", [](Client& c) { (void)c.ScheduleStart("t1", base::kZeroTime); }, "POST",
       "/v1/tasks/t1/schedule", R"({"start_at":null})"},
      {"remove keeping files", [](Client& c) { (void)c.Remove("t1", false); }, "DELETE", "/v1/tasks/t1", ""},
      {"remove with files", [](Client& c) { (void)c.Remove("t1", true); }, "DELETE", "/v1/tasks/t1?delete_files=1",
       ""},
      {"retry with no handler", [](Client& c) { (void)c.RetryWith("t1", ""); }, "POST", "/v1/tasks/t1/retry",
       R"({"handler":""})"},
      {"settings without a map", [](Client& c) { (void)c.SetExtensionSettings("p/q", {}); }, "PATCH",
       "/v1/extensions/p%2Fq", R"({"settings":{}})"},
      {"no push channels", [](Client& c) { (void)c.SetPushChannels({}); }, "PUT", "/v1/push/channels", "[]"},
      {"install with no grant",
       [](Client& c) { (void)c.InstallExtension(base::Background(), "PK", {}); }, "POST", "/v1/extensions", "PK"},
      {"install with a grant",
       [net](Client& c) { (void)c.InstallExtension(base::Background(), "PK", net); }, "POST",
       "/v1/extensions?granted=%7B%22network%22%3A%5B%22example.com%22%5D%7D", "PK"},
      {"dev flags left out", [](Client& c) { (void)c.LoadDevExtension(base::Background(), {.Dir = "/d"}); }, "POST",
       "/v1/extensions/dev", R"({"dir":"/d"})"},
      {"candidates", [](Client& c) { (void)c.Candidates("a b&c"); }, "GET", "/v1/candidates?input=a+b%26c", ""},
      {"cookie uses", [](Client& c) { (void)c.CookieUses(3); }, "GET", "/v1/cookies/uses?limit=3", ""},
  };
  Recorder rec;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The results are thrown away and only the request is examined, so one body serves every case.
    rec.Answer(200, "[]");
    tc.call(*rec.client);
    api::Request r = rec.Last();
    EXPECT_EQ(r.method, tc.method);
    EXPECT_EQ(r.target, tc.target);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.Header("X-Wend-Client"), "mcp");
  }
  // The last case was a GET without a body, which must not claim a content type; the POST of
  // Pause, also without a body, follows the same rule.
  EXPECT_EQ(rec.Last().Header("Content-Type"), "");
  (void)rec.client->Pause("x");
  EXPECT_EQ(rec.Last().Header("Content-Type"), "");
  (void)rec.client->InstallExtension(base::Background(), "PK", {});
  // A package travels as raw bytes and not as JSON, so it has a type of its own.
  EXPECT_EQ(rec.Last().Header("Content-Type"), "application/octet-stream");
  rec.client->SetSpeedLimit(7);
  EXPECT_EQ(rec.Last().Header("Content-Type"), "application/json");
}

TEST(RemoteOperations, AnswersAndTheirOutcomes) {
  Recorder rec;
  Client& c = *rec.client;

  rec.Answer(204, "");
  auto node = c.Node(base::Background());
  // An empty 204 counts as success and leaves the result at its defaults.
  EXPECT_TRUE(node.has_value());

  rec.Answer(404, R"({"error":{"code":"task.not_found","params":{"ID":"zz"}}})");
  auto t = c.GetTask(base::Background(), "zz");
  ASSERT_FALSE(t.has_value());
  auto coded = model::ErrorOf(t.error());
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(coded->Code, "task.not_found");
  EXPECT_EQ(coded->Params.at("ID").Text(), "zz");
  // The same answer through the call without an error: nullopt.
  EXPECT_FALSE(c.Task("zz").has_value());

  rec.Answer(404, "404 page not found");
  // The body is not the node's JSON error, so the client builds an "internal" error from the
  // method, path and status line.
  EXPECT_EQ(c.PostSkip("q").Text(), "internal: POST /v1/tasks/q/post-skip: 404 Not Found");
  auto listed = c.ListTasks(base::Background(), {}, 9);
  ASSERT_FALSE(listed.has_value());
  // The limit of 9 went out in the query, but the error text names the path alone.
  EXPECT_EQ(listed.error().Text(), "internal: GET /v1/tasks: 404 Not Found");

  rec.Answer(200, "{not json");
  // Success by status is not enough: a body that does not parse is an internal error.
  EXPECT_EQ(Code(c.GetSettings(base::Background()).error()), model::code::kInternal);
  EXPECT_EQ(c.Overview().NodeName, "");  // logged, empty

  // Every input failed: the failures as a result.
  rec.Answer(422, R"({"batch":{"id":"b"},"tasks":[],"failed":[{"input":"x","error":{"code":"input.empty"}}]})");
  auto b = c.SubmitBatch(base::Background(), {});
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  ASSERT_TRUE(b->Failed.has_value());
  EXPECT_EQ(b->Failed->size(), 1u);
  // Refused as a whole.
  rec.Answer(422, R"({"error":{"code":"input.empty"}})");
  auto whole = c.SubmitBatch(base::Background(), {});
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(Code(whole.error()), "input.empty");

  // The time of the last check decides. The zero time means that no catalog was ever fetched, so
  // the error is the outcome; with a real time the older catalog is returned and carries the error
  // inside it.
  rec.Answer(200, R"({"entries":[],"checked_at":"0001-01-01T00:00:00Z","error":{"code":"ext.index_unreachable"}})");
  auto never = c.Catalog(base::Background(), false);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(Code(never.error()), "ext.index_unreachable");
  rec.Answer(200, R"({"entries":[],"checked_at":"2026-01-02T03:04:05Z","error":{"code":"ext.index_unreachable"}})");
  auto stale = c.Catalog(base::Background(), true);
  ASSERT_TRUE(stale.has_value());
  EXPECT_TRUE(stale->Error.has_value());
  // Passing force as true goes to the check path.
  EXPECT_EQ(rec.Last().target, "/v1/catalog/check");

  rec.Answer(200, R"({"options":[]})");
  auto res = c.ResolveOptions(base::Background(), "in", "", {});
  ASSERT_TRUE(res.has_value());
  // The answer had no "resources" key, yet the caller gets a list that is present.
  EXPECT_TRUE(res->Resources.has_value());

  rec.Answer(404, R"({"error":{"code":"batch.not_found"}})");
  EXPECT_FALSE(c.Batch("b").has_value());
}

TEST(RemoteOperations, AnAnswerBeyondTheLimitIsCut) {
  Recorder rec;
  // The text is kMaxAnswer plus 4 bytes, two on each side of the x's. Reading stops at the limit,
  // which cuts off the closing quote and bracket, so the rest cannot parse.
  std::string big = "[\"" + std::string(kMaxAnswer, 'x') + "\"]";
  rec.Answer(200, std::move(big));
  auto r = rec.client->ListTasks(base::Background(), {}, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Code(r.error()), model::code::kInternal);
}

TEST(RemoteOperations, ARetriedBodyIsSentAgainUnchanged) {
  Recorder rec;
  // The scripted 401 holds for both attempts: the client is refused, reads the file again, sends
  // once more and then returns the node's error.
  rec.Answer(401, R"({"error":{"code":"node.unauthorized"}})");
  EXPECT_EQ(Code(rec.client->PostPassword("t", "pw")), model::code::kNodeUnauthorized);
  // The handler takes this lock too, so no request may be made from here to the end of the test.
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].body, R"({"password":"pw"})");
  EXPECT_EQ(rec.seen[1].body, rec.seen[0].body);
}

}  // namespace
}  // namespace wendloft::remote

namespace wendloft::remote {
namespace {

// A local API over a node whose changes the test fires.
struct EventsNode {
  // Declared before the server and listener that use it, so it is destroyed after them.
  api::FakeEventsClient node;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<api::Listener> listener;

  void Start(const std::string& dir, const std::string& token) {
    listener.reset();
    server = api::Server::New(node, api::Options{.Token = token});
    auto l = api::Listener::Listen([this](const api::Request& r) { return server->ServeHTTP(r); });
    ASSERT_TRUE(l.has_value());
    listener = std::move(*l);
    ASSERT_FALSE(api::WriteEndpoint(dir, "http://127.0.0.1:" + std::to_string(listener->Port()), token, ::getpid(), "1.0",
                                    "", ""));
  }
};

// Counts callbacks and lets the test wait for a number of them.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;

  void Hit() {
    std::lock_guard lock(mu);
    ++calls;
    // Notifies while holding the lock, so a waiter cannot return and destroy the counter before
    // this call is done with it.
    cv.notify_all();
  }
  // Returns false if the count is not reached within 120 seconds. The condition is checked before
  // waiting, so calls that came earlier count as well, and more than n is also enough.
  bool WaitFor(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return calls >= n; });
  }
  int Get() {
    std::lock_guard lock(mu);
    return calls;
  }
};

TEST(RemoteEvents, CallsBackPerChangeAndFollowsARestart) {
  testing::TempDir dir;
  const std::string d = dir.Path().string();
  EventsNode n;
  n.Start(d, "one");
  auto c = Client::Dial(d, "mcp");
  Counter count;
  client::Cancel stop = c->Subscribe([&] { count.Hit(); });
  // Subscribe returns before its stream is open, and a change fired with nobody subscribed would
  // be lost, so the test waits for the node to see the subscriber.
  ASSERT_TRUE(n.node.WaitSubscribers(1));
  n.node.Fire();
  ASSERT_TRUE(count.WaitFor(1));

  // The node restarts on another port with another token.
  n.Start(d, "two");
  // Nothing tells the client about the restart. It loses its stream, reads the new port and token
  // from the file and subscribes again within its back-off.
  ASSERT_TRUE(n.node.WaitSubscribers(1));
  n.node.Fire();
  ASSERT_TRUE(count.WaitFor(2));

  stop();
  EXPECT_TRUE(n.node.WaitSubscribers(0));
  // Taken after stop has returned; neither the change fired next nor the second stop may raise it.
  const int seen = count.Get();
  n.node.Fire();
  stop();  // a second call returns at once
  EXPECT_EQ(count.Get(), seen);
}

// With no endpoint file the subscription never gets a connection and only waits between attempts;
// stop must break off that wait and return.
TEST(RemoteEvents, StopsWhileWaitingForAMissingNode) {
  testing::TempDir dir;
  auto c = Client::Dial(dir.Path().string(), "mcp");
  Counter count;
  client::Cancel stop = c->Subscribe([&] { count.Hit(); });
  stop();
  EXPECT_EQ(count.Get(), 0);
}

TEST(RemoteEvents, TwoSubscriptionsKeepTwoConnections) {
  testing::TempDir dir;
  EventsNode n;
  n.Start(dir.Path().string(), "tok");
  auto c = Client::Dial(dir.Path().string(), "mcp");
  Counter a, b;
  client::Cancel stop_a = c->Subscribe([&] { a.Hit(); });
  client::Cancel stop_b = c->Subscribe([&] { b.Hit(); });
  // Each subscription opens a stream of its own, so the node counts two.
  ASSERT_TRUE(n.node.WaitSubscribers(2));
  n.node.Fire();
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  stop_a();
  // Stopping one subscription leaves the other's stream open.
  EXPECT_TRUE(n.node.WaitSubscribers(1));
  stop_b();
}

TEST(RemoteEvents, OnlyChangedMessagesCallBack) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  using tcp = asio::ip::tcp;
  // Never run: every socket operation below is a blocking call, so the context only has to exist.
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = acceptor.local_endpoint().port();
  std::atomic<bool> client_closed{false};
  // Plain strings written by the server thread; they may be read only after the join.
  std::string seen_auth, seen_kind;
  // One connection: noise, one change, then the server's end of the stream.
  std::thread server([&] {
    tcp::socket sock(ioc);
    acceptor.accept(sock);
    websocket::stream<tcp::socket> ws(std::move(sock));
    websocket::request_type req;
    boost::beast::flat_buffer buf;
    // Reads the upgrade request by hand, so its headers can be recorded before accept completes
    // the handshake with the same request.
    boost::beast::http::read(ws.next_layer(), buf, req);
    seen_auth = std::string(req[boost::beast::http::field::authorization]);
    seen_kind = std::string(req["X-Wend-Client"]);
    ws.accept(req);
    // Only the last of the six messages counts. The others have another type, are not JSON, use
    // "kind" in place of "type", or hold the word in an array, and none of them may call back or
    // end the stream.
    for (const char* m : {R"({"type":"hello"})", "not json", R"({"kind":"changed"})", R"({"type":"other"})",
                          R"(["changed"])", R"({"type":"changed"})"}) {
      ws.text(true);
      ws.write(asio::buffer(std::string(m)));
    }
    // Closes the sending side only: the client still receives all messages and then the end of the
    // stream, while this side can go on reading until the client closes too.
    ws.next_layer().shutdown(tcp::socket::shutdown_send);
    char c;
    boost::system::error_code ec;
    while (!ec) ws.next_layer().read_some(asio::buffer(&c, 1), ec);
    client_closed = true;
  });
  testing::TempDir dir;
  ASSERT_FALSE(api::WriteEndpoint(dir.Path().string(), "http://127.0.0.1:" + std::to_string(port), "tok", ::getpid(), "1.0",
                                  "", ""));
  auto c = Client::Dial(dir.Path().string(), "mcp");
  Counter count;
  client::Cancel stop = c->Subscribe([&] { count.Hit(); });
  server.join();  // the client has read the whole stream and closed its end
  EXPECT_TRUE(client_closed);
  // The acceptor is still open, so the client may already be connecting again; stop ends that, and
  // the count is read once no callback can follow.
  stop();
  EXPECT_EQ(count.Get(), 1);
  EXPECT_EQ(seen_auth, "Bearer tok");
  EXPECT_EQ(seen_kind, "mcp");
}

}  // namespace
}  // namespace wendloft::remote
