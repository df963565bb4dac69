/*
 * Drives the plugin HTTP client against a loopback server and checks both which destinations it
 * accepts and what the server then receives. Names get fixed addresses through the resolve seam.
 * The dial seam runs once an address has passed the client's control, notes that address and sends
 * the connection to the server instead. A recorded attempt therefore means "allowed", and a
 * refusal must leave no trace in the list. Each client copies the fixture's seams when it is
 * built, so a test changes names, lookups or limits before it calls New.
 */
#include "core/plugins/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/plugins/net_internal.h"
#include "core/plugins/rules_client.h"
#include "model/error.h"
#include "testing/http_server.h"

namespace wendloft::plugins {
namespace {

// Gives the address a refusal names. Any other error yields a text holding that error, so a failed
// comparison shows what really happened.
std::string HostOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e || e->Code != "ext.permission") return "(not ext.permission: " + err.Text() + ")";
  return e->Params.at("Host").Text();
}

// A jar keyed by host and port that keeps the name=value part of each Set-Cookie.
class MapJar final : public Jar {
 public:
  // The key is Host with its port, so two services on one machine have separate cookies. A host
  // not seen before gets an empty list.
  std::vector<model::Cookie> Cookies(const base::URL& url) override {
    std::lock_guard lock(mu_);
    return jar_[url.Host];
  }
  void SetCookies(const base::URL& url, const std::vector<std::string>& set) override {
    std::lock_guard lock(mu_);
    // Attributes are dropped: "srv=1; Path=/" is cut at the semicolon to "srv=1" and stored as
    // name srv, value 1. A line without a semicolon is taken whole, since find then returns npos.
    for (const std::string& line : set) {
      const std::string pair = line.substr(0, line.find(';'));
      const auto eq = pair.find('=');
      jar_[url.Host].push_back({.Name = pair.substr(0, eq), .Value = pair.substr(eq + 1)});
    }
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<model::Cookie>> jar_;
};

// Every connection the client makes goes to the loopback server; the test sees each attempt.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sends both cookie headers so that tests can tell whether the client strips each of them or
    // passes them on.
    server.Handle("/x", [](const testing::Request&) {
      return testing::Reply{.headers = {{"Set-Cookie", "srv=1; Path=/"}, {"Set-Cookie2", "old=1"}}, .body = "ok"};
    });
    // Redirects to another host, so one request makes two hops with different names and addresses.
    server.Handle("/hop", [](const testing::Request& r) {
      return testing::Reply{.status = 302, .headers = {{"Location", "http://next.test/x"}}, .body = r.target};
    });
    server.Handle("/inside", [](const testing::Request&) {
      return testing::Reply{.status = 307, .headers = {{"Location", "http://inside.test/x"}}};
    });
    // Start returns an error, so false means success. The port is read after it and must be known
    // before a connection is diverted.
    ASSERT_FALSE(server.Start());
    port = server.Port();
    // Records the address the client meant to reach, with IPv6 in brackets as in "[::1]:443", and
    // then returns the server's own address and port. The lock is needed because requests may run
    // on several threads.
    seams.dial = [this](const IP& ip, int p) {
      std::lock_guard lock(mu);
      attempts.push_back((ip.v4 ? ipText(ip) : "[" + ipText(ip) + "]") + ":" + std::to_string(p));
      return std::pair{*parseIP("127.0.0.1"), port};
    };
    // Entries hold for port 80 alone. The 192.0.2.x addresses stand for public hosts, private.test
    // and inside.test lie in private ranges, and video.test has the kind of fake address a proxy
    // tool answers with. evilsite.test ends in the letters of site.test without being its
    // subdomain.
    seams.resolve = {"site.test:80:192.0.2.10",      "next.test:80:192.0.2.11", "private.test:80:192.168.1.10",
                     "inside.test:80:10.0.0.7",      "video.test:80:198.18.0.5", "evilsite.test:80:192.0.2.12",
                     "media.site.test:80:192.0.2.13"};
  }

  // Passes the seams by value: a later change to them reaches new clients and leaves existing ones
  // as they were. Attempts of all clients in a test still land in the one list.
  std::shared_ptr<Client> New(ClientOptions o) { return newClient(std::move(o), seams); }

  std::vector<std::string> Attempts() {
    std::lock_guard lock(mu);
    return attempts;
  }

  // The outer marker "(no request)" differs from nullopt, so a test expecting an absent header
  // cannot pass merely because nothing reached the server.
  std::optional<std::string> LastHeader(std::string_view name) {
    auto reqs = server.Requests();
    if (reqs.empty()) return "(no request)";
    return testing::FindHeader(reqs.back().headers, name);
  }

  testing::HttpServer server;
  int port = 0;
  netSeams seams;
  std::mutex mu;
  // Guarded by mu; "ADDRESS:PORT" in the order the connections were made.
  std::vector<std::string> attempts;
};

