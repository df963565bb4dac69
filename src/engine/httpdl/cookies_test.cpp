// Which Cookie field each request of a transfer carries. The loopback server answers as
// a forward proxy, so that the requests can name hosts of their own.
#include <gtest/gtest.h>

#include <map>

#include "engine/httpdl/http_engine.h"
#include "engine/httpdl/proxy.h"
#include "engine/httpdl/test_support.h"

namespace wendloft::httpdl {
namespace {

class CookieHopTest : public TransferTest {
 protected:
  // Downloads url through the server as the task's proxy; the requests the server saw.
  std::vector<testing::Request> Download(const std::string& url, const std::map<std::string, std::string>& header,
                                         const std::vector<model::Cookie>& cookies, const Body& body,
                                         const std::string& dir) {
    Engine eng(NewClient({.MinSplit = 256 << 10}), [](const model::Proxy& p) { return ProxyOfTask(p); });
    engine::Job job{.Dir = In(dir), .Connections = 4};
    job.Resource.URL = url;
    job.Resource.Header = header;
    job.Resource.Cookies = cookies;
    job.Resource.Proxy = model::Proxy{.Mode = "custom", .URL = "http://127.0.0.1:" + std::to_string(srv_.Port())};
    const auto before = srv_.Requests().size();
    auto t = eng.Start(base::Background(), job);
    EXPECT_TRUE(t) << t.error().Text();
    if (!t) return {};
    EXPECT_TRUE((*t)->Done().WaitFor(30s));
    EXPECT_FALSE((*t)->Wait()) << (*t)->Wait().Text();
    EXPECT_EQ(Sha((*t)->Progress().Path), body.Sha256());
    const auto all = srv_.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

// A redirect to a host no cookie matches: that hop, and the segments after it, carry no
// Cookie field at all, not the one of the hop before. (A subdomain keeps the secret
// fields, so only the per-hop rule can take the cookie away.)
TEST_F(CookieHopTest, AHostNoCookieMatchesGetsNoCookieField) {
  const Body body = Body::Generated(31, 1 * kMiB);
  const std::string start = "http://site.test/start", file = "http://cdn.site.test/file.bin";
  srv_.Serve(start, testing::Redirect(302, file));
  srv_.Serve(file, {.body = body});
  const auto reqs = Download(start, {{"Authorization", "Bearer t0k"}},
                             {{.Name = "sid", .Value = "1", .Domain = "site.test", .HostOnly = true}}, body, "hop");
  int at_file = 0;
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.target);
    if (r.target == start) {
      EXPECT_EQ(testing::FindHeader(r.headers, "Cookie").value_or(""), "sid=1");
      continue;
    }
    ASSERT_EQ(r.target, file);
    ++at_file;
    EXPECT_EQ(testing::FindHeader(r.headers, "Cookie"), std::nullopt);
    EXPECT_EQ(testing::FindHeader(r.headers, "Authorization").value_or(""), "Bearer t0k");
  }
  EXPECT_GE(at_file, 3) << "the probe's hop and the segments";
}

// The task's own Cookie field stays what it was given as at its origin, on every request;
// the browser's cookies for that host never replace it.
TEST_F(CookieHopTest, TheTasksOwnCookieFieldIsNotReplacedAtItsOrigin) {
  const Body body = Body::Generated(32, 1 * kMiB);
  const std::string file = "http://site.test/own.bin";
  srv_.Serve(file, {.body = body});
  const auto reqs = Download(file, {{"Cookie", "own=7"}},
                             {{.Name = "sid", .Value = "1", .Domain = "site.test", .HostOnly = true}}, body, "own");
  ASSERT_GE(reqs.size(), 3u) << "the probe and the segments";
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.target, file);
    EXPECT_EQ(testing::FindHeader(r.headers, "Cookie").value_or(""), "own=7");
  }
}

}  // namespace
}  // namespace wendloft::httpdl
