// The fetch redirect loop against loopback servers: hops offered to the hook, the request
// cap, methods and bodies across redirects, headers dropped across origins.
#include <gtest/gtest.h>

#include "ext/sandbox/web/web.h"
#include "testing/http_server.h"

namespace wendloft::web {
namespace {

using testing::FindHeader;

// Keeps the latest head but appends to the body, so each fetch needs a fresh one.
struct collect final : Sink {
  ResponseHead head;
  std::string body;
  base::Error Head(const ResponseHead& h) override {
    head = h;
    return {};
  }
  base::Error Body(std::string_view b) override {
    body.append(b);
    return {};
  }
};

class FetchTest : public ::testing::Test {
 protected:
  // Start gives an error that is true on failure, hence ASSERT_FALSE. The second server provides
  // another origin, since its port differs.
  void SetUp() override {
    ASSERT_FALSE(a_.Start());
    ASSERT_FALSE(b_.Start());
  }
  Request get(const std::string& url, Headers h = {}) {
    Request r;
    r.URL = *base::ParseURL(url);
    r.Header = std::move(h);
    return r;
  }
  // Clears what the last fetch left, then runs one that allows every hop and logs it as "METHOD
  // url" before it is sent.
  base::Error fetch(Request r, Redirect mode = Redirect::kFollow) {
    hops_.clear();
    sink_ = collect{};
    return Fetch(base::Context(), *DefaultClient(),
                 [&](const base::Context&, const Request& q) {
                   hops_.push_back(q.Method + " " + q.URL.String());
                   return base::Error{};
                 },
                 std::move(r), mode, sink_);
  }
  // /p/r0 -> /p/r1 -> ... -> /p/end
  std::string chain(const std::string& p, int n) {
    // n redirects plus the end make n + 1 requests: for n = 3, r0, r1 and r2 redirect and r2 leads
    // to "end".
    for (int i = 0; i < n; i++)
      a_.Serve(p + "r" + std::to_string(i), testing::Redirect(302, p + (i + 1 < n ? "r" + std::to_string(i + 1) : "end")));
    a_.Handle(p + "end", [](const testing::Request&) { return testing::Reply{200, {}, "end"}; });
    return p + "r0";
  }