// Covers a literal address, a name resolving to a private one, an IPv4-mapped IPv6 literal, a
// loopback override and a literal fake address. The error names the address that was refused
// rather than the name in the URL, and the mapped form is reported as plain IPv4.
TEST_F(NetTest, RefusedDestinationsGetNoConnection) {
  ClientOptions o;
  o.Hosts = {{"example.test", "127.0.0.1"}, {"six.test", "::1"}};
  auto c = New(o);
  struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://10.0.0.5/x", "10.0.0.5"},
      {"http://private.test/x", "192.168.1.10"},
      {"http://[::ffff:192.168.1.1]/x", "192.168.1.1"},
      {"http://127.0.0.1/x", "127.0.0.1"},
      {"https://example.test/x", "127.0.0.1"},
      {"http://198.18.0.5/x", "198.18.0.5"},
  };
  for (const auto& cs : cases) {
    auto r = c->Do(base::Background(), {.URL = cs.url});
    ASSERT_FALSE(r.has_value()) << cs.url;
    EXPECT_EQ(HostOf(r.error()), cs.host) << cs.url;
  }
  // An empty list shows that the refusals came before the dial step; the server's count confirms
  // that no connection arrived by another way.
  EXPECT_TRUE(Attempts().empty());
  EXPECT_EQ(server.ConnectionCount(), 0u);

  // The same client still reaches an allowed address, so the refusals above were not a client that
  // fails at everything.
  auto ok = c->Do(base::Background(), {.URL = "http://site.test/x"});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Status, 200);
  EXPECT_EQ(ok->Body, "ok");
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"192.0.2.10:80"}));
}

TEST_F(NetTest, LoopbackAndHostOverrides) {
  ClientOptions o;
  o.AllowLoopback = true;
  o.Hosts = {{"six.test", "::1"}, {"example.test", "127.0.0.1"}};
  auto c = New(o);
  auto r = c->Do(base::Background(), {.URL = "http://127.0.0.1/x"});
  ASSERT_TRUE(r) << r.error().Text();
  auto r2 = c->Do(base::Background(), {.URL = "http://10.0.0.1/x"});
  ASSERT_FALSE(r2);
  EXPECT_EQ(HostOf(r2.error()), "10.0.0.1");
  (void)c->Do(base::Background(), {.URL = "https://six.test/x"});  // goes nowhere: the test maps it to IPv4
  // An override changes where the connection goes, not what is sent: the Host header keeps the
  // name and port of the URL, and the port 8080 is kept for the connection.
  auto r3 = c->Do(base::Background(), {.URL = "http://example.test:8080/x"});
  ASSERT_TRUE(r3) << r3.error().Text();
  EXPECT_EQ(LastHeader("Host"), "example.test:8080");
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"127.0.0.1:80", "[::1]:443", "127.0.0.1:8080"}));
}

