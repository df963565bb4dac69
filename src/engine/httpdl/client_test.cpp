/*
 * Runs the client against a local HTTP server and checks both what it returns and what the server
 * saw. The fixture starts the server, and NewClient fills in a direct connection and millisecond
 * back-off unless a test sets its own. Request and connection counts on the server show whether a
 * failure was retried, a redirect followed or a connection reused. Tests about waiting replace the
 * clock: Drive runs the call on a worker thread and moves fake time forward by each recorded wait,
 * so seconds of delay can be checked exactly without being spent.
 */
#include "engine/httpdl/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"
#include "testing/recording_clock.h"
#include "testing/http_server.h"
#include "testing/process.h"

namespace wendloft::httpdl {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FindHeader;
using testing::HttpServer;
using testing::Reply;

const base::Error kPaused = base::New("task paused");
// Keeps the default number of attempts, so the counts of 8 expected below also pin that default,
// but shortens the waits because most tests run on the real clock.
const engine::Backoff kQuick{.Base = 1ms, .Max = 2ms, .Attempts = kDefaultBackoff.Attempts};

// Answers "no proxy" for every URL, which keeps proxy variables in the environment of the test run
// from changing the results.
ProxyFunc Direct() {
  return [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
}

using testing::RecordingClock;

// Runs fn on a thread while moving the clock by each wait it makes; bounded in real time.
template <class F>
void Drive(RecordingClock& clock, F fn) {
  testing::Deadline deadline(20s, "the driven call");
  base::Signal done;
  // Declared after done, so the thread is joined before the signal it sets is destroyed.
  std::jthread worker([&] {
    fn();
    done.Set();
  });
  // Waits up to 1 ms of real time for the worker to block on the clock, then advances by the wait
  // recorded last, which releases it. The short bound lets the loop notice a call that finishes
  // without waiting again.
  while (!done.IsSet())
    if (clock.fake.BlockUntilWaiters(1, 1ms)) clock.fake.Advance(clock.Waits().back());
}

std::string Code(const base::Error& err) { return err ? model::CodeOf(err) : ""; }

class ClientTest : public ::testing::Test {
 protected:
  // Start returns an error, so false means that the server is running.
  void SetUp() override { ASSERT_FALSE(srv_.Start()); }

  std::shared_ptr<Client> NewClient(Options o = {}) {
    if (!o.Proxy) o.Proxy = Direct();
    // Tests that pass a back-off keep it. Without this the client would take its own default,
    // whose base wait is a whole second.
    if (o.Backoff.Attempts == 0) o.Backoff = kQuick;
    return New(std::move(o));
  }

  void Answer(const std::string& path, Reply reply) {
    // The reply is copied into the handler, so each request for the path gets the same answer
    // however often the client retries.
    srv_.Handle(path, [reply](const testing::Request&) { return reply; });
  }

  testing::Deadline deadline_{120s};  // first: destroyed last
  HttpServer srv_;
};

// Covers each way a server may answer "bytes=0-0": honouring it, ignoring it with a 200, or
// refusing it with a 416.
TEST_F(ClientTest, ProbeLearnsSizeAndRanges) {
  Answer("/206", Reply{.status = 206,
                       .headers = {{"Content-Range", "bytes 0-0/1234"},
                                   {"ETag", "W/\"v1\""},
                                   {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"},
                                   {"Content-Type", "application/zip"}},
                       .body = "x"});
  Answer("/206-star", Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-0/*"}}, .body = "x"});
  // Lacks the "/total" part, so the field does not parse and the probe fails instead of reporting
  // an unknown size.
  Answer("/206-bad", Reply{.status = 206, .headers = {{"Content-Range", "bytes 0-0"}}, .body = "x"});
  Answer("/416-empty", Reply{.status = 416, .headers = {{"Content-Range", "bytes */0"}}});
  Answer("/416", Reply{.status = 416, .headers = {{"Content-Range", "bytes */100"}}});
  // With no length announced the end of the body is the closing of the connection, so the size
  // stays -1. The 4 MiB body is more than a probe should wish to read.
  srv_.Serve("/200-nolength", testing::Resource{.body = testing::Body::Generated(7, 4 << 20),
                                                 .ranges = false,
                                                 .framing = testing::Framing::kClose});
  srv_.Serve("/200-length", testing::Resource{.body = testing::Body::Generated(8, 500), .ranges = false});
  struct Case {
    const char* path;
    std::string code;
    // Compared for successful probes; rows with a code leave the loop before size and ranges are
    // looked at.
    std::int64_t size;
    bool ranges;
  };
  const Case cases[] = {
      {"/206", "", 1234, true},
      {"/206-star", "", -1, false},
      {"/200-nolength", "", -1, false},
      {"/200-length", "", 500, false},
      {"/416-empty", "", 0, false},
      {"/416", "http.bad_range", 0, false},
      {"/206-bad", "http.bad_range", 0, false},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto info = client->Probe(base::Background(), srv_.URL(c.path), {});
    // Checked for the failing rows too: a malformed range answer is final and must not be retried.
    EXPECT_EQ(srv_.RequestCount(c.path), 1u);
    if (!c.code.empty()) {
      ASSERT_FALSE(info);
      EXPECT_EQ(Code(info.error()), c.code);
      continue;
    }
    ASSERT_TRUE(info) << info.error().Text();
    EXPECT_EQ(info->Size, c.size);
    EXPECT_EQ(info->Ranges, c.ranges);
    EXPECT_EQ(info->URL, srv_.URL(c.path));
  }
  auto info = client->Probe(base::Background(), srv_.URL("/206"), {});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, "W/\"v1\"");
  EXPECT_EQ(info->LastModified, "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(info->ContentType, "application/zip");
  // There is no Content-Disposition here, so the name is the last part of the path.
  EXPECT_EQ(info->Filename, "206");
}

TEST_F(ClientTest, ProbeSendsItsFieldsAndFollowsRedirects) {
  // The probe must describe the target of the redirect, so the expected values below belong to
  // /files/real.bin and not to /dl.
  srv_.Serve("/dl", testing::Redirect(302, "/files/real.bin"));
  srv_.Serve("/files/real.bin",
             testing::Resource{.body = testing::Body::Generated(1, 5000),
                               .etag = "\"abc\"",
                               .content_disposition = "attachment; filename*=UTF-8''%E4%B8%AD.txt"});
  auto client = NewClient();
  // The lower-case name checks that the client's "identity" replaces the caller's field whatever
  // its spelling, instead of being sent next to it.
  auto info = client->Probe(base::Background(), srv_.URL("/dl"),
                            {{"accept-encoding", "gzip"}, {"X-Custom", "1"}});
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->URL, srv_.URL("/files/real.bin"));
  EXPECT_EQ(info->Size, 5000);
  EXPECT_TRUE(info->Ranges);
  EXPECT_EQ(info->ETag, "\"abc\"");
  // The three escaped bytes E4 B8 AD are the UTF-8 form of this one character.
  EXPECT_EQ(info->Filename, "中.txt");

  auto reqs = srv_.Requests("/files/real.bin");
  ASSERT_EQ(reqs.size(), 1u);
  const auto h = reqs[0].headers;
  EXPECT_EQ(FindHeader(h, "Range").value_or(""), "bytes=0-0");
  EXPECT_EQ(FindHeader(h, "Accept-Encoding").value_or(""), "identity");
  EXPECT_EQ(FindHeader(h, "User-Agent").value_or(""), "Wendloft");
  EXPECT_EQ(FindHeader(h, "X-Custom").value_or(""), "1");

  // A caller's own user agent stays.
  ASSERT_TRUE(client->Probe(base::Background(), srv_.URL("/files/real.bin"), {{"user-agent", "Mine/1"}}));
  // Given in lower case above, so this also shows that the search for an existing user agent
  // ignores case.
  EXPECT_EQ(FindHeader(srv_.Requests("/files/real.bin").back().headers, "User-Agent").value_or(""), "Mine/1");
}

TEST_F(ClientTest, StatusesAreClassifiedAndRetried) {
  struct Case {
    int status;
    std::string code;
    // 1 means that the status is final, 8 that every attempt was used.
    std::uint64_t requests;
  };
  // 418 and 408 share a code but not a retry decision, so the code alone does not tell whether a
  // status is worth another try; the request count does.
  const Case cases[] = {
      {404, "http.not_found", 1},  {401, "http.link_expired", 1}, {403, "http.link_expired", 1},
      {410, "http.link_expired", 1}, {418, "http.status", 1},     {408, "http.status", 8},
      {429, "http.status", 8},     {500, "http.status", 8},       {503, "http.status", 8},
  };
  auto client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    std::string path = "/s" + std::to_string(c.status);
    Answer(path, Reply{.status = c.status, .body = "no"});
    auto info = client->Probe(base::Background(), srv_.URL(path), {});
    ASSERT_FALSE(info);
    EXPECT_EQ(Code(info.error()), c.code);
    EXPECT_EQ(srv_.RequestCount(path), c.requests);
    // The coded error wraps the status line, so its cause starts with the three digits, such as
    // "404".
    auto coded = model::ErrorOf(info.error());
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->Err.Text().substr(0, 3), std::to_string(c.status)) << "the status line is the cause";
    if (c.code == "http.status") {
      ASSERT_TRUE(coded->Params.contains("Status"));
      EXPECT_EQ(coded->Params.at("Status").Int(), c.status);
    }
  }
}

// The first request gets a 503 that asks for 2 seconds, the second gets the file. The client's own
// back-off tops out at 2 ms, so a recorded wait of 2 s can come only from the header, and it is
// not cut down to Max.
TEST_F(ClientTest, RetryAfterIsTheFloorOfTheNextWait) {
  srv_.Serve("/busy", testing::Resource{.body = testing::Body::Generated(3, 100),
                                         .script = {testing::Outcome{.status = 503, .retry_after = "2"}}});
  RecordingClock clock;
  auto client = NewClient({.Clock = &clock});
  base::Result<Info> info;
  Drive(clock, [&] { info = client->Probe(base::Background(), srv_.URL("/busy"), {}); });
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Size, 100);
  EXPECT_EQ(srv_.RequestCount("/busy"), 2u);
  ASSERT_EQ(clock.Waits().size(), 1u);
  EXPECT_EQ(clock.Waits()[0], 2s);
}

