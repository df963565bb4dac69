/*
 * Checks the HTTP transport end to end by sending requests to a loopback server and comparing what
 * the sink received with what the server recorded. The tests built on the fixture share one
 * pattern: register paths on the server, build a Wire with the proxy choice fixed to none, call
 * Do, then read the returned error, the collected head and body, and the server's request log. A
 * path has to be served before the request that needs it. The rule for when secret headers survive
 * a redirect is also tested without a network, by calling keepsSecrets directly.
 */
#include "engine/httpdl/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "logx/redact.h"
#include "testing/deadline.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/test_ca.h"

namespace wendloft::httpdl {
namespace {

using namespace std::chrono_literals;
using testing::FindHeader;
using testing::HttpServer;

// Serves as the cancellation cause, so a test can tell by identity that Do returned this very
// cause and not some general cancelled error.
const base::Error kPaused = base::New("task paused");

// Answers "no proxy" for any target. An empty ProxyFunc would make the transport read the proxy
// variables of the environment, and the results would then depend on the machine running the
// tests.
ProxyFunc Direct() {
  return [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
}

// Keeps what the final response brought.
struct Collect : Sink {
  Response head;
  std::string body;
  // Stays 0 when Do fails before a final response is handed over; the redirect tests use this to
  // prove that nothing reached the sink.
  int heads = 0;
  base::Error Head(const Response& r) override {
    head = r;
    heads++;
    return {};
  }
  base::Error Body(std::string_view b) override {
    // Appends, because a body may arrive in several pieces of at most the wire's buffer size.
    body += b;
    return {};
  }
};

base::URL MustParse(const std::string& s) {
  // A bad URL marks the test as failed but does not stop it: gtest's ASSERT macros need a function
  // returning void, so the caller goes on with an empty URL.
  auto u = base::ParseURL(s);
  EXPECT_TRUE(u) << s;
  return u ? *u : base::URL{};
}

// Four fields expected to be treated as secret and two plain ones, so one request shows both what
// is dropped and what still goes through.
const Header kSecrets = {
    {"Authorization", "Bearer t0k"}, {"Cookie", "sid=1"},   {"X-Api-Key", "k3y"},
    {"WWW-Authenticate", "Basic"},   {"X-Custom", "plain"}, {"User-Agent", "Wendloft"},
};

class TransportTest : public ::testing::Test {
 protected:
  // Start returns an error that tests true on failure, hence ASSERT_FALSE; a failure here keeps
  // the test body from running.
  void SetUp() override { ASSERT_FALSE(srv_.Start()); }

  Wire Request(const std::string& url, Header h = {}) {
    return Wire{.url = MustParse(url), .header = std::move(h), .proxy = Direct()};
  }

  void ServeLanding(const std::string& path) {
    srv_.Serve(path, testing::Resource{.body = testing::Body::Fixed("landed")});
  }

  testing::Deadline deadline_{120s};  // first: destroyed last
  HttpServer srv_;
  // The secret test is passed explicitly because the default covers just Authorization,
  // WWW-Authenticate, Cookie and Cookie2, while the tests also expect X-Api-Key to be withheld.
  Transport tr_{TransportOptions{.tls = std::nullopt, .secret = logx::Secret}};
};

TEST_F(TransportTest, MethodAndBodyAcrossRedirects) {
  srv_.Handle("/echo", [](const testing::Request& r) {
    return testing::Reply{.status = 200, .body = r.method + " " + r.body + " " +
                                                  FindHeader(r.headers, "Content-Type").value_or("-")};
  });
  struct Case {
    int status;
    std::string want;
  };
  // Status 0 stands for no redirect and posts straight to /echo. In "GET  -" the two spaces
  // enclose an empty body and "-" means no Content-Type arrived, so the field describing the body
  // must go along with it.
  for (const Case& c : {Case{0, "POST a=1 text/x"}, Case{301, "GET  -"}, Case{302, "GET  -"}, Case{303, "GET  -"},
                        Case{307, "POST a=1 text/x"}, Case{308, "POST a=1 text/x"}}) {
    SCOPED_TRACE(c.status);
    std::string path = "/m" + std::to_string(c.status);
    if (c.status) srv_.Serve(path, testing::Redirect(c.status, "/echo"));
    Wire w = Request(srv_.URL(c.status ? path : "/echo"), {{"Content-Type", "text/x"}});
    w.method = "POST";
    w.body = "a=1";
    Collect sink;
    base::Error err = tr_.Do(base::Background(), w, sink);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(sink.body, c.want);
  }
}

TEST_F(TransportTest, RedirectHookEndsTheChainWithItsError) {
  srv_.Serve("/hop", testing::Redirect(302, "/target"));
  ServeLanding("/target");
  const base::Error refused = base::New("refused by the caller");
  std::vector<std::string> seen;
  Wire w = Request(srv_.URL("/hop"));
  w.redirect = [&](const base::URL& next) {
    seen.push_back(next.String());
    return refused;
  };
  Collect sink;
  base::Error err = tr_.Do(base::Background(), w, sink);
  EXPECT_TRUE(base::Is(err, refused)) << err.Text();
  EXPECT_EQ(err.Text(), "refused by the caller");
  // The Location was the relative "/target", yet the hook gets the absolute URL: the target is
  // resolved before the hook is asked.
  EXPECT_EQ(seen, std::vector<std::string>{srv_.URL("/target")});
  EXPECT_EQ(srv_.RequestCount("/target"), 0u);
  EXPECT_EQ(sink.heads, 0);
}

TEST_F(TransportTest, FollowsRedirectsUpToTheLimit) {
  // /r0 -> /r1 -> ... -> /rN -> /final
  for (int n : {10, 11}) {
    SCOPED_TRACE(n);
    std::string prefix = "/c" + std::to_string(n) + "/";
    // With n = 10, r0 to r8 each point to the next and r9 points to final: exactly ten redirects,
    // the most allowed. With n = 11 the eleventh is refused, so final is never requested.
    for (int i = 0; i < n; i++)
      srv_.Serve(prefix + "r" + std::to_string(i),
                 testing::Redirect(302, i + 1 < n ? prefix + "r" + std::to_string(i + 1) : prefix + "final"));
    ServeLanding(prefix + "final");
    Collect sink;
    base::Error err = tr_.Do(base::Background(), Request(srv_.URL(prefix + "r0")), sink);
    if (n == 10) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(sink.head.status, 200);
      EXPECT_EQ(sink.body, "landed");
      EXPECT_EQ(sink.head.url.String(), srv_.URL(prefix + "final"));
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find("stopped after 10 redirects"), std::string::npos) << err.Text();
      const auto* net = base::As<NetError>(err);
      ASSERT_TRUE(net);
      EXPECT_TRUE(net->permanent);
      EXPECT_EQ(sink.heads, 0);
      EXPECT_EQ(srv_.RequestCount(prefix + "final"), 0u);
    }
  }
}

TEST_F(TransportTest, OnlyHttpAndHttpsAreFetched) {
  srv_.Serve("/to-file", testing::Redirect(302, "file:///etc/passwd"));
  srv_.Serve("/to-ftp", testing::Redirect(301, "ftp://127.0.0.1/x"));
  for (const char* path : {"/to-file", "/to-ftp"}) {
    SCOPED_TRACE(path);
    Collect sink;
    base::Error err = tr_.Do(base::Background(), Request(srv_.URL(path)), sink);
    ASSERT_TRUE(err);
    const auto* net = base::As<NetError>(err);
    ASSERT_TRUE(net);
    EXPECT_TRUE(net->permanent);
    EXPECT_EQ(sink.heads, 0);
  }
  Collect sink;
  // The scheme rule covers the URL the caller gives as well as redirect targets.
  base::Error err = tr_.Do(base::Background(), Request("file:///etc/passwd"), sink);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::As<NetError>(err)->permanent);
  EXPECT_EQ(sink.heads, 0);
}

