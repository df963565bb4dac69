/*
 * Checks the choice of a proxy from the text parsers up to the cached system proxy. Table tests
 * feed server texts, hosts and variables to the parsing and matching code and compare the
 * resulting URL, or "none", with the expected one. The cache tests control both the clock and the
 * settings source, so that an old or new proxy name in the answer tells a cached read from a fresh
 * one. The last tests run the real gsettings program on a key file in a temporary directory, or
 * small scripts in its place, and pass some of the texts it gives back to the parser.
 */
#include "platform/proxy.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "base/sync.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::platform {
namespace {

// Writes a direct connection as "none", so that the tables can hold every expected result as plain
// text.
std::string Text(const std::optional<base::URL>& u) { return u ? u->String() : "none"; }

// A request text that does not parse fails the test but still yields an empty URL, so the
// remaining rows run. ASSERT_TRUE cannot be used here, as it needs a function returning void.
base::URL Req(std::string_view text) {
  auto u = base::ParseURL(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u.value_or(base::URL{});
}

// The returned function owns the map, so a temporary may be passed. A name that is not in the map
// gives "", which EnvironmentProxy treats as not set.
Getenv EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(ParseProxies, ServerText) {
  struct Case {
    const char* server;
    const char* http;
    const char* https;
    const char* socks;
  } cases[] = {
      {"proxy:8080", "http://proxy:8080", "http://proxy:8080", "none"},
      {"http://proxy:8080", "http://proxy:8080", "http://proxy:8080", "none"},
      {"https://proxy:8080", "http://proxy:8080", "http://proxy:8080", "none"},
      {" proxy:8080 ", "http://proxy:8080", "http://proxy:8080", "none"},
      {"http=p1:80;https=p2:443;socks=p3:1080", "http://p1:80", "http://p2:443", "socks5://p3:1080"},
      {"HTTP=http://p1:80; Https=https://p2:443 ;ftp=f:21", "http://p1:80", "http://p2:443", "none"},
      // The last item for a protocol decides, even when it is unusable.
      {"http=p1:80;http=p9", "none", "none", "none"},
      {"http=p9;http=p1:80", "http://p1:80", "none", "none"},
      // No usable host and port.
      {"proxy", "none", "none", "none"},
      {"proxy:0", "none", "none", "none"},
      {"proxy:", "none", "none", "none"},
      {":8080", "none", "none", "none"},
      {"", "none", "none", "none"},
      {"http=", "none", "none", "none"},
      {"::1:8080", "none", "none", "none"},
      // IPv6 hosts come back in brackets.
      {"http=[::1]:3128;socks=[fd00::2]:1080", "http://[::1]:3128", "none", "socks5://[fd00::2]:1080"},
  };
  for (const Case& c : cases) {
    const Proxies p = ParseProxies(c.server, "");
    EXPECT_EQ(Text(p.HTTP), c.http) << c.server;
    EXPECT_EQ(Text(p.HTTPS), c.https) << c.server;
    EXPECT_EQ(Text(p.SOCKS), c.socks) << c.server;
  }
}

TEST(ParseProxies, BypassListIsTrimmedWithoutEmptyEntries) {
  // The list splits into five pieces, of which the second is a space and the fourth is empty.
  // Those two are dropped and the others keep their order.
  EXPECT_EQ(ParseProxies("p:1", " a.lan ; ;<local>;;10.0.0.0/8 ").Bypass,
            (std::vector<std::string>{"a.lan", "<local>", "10.0.0.0/8"}));
  EXPECT_TRUE(ParseProxies("p:1", " ; ").Bypass.empty());
}

TEST(Bypassed, Entries) {
  struct Case {
    const char* host;
    std::vector<std::string> bypass;
    bool want;
  } cases[] = {
      {"localhost", {}, true},
      {"LocalHost", {}, true},
      {"127.0.0.1", {}, true},
      {"127.8.9.1", {}, true},
      {"::1", {}, true},
      {"example.com", {}, false},
      {"intranet", {"<local>"}, true},
      {"intranet.corp", {"<local>"}, false},
      {"intranet", {"<LOCAL>"}, true},
      {"10.1.2.3", {"10.0.0.0/8"}, true},
      {"11.1.2.3", {"10.0.0.0/8"}, false},
      {"ten.example", {"10.0.0.0/8"}, false},
      {"fd00::5", {"fd00::/8"}, true},
      {"10.1.2.3", {"fd00::/8"}, false},
      {"10.0.0.1", {"10.0.0.0/33", "bogus/8"}, false},  // invalid ranges are ignored
      {"corp.lan", {"*.corp.lan"}, true},
      {"x.corp.lan", {"*.corp.lan"}, true},
      {"a.b.corp.lan", {"*.corp.lan"}, true},
      {"xcorp.lan", {"*.corp.lan"}, false},
      {"Web.Example.COM", {" *.EXAMPLE.com "}, true},
      {"example.com", {"example.com"}, true},
      {"www.example.com", {"example.com"}, false},
      {"192.168.1.5", {"192.168.1.?"}, true},
      {"192.168.1.50", {"192.168.1.?"}, false},
      {"web7.corp", {"web[0-9].corp"}, true},
      {"webx.corp", {"web[0-9].corp"}, false},
      {"other", {"", "a", "b*"}, false},
  };
  for (const Case& c : cases) {
    // The message shows the first entry only, and some rows have no entry, hence the test for an
    // empty list.
    EXPECT_EQ(Bypassed(c.host, c.bypass), c.want) << c.host << " with " << (c.bypass.empty() ? "" : c.bypass[0]);
  }
}

TEST(Proxies, ForPicksByScheme) {
  const Proxies all = ParseProxies("http=p1:80;https=p2:443;socks=p3:1080", "<local>;*.corp.lan");
  // With this one proxy an http request passes the tests for HTTP and SOCKS and ends at the https
  // proxy instead of going direct.
  const Proxies https_only = ParseProxies("https=p2:443", "");
  const Proxies socks_only = ParseProxies("socks=p3:1080", "");
  struct Case {
    const Proxies* proxies;
    const char* request;
    const char* want;
  } cases[] = {
      {&all, "https://example.com/f", "http://p2:443"},
      {&all, "http://example.com/f", "http://p1:80"},
      {&all, "ftp://example.com/f", "socks5://p3:1080"},
      {&all, "wss://example.com/f", "socks5://p3:1080"},
      {&all, "http://intranet:8080/f", "none"},
      {&all, "https://x.corp.lan/f", "none"},
      {&all, "https://localhost:9000/", "none"},
      {&all, "http://[::1]:9000/", "none"},
      {&https_only, "http://example.com/", "http://p2:443"},
      {&socks_only, "https://example.com/", "socks5://p3:1080"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.proxies->For(Req(c.request))), c.want) << c.request;
}

TEST(EnvironmentProxy, VariablesAndNoProxy) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* request;
    const char* want;
  } cases[] = {
      {{{"HTTP_PROXY", "proxy.corp:3128"}}, "http://example.com/", "http://proxy.corp:3128"},
      {{{"HTTP_PROXY", "proxy.corp:3128"}}, "https://example.com/", "none"},
      {{{"http_proxy", "http://lower:1"}}, "http://example.com/", "http://lower:1"},
      {{{"HTTPS_PROXY", "https://upper:443"}, {"https_proxy", "http://lower:1"}}, "https://example.com/",
       "https://upper:443"},
      {{{"HTTPS_PROXY", "socks5://s:1080"}}, "https://example.com/", "socks5://s:1080"},
      {{{"HTTPS_PROXY", "10.0.0.1:3128"}}, "https://example.com/", "http://10.0.0.1:3128"},
      {{{"HTTP_PROXY", "p:1"}}, "ftp://example.com/", "none"},
      {{{"HTTP_PROXY", "p:1"}}, "http://localhost/", "none"},
      {{{"HTTP_PROXY", "p:1"}}, "http://127.0.0.1:8080/", "none"},
      {{{"HTTP_PROXY", "::bad::"}}, "http://example.com/", "none"},
      // A domain covers itself and its subdomains; a leading "." only subdomains.
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "http://example.com/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "http://a.Example.com/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "http://notexample.com/", "http://p:1"},
      {{{"HTTP_PROXY", "p:1"}, {"no_proxy", ".y.com"}}, "http://x.y.com/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"no_proxy", ".y.com"}}, "http://y.com/", "http://p:1"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "*.z.com"}}, "http://a.z.com/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "a.com, 10.0.0.0/8"}}, "http://10.1.2.3/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.1.2.3/", "http://p:1"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "1.2.3.4:8080"}}, "http://1.2.3.4:8080/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "1.2.3.4:8080"}}, "http://1.2.3.4/", "http://p:1"},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.org:443"}}, "https://example.org/", "none"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "example.org:443"}}, "http://example.org/", "http://p:1"},
      {{{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "x, *"}}, "http://anything.example/", "none"},
  };
  for (const Case& c : cases) {
    // The variables are read in the constructor, so each row needs an object of its own.
    EnvironmentProxy env(EnvOf(c.env));
    EXPECT_EQ(Text(env.For(Req(c.request))), c.want) << c.request;
  }
}

// A settings source whose answer the test changes, counting its reads.
struct FakeSettings {
  // Not guarded, so a test may change it only while no other thread is asking for a proxy.
  std::optional<ProxySettings> answer;
  std::atomic<int> reads{0};
  // The source points to this object and reads answer at each call, so a test can change the
  // settings under a SystemProxies that already exists.
  ProxySource Source() {
    return [this] {
      ++reads;
      return answer;
    };
  }
};

// The clock and the settings are members because the object from Make keeps pointers to both. Each
// test holds that object in a local variable, which is gone before the fixture is destroyed.
class SystemProxiesTest : public ::testing::Test {
 protected:
  wendloft::testing::FakeClock clock;
  FakeSettings settings;

