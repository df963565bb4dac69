/*
 * Tests the fake-address check at three levels: the DNS messages, with ldns as an independent
 * reader and writer; the verdicts and their cache, over a lookup held in memory and a clock the
 * test moves; and the DNS over HTTPS lookup, against three TLS servers on loopback. Those servers
 * build their replies from the query that arrived, with the same helper the message tests use. The
 * last test joins the parts by letting a fakeCheck ask through newDoH. Counts of the requests made
 * show whether a verdict came from the cache and which resolver was asked.
 */
#include "core/plugins/fakeip.h"

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>

#include "model/error.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/test_ca.h"

namespace wendloft::plugins {
namespace {

using std::chrono::seconds;

// A text that does not parse fails the test but still yields a default IP, so the caller goes on
// without reading an empty optional.
IP MustIP(std::string_view s) {
  auto ip = parseIP(s);
  EXPECT_TRUE(ip) << s;
  return ip.value_or(IP{});
}

// Keeps the order of the list, which matters where a result is compared as a vector.
std::vector<IP> IPs(std::initializer_list<std::string_view> list) {
  std::vector<IP> out;
  for (auto s : list) out.push_back(MustIP(s));
  return out;
}

// An error of another kind, or none, comes back as a text no host name equals, so a failed
// comparison prints what was really returned.
std::string HostOf(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e || e->Code != "ext.permission") return "(not ext.permission: " + err.Text() + ")";
  return e->Params.at("Host").Text();
}

using Pkt = std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)>;

// ldns allocates the packet and the returned pointer frees it. p starts as null, so a message that
// cannot be read gives an empty pointer, which callers test for.
Pkt Parse(std::string_view wire) {
  ldns_pkt* p = nullptr;
  EXPECT_EQ(ldns_wire2pkt(&p, reinterpret_cast<const uint8_t*>(wire.data()), wire.size()), LDNS_STATUS_OK);
  return Pkt(p, ldns_pkt_free);
}

// An answer to a query message: the rcode and the records given as zone lines.
std::string Answer(std::string_view query, int rcode, const std::vector<std::string>& records) {
  // Cloning the query carries its ID and question into the answer; what is left to change is the
  // response flag, the rcode and the records.
  Pkt q = Parse(query);
  Pkt a(ldns_pkt_clone(q.get()), ldns_pkt_free);
  ldns_pkt_set_qr(a.get(), true);
  ldns_pkt_set_rcode(a.get(), static_cast<uint8_t>(rcode));
  for (const auto& line : records) {
    ldns_rr* rr = nullptr;
    // 300 is the TTL for a line that names none. The lines in these tests give their own.
    EXPECT_EQ(ldns_rr_new_frm_str(&rr, line.c_str(), 300, nullptr, nullptr), LDNS_STATUS_OK) << line;
    // The packet owns the record from here on and frees it with itself.
    ldns_pkt_push_rr(a.get(), LDNS_SECTION_ANSWER, rr);
  }
  // ldns allocates the wire buffer with malloc, so it is copied into the string and then released
  // with free.
  uint8_t* wire = nullptr;
  size_t size = 0;
  EXPECT_EQ(ldns_pkt2wire(&wire, a.get(), &size), LDNS_STATUS_OK);
  std::string out(reinterpret_cast<char*>(wire), size);
  free(wire);
  return out;
}