// A request to one of the plugin's own ports skips the proxy function altogether; other loopback
// ports take the normal path and are refused.
TEST_F(NetTest, LocalServicesNeverGoToAProxy) {
  std::atomic<int> proxied = 0;
  ClientOptions o;
  o.AllowLocalPort = [&](int p) { return p == port; };
  o.Proxy = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    proxied++;
    return base::ParseURL("http://127.0.0.1:1");
  };
  auto c = New(o);
  auto r = c->Do(base::Background(), {.URL = "http://127.0.0.1:" + std::to_string(port) + "/x"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
  // Must be read before the loop below, whose two requests each ask the proxy function once and
  // bring the count to 2.
  EXPECT_EQ(proxied, 0);

  for (const char* url : {"http://127.0.0.1:9090/x", "http://127.0.0.1/x"}) {
    auto refused = c->Do(base::Background(), {.URL = url});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(HostOf(refused.error()), "127.0.0.1") << url;
  }
  EXPECT_EQ(proxied, 2);  // refused by the target check, before anything went to the proxy

  ClientOptions direct = o;
  // With no proxy the same two URLs are refused by the check on the connection itself, so both
  // paths need to agree on the address they report.
  direct.Proxy = nullptr;
  auto d = New(direct);
  for (const char* url : {"http://127.0.0.1:9090/x", "http://127.0.0.1/x"}) {
    auto refused = d->Do(base::Background(), {.URL = url});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(HostOf(refused.error()), "127.0.0.1") << url;
  }
  // Across both clients, just the request to the plugin's own port got as far as a connection.
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}));
}

// With a proxy the client never connects to the target itself, so it must resolve and check the
// name beforehand.
TEST_F(NetTest, TargetsAreCheckedBeforeAProxy) {
  testing::HttpServer proxy;
  // The handler's key is a full URL because a plain HTTP request to a proxy carries the whole URL
  // as its target.
  proxy.Handle("http://open.test/x", [](const testing::Request&) { return testing::Reply{.body = "via proxy"}; });
  ASSERT_FALSE(proxy.Start());
  // private.test has one allowed and one private address: a single blocked address is enough to
  // refuse. A name that cannot be resolved here is passed on, since the proxy may know it.
  seams.sysLookup = [](const base::Context&, std::string_view host) -> base::Result<std::vector<IP>> {
    if (host == "private.test") return std::vector<IP>{*parseIP("192.0.2.1"), *parseIP("192.168.1.10")};
    return base::Fail(base::New("no such host"));
  };
  ClientOptions o;
  o.Hosts = {{"listed.test", "192.0.2.50"}};
  o.Proxy = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    return base::ParseURL(proxy.URL("/"));
  };
  auto c = New(o);
  auto r = c->Do(base::Background(), {.URL = "http://private.test/x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(HostOf(r.error()), "192.168.1.10");
  EXPECT_EQ(proxy.RequestCount(), 0u);

  auto open = c->Do(base::Background(), {.URL = "http://open.test/x"});  // the local resolver knows nothing
  ASSERT_TRUE(open) << open.error().Text();
  EXPECT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(proxy.Requests().back().target, "http://open.test/x");

  auto listed = c->Do(base::Background(), {.URL = "http://listed.test/x"});  // a Hosts key goes direct
  ASSERT_TRUE(listed) << listed.error().Text();
  // The count is still 1 from open.test, and the recorded attempt below shows the direct
  // connection to the override's address.
  EXPECT_EQ(proxy.RequestCount(), 1u);
  EXPECT_EQ(Attempts().back(), "192.0.2.50:80");

  // A fake address in the local answer: the true addresses decide before the proxy is used.
  std::string truth = "10.0.0.1";
  // Replaces the lookup for clients built from here on; the client above keeps its own copy.
  seams.sysLookup = [](const base::Context&, std::string_view) -> base::Result<std::vector<IP>> {
    return std::vector<IP>{*parseIP("198.18.0.9")};
  };
  ClientOptions viaFake = o;
  // Captures truth by reference, so the assignment further down changes what the next client
  // learns.
  viaFake.RealLookup = [&](const base::Context&, std::string_view) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{truth};
  };
  auto refused = New(viaFake)->Do(base::Background(), {.URL = "http://open.test/x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(HostOf(refused.error()), "10.0.0.1");
  EXPECT_EQ(proxy.RequestCount(), 1u);
  truth = "192.0.2.9";
  // A fresh client is used because a verdict on a name may be cached, and the earlier refusal
  // would otherwise hide the new true address.
  auto passed = New(viaFake)->Do(base::Background(), {.URL = "http://open.test/x"});
  ASSERT_TRUE(passed) << passed.error().Text();
  EXPECT_EQ(proxy.RequestCount(), 2u);

  // An error from the proxy function fails the request with that same text; the client does not
  // fall back to a direct connection, even for an allowed host.
  ClientOptions failing = o;
  failing.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> {
    return base::Fail(base::New("proxy: no rule"));
  };
  auto f = New(failing)->Do(base::Background(), {.URL = "http://site.test/x"});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Text(), "proxy: no rule");
}

TEST_F(NetTest, FakeAddressesPassOnlyForNamesWithAllowedTrueAddresses) {
  std::atomic<int> lookups = 0;
  std::string truth = "10.0.0.1";
  ClientOptions o;
  o.RealLookup = [&](const base::Context&, std::string_view) -> base::Result<std::vector<std::string>> {
    lookups++;
    return std::vector<std::string>{truth};
  };
  auto refusing = New(o);
  auto r = refusing->Do(base::Background(), {.URL = "http://video.test/x"});
  ASSERT_FALSE(r);
  // The error names the true address that caused the refusal, not the fake one the system gave.
  EXPECT_EQ(HostOf(r.error()), "10.0.0.1");
  auto again = refusing->Do(base::Background(), {.URL = "http://video.test/x"});
  ASSERT_FALSE(again);
  EXPECT_EQ(lookups, 1) << "the refusal is cached";
  EXPECT_TRUE(Attempts().empty());

  truth = "192.0.2.1";
  // The first client has cached its refusal, so the changed truth needs a new client to be seen.
  auto passing = New(o);
  auto ok = passing->Do(base::Background(), {.URL = "http://video.test/x"});
  ASSERT_TRUE(ok) << ok.error().Text();
  // The true address serves only for the decision: the connection still goes to the fake one,
  // which the proxy tool expects.
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"198.18.0.5:80"}));

  // A literal has no name whose true addresses could be asked for, so it is refused without a
  // lookup. The count stays at 2, one for each client's video.test.
  auto literal = passing->Do(base::Background(), {.URL = "http://198.18.0.5/x"});
  ASSERT_FALSE(literal);
  EXPECT_EQ(HostOf(literal.error()), "198.18.0.5");
  EXPECT_EQ(lookups, 2);
}

