/*
 * Tests for the tracker list and the DHT's starting nodes, run against a local HTTP server and a
 * fake clock, so that answers, file ages and verdict ages are under each test's control. The two
 * fixtures supply the parts the object under test is built from. Trackers reads its file when it
 * is constructed, so a test that wants a starting list writes the file before calling Make().
 * Later steps change the file time, the clock or the canned answers and look at what the same
 * object does next.
 */
#include "engine/bt/trackers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file.h"
#include "engine/httpdl/client.h"
#include "logx/capture.h"
#include "testing/fake_clock.h"
#include "testing/http_server.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::bt {
namespace {

using namespace std::chrono_literals;

// One attempt and a 1 ms backoff keep the tests of failing requests short, and let a request count
// of 1 mean one call to Refresh.
std::shared_ptr<httpdl::Client> NewClient() {
  httpdl::Options o;
  o.Backoff = {.Base = 1ms, .Max = 1ms, .Attempts = 1};
  return httpdl::New(o);
}

// Sets both access and modification time, splitting the nanoseconds since the epoch into seconds
// and a remainder: 1.5 s becomes {1, 500000000}. The ASSERT returns only from this helper, so a
// failure is recorded but the calling test goes on.
void SetMTime(const std::string& path, std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

TEST(ParseTrackersTest, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"udp://a.example:1337/announce\n\nhttp://b.example/announce\n",
       {"udp://a.example:1337/announce", "http://b.example/announce"}},
      {"  https://c.example/announce \t\r\n", {"https://c.example/announce"}},
      {"wss://d.example/announce\nudp:///announce\nnot a url\nftp://e.example/x\n", {}},
      {"udp://a.example/announce\nudp://a.example/announce\n", {"udp://a.example/announce"}},
      {"UDP://Caps.Example:80/announce", {"UDP://Caps.Example:80/announce"}},
      // A line over 64 KiB ends the list; lines before it count.
      {"udp://a.example/announce\n" + std::string(kMaxTrackerLine + 1, 'x') + "\nudp://b.example/announce\n",
       {"udp://a.example/announce"}},
  };
  // The message shows just the first 80 characters, because one case holds a line of more than 64
  // KiB.
  for (const auto& c : cases) EXPECT_EQ(ParseTrackers(c.text), c.want) << c.text.substr(0, 80);
}

TEST(TrackersTest, BuiltinListHasTheSchemes) {
  const auto& list = BuiltinTrackers();
  ASSERT_EQ(list.size(), 12u);
  int udp = 0, http = 0, https = 0;
  for (const auto& u : list) {
    EXPECT_TRUE(u.ends_with("/announce")) << u;
    udp += u.starts_with("udp://");
    http += u.starts_with("http://");
    https += u.starts_with("https://");
  }
  EXPECT_EQ(udp, 10);
  EXPECT_EQ(http, 1);
  EXPECT_EQ(https, 1);
}

// Each test gets its own folder, server and clock. The clock is held by reference in the Trackers
// object, so it has to outlive it, which a fixture member does.
class TrackersRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.Start());
    path = dir.Join("trackers.txt").string();
  }
  // Serves n distinct URLs, t0 to t(n-1), so n alone decides whether the list reaches
  // kMinTrackers.
  void ServeList(int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += "udp://t" + std::to_string(i) + ".example:6969/announce\n";
    server.Handle("/list", [body](const testing::Request&) { return testing::Reply{200, {}, body}; });
  }
  // The object holds a mutex and can't be moved; returning it works because it is constructed
  // directly in the caller's variable.
  Trackers Make() { return Trackers(path, NewClient(), clock, server.URL("/list")); }

  testing::TempDir dir;
  testing::HttpServer server;
  testing::FakeClock clock;
  std::string path;
};

// Three URLs are fewer than kMinTrackers, yet they count: the minimum applies to downloads, while
// a file needs just one usable URL.
TEST_F(TrackersRefreshTest, FileWithThreeURLsIsUsedAtStart) {
  ASSERT_FALSE(base::WriteFile(path, "udp://a.example/x\nudp://b.example/x\nudp://c.example/x\n", 0600));
  auto t = Make();
  EXPECT_EQ(t.List()->size(), 3u);
}

// Three URLs are below the minimum of 5. The request count shows that the download did happen, so
// the unchanged list and the absent file come from the refusal to adopt it.
TEST_F(TrackersRefreshTest, ShortDownloadedListIsNotAdopted) {
  ServeList(3);
  auto t = Make();
  t.Refresh(base::Background());
  EXPECT_EQ(server.RequestCount("/list"), 1u);
  EXPECT_EQ(*t.List(), BuiltinTrackers());
  EXPECT_FALSE(*base::Exists(path));
}