TEST(DNSWire, QueryAndAnswer) {
  auto q = dnsQuery("media.site.test", kTypeAAAA);
  ASSERT_TRUE(q) << q.error().Text();
  Pkt p = Parse(*q);
  ASSERT_TRUE(p);
  EXPECT_EQ(ldns_pkt_id(p.get()), 0);
  EXPECT_TRUE(ldns_pkt_rd(p.get()));
  EXPECT_FALSE(ldns_pkt_qr(p.get()) || ldns_pkt_aa(p.get()) || ldns_pkt_tc(p.get()) || ldns_pkt_ra(p.get()) ||
               ldns_pkt_ad(p.get()) || ldns_pkt_cd(p.get()));
  EXPECT_EQ(ldns_pkt_get_opcode(p.get()), LDNS_PACKET_QUERY);
  ASSERT_EQ(ldns_pkt_qdcount(p.get()), 1);
  // The counts are not negative, so a sum of zero means that each section is empty.
  EXPECT_EQ(ldns_pkt_ancount(p.get()) + ldns_pkt_nscount(p.get()) + ldns_pkt_arcount(p.get()), 0);
  const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(p.get()), 0);
  EXPECT_EQ(ldns_rr_get_type(question), LDNS_RR_TYPE_AAAA);
  EXPECT_EQ(ldns_rr_get_class(question), LDNS_RR_CLASS_IN);
  // ldns prints the name with its root dot, hence the final dot in the expected text, and hands
  // over a string the caller must free.
  char* owner = ldns_rdf2str(ldns_rr_owner(question));
  EXPECT_STREQ(owner, "media.site.test.");
  free(owner);

  auto a = readDNSAnswer(Answer(*q, 0,
                                {"media.site.test. 300 IN CNAME cdn.site.test.", "cdn.site.test. 300 IN AAAA 2001:db8::1",
                                 "cdn.site.test. 300 IN A 192.0.2.1", "cdn.site.test. 300 IN AAAA ::ffff:10.0.0.1"}));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->rcode, 0);
  EXPECT_EQ(a->addrs, IPs({"2001:db8::1", "192.0.2.1", "10.0.0.1"}));

  // Rcode 3 (no such name) is a well-formed answer: the reader reports it with no addresses
  // instead of failing, and leaves its meaning to the caller.
  auto nx = readDNSAnswer(Answer(*q, 3, {}));
  ASSERT_TRUE(nx);
  EXPECT_EQ(nx->rcode, 3);
  EXPECT_TRUE(nx->addrs.empty());

  // The cuts leave an empty message, one that ends inside the 12-byte header, and one that lacks
  // the last two of the four address bytes. Each must be an error, not a shorter list of
  // addresses.
  const std::string good = Answer(*q, 0, {"media.site.test. 300 IN A 192.0.2.1"});
  for (size_t cut : {size_t{0}, size_t{5}, good.size() - 2}) {
    EXPECT_FALSE(readDNSAnswer(std::string_view(good).substr(0, cut)).has_value()) << cut;
  }

  // On the wire a label costs one length byte more than its text, and the root one byte. Three
  // labels of 63 and one of 61 take 3 * 64 + 62 + 1 = 255 bytes, which just fits; a last label of
  // 62 makes 256 and is refused.
  EXPECT_TRUE(dnsQuery(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                           std::string(61, 'd'),
                       kTypeA)
                  .has_value());  // 254 bytes with the root dot
  EXPECT_FALSE(dnsQuery(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                            std::string(62, 'd'),
                        kTypeA)
                   .has_value());
}

// The mark sits on the wrapper alone, while the text and the Host parameter of the wrapped refusal
// stay reachable through it.
TEST(DNSWire, FakeRefusalWrapsTheRefusal) {
  base::Error inner = refused(MustIP("198.18.0.5"));
  base::Error outer = fakeRefused(inner);
  EXPECT_TRUE(isFakeRefusal(outer));
  EXPECT_FALSE(isFakeRefusal(inner));
  EXPECT_EQ(outer.Text(), inner.Text());
  EXPECT_EQ(HostOf(outer), "198.18.0.5");
}

// A lookup whose answers the test sets, counting the names it was asked for.
struct FakeLookup {
  std::map<std::string, base::Result<std::vector<IP>>> answers;
  // In the order of the calls, repeats included, so its size is the number of lookups that no
  // cached verdict spared.
  std::vector<std::string> asked;

  // The function keeps a pointer to this object, so the FakeLookup must outlive the fakeCheck that
  // holds the function. The tests declare it first for that reason.
  realLookup Func() {
    return [this](const base::Context&, std::string_view host) -> base::Result<std::vector<IP>> {
      asked.emplace_back(host);
      auto it = answers.find(std::string(host));
      if (it == answers.end()) return base::Fail(base::New("no such name here"));
      return it->second;
    };
  }
};

// The destination test of a client that does not allow loopback.
bool NotBlocked(const IP& ip) { return !blocked(ip); }