// Once the Cookies option is set, the plugin neither chooses the cookies sent nor sees those
// received.
TEST_F(NetTest, CookiesAreOnlyTheGrantedOnes) {
  std::mutex askedMu;
  std::vector<std::string> asked;
  ClientOptions o;
  o.Cookies = [&](const base::Context&, const base::URL& u) {
    std::lock_guard lock(askedMu);
    asked.push_back(u.String());
    return u.Host == "site.test" ? std::string("sid=granted") : std::string();
  };
  auto c = New(o);
  // The header is written in lower case on purpose: the plugin's own value must be replaced
  // whatever its spelling.
  auto r = c->Do(base::Background(), {.URL = "http://site.test/x", .Header = {{"cookie", "mine=1"}, {"X-A", "1"}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(LastHeader("Cookie"), "sid=granted");
  EXPECT_EQ(r->Get("Set-Cookie"), "");
  EXPECT_EQ(r->Get("Set-Cookie2"), "");

  // next.test is granted an empty text, so no Cookie header is sent at all; the plugin's own
  // "mine=1" does not come back on the second hop.
  auto hop = c->Do(base::Background(), {.URL = "http://site.test/hop", .Header = {{"Cookie", "mine=1"}}});
  ASSERT_TRUE(hop) << hop.error().Text();
  EXPECT_EQ(hop->URL, "http://next.test/x");
  EXPECT_EQ(LastHeader("Cookie"), std::nullopt);
  // The grant is asked for once per hop, with that hop's URL, so a redirect cannot reuse the first
  // host's answer.
  EXPECT_EQ(asked, (std::vector<std::string>{"http://site.test/x", "http://site.test/hop", "http://next.test/x"}));

  auto in = c->Do(base::Background(), {.URL = "http://site.test/inside"});
  ASSERT_FALSE(in);
  EXPECT_EQ(HostOf(in.error()), "10.0.0.7") << "every hop is checked";

  // Without the option the headers pass untouched both ways, which shows that the stripping above
  // depends on it.
  ClientOptions plain;  // no cookie handling at all
  auto p = New(plain)->Do(base::Background(), {.URL = "http://site.test/x", .Header = {{"Cookie", "mine=1"}}});
  ASSERT_TRUE(p);
  EXPECT_EQ(LastHeader("Cookie"), "mine=1");
  EXPECT_EQ(p->Get("Set-Cookie"), "srv=1; Path=/");
}

// A private address the user typed is reachable without asking the proxy function, and its cookies
// live in the private jar.
TEST_F(NetTest, UserTypedAddressesGoStraightOverHTTP11AndKeepTheirJar) {
  auto jar = std::make_shared<MapJar>();
  std::atomic<int> proxied = 0;
  ClientOptions o;
  o.Proxy = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    proxied++;
    return std::optional<base::URL>{};
  };
  o.Cookies = [](const base::Context&, const base::URL&) { return std::string(); };
  // The comparison includes the port, so permission is given for one service rather than the whole
  // machine.
  o.UserAddress = [](const base::Context&, const base::URL& u) { return u.Host == "192.168.1.20:8080"; };
  o.UserJar = [&](const base::Context&, const base::URL& u) -> std::shared_ptr<Jar> {
    return u.Host == "192.168.1.20:8080" ? jar : nullptr;
  };
  auto c = New(o);
  auto r = c->Do(base::Background(), {.URL = "http://192.168.1.20:8080/x"});
  ASSERT_TRUE(r) << r.error().Text();
  // The cookie went into the jar but stays hidden from the plugin; the second request shows it was
  // stored.
  EXPECT_EQ(r->Get("Set-Cookie"), "");
  EXPECT_EQ(LastHeader("Connection"), "close");
  // The jar is still empty on the first request, so no header is sent. The second sends "srv=1",
  // without the Path attribute.
  EXPECT_EQ(LastHeader("Cookie"), std::nullopt);
  auto again = c->Do(base::Background(), {.URL = "http://192.168.1.20:8080/x"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(LastHeader("Cookie"), "srv=1");
  EXPECT_EQ(proxied, 0);
  EXPECT_EQ(server.ConnectionCount(), 2u) << "each connection closed after its response";
  EXPECT_EQ(Attempts(), (std::vector<std::string>{"192.168.1.20:8080", "192.168.1.20:8080"}));

  // A neighbouring address the user did not type gets the usual refusal, although the client has
  // just reached a private one.
  auto other = c->Do(base::Background(), {.URL = "http://192.168.1.21:8080/x"});
  ASSERT_FALSE(other);
  EXPECT_EQ(HostOf(other.error()), "192.168.1.21");
}

// Collects entries under a lock, as requests may finish on several threads. The list is read
// without it once the calls have returned.
class ListTrace final : public RequestTrace {
 public:
  void AddRequest(TracedRequest r) override {
    std::lock_guard lock(mu);
    list.push_back(std::move(r));
  }
  std::mutex mu;
  std::vector<TracedRequest> list;
};

// The redirected request gives two entries with statuses 302 and 200, and the refused POST gives a
// third.
TEST_F(NetTest, TracedCallsRecordEachHop) {
  auto trace = std::make_shared<ListTrace>();
  const base::Context ctx = WithRequestTrace(base::Background(), trace);
  auto c = New({});
  ASSERT_TRUE(c->Do(ctx, {.URL = "http://site.test/hop"}));
  EXPECT_FALSE(c->Do(ctx, {.Method = "POST", .URL = "http://10.0.0.5/x", .Body = "a"}));
  // Recording depends on the context, not the client: this request runs on the same client and the
  // count below remains 3.
  EXPECT_TRUE(c->Do(base::Background(), {.URL = "http://site.test/x"}));  // not traced
  ASSERT_EQ(trace->list.size(), 3u);
  EXPECT_EQ(trace->list[0].URL, "http://site.test/hop");
  EXPECT_EQ(trace->list[0].Status, 302);
  EXPECT_EQ(trace->list[1].URL, "http://next.test/x");
  EXPECT_EQ(trace->list[1].Status, 200);
  EXPECT_EQ(trace->list[1].Error, "");
  EXPECT_EQ(trace->list[2].Method, "POST");
  // A refusal has no response, so the status is empty, and the entry keeps the error's code
  // instead of its message.
  EXPECT_EQ(trace->list[2].Status, std::nullopt);
  EXPECT_EQ(trace->list[2].Error, "ext.permission");
}

TEST_F(NetTest, Redirects) {
  // The wanted status is taken from the query: "/to?s=307" yields "307".
  server.Handle("/to", [](const testing::Request& r) {
    const std::string status = r.target.substr(r.target.find('=') + 1);
    return testing::Reply{.status = std::stoi(status), .headers = {{"Location", "http://next.test/echo"}}};
  });
  // Returns method, body and credential separated by spaces. An empty body therefore leaves two
  // spaces, as in "GET  -".
  server.Handle("/echo", [](const testing::Request& r) {
    return testing::Reply{.body = r.method + " " + r.body + " " +
                                  testing::FindHeader(r.headers, "Authorization").value_or("-")};
  });
  server.Handle("/loop", [](const testing::Request&) {
    return testing::Reply{.status = 302, .headers = {{"Location", "/loop"}}};
  });
  auto c = New({});
  // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat method and
  // body. The Authorization header is lost in each case because next.test is another site.
  struct {
    int status;
    const char* want;
  } cases[] = {{301, "GET  -"}, {302, "GET  -"}, {303, "GET  -"}, {307, "POST data -"}, {308, "POST data -"}};
  for (const auto& cs : cases) {
    auto r = c->Do(base::Background(), {.Method = "POST",
                                        .URL = "http://site.test/to?s=" + std::to_string(cs.status),
                                        .Header = {{"Authorization", "Bearer t"}},
                                        .Body = "data"});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Body, cs.want) << cs.status << ": the method, the body, and no credential for another host";
  }
  auto loop = c->Do(base::Background(), {.URL = "http://site.test/loop"});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "plugins: stopped after 10 redirects");
  // The first request plus the ten permitted redirects make 11 arrivals; the eleventh redirect is
  // the one not followed.
  EXPECT_EQ(server.RequestCount("/loop"), 11u);
  auto scheme = c->Do(base::Background(), {.URL = "file:///etc/passwd"});
  ASSERT_FALSE(scheme);
}

// Credentials follow a redirect only to the first host and its subdomains: a host whose
// name merely ends in the first one's is another site.
TEST_F(NetTest, CredentialsFollowOnlyToTheSameSite) {
  server.Handle("/go", [](const testing::Request& r) {
    const std::string to = r.target.substr(r.target.find('=') + 1);
    return testing::Reply{.status = 302, .headers = {{"Location", "http://" + to + "/seen"}}};
  });
  server.Handle("/seen", [](const testing::Request& r) {
    return testing::Reply{.body = testing::FindHeader(r.headers, "Authorization").value_or("-") + " " +
                                  testing::FindHeader(r.headers, "Cookie").value_or("-")};
  });
  // A suffix comparison without the dot would let evilsite.test pass as site.test; media.site.test
  // is a true subdomain and keeps both headers.
  struct {
    const char* to;
    const char* want;
  } cases[] = {
      {"evilsite.test", "- -"},
      {"media.site.test", "Bearer t mine=1"},
      {"site.test", "Bearer t mine=1"},
      {"next.test", "- -"},
  };
  // No Cookies option is set, so the plugin's own Cookie header is treated as a credential just
  // like Authorization.
  auto c = New({});
  for (const auto& cs : cases) {
    auto r = c->Do(base::Background(), {.URL = std::string("http://site.test/go?to=") + cs.to,
                                        .Header = {{"Authorization", "Bearer t"}, {"Cookie", "mine=1"}}});
    ASSERT_TRUE(r) << cs.to << ": " << r.error().Text();
    EXPECT_EQ(r->Body, cs.want) << cs.to;
  }
  // Granted cookies are asked for each host anew: evilsite.test gets none of site.test's.
  ClientOptions o;
  o.Cookies = [](const base::Context&, const base::URL& u) {
    return u.Hostname() == "site.test" ? std::string("sid=granted") : std::string();
  };
  auto granted = New(o)->Do(base::Background(), {.URL = "http://site.test/go?to=evilsite.test"});
  ASSERT_TRUE(granted) << granted.error().Text();
  EXPECT_EQ(granted->Body, "- -");
}

// Connections are counted at the server: two requests share one, and after the idle ones are
// closed the third request has to open a second.
TEST_F(NetTest, IdleConnectionsAreKeptUntilClosed) {
  auto c = New({});
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://site.test/x"}));
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://site.test/x"}));
  EXPECT_EQ(server.ConnectionCount(), 1u);
  c->CloseIdleConnections();
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://site.test/x"}));
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// Requests to one host that run at once each get a connection; afterwards only two stay idle.
TEST_F(NetTest, AtMostTwoIdleConnectionsPerHost) {
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, want = 3;
  // Holds each request until the wanted number is inside, which forces them onto separate
  // connections. The 60 second limit keeps a missing request from blocking the test for good.
  server.Handle("/together", [&](const testing::Request&) {
    std::unique_lock lock(m);
    ++inside;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= want; });
    return testing::Reply{.body = "ok"};
  });
  auto c = New({});
  auto together = [&] {
    std::atomic<int> failed = 0;
    {
      // The inner scope joins the threads when it ends, so failed is final when it is checked.
      std::vector<std::jthread> threads;
      for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
          if (!c->Do(base::Background(), {.URL = "http://site.test/together"})) failed++;
        });
      }
    }
    EXPECT_EQ(failed, 0);
  };
  together();
  EXPECT_EQ(server.ConnectionCount(), 3u);
  {
    // The inside counter is never reset, so the second round waits for 3 + 3 = 6. Raising it
    // before the first round ended would leave those three requests waiting.
    std::lock_guard lock(m);
    want = 6;
  }
  together();
  // Three were opened and one closed on becoming idle; the second round reuses two and opens one,
  // giving 3 + 1 = 4.
  EXPECT_EQ(server.ConnectionCount(), 4u) << "two idle connections reused, one new";
}

