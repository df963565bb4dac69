/*
 * Checks which proxy settings are accepted, how a typed domain is brought to its normal form, and
 * which rule a host gets. The normal form links these: a rule passes its check only if its domain
 * is already in that form, and the lookup compares the host with the domain as stored. Most cases
 * sit in tables whose failure message names the input.
 */
#include <gtest/gtest.h>

#include "config/settings.h"

namespace wendloft::config {
namespace {

// Turns success into "<nil>", so one column can hold both outcomes.
std::string ErrText(const base::Error& e) { return e ? e.Text() : "<nil>"; }

// The URL is not looked at for "none" and "system", so garbage passes there. The scheme may be in
// any case, the mode may not.
TEST(Proxy, CheckProxy) {
  struct {
    const char* mode;
    const char* url;
    const char* want;
  } cases[] = {
      {"none", "::garbage", "<nil>"},
      {"system", "", "<nil>"},
      {"custom", "socks5h://proxy:1080", "<nil>"},
      {"custom", "SOCKS5://proxy:1080", "<nil>"},
      {"custom", "http://u:p@proxy:3128", "<nil>"},
      {"custom", "https://proxy", "<nil>"},
      {"custom", "ftp://proxy:21", R"(config: proxy "ftp://proxy:21" is no http, https or socks5 URL)"},
      {"custom", "http:///path", R"(config: proxy "http:///path" is no http, https or socks5 URL)"},
      {"custom", "", R"(config: proxy "" is no http, https or socks5 URL)"},
      {"custom", "proxy:3128", R"(config: proxy "proxy:3128" is no http, https or socks5 URL)"},
      {"Custom", "http://proxy", R"(config: proxy mode "Custom")"},
      {"", "", R"(config: proxy mode "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrText(CheckProxy(c.mode, c.url)), c.want) << c.mode << " " << c.url;
}

// The second case loses its scheme, then all from the first slash, then the user part, then the
// port. "a:b:c" stays whole because several colons without brackets are not a host and port.
TEST(Proxy, DomainNormalForm) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"  *.Example.COM  ", "example.com"},
      {"https://user:pw@Sub.Example.com:8443/path?q#f", "sub.example.com"},
      {"example.com:80", "example.com"},
      {"[::1]:8080", "::1"},
      {"[::1]", "::1"},
      {"..example.com.", "example.com"},
      {"a@b@c.example", "c.example"},
      {"*.*.Example.com", "example.com"},
      {"*..*.example.com", "example.com"},
      {"http://a.example:1@b.example:2", "b.example"},
      {"a:b:c", "a:b:c"},
      {"*", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Domain(c.in), c.want) << c.in;
}

// Domain of its own result changes nothing, so a rule holding it passes its check.
TEST(Proxy, DomainIsIdempotent) {
  const char* cases[] = {
      "*.*.example.com", "a@b@c.example", "*.[::1]:80", "x://*.y://z", "[[a]]", ".*.a.",
      "*.*.*", "a:b:c", "[::1]:8080", "u@*.h.example:1", "ｅxample.com", "*.@a.b",
  };
  for (const char* in : cases) {
    std::string once = Domain(in);
    EXPECT_EQ(Domain(once), once) << in;
  }
  // Check compares the domain with its own normal form, so this rule holds "example.com" and
  // passes.
  ProxyRule r{.Domain = Domain("*.*.Example.com"), .Proxy = {.Mode = "system"}};
  EXPECT_FALSE(r.Check()) << r.Domain;
}

TEST(Proxy, RuleCheck) {
  struct {
    const char* domain;
    bool ok;
  } cases[] = {
      {"example.com", true},     {"*.example.com", false}, {"example.com:80", false}, {"Example.com", false},
      {"", false},               {"a..b", false},          {"a b", false},           {"a/b", false},
  };
  for (const auto& c : cases) {
    // The mode "system" is valid without a URL, so the domain alone decides.
    ProxyRule r{.Domain = c.domain, .Proxy = {.Mode = "system"}};
    EXPECT_EQ(!r.Check(), c.ok) << c.domain;
  }
  ProxyRule r{.Domain = Domain("*.Example.com:443"), .Proxy = {.Mode = "system"}};
  EXPECT_FALSE(r.Check()) << "passes once normalised";
  // One character over the limit of 253 and otherwise in normal form, so only the length can fail.
  ProxyRule tooLong{.Domain = std::string(254, 'a'), .Proxy = {.Mode = "none"}};
  EXPECT_TRUE(tooLong.Check());
}

// The longest matching domain wins, and of two equal ones the first, so "example.com" gives "none"
// and not "system". A match must begin at a dot: "xcdn.example.com" misses the cdn rule but falls
// under "example.com".
TEST(Proxy, ProxyForTakesTheLongestDomain) {
  Settings s = Defaults("/d");
  s.ProxyRules = {{.Domain = "example.com", .Proxy = {.Mode = "none"}},
                  {.Domain = "cdn.example.com", .Proxy = {.Mode = "custom", .URL = "http://p:1"}},
                  {.Domain = "example.com", .Proxy = {.Mode = "system"}}};
  struct {
    const char* host;
    const char* mode;  // "" for no rule
  } cases[] = {
      {"example.com", "none"},        {"EXAMPLE.com.", "none"},          {"www.example.com", "none"},
      {"cdn.example.com", "custom"},  {"a.cdn.example.com", "custom"},   {"notexample.com", ""},
      {"xcdn.example.com", "none"},   {"example.org", ""},               {"com", ""},
  };
  for (const auto& c : cases) {
    auto r = s.ProxyFor(c.host);
    EXPECT_EQ(r ? r->Proxy.Mode : "", c.mode) << c.host;
  }
}

}  // namespace
}  // namespace wendloft::config