// Each case checks a host three times: at the start, one second before the verdict's lifetime
// ends, and at its end. One disallowed address refuses the host even after an allowed one, and the
// refusal names that address, not the host. An empty answer and a failed lookup both pass, but the
// failure is not remembered.
TEST(FakeCheck, Verdicts) {
  struct {
    const char* name;
    const char* host;
    std::optional<std::vector<IP>> truth;  // none: the lookup fails
    bool allowLoopback;
    std::string refusedHost;  // empty: passes
    bool cached;
  } cases[] = {
      {"public true address", "video.test", IPs({"192.0.2.1", "2001:db8::1"}), false, "", true},
      {"private true address", "video.test", IPs({"192.0.2.1", "10.0.0.1"}), false, "10.0.0.1", true},
      {"true answer is itself fake", "video.test", IPs({"198.18.3.4"}), false, "198.18.3.4", true},
      {"empty answer", "video.test", IPs({}), false, "", true},
      {"lookup fails", "video.test", std::nullopt, false, "", false},
      {"loopback allowed", "video.test", IPs({"127.0.0.1"}), true, "", true},
      {"loopback not allowed", "video.test", IPs({"::1"}), false, "::1", true},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    FakeLookup lk;
    // Without an entry FakeLookup fails, which is how the "lookup fails" case comes about.
    if (c.truth) lk.answers.emplace(c.host, *c.truth);
    auto ok = [&](const IP& ip) { return !blocked(ip) || (c.allowLoopback && isLoopback(ip)); };
    fakeCheck fc(lk.Func(), ok, clock);
    base::Error err = fc.check(base::Background(), c.host);
    EXPECT_EQ(err ? HostOf(err) : "", c.refusedHost) << c.name;
    // At 119 of 120 seconds a kept verdict still serves, so the count stays at 1; after a failed
    // lookup the second check has to ask again and makes it 2.
    clock.Advance(kVerdictLifetime - seconds(1));
    base::Error again = fc.check(base::Background(), c.host);
    EXPECT_EQ(again ? HostOf(again) : "", c.refusedHost) << c.name;
    EXPECT_EQ(lk.asked.size(), c.cached ? 1u : 2u) << c.name;
    // Now exactly 120 seconds have passed. The end of the lifetime is exclusive, so even a kept
    // verdict is looked up anew.
    clock.Advance(seconds(1));
    (void)fc.check(base::Background(), c.host);
    EXPECT_EQ(lk.asked.size(), c.cached ? 2u : 3u) << c.name << ": an expired verdict is asked again";
  }
}

// Case, one trailing dot and the Unicode spelling are removed before the cache is searched, so
// four checks of two names lead to two lookups, both made with the ASCII form.
TEST(FakeCheck, NamesShareTheirASCIIEntry) {
  testing::FakeClock clock;
  FakeLookup lk;
  lk.answers.emplace("site.test", IPs({"10.1.2.3"}));
  lk.answers.emplace("xn--mnchen-3ya.test", IPs({"192.0.2.7"}));
  fakeCheck fc(lk.Func(), NotBlocked, clock);
  EXPECT_EQ(HostOf(fc.check(base::Background(), "site.test.")), "10.1.2.3");
  EXPECT_EQ(HostOf(fc.check(base::Background(), "Site.Test")), "10.1.2.3");
  EXPECT_FALSE(fc.check(base::Background(), "münchen.test"));
  EXPECT_FALSE(fc.check(base::Background(), "xn--mnchen-3ya.test."));
  EXPECT_EQ(lk.asked, (std::vector<std::string>{"site.test", "xn--mnchen-3ya.test"}));

  // Names with no valid lookup form are refused without asking anyone, and the refusal repeats the
  // host as it was written.
  for (const char* bad : {"", ".", "a_b.test", "a..test", "-a.test", "ab--c.test"}) {
    EXPECT_EQ(HostOf(fc.check(base::Background(), bad)), bad) << bad;
  }
  EXPECT_EQ(lk.asked.size(), 2u);
}

// Three DNS-over-HTTPS resolvers on loopback, answering from a table of names.
class DoHTest : public ::testing::Test {
 protected:
  struct Resolver {
    // These two are atomic so that a test can change them between requests while the server is
    // running.
    std::atomic<int> status = 200;
    std::atomic<int> rcode = 0;
    std::function<void()> onRequest;  // set before the first request
    // Last, so the server stops (and its handler ends) before what the handler reads goes.
    testing::HttpServer server;
    std::string URL() const { return server.URL("/dns-query"); }
  };