// The cap counts idle connections across hosts, and the one idle longest goes first.
TEST_F(NetTest, IdleConnectionsInAllAreCapped) {
  seams.limits.maxIdle = 2;
  seams.resolve.push_back("third.test:80:192.0.2.12");
  auto c = New({});
  // With a cap of 2, the third host's connection pushes out that of site.test. The repeated last
  // URL reuses its connection, so four requests make three connections.
  for (const char* url : {"http://site.test/x", "http://next.test/x", "http://third.test/x", "http://third.test/x"}) {
    ASSERT_TRUE(c->Do(base::Background(), {.URL = url})) << url;
  }
  EXPECT_EQ(server.ConnectionCount(), 3u);
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://next.test/x"}));
  EXPECT_EQ(server.ConnectionCount(), 3u) << "the second host's connection is still idle";
  ASSERT_TRUE(c->Do(base::Background(), {.URL = "http://site.test/x"}));
  EXPECT_EQ(server.ConnectionCount(), 4u) << "the oldest idle connection was closed";
}

// A server that stalls: before the head, and after the head in the body.
TEST_F(NetTest, HeaderAndRequestTimeouts) {
  server.Serve("/nohead", testing::Resource{.body = testing::Body::Fixed("late"),
                                             .always = {.delay_header = std::chrono::seconds(120)}});
  server.Serve("/stall", testing::Resource{.body = testing::Body::Fixed("abcdef"),
                                           .always = {.stall_after = 1, .stall = std::chrono::seconds(120)}});
  // The limit not under test is 600 seconds, well beyond the server's 120 second delay, so it
  // cannot be the one that fires. In the second case the head has already come, which leaves the
  // request limit to end the stalled body.
  struct {
    const char* path;
    std::chrono::milliseconds header, request;
    base::Error want;
  } cases[] = {
      {"/nohead", std::chrono::seconds(1), std::chrono::seconds(600), ErrHeaderTimeout},
      {"/stall", std::chrono::seconds(600), std::chrono::seconds(1), ErrTimeout},
  };
  for (const auto& tc : cases) {
    // The limits are set before New because the client takes its copy there.
    seams.limits.header = tc.header;
    seams.limits.request = tc.request;
    auto r = New({})->Do(base::Background(), {.URL = std::string("http://site.test") + tc.path});
    ASSERT_FALSE(r) << tc.path;
    EXPECT_TRUE(base::Is(r.error(), tc.want)) << tc.path << ": " << r.error().Text();
  }
}