// This clock is never advanced, so the 10-second wait cannot run out and cancelling is the one way
// for the call to end early.
TEST_F(ClientTest, CancellingDuringARetryWaitReturnsTheCause) {
  Answer("/down", Reply{.status = 500});
  testing::FakeClock clock;
  auto client = NewClient({.Backoff = {.Base = 10s, .Max = 30s, .Attempts = 8}, .Clock = &clock});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  base::Result<Info> info;
  base::Signal done;
  std::jthread worker([&] {
    info = client->Probe(ctx, srv_.URL("/down"), {});
    done.Set();
  });
  // Makes sure that the first attempt has failed and the client is asleep. Cancelling sooner could
  // interrupt the request itself and test another path.
  ASSERT_TRUE(clock.BlockUntilWaiters(1, 5s));
  cancel(kPaused);
  // info is written by the worker, so it may be read only once done has been set.
  ASSERT_TRUE(done.WaitFor(5s));
  ASSERT_FALSE(info);
  EXPECT_TRUE(base::Is(info.error(), kPaused)) << info.error().Text();
  // The cancelled wait must not be followed by a second attempt.
  EXPECT_EQ(srv_.RequestCount("/down"), 1u);
}

// Tries the limit from both sides: 65 bytes against a limit of 64 fail after one request, while
// exactly 64 pass.
TEST_F(ClientTest, GetIsBounded) {
  srv_.Serve("/65", testing::Resource{.body = testing::Body::Fixed(std::string(65, 'a'))});
  srv_.Serve("/64", testing::Resource{.body = testing::Body::Fixed(std::string(64, 'b'))});
  srv_.Serve("/whole", testing::Resource{.body = testing::Body::Fixed("0123456789"), .ranges = false});
  auto client = NewClient();

  auto over = client->Get(base::Background(), srv_.URL("/65"), {}, "", 64, nullptr);
  ASSERT_FALSE(over);
  EXPECT_EQ(Code(over.error()), "http.bad_range");
  EXPECT_NE(over.error().Text().find("more than 64 bytes"), std::string::npos) << over.error().Text();
  EXPECT_EQ(srv_.RequestCount("/65"), 1u);

  auto exact = client->Get(base::Background(), srv_.URL("/64"), {}, "", 64, nullptr);
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_EQ(*exact, std::string(64, 'b'));

  auto part = client->Get(base::Background(), srv_.URL("/64"), {}, "bytes=2-5", 64, nullptr);
  ASSERT_TRUE(part) << part.error().Text();
  // Both ends of a byte range are included, so 2-5 is four bytes.
  EXPECT_EQ(*part, "bbbb");
  EXPECT_EQ(FindHeader(srv_.Requests("/64").back().headers, "Range").value_or(""), "bytes=2-5");

  // A range answered with the whole file is refused, and not tried again.
  auto whole = client->Get(base::Background(), srv_.URL("/whole"), {}, "bytes=2-5", 64, nullptr);
  ASSERT_FALSE(whole);
  EXPECT_EQ(Code(whole.error()), "http.status");
  // The status that was refused is kept in the error: 200 is a failure here because a range was
  // asked for and 206 expected.
  EXPECT_EQ(model::ErrorOf(whole.error())->Params.at("Status").Int(), 200);
  EXPECT_EQ(srv_.RequestCount("/whole"), 1u);
}