  std::unique_ptr<SystemProxies> Make(std::map<std::string, std::string> env = {}) {
    return std::make_unique<SystemProxies>(
        SystemProxies::Options{.source = settings.Source(), .clock = &clock, .env = EnvOf(std::move(env))});
  }
  // Tells a direct connection, "none", from a failed call, "error", and also fails the test on the
  // latter.
  static std::string Ask(const std::unique_ptr<SystemProxies>& p, const char* request) {
    auto r = p->Proxy(Req(request));
    EXPECT_TRUE(r.has_value());
    return r ? Text(*r) : "error";
  }
};

TEST_F(SystemProxiesTest, SettingsAreReadAgainOnlyAfterThirtySeconds) {
  settings.answer = ProxySettings{"old:8080", ""};
  auto p = Make();
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://old:8080");
  settings.answer = ProxySettings{"new:8080", ""};
  // An age of exactly 30 s is not yet too old, because the cache is renewed only when the age is
  // greater than kProxyCacheTime. The extra millisecond below makes it 30.001 s and brings the
  // second read.
  clock.Advance(std::chrono::seconds(30));
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://old:8080");
  EXPECT_EQ(Ask(p, "http://example.com/"), "http://old:8080");
  EXPECT_EQ(settings.reads, 1);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://new:8080");
  EXPECT_EQ(settings.reads, 2);
  // The time of the last read counts, not that of the first.
  clock.Advance(std::chrono::seconds(29));
  // 59.001 s have passed since the first read but only 29 s since the second, so the cached
  // settings still stand.
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://new:8080");
  EXPECT_EQ(settings.reads, 2);
}

// A slow read of the settings (it may run a program) holds up no other request
// while earlier settings are cached.
TEST_F(SystemProxiesTest, SlowReadDoesNotBlockOtherRequests) {
  base::Signal entered, release;
  // A plain int is enough: the first read runs on this thread before the slow one starts, the
  // second on the slow thread, and the final check comes after the join.
  int reads = 0;
  SystemProxies p({.source =
                       [&]() -> std::optional<ProxySettings> {
                         // Only the second read waits. The first has to finish at once, as it
                         // fills the cache that the other request is served from.
                         if (++reads == 2) {
                           entered.Set();
                           // The limit lets the read end by itself if the test stops early and
                           // never sets release.
                           release.WaitFor(std::chrono::seconds(10));
                           return ProxySettings{"new:8080", ""};
                         }
                         return ProxySettings{"old:8080", ""};
                       },
                   .clock = &clock,
                   .env = EnvOf({})});
  ASSERT_EQ(Text(*p.Proxy(Req("https://example.com/"))), "http://old:8080");
  clock.Advance(std::chrono::seconds(31));
  std::jthread slow([&] { EXPECT_EQ(Text(*p.Proxy(Req("https://example.com/"))), "http://new:8080"); });
  // Once this is set, the slow thread is inside the source and has marked the refresh as running,
  // so the next request cannot become the reader itself.
  ASSERT_TRUE(entered.WaitFor(std::chrono::seconds(10)));
  // The cache is 31 s old for this request too, but with a refresh running and an older snapshot
  // at hand it gets that snapshot without waiting.
  EXPECT_EQ(Text(*p.Proxy(Req("https://example.com/"))), "http://old:8080") << "served from the cache";
  release.Set();
  // The new snapshot is stored before the slow call returns, so after the join the next request
  // must see it, and without a third read.
  slow.join();
  EXPECT_EQ(Text(*p.Proxy(Req("https://example.com/"))), "http://new:8080");
  EXPECT_EQ(reads, 2);
}

TEST_F(SystemProxiesTest, ClockSetBackRenewsTheCache) {
  settings.answer = ProxySettings{"old:8080", ""};
  auto p = Make();
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://old:8080");
  settings.answer = ProxySettings{"new:8080", ""};
  // The age is now minus one hour, which is not above 30 s. Without the separate test for a time
  // before the last read, the old settings would stay until the clock had caught up again.
  clock.Set(clock.Now() - std::chrono::hours(1));
  EXPECT_EQ(Ask(p, "https://example.com/"), "http://new:8080");
}

TEST_F(SystemProxiesTest, EnvironmentServesWhenSettingsAreOffOrUnusable) {
  // Only HTTPS_PROXY is set, so the http request below goes direct: EnvironmentProxy does not fall
  // back from one scheme to another as Proxies does.
  const std::map<std::string, std::string> env = {{"HTTPS_PROXY", "http://envproxy:3128"}, {"NO_PROXY", "skip.me"}};
  const std::optional<ProxySettings> answers[] = {
      std::nullopt,                   // switched off or unreadable
      ProxySettings{"proxy", ""},     // no port
      ProxySettings{"proxy:0", ""},   // port 0
      ProxySettings{"ftp=f:21", ""},  // nothing for http, https or socks
  };
  for (const auto& answer : answers) {
    settings.answer = answer;
    // A new object for each answer starts without a cache, so the clock need not move between
    // rounds.
    auto p = Make(env);
    EXPECT_EQ(Ask(p, "https://example.com/"), "http://envproxy:3128") << (answer ? answer->Server : "off");
    EXPECT_EQ(Ask(p, "https://skip.me/"), "none");
    EXPECT_EQ(Ask(p, "http://example.com/"), "none");
  }
}

TEST_F(SystemProxiesTest, UsableSettingsApplyTheirBypassList) {
  settings.answer = ProxySettings{"http=p1:80;socks=p3:1080", "<local>;10.0.0.0/8"};
  auto p = Make({{"HTTPS_PROXY", "http://envproxy:3128"}});
  // The settings have no https proxy, yet the request goes to their SOCKS proxy and not to
  // HTTPS_PROXY: one usable proxy in the settings is enough to leave the environment out.
  EXPECT_EQ(Ask(p, "https://example.com/"), "socks5://p3:1080");
  EXPECT_EQ(Ask(p, "http://example.com/"), "http://p1:80");
  EXPECT_EQ(Ask(p, "http://intranet/"), "none");
  EXPECT_EQ(Ask(p, "http://10.9.9.9/"), "none");
  EXPECT_EQ(Ask(p, "http://localhost/"), "none");
}

// Uses the real desktop settings and environment, which differ between machines, so it checks only
// that the call gives no error.
TEST(SystemProxy, AnswersWithoutError) {
  EXPECT_TRUE(SystemProxy(Req("http://localhost/")).has_value());
}

// The desktop settings read by the real gsettings program from a key file of
// the test's own, never from the user's settings.
class GnomeProxySourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listing the keys needs both the program and the schema, so one run finds out whether either
    // is absent. A skip in SetUp keeps the test body from running.
    auto probe = wendloft::testing::RunProgram({"gsettings", "list-keys", "org.gnome.system.proxy"}, std::chrono::seconds(10));
    if (!probe || probe->exit_code != 0) GTEST_SKIP() << "gsettings or its proxy schema is not installed";
  }
  std::optional<ProxySettings> Read(std::string_view keyfile) {
    // The keyfile backend looks for this path under XDG_CONFIG_HOME, which the call below points
    // at the temporary directory. Each Read replaces the file, so one test can try several
    // settings.
    dir.WriteFile("glib-2.0/settings/keyfile", keyfile);
    // Eight runs of gsettings; a busy machine must not cut the last ones short.
    return GnomeProxySource({.env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + dir.Path().string()},
                             .timeout = std::chrono::seconds(60)})();
  }
  wendloft::testing::TempDir dir;
};

