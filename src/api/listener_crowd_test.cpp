// The listener under a crowd: refused and parked connections do not keep others out, and
// a request that was read is answered whatever else comes and goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/test_http.h"
#include "api/test_raw.h"
#include "base/sync.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/deadline.h"
#include "testing/process.h"

namespace wendloft::api {
namespace {

using namespace std::chrono_literals;

// Lets the waiting routes go and joins their clients, however the test ends.
struct Joined {
  base::Signal& go;
  std::vector<std::thread>& threads;
  ~Joined() {
    go.Set();
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

std::string Head(std::string_view method, std::string_view path, std::string_view extra = "") {
  return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n";
}

// Requests refused at the gate close their connections (those that sent a body take the rest
// of it for a while): however many of them wait, a request that passes the gate is answered.
TEST(ListenerCrowdTest, RefusedConnectionsDoNotKeepOthersOut) {
  testing::Deadline deadline(std::chrono::minutes(3), "the refused crowd");
  constexpr std::size_t kCap = 4;
  constexpr int kRefused = 40;
  auto l = Listener::Listen(
      [](const Request&) { return Response{.status = 200, .body = "ok"}; },
      ListenOptions{.header_timeout = 10min,
                    .max_conns = kCap,
                    .refused_drain = 10min,  // nothing ends a drain in this test but the client
                    .gate = [](const Request& head) -> std::optional<Response> {
                      if (head.Header("Authorization") == "ok") return std::nullopt;
                      return Response{.status = 401, .body = "no"};
                    }});
  ASSERT_TRUE(l);
  const int port = (*l)->Port();

  // With a body announced and never sent: each is answered and then drains.
  std::vector<int> draining;
  for (int i = 0; i < kRefused; ++i) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Head("POST", "/v1/tasks", "Content-Length: 100000\r\n")));
    std::string got;
    ASSERT_TRUE(ReadUntil(fd, "\r\n\r\nno", &got)) << got;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 401")) << got;
    draining.push_back(fd);
  }
  // Without a body: answered, then closed at once even though the client keeps it alive.
  for (int i = 0; i < 5; ++i) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, Head("GET", "/v1/node")));
    auto all = ReadToEnd(fd);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->starts_with("HTTP/1.1 401")) << *all;
    ::close(fd);
  }

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/node";
  for (int i = 0; i < 20; ++i) {
    HttpClient c;  // a connection of its own each time
    Answer a = c.Do("GET", url, {"Authorization: ok"});
    ASSERT_EQ(a.status, 200) << "request " << i;
    EXPECT_EQ(a.body, "ok");
  }
  for (int fd : draining) ::close(fd);
}

// A route that parks its connection while it waits for the user takes no room from others.
TEST(ListenerCrowdTest, ParkedRoutesDoNotHoldTheCap) {
  testing::Deadline deadline(std::chrono::minutes(3), "the parked routes");
  constexpr int kParked = 5;
  base::Signal release;
  std::atomic<int> parked{0};
  base::Signal all_parked;
  auto l = Listener::Listen(
      [&](const Request& req) {
        if (req.path == "/park") {
          req.park();
          if (++parked == kParked) all_parked.Set();
          return Response{.status = release.WaitFor(120s) ? 200 : 504};
        }
        return Response{.status = 200, .body = "ok"};
      },
      ListenOptions{.max_conns = 2});
  ASSERT_TRUE(l);
  const std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  std::vector<std::thread> waiting;
  Joined joined{release, waiting};
  std::atomic<int> answered{0}, ended{0};
  for (int i = 0; i < kParked; ++i) {
    waiting.emplace_back([&] {
      HttpClient c;
      if (c.Do("GET", base + "/park").status == 200) ++answered;
      ++ended;
    });
    // One at a time, so that each is let in before the next comes.
    ASSERT_TRUE(testing::WaitUntil([&] { return parked.load() == i + 1 || ended.load() > 0; }, 120s));
    ASSERT_EQ(ended.load(), 0) << "parked request " << i << " was turned away";
  }
  ASSERT_TRUE(all_parked.WaitFor(120s));
  for (int i = 0; i < 3; ++i) {
    HttpClient c;
    EXPECT_EQ(c.Do("GET", base + "/x").status, 200);
  }
  release.Set();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(answered.load(), kParked);
}

