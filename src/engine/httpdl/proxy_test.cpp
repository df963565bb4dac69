#include "engine/httpdl/proxy.h"

#include <gtest/gtest.h>

#include "engine/httpdl/http_engine.h"
#include "engine/httpdl/test_support.h"

namespace wendloft::httpdl {
namespace {

TEST(ProxyOfTaskTest, Modes) {
  int system_calls = 0;
  ProxyFunc system = [&](const base::URL&) -> base::Result<std::optional<base::URL>> {
    system_calls++;
    return base::ParseURL("http://system.proxy:8080");
  };
  const base::URL target = *base::ParseURL("https://example.com/f");
  struct Case {
    model::Proxy proxy;
    std::string want;  // the proxy URL, "direct", or "error"
    int system_calls;
  };
  const Case cases[] = {
      {{.Mode = "none"}, "direct", 0},
      {{.Mode = "custom", .URL = "http://u:p@127.0.0.1:3128"}, "http://u:p@127.0.0.1:3128", 0},
      {{.Mode = "custom", .URL = "socks5://127.0.0.1:1080"}, "socks5://127.0.0.1:1080", 0},
      {{.Mode = "custom", .URL = "http://[::1"}, "error", 0},
      {{.Mode = "system"}, "http://system.proxy:8080", 1},
      {{.Mode = ""}, "http://system.proxy:8080", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy.Mode + " " + c.proxy.URL);
    system_calls = 0;
    ProxyFunc f = ProxyOfTask(c.proxy, system);
    for (int i = 0; i < 2; i++) {  // the same answer for every request
      auto got = f(target);
      std::string text = !got ? "error" : !*got ? "direct" : (*got)->String();
      EXPECT_EQ(text, c.want);
    }
    EXPECT_EQ(system_calls, 2 * c.system_calls);
  }
}

// A proxy URL that does not parse fails every request without showing its password.
TEST(ProxyOfTaskTest, ParseErrorsHideThePassword) {
  const base::URL target = *base::ParseURL("https://example.com/f");
  for (const char* url : {"http://ann:s3cr%zzet@127.0.0.1:3128", "http://ann:s3cret@127.0.0.1:port",
                          "http://ann:s3cr@et@[::1"}) {
    SCOPED_TRACE(url);
    auto got = ProxyOfTask({.Mode = "custom", .URL = url})(target);
    ASSERT_FALSE(got);
    const std::string text = got.error().Text();
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    EXPECT_NE(text.find("ann:xxxxx@"), std::string::npos) << text;
  }
}

// The engine sends the resource's headers under canonical names, its cookies,
// and goes through the task's own proxy.
TEST_F(TransferTest, EngineUsesTheTasksHeadersCookiesAndProxy) {
  const Body body = Body::Generated(21, 300 << 10);
  // The test server answers as a forward proxy: the request target is the whole URL.
  const std::string url = "http://files.invalid/docs/report.pdf";
  srv_.Serve(url, {.body = body});
  Engine eng(NewClient(), [](const model::Proxy& p) { return ProxyOfTask(p); });
  engine::Job job{.Dir = In("p"), .Connections = 1};
  job.Resource.URL = url;
  job.Resource.Header = {{"x-custom-thing", "1"}};
  job.Resource.Cookies = {model::Cookie{.Name = "sid", .Value = "abc", .Domain = "files.invalid"}};
  job.Resource.Proxy = model::Proxy{.Mode = "custom", .URL = "http://127.0.0.1:" + std::to_string(srv_.Port())};
  auto t = eng.Start(base::Background(), job);
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE((*t)->Done().WaitFor(10s));
  ASSERT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
  EXPECT_EQ((*t)->Progress().Path, In("p/report.pdf"));  // the probe's name
  EXPECT_EQ(Sha(In("p/report.pdf")), body.Sha256());
  auto reqs = srv_.Requests(url);
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    bool canonical = false;
    for (const auto& [k, v] : r.headers) canonical = canonical || (k == "X-Custom-Thing" && v == "1");
    EXPECT_TRUE(canonical);
    EXPECT_EQ(testing::FindHeader(r.headers, "Cookie").value_or(""), "sid=abc");
  }

  // A custom proxy that does not parse fails every request as a network failure.
  job.Resource.Proxy = model::Proxy{.Mode = "custom", .URL = "http://[::1"};
  auto bad = eng.Start(base::Background(), job);
  ASSERT_FALSE(bad);
  EXPECT_EQ(Code(bad.error()), "net.failed");
}

}  // namespace
}  // namespace wendloft::httpdl