// The list taken before the refresh must still have its 12 entries afterwards, which holds because
// a refresh swaps the shared pointer and leaves the old vector alone.
TEST_F(TrackersRefreshTest, ListOfSixIsAdoptedAndWrittenOwnerOnly) {
  ServeList(6);
  auto t = Make();
  auto before = t.List();
  t.Refresh(base::Background());
  ASSERT_EQ(t.List()->size(), 6u);
  EXPECT_EQ(before->size(), 12u);  // a list handed out earlier stays as it was
  auto text = base::ReadFile(path, 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("udp://t5.example:6969/announce\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The file times are set relative to the fake clock, since that is the clock the age is measured
// with. 23 and 25 hours lie on either side of kTrackersMaxAge, and one object is used for both, so
// the second Refresh must look at the file's time again.
TEST_F(TrackersRefreshTest, FreshFileMakesNoRequestAndOldOneDoes) {
  ServeList(6);
  ASSERT_FALSE(base::WriteFile(path, "udp://mine.example/announce\n", 0600));
  SetMTime(path, clock.Now() - 23h);
  auto t = Make();
  t.Refresh(base::Background());
  EXPECT_EQ(server.RequestCount("/list"), 0u);
  EXPECT_EQ(t.List()->size(), 1u);

  SetMTime(path, clock.Now() - 25h);
  t.Refresh(base::Background());
  EXPECT_EQ(server.RequestCount("/list"), 1u);
  EXPECT_EQ(t.List()->size(), 6u);
}

// A 404 is an answer from the server and must leave the log empty; a refused connection must be
// logged. Both keep the built-in list. The first capture ends with its block, so the second sees
// only the messages of the refused connection.
TEST_F(TrackersRefreshTest, FailuresKeepTheListAndOnlyANetworkFailureIsLogged) {
  server.Handle("/list", [](const testing::Request&) { return testing::Reply{404, {}, "no"}; });
  {
    logx::CaptureDefault logs;
    auto t = Make();
    t.Refresh(base::Background());
    EXPECT_EQ(*t.List(), BuiltinTrackers());
    EXPECT_EQ(logs.Text(), "");
  }
  auto closed = testing::RefusingPort::Open();
  ASSERT_TRUE(closed);
  logx::CaptureDefault logs;
  Trackers t(path, NewClient(), clock, "http://127.0.0.1:" + std::to_string(closed->Port()) + "/list");
  t.Refresh(base::Background());
  EXPECT_EQ(*t.List(), BuiltinTrackers());
  EXPECT_NE(logs.Text().find("bt: no fresh list of trackers"), std::string::npos) << logs.Text();
}

TEST(FakeIPTest, Table) {
  struct Case {
    const char* addr;
    bool fake;
  } cases[] = {
      {"198.18.0.0", true},       {"198.18.0.5", true},  {"198.19.255.255", true},
      {"::ffff:198.19.1.1", true}, {"198.17.255.255", false}, {"198.20.0.1", false},
      {"127.0.0.1", false},       {"::1", false},        {"", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFakeIP(c.addr), c.fake) << c.addr;
}

// Stands in for both kinds of DNS: a callback for the system's lookups, which are counted, and a
// handler for DNS over HTTPS. The handler looks in the answers map at the time of the request, so
// a test may fill it after building the Resolver.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.Start());
    server.Handle("/doh", [this](const testing::Request& r) {
      // The host is whatever follows "name=", 5 characters long, which relies on the name being
      // the last part of the query.
      std::string name = r.target.substr(r.target.find("name=") + 5);
      // A query without this Accept header gets 400, so the tests that need an answer also check
      // that the header is sent.
      if (testing::FindHeader(r.headers, "Accept") != "application/dns-json") return testing::Reply{400};
      auto it = answers.find(name);
      return testing::Reply{200, {}, it == answers.end() ? "{}" : it->second};
    });
  }
  ResolverOptions Options(std::function<base::Result<std::vector<std::string>>(std::string_view)> sys) {
    ResolverOptions o;
    o.System = [this, sys](const base::Context&, std::string_view host) {
      ++system_lookups;
      return sys(host);
    };
    // No handler is set for the first resolver's path, so an answer can come only if the lookup
    // moves on to the second.
    o.DoH = {server.URL("/nothing?name="), server.URL("/doh?name=")};
    o.Routers = {"r1.example:6881", "r2.example:25401"};
    o.FixedRouters = {"10.0.0.1:6881", "10.0.0.2:6881"};
    return o;
  }

  testing::HttpServer server;
  testing::FakeClock clock;
  std::map<std::string, std::string> answers;
  int system_lookups = 0;
};

TEST_F(ResolverTest, FakeAnswersSendLookupsToDNSOverHTTPS) {
  answers["r1.example"] =
      R"({"Answer":[{"type":5,"data":"alias.example."},{"type":1,"data":"10.0.0.1"},{"type":1,"data":"198.18.3.3"}]})";
  answers["r2.example"] = R"({"Answer":[{"type":1,"data":"10.0.0.9"}]})";
  Resolver r(NewClient(), clock, Options([](std::string_view) {
               return base::Result<std::vector<std::string>>(std::vector<std::string>{"198.18.0.5"});
             }));
  EXPECT_TRUE(r.FakeIP());
  // The router's address equal to a fixed one stays once, in the router's place.
  EXPECT_EQ(r.Routers(base::Background()),
            (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.9:25401", "10.0.0.2:6881"}));
}

// After 4 minutes the old verdict stands although the answer has changed, and the lookup count
// stays at 1. Another 2 minutes make it 6 minutes old, past kFakeIPVerdictAge, so a second lookup
// is made.
TEST_F(ResolverTest, VerdictIsRenewedAfterFiveMinutes) {
  bool fake = true;
  Resolver r(NewClient(), clock, Options([&](std::string_view) {
               return base::Result<std::vector<std::string>>(
                   std::vector<std::string>{fake ? "198.18.0.5" : "10.1.1.1"});
             }));
  EXPECT_TRUE(r.FakeIP());
  fake = false;
  clock.Advance(4min);
  EXPECT_TRUE(r.FakeIP());
  EXPECT_EQ(system_lookups, 1);
  clock.Advance(2min);
  EXPECT_FALSE(r.FakeIP());
  EXPECT_EQ(system_lookups, 2);
}

TEST_F(ResolverTest, RealAnswersAreUsedWithoutDNSOverHTTPS) {
  auto o = Options([](std::string_view host) {
    std::vector<std::string> a;
    if (host == "r1.example") a = {"10.5.5.5"};
    if (host == "r2.example") a = {"198.18.1.1", "10.7.7.7"};
    if (host == "r3.example") a = {"198.18.1.1"};
    return base::Result<std::vector<std::string>>(a);
  });
  o.Routers.push_back("r3.example:6881");
  Resolver r(NewClient(), clock, o);
  answers["r2.example"] = R"({"Answer":[{"type":1,"data":"10.6.6.6"}]})";
  answers["r3.example"] = R"({"Answer":[{"type":1,"data":"10.8.8.8"}]})";
  EXPECT_FALSE(r.FakeIP());
  // Fake answers are left out; a host with nothing else goes to DNS over HTTPS.
  EXPECT_EQ(r.Routers(base::Background()),
            (std::vector<std::string>{"10.5.5.5:6881", "10.7.7.7:25401", "10.8.8.8:6881", "10.0.0.1:6881",
                                      "10.0.0.2:6881"}));
}

// With failing system lookups and a closed server no router resolves, and the result is the fixed
// addresses followed by the saved node.
TEST_F(ResolverTest, NoNetworkStillGivesFixedAndSavedNodes) {
  testing::TempDir dir;
  std::string nodes = dir.Join("dht-nodes").string();
  DHTNode saved;
  saved.ID.fill(7);
  saved.Address = "10.9.9.9";
  saved.Port = 4000;
  ASSERT_FALSE(WriteDHTNodes(nodes, {saved}));
  server.Close();
  Resolver r(NewClient(), clock, Options([](std::string_view) {
               return base::Result<std::vector<std::string>>(std::unexpected(base::New("no network")));
             }));
  EXPECT_EQ(StartingNodes(base::Background(), r, nodes),
            (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.2:6881", "10.9.9.9:4000"}));
}

TEST(DHTNodesTest, RoundTripAndDamage) {
  DHTNode a, b;
  for (int i = 0; i < 20; ++i) a.ID[i] = static_cast<std::uint8_t>(i), b.ID[i] = static_cast<std::uint8_t>(255 - i);
  a.Address = "192.0.2.7";
  a.Port = 6881;
  b.Address = "2001:db8::1";
  b.Port = 65535;
  std::string bytes = EncodeDHTNodes({a, b});
  // Two records of 38 bytes: 20 for the ID, 16 for the address and 2 for the port. The offsets
  // below follow from that: the address starts at 20 and the port at 36.
  ASSERT_EQ(bytes.size(), 76u);
  // IPv4 in IPv4-mapped form, the port in network order.
  EXPECT_EQ(bytes.substr(20, 16), std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\xc0\x00\x02\x07", 16));
  // 6881 is 0x1AE1, so the high byte 1A comes first.
  EXPECT_EQ(bytes.substr(36, 2), "\x1a\xe1");
  EXPECT_EQ(DecodeDHTNodes(bytes), (std::vector<DHTNode>{a, b}));
  EXPECT_EQ(DecodeDHTNodes(bytes + "\x01\x02"), (std::vector<DHTNode>{a, b}));  // partial record dropped
  EXPECT_TRUE(DecodeDHTNodes("short").empty());

  testing::TempDir dir;
  std::string path = dir.Join("dht-nodes").string();
  EXPECT_TRUE(ReadDHTNodes(path).empty());
  ASSERT_FALSE(WriteDHTNodes(path, {a, b}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadDHTNodes(path), (std::vector<DHTNode>{a, b}));
}

// The second half cancels the context before the lookup starts, so even a name that resolves must
// give an error.
TEST(SystemLookupTest, LoopbackNameAndCancelledContext) {
  auto lookup = SystemLookup();
  auto got = lookup(base::Background(), "localhost");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_NE(std::find(got->begin(), got->end(), "127.0.0.1"), got->end());
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  cancel(base::New("stop"));
  EXPECT_FALSE(lookup(ctx, "localhost"));
}

}  // namespace
}  // namespace wendloft::bt