// Connections come faster than the cap lets them stay, each with one request: some are
// closed to make room before their request is read, but every request that reached the
// route has its answer delivered.
TEST(ListenerCrowdTest, ARequestThatRanIsAnswered) {
  testing::Deadline deadline(std::chrono::minutes(3), "the crowd of requests");
  constexpr int kClients = 12;
  constexpr int kEach = 40;
  std::mutex mu;
  std::set<std::string> ran, answered;
  auto l = Listener::Listen(
      [&](const Request& req) {
        std::lock_guard lock(mu);
        ran.insert(req.body);
        return Response{.status = 201, .body = req.body};
      },
      ListenOptions{.header_timeout = 10min, .max_conns = 2});
  ASSERT_TRUE(l);
  const int port = (*l)->Port();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        int fd = Dial(port);
        if (fd < 0) continue;
        const std::string req = Head("POST", "/v1/tasks",
                                     "Content-Length: " + std::to_string(id.size()) + "\r\nConnection: close\r\n") + id;
        if (SendAll(fd, req)) {
          auto got = ReadToEnd(fd);
          if (got && got->starts_with("HTTP/1.1 201") && got->ends_with("\r\n\r\n" + id)) {
            std::lock_guard lock(mu);
            answered.insert(id);
          }
        }
        ::close(fd);
      }
    });
  }
  for (auto& t : clients) t.join();
  std::lock_guard lock(mu);
  EXPECT_FALSE(ran.empty());
  for (const auto& id : ran) EXPECT_TRUE(answered.contains(id)) << "request " << id << " ran but was not answered";
}

// A prompting window: each import waits until the test lets the user answer.
struct WaitingDesktop : RecordingDesktop {
  std::atomic<int> asked{0};
  base::Signal answer;
  base::Result<model::CookieImportResult> ImportCookies(const base::Context& ctx,
                                                        const model::CookieImport&) override {
    ++asked;
    for (auto end = std::chrono::steady_clock::now() + 120s; !answer.WaitFor(10ms);) {
      if (ctx.Err() || std::chrono::steady_clock::now() > end) return base::Fail(model::Errorf(model::code::kCookiesImportTimeout));
    }
    return model::CookieImportResult{.Imported = 1};
  }
};

// Imports waiting for the user are bounded, and while they wait they take no room from
// the requests that come after them.
TEST(ListenerCrowdTest, WaitingCookieImportsAreBoundedAndKeepNobodyOut) {
  testing::Deadline deadline(std::chrono::minutes(3), "the waiting imports");
  FakeClient client;
  WaitingDesktop desktop;
  Options o{.Token = kToken, .AllowOrigin = [](std::string_view origin) { return origin == kExtensionOrigin; },
            .Desktop = &desktop};
  auto server = Server::New(client, std::move(o));
  auto l = Listener::Listen([&](const Request& r) { return server->ServeHTTP(r); },
                            ListenOptions{.body_limit = BodyLimit,
                                          .max_conns = 2,
                                          .gate = [&](const Request& head) { return server->Gate(head); }});
  ASSERT_TRUE(l);
  const std::string base = "http://127.0.0.1:" + std::to_string((*l)->Port());
  const std::vector<std::string> headers = {"Authorization: Bearer " + kToken, "Origin: " + kExtensionOrigin,
                                            "Content-Type: application/json"};
  const std::string body = R"({"browser":"chrome","domain":"example.com","cookies":[]})";
  std::vector<std::thread> imports;
  Joined joined{desktop.answer, imports};
  std::atomic<int> imported{0}, ended{0};
  for (int i = 0; i < kMaxWaitingImports; ++i) {
    imports.emplace_back([&] {
      HttpClient c;
      if (c.Do("POST", base + "/v1/actions/import-cookies", headers, body).status == 200) ++imported;
      ++ended;
    });
    ASSERT_TRUE(testing::WaitUntil([&] { return desktop.asked.load() == i + 1 || ended.load() > 0; }, 120s));
    ASSERT_EQ(ended.load(), 0) << "import " << i << " was turned away";
  }
  {
    HttpClient c;
    Answer over = c.Do("POST", base + "/v1/actions/import-cookies", headers, body);
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.Code(), "cookies.import_busy");
    EXPECT_EQ(c.Do("GET", base + "/v1/node", {"Authorization: Bearer " + kToken}).status, 200);
  }
  EXPECT_EQ(desktop.asked.load(), kMaxWaitingImports) << "the refused import asked the user";
  desktop.answer.Set();
  for (auto& t : imports) t.join();
  EXPECT_EQ(imported.load(), kMaxWaitingImports);
  // Once answered, the room is there again.
  HttpClient c;
  EXPECT_EQ(c.Do("POST", base + "/v1/actions/import-cookies", headers, body).status, 200);
  l->get()->Close();
}

}  // namespace
}  // namespace wendloft::api