TEST_F(TransportTest, SecretHeadersStayWithTheFirstHost) {
  std::string port = std::to_string(srv_.Port());
  ServeLanding("/land");
  struct Case {
    const char* name;
    std::vector<std::string> chain;  // locations, in order, ending at /land
    bool keeps;
  };
  // Both names reach the same server, but hosts are compared by name, so localhost counts as
  // another host than 127.0.0.1. In the last case the final hop is back at the first host, which
  // keepsSecrets would accept by itself; the headers must still be missing, so once dropped they
  // are not restored.
  const Case cases[] = {
      {"same host", {"http://127.0.0.1:" + port + "/land"}, true},
      {"relative", {"/land"}, true},
      {"other host", {"http://localhost:" + port + "/land"}, false},
      {"other host and back", {"http://localhost:" + port + "/hop1", "http://127.0.0.1:" + port + "/land"}, false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string start = "/start" + std::to_string(id++);
    srv_.Serve(start, testing::Redirect(302, c.chain[0]));
    for (size_t i = 1; i < c.chain.size(); i++) srv_.Serve("/hop" + std::to_string(i), testing::Redirect(302, c.chain[i]));
    // All cases end at /land and the log keeps growing, so the check is for one more request than
    // before this case.
    size_t before = srv_.Requests("/land").size();
    Collect sink;
    base::Error err = tr_.Do(base::Background(), Request(srv_.URL(start), kSecrets), sink);
    ASSERT_FALSE(err) << err.Text();
    auto reqs = srv_.Requests("/land");
    ASSERT_EQ(reqs.size(), before + 1);
    const auto& h = reqs.back().headers;
    for (const char* name : {"Authorization", "Cookie", "X-Api-Key", "WWW-Authenticate"})
      EXPECT_EQ(FindHeader(h, name).has_value(), c.keeps) << name;
    EXPECT_EQ(FindHeader(h, "X-Custom").value_or(""), "plain");
    EXPECT_EQ(FindHeader(h, "User-Agent").value_or(""), "Wendloft");
  }
}

TEST_F(TransportTest, SecretHeadersDoNotFollowADowngrade) {
  auto ca = testing::TestCA::New();
  ASSERT_TRUE(ca) << ca.error().Text();
  HttpServer tls;
  ASSERT_FALSE(tls.Start({.tls = (*ca)->Server()}));
  ServeLanding("/land");
  tls.Serve("/up", testing::Redirect(302, srv_.URL("/land")));  // same host, https -> http
  tls.Serve("/secure", testing::Resource{.body = testing::Body::Fixed("secure")});

  // Needs its own transport, since the fixture's has no TLS settings and would not trust the test
  // authority that signed this server's certificate.
  Transport tr(TransportOptions{.tls = TLSConfig{.CAFile = (*ca)->CAFile().string()}, .secret = logx::Secret});
  Collect direct;
  base::Error err = tr.Do(base::Background(), Request(tls.URL("/secure"), kSecrets), direct);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(direct.body, "secure");
  // The control: over https to the first host the secret does arrive, so its absence below comes
  // from the redirect to http.
  EXPECT_EQ(FindHeader(tls.Requests("/secure").at(0).headers, "X-Api-Key").value_or(""), "k3y");

  Collect sink;
  err = tr.Do(base::Background(), Request(tls.URL("/up"), kSecrets), sink);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(sink.body, "landed");
  const auto h = srv_.Requests("/land").back().headers;
  for (const char* name : {"Authorization", "Cookie", "X-Api-Key"}) EXPECT_FALSE(FindHeader(h, name)) << name;
  EXPECT_TRUE(FindHeader(h, "X-Custom"));
}

TEST(KeepsSecrets, HostsAndSchemes) {
  struct Case {
    const char* first;
    const char* from;
    const char* to;
    bool keeps;
  };
  // Ports and letter case do not matter, and a subdomain counts as the same site but its parent
  // does not. "badexample.com" ends in "example.com" without a dot before it, so a plain suffix
  // comparison would wrongly accept it. Going from http up to https keeps the headers; the reverse
  // loses them.
  const Case cases[] = {
      {"http://example.com/", "http://example.com/", "http://example.com:8080/b", true},
      {"http://example.com/", "http://example.com/", "http://cdn.example.com/b", true},
      {"http://example.com/", "http://example.com/", "http://EXAMPLE.com/b", true},
      {"http://example.com/", "http://example.com/", "http://badexample.com/b", false},
      {"http://cdn.example.com/", "http://cdn.example.com/", "http://example.com/b", false},
      {"https://example.com/", "https://example.com/", "http://example.com/b", false},
      {"http://example.com/", "http://example.com/", "https://example.com/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(keepsSecrets(MustParse(c.first), MustParse(c.from), MustParse(c.to)), c.keeps);
  }
}

TEST_F(TransportTest, HeadersGoAsGivenAndFramingFieldsAreDropped) {
  ServeLanding("/h");
  Collect sink;
  Header h = {{"Accept-Encoding", "identity"}, {"Host", "evil.example"}, {"X-Empty", ""}, {"Range", "bytes=0-1"}};
  base::Error err = tr_.Do(base::Background(), Request(srv_.URL("/h"), h), sink);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(sink.head.status, 206);
  EXPECT_EQ(sink.body, "la");
  const auto got = srv_.Requests("/h").back().headers;
  // The caller's Host is replaced by the one derived from the URL, port included.
  EXPECT_EQ(FindHeader(got, "Host").value_or(""), "127.0.0.1:" + std::to_string(srv_.Port()));
  EXPECT_EQ(FindHeader(got, "Accept-Encoding").value_or(""), "identity");
  // The fallback "missing" separates a field sent with an empty value from one not sent. libcurl
  // takes "Name:" with nothing after it as a request to remove the field, so empty values need its
  // "Name;" form.
  EXPECT_EQ(FindHeader(got, "X-Empty").value_or("missing"), "");
  EXPECT_FALSE(FindHeader(got, "Accept"));

  // A value that would split the request is refused before anything is sent.
  uint64_t count = srv_.RequestCount();
  err = tr_.Do(base::Background(), Request(srv_.URL("/h"), {{"X-Bad", "a\r\nX-Injected: 1"}}), sink);
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::As<NetError>(err)->permanent);
  EXPECT_EQ(srv_.RequestCount(), count);
}

TEST_F(TransportTest, ContextEndStopsAWaitingTransfer) {
  srv_.Serve("/slow", testing::Resource{.body = testing::Body::Fixed("late"),
                                         .always = testing::Outcome{.delay_header = 20s}});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // Declared after ctx and cancel, so at scope exit it is joined before they are destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel(kPaused);
  });
  Collect sink;
  auto t0 = std::chrono::steady_clock::now();
  base::Error err = tr_.Do(ctx, Request(srv_.URL("/slow")), sink);
  EXPECT_TRUE(base::Is(err, kPaused)) << err.Text();
  // The server holds its answer back for 20 s and the cancel comes after about 100 ms, so
  // finishing within 5 s shows that the wait was interrupted, not sat out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(TransportTest, SinkCanStopEarly) {
  srv_.Serve("/big", testing::Resource{.body = testing::Body::Generated(1, 8 << 20)});
  // Returning ErrStopBody from Head counts as success. Body returns an ordinary error, so if the
  // transport delivered any body after that, Do would fail and expose it.
  struct StopAtHead : Sink {
    base::Error Head(const Response&) override { return ErrStopBody; }
    base::Error Body(std::string_view) override { return base::New("no body expected"); }
  } stop;
  EXPECT_FALSE(tr_.Do(base::Background(), Request(srv_.URL("/big")), stop));

  const base::Error mine = base::New("mine");
  // Any other error from Head also ends the exchange, but Do hands it back to the caller.
  struct Refuse : Sink {
    base::Error err;
    base::Error Head(const Response&) override { return err; }
    base::Error Body(std::string_view) override { return {}; }
  } refuse;
  refuse.err = mine;
  EXPECT_TRUE(base::Is(tr_.Do(base::Background(), Request(srv_.URL("/big")), refuse), mine));
}