  void SetUp() override {
    auto ca = testing::TestCA::New();
    ASSERT_TRUE(ca) << ca.error().Text();
    ca_ = std::move(*ca);
    for (auto& r : resolvers_) {
      r = std::make_unique<Resolver>();
      // The handler keeps this plain pointer. It stays valid because the Resolver lives on the
      // heap and is not moved.
      Resolver* rp = r.get();
      rp->server.Handle("/dns-query", [this, rp](const testing::Request& req) { return Serve(*rp, req); });
      ASSERT_FALSE(rp->server.Start({.tls = ca_->Server()}));
    }
  }

  testing::Reply Serve(Resolver& r, const testing::Request& req) {
    // Runs before anything is checked or answered, so a test can stall a request or cancel its
    // context whatever the status is set to.
    if (r.onRequest) r.onRequest();
    // A request that is not a proper DNS over HTTPS POST gets a 400, which the lookup sees as a
    // failed resolver; a client that sent the wrong headers would therefore fail these tests.
    if (req.method != "POST" || testing::FindHeader(req.headers, "Content-Type") != "application/dns-message" ||
        testing::FindHeader(req.headers, "Accept") != "application/dns-message") {
      return {.status = 400};
    }
    if (r.status != 200) return {.status = r.status};
    Pkt q = Parse(req.body);
    if (!q) return {.status = 400};
    const ldns_rr* question = ldns_rr_list_rr(ldns_pkt_question(q.get()), 0);
    char* owner = ldns_rdf2str(ldns_rr_owner(question));
    const std::string name = owner;
    free(owner);
    std::vector<std::string> records;
    const bool aaaa = ldns_rr_get_type(question) == LDNS_RR_TYPE_AAAA;
    // The keys of names_ end in a dot because ldns prints the owner that way. An unknown name gets
    // an answer without records.
    if (auto it = names_.find(name); it != names_.end()) {
      for (const std::string& ip : it->second) {
        if ((ip.find(':') != std::string::npos) == aaaa) records.push_back(name + " 60 IN " + (aaaa ? "AAAA " : "A ") + ip);
      }
    }
    return {.status = 200,
            .headers = {{"Content-Type", "application/dns-message"}},
            .body = Answer(req.body, r.rcode, r.rcode == 0 ? records : std::vector<std::string>{})};
  }

  dohOptions Options() const {
    dohOptions o;
    // The default list holds the public resolvers, so it has to be emptied first, or the tests
    // would send queries to the internet.
    o.resolvers.clear();
    for (const auto& r : resolvers_) o.resolvers.push_back(r->URL());
    // The servers' certificates come from the test authority, which the system does not know.
    o.caPEM = ca_->CAPEM();
    return o;
  }

  // One lookup that succeeds at a resolver counts as 2, one request for A and one for AAAA.
  std::uint64_t Asked(int i) const { return resolvers_[i]->server.RequestCount("/dns-query"); }

  std::unique_ptr<testing::TestCA> ca_;
  std::map<std::string, std::vector<std::string>> names_{
      {"video.test.", {"192.0.2.1", "2001:db8::5"}},
      {"inside.test.", {"10.0.0.1"}},
  };
  // Last, so the servers stop (and their handlers end) before what the handlers read goes.
  std::array<std::unique_ptr<Resolver>, 3> resolvers_;
};

std::set<std::string> Texts(const std::vector<IP>& ips) {
  std::set<std::string> out;
  for (const auto& ip : ips) out.insert(ipText(ip));
  return out;
}

TEST_F(DoHTest, FirstResolverThatAnswersDecides) {
  auto lookup = newDoH(Options());
  auto addrs = lookup(base::Background(), "video.test");
  ASSERT_TRUE(addrs) << addrs.error().Text();
  EXPECT_EQ(Texts(*addrs), (std::set<std::string>{"192.0.2.1", "2001:db8::5"}));  // A and AAAA in any order
  EXPECT_EQ(Asked(0), 2u);
  EXPECT_EQ(Asked(1) + Asked(2), 0u);

  // "No such name" is an answer too: the result is an empty list and no other resolver is asked.
  resolvers_[0]->rcode = 3;
  auto none = lookup(base::Background(), "video.test");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(Asked(1) + Asked(2), 0u);

  // An HTTP error and SERVFAIL (rcode 2) are failures of the resolver, not answers about the name,
  // so the lookup moves on twice and the third server decides.
  resolvers_[0]->status = 500;
  resolvers_[1]->rcode = 2;
  auto third = lookup(base::Background(), "inside.test");
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(Texts(*third), (std::set<std::string>{"10.0.0.1"}));
  // A lower bound, since the two queries go out at once and the test does not settle whether the
  // second still arrives once the first has failed.
  EXPECT_GE(Asked(1), 1u);
  EXPECT_EQ(Asked(2), 2u);
}