TEST_F(ClientTest, GetWaitsOnTheLimiters) {
  srv_.Serve("/10k", testing::Resource{.body = testing::Body::Generated(4, 10'000)});
  struct Case {
    const char* name;
    std::int64_t own, global;
    // The burst is 4096 bytes, which pass without waiting: (10000 - 4096) / 1000 is 5.904 s and
    // (10000 - 4096) / 2000 is 2.952 s.
    nanoseconds want;  // (size - burst) / limit
  };
  // One limiter is active in each row, so each is shown to slow the transfer by itself.
  const Case cases[] = {
      {"own", 1000, 0, 5904ms},
      {"global", 0, 2000, 2952ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClock clock;
    auto own = c.own ? engine::NewLimiter(c.own, clock) : nullptr;
    auto client = NewClient({.Limiter = c.global ? engine::NewLimiter(c.global, clock) : nullptr});
    auto start = clock.Steady();
    base::Result<std::string> body;
    Drive(clock, [&] { body = client->Get(base::Background(), srv_.URL("/10k"), {}, "", 1 << 20, own); });
    ASSERT_TRUE(body) << body.error().Text();
    EXPECT_EQ(body->size(), 10'000u);
    // Measured on the fake clock, so a loaded machine cannot stretch it; the tolerance of a
    // millisecond is for rounding.
    EXPECT_NEAR(std::chrono::duration<double>(clock.Steady() - start).count(),
                std::chrono::duration<double>(c.want).count(), 1e-3);
  }
}

TEST_F(ClientTest, RedirectsAreCheckedHopByHop) {
  // Registers /r0 to /r10, each leading to the next. Starting at /r1 takes ten redirects to reach
  // /r11 and starting at /r0 takes eleven, which puts the two calls below on either side of the
  // limit.
  for (int i = 0; i < 11; i++)
    srv_.Serve("/r" + std::to_string(i), testing::Redirect(302, "/r" + std::to_string(i + 1)));
  srv_.Serve("/r11", testing::Resource{.body = testing::Body::Fixed("end")});
  srv_.Serve("/to-file", testing::Redirect(302, "file:///etc/passwd"));
  auto client = NewClient();

  auto ok = client->Get(base::Background(), srv_.URL("/r1"), {}, "", 100, nullptr);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "end");

  // One redirect too many fails, and the same chain is not tried again.
  auto far = client->Get(base::Background(), srv_.URL("/r0"), {}, "", 100, nullptr);
  ASSERT_FALSE(far);
  EXPECT_EQ(Code(far.error()), "net.failed");
  // The code is the same as for a refused connection, yet that one is retried and this is not: the
  // chain would be just as long the next time.
  EXPECT_EQ(srv_.RequestCount("/r0"), 1u);

  auto file = client->Probe(base::Background(), srv_.URL("/to-file"), {});
  ASSERT_FALSE(file);
  // The scheme is checked on a redirect as well as on the first URL, so a server cannot send the
  // client to a local file.
  EXPECT_EQ(Code(file.error()), "net.failed");
  EXPECT_EQ(srv_.RequestCount("/to-file"), 1u);
}

TEST_F(ClientTest, SecretHeadersDoNotFollowToAnotherHost) {
  std::string port = std::to_string(srv_.Port());
  srv_.Serve("/land", testing::Resource{.body = testing::Body::Fixed("x")});
  srv_.Serve("/away", testing::Redirect(302, "http://localhost:" + port + "/land"));
  srv_.Serve("/near", testing::Redirect(302, "http://127.0.0.1:" + port + "/land"));
  // The secret names differ in form, with an underscore in one of them. X-Trace is the control: it
  // has to arrive in both cases, or dropping every header would pass too.
  const Header h = {{"Authorization", "Basic eDp5"}, {"Cookie", "a=b"},     {"X-Api-Key", "k"},
                    {"X-Auth-Token", "t"},           {"Api_Key", "k2"},      {"X-Trace", "keep"}};
  auto client = NewClient();
  for (const char* path : {"/near", "/away"}) {
    SCOPED_TRACE(path);
    bool keeps = std::string_view(path) == "/near";
    ASSERT_TRUE(client->Probe(base::Background(), srv_.URL(path), h));
    // Both paths end at /land, so the last request there belongs to the path being tried.
    const auto got = srv_.Requests("/land").back().headers;
    for (const char* name : {"Authorization", "Cookie", "X-Api-Key", "X-Auth-Token", "Api_Key"})
      EXPECT_EQ(FindHeader(got, name).has_value(), keeps) << name;
    EXPECT_EQ(FindHeader(got, "X-Trace").value_or(""), "keep");
  }
}

TEST_F(ClientTest, LinksThatFormNoRequest) {
  auto client = NewClient();
  // Unsupported schemes, an unclosed bracket, a missing host and a text with no scheme fail at
  // different checks but must give the same code.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "http://[::1", "http:///path", "no link"}) {
    SCOPED_TRACE(url);
    auto info = client->Probe(base::Background(), url, {});
    ASSERT_FALSE(info);
    EXPECT_EQ(Code(info.error()), "handler.none");
    auto body = client->Get(base::Background(), url, {}, "", 10, nullptr);
    ASSERT_FALSE(body);
    EXPECT_EQ(Code(body.error()), "handler.none");
  }
  // Counts requests to any path.
  EXPECT_EQ(srv_.RequestCount(), 0u);
}

TEST_F(ClientTest, ProxyChoiceOfTheContextWins) {
  srv_.Serve("/f", testing::Resource{.body = testing::Body::Fixed("x")});
  // Declared before the client because its proxy function refers to them.
  std::atomic<int> client_calls{0}, ctx_calls{0};
  auto client = NewClient({.Proxy = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    client_calls++;
    return std::nullopt;
  }});
  ASSERT_TRUE(client->Probe(base::Background(), srv_.URL("/f"), {}));
  EXPECT_EQ(client_calls.load(), 1);

  struct Case {
    const char* name;
    base::Error proxy_err;
    std::string code;
    int calls;
  };
  // A plain error from the proxy choice is treated as a network failure and tried eight times. An
  // error that already has a code keeps it and ends the call on the first attempt.
  const Case cases[] = {
      {"no proxy", {}, "", 1},
      {"plain failure", base::New("parse \"::\": missing protocol scheme"), "net.failed", 8},
      {"coded failure", model::Errorf(model::code::kEngineUnavailable), "engine.unavailable", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_calls = 0;
    base::Context ctx = WithProxy(base::Background(), [&](const base::URL& u) -> base::Result<std::optional<base::URL>> {
      ctx_calls++;
      // The function is asked about the URL being fetched.
      EXPECT_EQ(u.String(), srv_.URL("/f"));
      if (c.proxy_err) return base::Fail(c.proxy_err);
      return std::nullopt;
    });
    auto info = client->Probe(ctx, srv_.URL("/f"), {});
    EXPECT_EQ(info ? "" : Code(info.error()), c.code);
    EXPECT_EQ(ctx_calls.load(), c.calls);
  }
  // The one call dates from the probe before the loop, made without a choice in the context.
  EXPECT_EQ(client_calls.load(), 1) << "the client's own choice is not asked";
}

TEST_F(ClientTest, ConnectionsArePooledAndShared) {
  srv_.Serve("/small", testing::Resource{.body = testing::Body::Generated(5, 3000)});
  auto client = NewClient();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(client->Get(base::Background(), srv_.URL("/small"), {}, "", 1 << 20, nullptr));
  EXPECT_EQ(srv_.ConnectionCount(), 1u) << "sequential requests reuse one connection";

  client->CloseIdle();
  ASSERT_TRUE(client->Probe(base::Background(), srv_.URL("/small"), {}));
  // The pooled connection was closed, so the probe had to open a second one.
  EXPECT_EQ(srv_.ConnectionCount(), 2u);

  // Many threads at once: every request succeeds and connections are reused.
  constexpr int kThreads = 8, kEach = 20;
  std::atomic<int> failed{0};
  {
    // The threads are joined at the end of this block, so failed is final when it is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; i++) {
          // Odd rounds ask for the first 100 bytes and even ones for all 3000, so a response
          // handed to the wrong thread would show up as a wrong size.
          auto body = client->Get(base::Background(), srv_.URL("/small"), {}, i % 2 ? "bytes=0-99" : "", 1 << 20,
                                  nullptr);
          if (!body || body->size() != (i % 2 ? 100u : 3000u)) failed++;
        }
      });
  }
  EXPECT_EQ(failed.load(), 0);
  // 160 requests may open at most 16 connections beyond the 2 counted so far, which leaves each
  // thread room for one replacement.
  EXPECT_LE(srv_.ConnectionCount(), 2u + 2 * kThreads);
}