  testing::HttpServer a_, b_;
  collect sink_;
  std::vector<std::string> hops_;
};

TEST_F(FetchTest, RedirectChainsAndTheCap) {
  ASSERT_FALSE(fetch(get(a_.URL(chain("/three/", 3)))));
  EXPECT_EQ(sink_.body, "end");
  EXPECT_TRUE(sink_.head.Redirected);
  EXPECT_EQ(sink_.head.URL.String(), a_.URL("/three/end"));
  EXPECT_EQ(hops_, (std::vector<std::string>{"GET " + a_.URL("/three/r0"), "GET " + a_.URL("/three/r1"),
                                             "GET " + a_.URL("/three/r2"), "GET " + a_.URL("/three/end")}));

  // 19 redirects and the answer make 20 requests; one hop more would be the 21st.
  ASSERT_FALSE(fetch(get(a_.URL(chain("/nineteen/", 19)))));
  EXPECT_EQ(hops_.size(), 20u);
  EXPECT_TRUE(base::Is(fetch(get(a_.URL(chain("/twenty/", 20)))), ErrTooManyRedirects));
  // Still 20: the cap is checked before the hook, so the request for "end" never shows up in the
  // log.
  EXPECT_EQ(hops_.size(), 20u);
  EXPECT_EQ(a_.RequestCount("/twenty/end"), 0u);

  // manual gives the redirect itself; error refuses it.
  ASSERT_FALSE(fetch(get(a_.URL("/three/r0")), Redirect::kManual));
  EXPECT_EQ(sink_.head.Status, 302);
  // Redirected tells of hops already followed, and under kManual there are none, even though the
  // response is itself a redirect.
  EXPECT_FALSE(sink_.head.Redirected);
  EXPECT_TRUE(base::Is(fetch(get(a_.URL("/three/r0")), Redirect::kError), ErrRedirectRefused));
}

TEST_F(FetchTest, TheHookRefusesAHop) {
  std::string first = a_.URL(chain("/refuse/", 2));
  base::Error no = base::New("no");
  int n = 0;
  // Calls Fetch directly because the fixture's fetch allows everything. The counter lets the first
  // request through and refuses the second.
  base::Error err = Fetch(base::Context(), *DefaultClient(),
                          [&](const base::Context&, const Request&) { return ++n == 2 ? no : base::Error{}; },
                          get(first), Redirect::kFollow, sink_);
  EXPECT_TRUE(base::Is(err, no));
  // The refusal came before sending, so the redirect's target saw no request.
  EXPECT_EQ(a_.RequestCount("/refuse/r1"), 0u);
}

TEST_F(FetchTest, MethodsAndHeadersAcrossRedirects) {
  // Both servers echo "method:body", so one string shows whether a redirect kept the method and
  // the body.
  a_.Handle("/end", [](const testing::Request& r) { return testing::Reply{200, {}, r.method + ":" + r.body}; });
  b_.Handle("/end", [](const testing::Request& r) { return testing::Reply{200, {}, r.method + ":" + r.body}; });
  struct Case {
    int status;
    std::string method;
    std::string want;
  };
  // A want of "GET:" means the method changed and the body was dropped. The last case shows that
  // 302 rewrites only POST: a PUT keeps its method and data.
  const Case cases[] = {
      {301, "POST", "GET:"}, {302, "POST", "GET:"}, {303, "PUT", "GET:"},
      {307, "POST", "POST:data"}, {308, "PUT", "PUT:data"}, {302, "PUT", "PUT:data"},
  };
  for (const auto& c : cases) {
    a_.Serve("/m", testing::Redirect(c.status, "/end"));
    Request r = get(a_.URL("/m"));
    r.Method = c.method;
    r.Body = "data";
    ASSERT_FALSE(fetch(r)) << c.status;
    EXPECT_EQ(sink_.body, c.want) << c.status << " " << c.method;
  }

  const Headers secret = {{"Authorization", "Bearer x"}, {"Cookie", "a=b"}, {"Proxy-Authorization", "Basic y"},
                          {"X-Keep", "1"}};
  // Same origin: everything stays.
  a_.Serve("/same", testing::Redirect(302, "/end"));
  ASSERT_FALSE(fetch(get(a_.URL("/same"), secret)));
  // The cases above also ended at this path, so only the last recorded request belongs to this
  // fetch.
  auto same = a_.Requests("/end").back();
  EXPECT_EQ(FindHeader(same.headers, "Authorization"), "Bearer x");
  // Another port is another origin.
  a_.Serve("/away", testing::Redirect(302, b_.URL("/end")));
  ASSERT_FALSE(fetch(get(a_.URL("/away"), secret)));
  auto away = b_.Requests("/end").back();
  EXPECT_FALSE(FindHeader(away.headers, "Authorization"));
  EXPECT_FALSE(FindHeader(away.headers, "Cookie"));
  EXPECT_FALSE(FindHeader(away.headers, "Proxy-Authorization"));
  // Only the three credential headers are dropped; other fields cross to the new origin.
  EXPECT_EQ(FindHeader(away.headers, "X-Keep"), "1");
}

TEST(HeaderRules, NamesValuesAndOrigins) {
  for (auto n : {"Host", "content-LENGTH", "Cookie", "connection", "Transfer-Encoding", "upgrade",
                 "Proxy-Authorization", "TE", "trailer"})
    EXPECT_TRUE(RuntimeHeader(n)) << n;
  // Names must match in full, so "Cookie2" and "X-Host" do not count. Authorization is left to the
  // script, although Fetch drops it when the origin changes.
  for (auto n : {"Authorization", "User-Agent", "Cookie2", "X-Host"}) EXPECT_FALSE(RuntimeHeader(n)) << n;
  EXPECT_TRUE(ValidHeaderName("X-Token_1"));
  // The last name is made of bytes above 0x7F, which fall outside the ASCII ranges and the symbol
  // list.
  for (auto n : {"", "a b", "a:b", "a\r", "ä"}) EXPECT_FALSE(ValidHeaderName(n)) << n;
  EXPECT_TRUE(ValidHeaderValue("a b\tc"));
  // The length 3 keeps the NUL and the "b" after it; without it the string would be just "a",
  // which is valid.
  for (std::string v : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_FALSE(ValidHeaderValue(v));
  struct Case {
    std::string url, origin;
  };
  // These cover a host in capitals with the default port, https's default port, a port that must
  // stay, and an IPv6 host that must regain its brackets.
  for (const Case& c : {Case{"http://A.example:80/x", "http://a.example"}, Case{"https://h:443", "https://h"},
                        Case{"https://h:8443/", "https://h:8443"}, Case{"http://[::1]:81/", "http://[::1]:81"}})
    EXPECT_EQ(Origin(*base::ParseURL(c.url)), c.origin) << c.url;
}

}  // namespace
}  // namespace wendloft::web