// One client serves every plugin at once; its pools are shared between the requests.
TEST_F(NetTest, ConcurrentRequests) {
  ClientOptions o;
  o.Cookies = [](const base::Context&, const base::URL&) { return std::string("sid=1"); };
  auto c = New(o);
  std::atomic<int> failed = 0;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < 10; ++j) {
          // Threads start at different points of the cycle, so direct and redirected requests
          // overlap. Both kinds end at /x with status 200.
          const char* url = (i + j) % 3 == 0 ? "http://site.test/hop" : "http://site.test/x";
          auto r = c->Do(base::Background(), {.URL = url});
          if (!r || r->Status != 200) failed++;
          // Closes idle connections while other threads are still sending; requests under way must
          // not fail because of it.
          if (j == 5 && i == 0) c->CloseIdleConnections();
        }
        // Here success is the failure: the address is private and must stay refused under load as
        // well.
        if (c->Do(base::Background(), {.URL = "http://10.0.0.5/x"})) failed++;
      });
    }
  }
  EXPECT_EQ(failed, 0);
}

// Keeps what an exchange delivers. A head left at its default shows that the exchange ended before
// a final response.
class RulesSink final : public rules::BodySink {
 public:
  base::Error Head(const rules::ResponseHead& h) override {
    head = h;
    return {};
  }
  base::Error Body(std::string_view b) override {
    body += b;
    return {};
  }
  rules::ResponseHead head;
  std::string body;
};