TEST_F(GnomeProxySourceTest, ManualModeGivesServerAndBypassTexts) {
  auto s = Read(
      "[system/proxy]\nmode='manual'\nignore-hosts=['*.corp.lan', '<local>', '10.0.0.0/8']\n"
      "[system/proxy/http]\nhost='proxy.lan'\nport=3128\n"
      "[system/proxy/https]\nhost='it\\'s.lan'\nport=443\n"
      "[system/proxy/socks]\nhost='::1'\nport=1080\n");
  ASSERT_TRUE(s.has_value());
  // The apostrophe checks the unquoting: GVariant text puts such a string in double quotes and
  // others in single ones. The host ::1 has to gain brackets, or ParseProxies could not tell its
  // colons from the one before the port.
  EXPECT_EQ(s->Server, "http=proxy.lan:3128;https=it's.lan:443;socks=[::1]:1080");
  EXPECT_EQ(s->Bypass, "*.corp.lan;<local>;10.0.0.0/8");
  const Proxies p = ParseProxies(s->Server, s->Bypass);
  EXPECT_EQ(Text(p.HTTP), "http://proxy.lan:3128");
  EXPECT_EQ(Text(p.SOCKS), "socks5://[::1]:1080");
}

TEST_F(GnomeProxySourceTest, ManualModeWithoutHostsIsUnusable) {
  // "@as []" is GVariant's text for an empty array of strings and has to give an empty bypass
  // text. The mode is manual, so the source does return settings, but they hold no proxy;
  // SystemProxies would then ask the environment.
  auto s = Read("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Server, "");
  EXPECT_EQ(s->Bypass, "");
  const Proxies p = ParseProxies(s->Server, s->Bypass);
  EXPECT_FALSE(p.HTTP || p.HTTPS || p.SOCKS);
}

TEST_F(GnomeProxySourceTest, OtherModesAreOff) {
  // A host and a port are set here, so the result shows that the mode alone switches the proxy
  // off.
  EXPECT_FALSE(Read("[system/proxy]\nmode='none'\n[system/proxy/http]\nhost='proxy.lan'\nport=3128\n"));
  EXPECT_FALSE(Read("[system/proxy]\nmode='auto'\n"));
}

TEST(GnomeProxySource, MissingFailingOrHangingProgramIsOff) {
  EXPECT_FALSE(GnomeProxySource({.program = "/nonexistent/gsettings"})());
  wendloft::testing::TempDir dir;
  // Prints the very answer that would mean manual mode and then fails, so the exit code has to
  // count for more than the output.
  const auto failing = dir.WriteFile("failing", "#!/bin/sh\necho \"'manual'\"\nexit 1\n");
  // With exec, sleep takes the place of the shell, so killing the child ends the sleep itself and
  // leaves no process behind.
  const auto hanging = dir.WriteFile("hanging", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(failing, std::filesystem::perms(0700));
  std::filesystem::permissions(hanging, std::filesystem::perms(0700));
  EXPECT_FALSE(GnomeProxySource({.program = failing.string()})());
  // Real time, as the timeout acts on a real process. The bound of 25 s leaves a busy machine far
  // more than the 200 ms timeout but stays below the 30 s of the sleep.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(GnomeProxySource({.program = hanging.string(), .timeout = std::chrono::milliseconds(200)})());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));  // killed, not waited for (30 s)
}

}  // namespace
}  // namespace wendloft::platform