TEST_F(TransportTest, RefusedConnectionIsMarked) {
  auto closed = testing::RefusingPort::Open();
  ASSERT_TRUE(closed);
  Collect sink;
  base::Error err =
      tr_.Do(base::Background(), Request("http://127.0.0.1:" + std::to_string(closed->Port()) + "/x"), sink);
  ASSERT_TRUE(err);
  const auto* net = base::As<NetError>(err);
  ASSERT_TRUE(net) << err.Text();
  EXPECT_TRUE(net->refused);
  // A refused connection may work later, so unlike a refused redirect it must stay open to a
  // retry.
  EXPECT_FALSE(net->permanent);
}

TEST_F(TransportTest, CutBodyIsAnEarlyEnd) {
  // The connection is cut after 1000 of 100000 bytes. Do has to report this as an early end, or a
  // truncated body would pass for a complete one.
  srv_.Serve("/cut", testing::Resource{.body = testing::Body::Generated(2, 100000),
                                        .always = testing::Outcome{.cut_after = 1000}});
  Collect sink;
  base::Error err = tr_.Do(base::Background(), Request(srv_.URL("/cut")), sink);
  ASSERT_TRUE(err);
  const auto* net = base::As<NetError>(err);
  ASSERT_TRUE(net) << err.Text();
  EXPECT_TRUE(net->eof) << err.Text();
}

}  // namespace
}  // namespace wendloft::httpdl