TEST_F(ClientTest, RefusedConnectionsAreRetried) {
  auto closed = testing::RefusingPort::Open();
  ASSERT_TRUE(closed);
  std::atomic<int> attempts{0};
  // Nothing listens on the port, so no server can count the attempts; the proxy function is called
  // once for each of them and does it instead.
  auto client = NewClient({.Proxy = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    attempts++;
    return std::nullopt;
  }});
  auto info = client->Probe(base::Background(), "http://127.0.0.1:" + std::to_string(closed->Port()) + "/x", {});
  ASSERT_FALSE(info);
  EXPECT_EQ(Code(info.error()), "net.failed");
  EXPECT_EQ(attempts.load(), 8);
}

}  // namespace
}  // namespace wendloft::httpdl

namespace wendloft::httpdl {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class StreamHeadTest : public ClientTest {};

TEST_F(StreamHeadTest, StreamIsOneRequestAndHeadKeepsTheRedirect) {
  // A failing status comes to the head function once, with no retry.
  srv_.Serve("/busy", testing::Resource{.body = testing::Body::Fixed("x"), .always = {.status = 503}});
  auto c = NewClient();
  int heads = 0;
  std::string body;
  base::Error refused = base::New("refused");
  base::Error err = c->Stream(
      base::Background(), srv_.URL("/busy"), {},
      [&](const Response& r) -> base::Error {
        heads++;
        return r.status == 200 ? base::Error{} : refused;
      },
      [&](std::string_view b) -> base::Error {
        body.append(b);
        return {};
      });
  // The very error returned by the head function comes back, not a code derived from the 503.
  EXPECT_TRUE(base::Is(err, refused)) << err.Text();
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(srv_.RequestCount("/busy"), 1u);
  // Once head has refused, the body function must not be called.
  EXPECT_TRUE(body.empty());

  srv_.Serve("/from", testing::Redirect(302, "/to/tag/v1"));
  srv_.Serve("/to/tag/v1", testing::Resource{.body = testing::Body::Fixed("page")});
  auto r = c->Head(base::Background(), srv_.URL("/from"), {});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 302);
  // The header is handed over as sent, still relative to the URL that was asked for.
  EXPECT_EQ(r->Get("Location"), "/to/tag/v1");
  EXPECT_EQ(srv_.Requests("/from").back().method, "HEAD");
  EXPECT_EQ(srv_.RequestCount("/to/tag/v1"), 0u);

  // Streaming follows redirects and hands over the final body.
  heads = 0;
  err = c->Stream(
      base::Background(), srv_.URL("/from"), {}, [&](const Response& r) -> base::Error {
        heads++;
        // The 302 in between is dealt with by the transport, so head sees the final response
        // alone.
        EXPECT_EQ(r.status, 200);
        return {};
      },
      [&](std::string_view b) -> base::Error {
        body.append(b);
        return {};
      });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(heads, 1);
  // body was still empty after the refused exchange, so this is exactly what the second stream
  // delivered.
  EXPECT_EQ(body, "page");
}

}  // namespace
}  // namespace wendloft::httpdl