TEST_F(DoHTest, AllResolversFailing) {
  resolvers_[0]->status = 500;
  resolvers_[1]->rcode = 2;
  // With its server closed this resolver cannot be reached. The text of that error depends on the
  // transport, so the checks below cover just the first two.
  resolvers_[2]->server.Close();
  auto r = newDoH(Options())(base::Background(), "video.test");
  ASSERT_FALSE(r.has_value());
  const auto& errs = r.error().Joined();
  ASSERT_EQ(errs.size(), 3u) << r.error().Text();
  EXPECT_EQ(errs[0].Text(), "doh " + resolvers_[0]->URL() + ": 500 Internal Server Error");
  EXPECT_EQ(errs[1].Text(), "doh " + resolvers_[1]->URL() + ": SERVFAIL");
}

// The first resolver stalls past its (shortened) limit: the second answers.
TEST_F(DoHTest, AResolverThatStallsIsLeftAfterItsLimit) {
  struct Hold {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  // Shared with the handler, which may still be returning from its wait when the test body has
  // ended.
  auto hold = std::make_shared<Hold>();
  resolvers_[0]->onRequest = [hold] {
    std::unique_lock lock(hold->mu);
    hold->cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
  };
  dohOptions o = Options();
  o.timeout = std::chrono::seconds(3);
  auto addrs = newDoH(o)(base::Background(), "video.test");
  {
    // Released before the assertions: one that fails leaves the body at once, and the servers
    // could then not stop until the handlers' 60 seconds were over.
    std::lock_guard lock(hold->mu);
    hold->released = true;
  }
  hold->cv.notify_all();
  ASSERT_TRUE(addrs) << addrs.error().Text();
  EXPECT_EQ(Texts(*addrs), (std::set<std::string>{"192.0.2.1", "2001:db8::5"}));
  EXPECT_EQ(Asked(1), 2u);
  EXPECT_EQ(Asked(2), 0u);
}

TEST_F(DoHTest, CancelledContextAsksNoFurtherResolver) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  resolvers_[0]->status = 500;
  // The context is cancelled while the first resolver is being asked. Its 500 would normally send
  // the lookup on to the second, so a count of zero there shows that the cancellation is what
  // ended it.
  resolvers_[0]->onRequest = [cancel] { cancel(base::New("test: gave up")); };
  auto r = newDoH(Options())(ctx, "video.test");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Asked(1) + Asked(2), 0u);
}

TEST_F(DoHTest, CheckOverTheResolvers) {
  testing::FakeClock clock;
  fakeCheck fc(newDoH(Options()), NotBlocked, clock);
  EXPECT_EQ(HostOf(fc.check(base::Background(), "inside.test")), "10.0.0.1");
  // The count is noted after the first check, so the test does not depend on how many requests one
  // lookup takes.
  const auto asked = Asked(0);
  clock.Advance(kVerdictLifetime - seconds(1));
  EXPECT_EQ(HostOf(fc.check(base::Background(), "inside.test")), "10.0.0.1");
  EXPECT_EQ(Asked(0), asked);

  EXPECT_FALSE(fc.check(base::Background(), "video.test"));

  for (auto& r : resolvers_) r->status = 503;
  EXPECT_FALSE(fc.check(base::Background(), "elsewhere.test"));  // every resolver failed: passes
  const auto before = Asked(0) + Asked(1) + Asked(2);
  EXPECT_FALSE(fc.check(base::Background(), "elsewhere.test"));
  EXPECT_GT(Asked(0) + Asked(1) + Asked(2), before) << "a failed lookup is not cached";
}

}  // namespace
}  // namespace wendloft::plugins
