/*
 * Runs link matching, narrowing, host normalisation and Punycode encoding over tables of inputs
 * and expected results. The matching cases build handlers from a rule and compare both values that
 * Match returns with one expected number. The narrowing cases ask the same kind of handler whether
 * only a pattern let the link in. The host cases call the normaliser and the label encoder
 * directly, without a handler. No test leaves state behind for another.
 */
#include <gtest/gtest.h>

#include "ext/manifest/hosts.h"
#include "ext/manifest/manifest.h"

namespace wendloft::manifest {
namespace {

// An empty specificity leaves Match to work out the precision from the rule; the default "site"
// fixes it at 3.
Handler Site(Rule r, std::string specificity = "site") {
  return Handler{.ID = "h", .Name = "H", .Rule = std::move(r), .Specificity = std::move(specificity)};
}

TEST(Match, Precisions) {
  // With protocols alone and no specificity, Match falls through to the protocol precision, 2.
  const Handler magnet = Site({.Protocols = {"magnet"}}, "");
  // The stated specificity wins over the rule: the kind of link that gives 2 above gives 1 here.
  const Handler magnet_generic = Site({.Protocols = {"magnet"}}, "generic");
  const Handler domain = Site({.Domains = {"example.com"}});
  const Handler domain_unspecified = Site({.Domains = {"example.com"}}, "");
  // Both conditions must hold. A magnet link passes the protocol list but has no "://", so it has
  // no host to lie in the domain and the result is 0.
  const Handler domain_magnet = Site({.Domains = {"example.com"}, .Protocols = {"magnet"}});
  const Handler digits = Site({.Domains = {"3.4"}});
  const Handler live = Site({.Domains = {"example.com"}, .Exclude = {"https://example.com/live/*"}});
  // Host case and the default port 443 are normalised away, so "EXAMPLE.com:443" still matches.
  // The path keeps its case, which rules out "/Watch", and port 8443 stays in the authority, which
  // rules out that link.
  const Handler watch = Site({.Patterns = {"https://example.com/watch*"}});
  // The "*" port is kept as text in the authority, so "example.com:*" is matched against
  // "example.com:8443".
  const Handler ports = Site({.Patterns = {"https://example.com:*/*"}});
  const Handler any = Site({.Patterns = {"*://*/*"}}, "generic");
  // As written without the split into parts, these two patterns would take links of any site.
  const Handler subdomains = Site({.Patterns = {"https://*.example.com/*"}});
  const Handler any_scheme = Site({.Patterns = {"*://example.com/*"}});
  // A rule without domains, patterns or protocols takes nothing rather than everything.
  const Handler nothing = Site({}, "");
  const Handler https_only = Site({.Domains = {"example.com"}, .Protocols = {"HTTPS"}});

  struct {
    const Handler* h;
    const char* link;
    Precision want;  // 0: no match
  } cases[] = {
      {&magnet, "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", 2},
      {&magnet, "MAGNET:?xt=urn:btih:01", 2},
      {&magnet_generic, "magnet:?xt=urn:btih:01", 1},
      {&magnet, "https://example.com/a.torrent", 0},
      {&domain, "https://example.com/v/1", 3},
      {&domain, "https://www.cdn.example.com/v/1", 3},
      {&domain_unspecified, "https://example.com/v/1", 3},
      {&domain, "https://notexample.com/v/1", 0},
      {&domain, "https://example.com.evil.org/", 0},
      {&domain, "  https://EXAMPLE.COM./x  ", 3},
      {&domain, "https://user:pw@example.com/x", 3},
      {&domain, "https://93.184.216.34/", 0},
      {&digits, "http://1.2.3.4/", 0},
      {&domain, "example.com/x", 0},
      {&domain, "https:///x", 0},
      {&domain_magnet, "magnet:?xt=urn:btih:01", 0},
      {&live, "https://example.com/live/1", 0},
      {&live, "https://example.com/vod/1", 3},
      {&watch, "https://EXAMPLE.com:443/watch?v=1", 3},
      {&watch, "https://example.com/Watch", 0},
      {&watch, "https://example.com:8443/watch", 0},
      {&ports, "https://example.com:8443/watch", 3},
      {&any, "ftp://files.example.net/a.iso", 1},
      {&subdomains, "https://a.example.com/x", 3},
      {&subdomains, "https://evil.org/a.example.com/x", 0},
      {&subdomains, "https://evil.org/?.example.com/", 0},
      {&any_scheme, "http://example.com/a", 3},
      {&any_scheme, "https://evil.org/?u=https://example.com/", 0},
      {&nothing, "https://example.com/", 0},
      {&https_only, "https://example.com/", 3},
      {&https_only, "http://example.com/", 0},
  };
  for (const auto& c : cases) {
    auto [precision, matched] = c.h->Match(c.link);
    EXPECT_EQ(precision, c.want) << c.link;
    EXPECT_EQ(matched, c.want != 0) << c.link;
  }
}

TEST(Match, Narrow) {
  const Handler site = Site({.Domains = {"example.com"}, .Patterns = {"https://*.example.org/*"}});
  // Generic handlers are turned away before matching, so the link that is narrow for the site
  // handler is not narrow here.
  const Handler generic = Site({.Domains = {"example.com"}, .Patterns = {"https://*.example.org/*"}}, "generic");
  const Handler domains_only = Site({.Domains = {"example.com"}});
  // Without domains no host can lie in one, so every match of this handler on a link with a host
  // is narrow.
  const Handler hostless = Site({.Patterns = {"https://*.example.org/*"}, .Protocols = {"https"}});
  EXPECT_TRUE(site.Narrow("https://www.example.org/x")) << "through the pattern, outside the domains";
  EXPECT_FALSE(site.Narrow("https://example.com/x"));
  EXPECT_FALSE(site.Narrow("https://www.example.net/x")) << "no match at all";
  EXPECT_FALSE(generic.Narrow("https://www.example.org/x"));
  EXPECT_FALSE(domains_only.Narrow("https://example.com/x"));
  EXPECT_TRUE(hostless.Narrow("https://www.example.org/x"));
}

TEST(Hosts, NormHost) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"example.com", "example.com"},
      {"EXAMPLE.Com.", "example.com"},
      {"example.com..", "example.com."},
      {"Bücher.Example.COM", "xn--bcher-kva.example.com"},
      {"münchen.de", "xn--mnchen-3ya.de"},
      {"example\uFF0Ecom\u3002", "example.com"},
      {"a\uFF61b\u3002c", "a.b.c"},
      {"ÄÖÜ.de", "xn--4ca0bs.de"},
      {"[::1]", "[::1]"},
      {"", ""},
  };
  // One trailing dot is dropped, not all of them, and the ideographic and full-width dots separate
  // labels like ".". Only labels with non-ASCII characters gain the "xn--" form.
  for (const auto& c : cases) EXPECT_EQ(normHost(c.in), c.want) << c.in;
}

// The samples of RFC 3492, section 7.1.
TEST(Hosts, PunycodeSamples) {
  struct {
    const char* label;
    const char* want;
  } cases[] = {
      {"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
      {"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {"bücher", "bcher-kva"},
  };
  // punycode gives the bare label without "xn--". The fallback text turns a failed encoding into a
  // readable mismatch, since no sample expects it.
  for (const auto& c : cases) EXPECT_EQ(punycode(c.label).value_or("(overflow)"), c.want) << c.want;
}

}  // namespace
}  // namespace wendloft::manifest