// The adapter must keep the client's rules: cookies are granted, Set-Cookie is removed and
// refusals come through with their code.
TEST_F(NetTest, RulesRunsFetchThroughTheClient) {
  ClientOptions o;
  o.Cookies = [](const base::Context&, const base::URL&) { return std::string("sid=granted"); };
  auto rc = RulesClient(New(o));
  std::vector<std::string> offered;
  auto check = [&](const base::URL& next) -> base::Error {
    offered.push_back(next.String());
    return {};
  };
  RulesSink sink;
  rules::Request req{.Method = "GET", .URL = *base::ParseURL("http://site.test/hop"), .Header = {{"Cookie", "a=1"}}};
  // An empty error means success. The check sees the redirect's target but not the first URL, and
  // the sink gets the final response, not the 302.
  ASSERT_FALSE(rc->Do(base::Background(), req, check, sink));
  EXPECT_EQ(offered, (std::vector<std::string>{"http://next.test/x"}));
  EXPECT_EQ(sink.head.Status, 200);
  EXPECT_EQ(sink.head.URL.String(), "http://next.test/x");
  EXPECT_EQ(sink.head.ContentLength, 2);
  EXPECT_EQ(sink.head.Get("Set-Cookie"), "");
  EXPECT_EQ(sink.body, "ok");
  EXPECT_EQ(LastHeader("Cookie"), "sid=granted");

  const base::Error stop = base::New("rules: not there");
  RulesSink stopped;
  // The check's error comes back as the same error, and the sink receives no head at all, not even
  // the redirect's.
  EXPECT_TRUE(base::Is(rc->Do(base::Background(), req, [&](const base::URL&) { return stop; }, stopped), stop));
  EXPECT_EQ(stopped.head.Status, 0);

  RulesSink refused;
  rules::Request inside{.Method = "GET", .URL = *base::ParseURL("http://10.0.0.5/")};
  // A null check is allowed, and the client's own refusal still applies.
  EXPECT_EQ(HostOf(rc->Do(base::Background(), inside, nullptr, refused)), "10.0.0.5");
}

TEST_F(NetTest, BodyLimitAndCancellation) {
  auto c = New({});
  // The body "ok" has two bytes, one over the limit; the request fails rather than returning a
  // shortened body.
  auto r = c->Do(base::Background(), {.URL = "http://site.test/x", .MaxBody = 1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrBodyTooLarge));

  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error gone = base::New("test: gone");
  // Cancelled before the request starts: the caller gets the cause it gave, not a general
  // cancellation error.
  cancel(gone);
  auto cancelled = c->Do(ctx, {.URL = "http://site.test/x"});
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), gone));
}

}  // namespace
}  // namespace wendloft::plugins
