/*
 * Checks host handling with tables of input and expected text, looping over the rows. SiteHost is
 * strict and answers empty for text that holds more than a host, Registrable answers in that same
 * normal form, and SiteOf cuts the host out of a whole link.
 */
#include "model/site.h"

#include <gtest/gtest.h>

namespace wendloft::model {
namespace {

TEST(Site, SiteHost) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Example.COM.", "example.com"},
      {"  .www.Example.com  ", "www.example.com"},
      {"example.com:8080", ""},
      {"", ""},
      {".", ""},
      {"a b.com", ""},
      {"a/b", ""},
      {"a\\b", ""},
      {"user@host", ""},
      {"host?x", ""},
      {"host#x", ""},
      {"[::1]", ""},
      {"münchen.de", "xn--mnchen-3ya.de"},
      {"MÜNCHEN.DE", "xn--mnchen-3ya.de"},
      {"例え.jp", "xn--r8jz45g.jp"},
      {"xn--mnchen-3ya.de", "xn--mnchen-3ya.de"},
      {"a_b.example", "a_b.example"},     // not a valid name: kept as typed
      {"ü_x.example", "ü_x.example"},     // IDNA would need the refused "_": kept as typed
      {"\u2603.example", "\u2603.example"},  // disallowed character: kept as typed
  };
  for (const auto& c : cases) EXPECT_EQ(SiteHost(c.in), c.want) << c.in;
}

// github.io is itself a public suffix, so foo.github.io is already the registrable name.
TEST(Site, Registrable) {
  struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"a.b.example.co.uk", "example.co.uk"},
      {"example.co.uk", "example.co.uk"},
      {"co.uk", std::nullopt},
      {"com", std::nullopt},
      {"", std::nullopt},
      {"192.168.1.1", std::nullopt},
      {"[::1]", std::nullopt},
      {"WWW.Example.COM.", "example.com"},
      {"foo.github.io", "foo.github.io"},
      {"x.münchen.de", "xn--mnchen-3ya.de"},
      {"host:80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Registrable(c.in), c.want) << c.in;
}

// NUL and control characters are refused, never cut at, and the normal form of a normal
// form is itself.
TEST(Site, HostileNames) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after a NUL, which a plain C string would lose. "..a" is refused
  // because just one leading dot may go.
  const std::string refused[] = {
      "bank.com\0.evil.org"s, "bank.com\0"s, "a\x01b.com"s, "a\tb.com"s, "a\x7f.com"s,
      "a\nb.com"s, "a\xc2\x85x.com"s, "a\xc2\x9fx.com"s, "..a"s, "a.."s, ".\u00a0a.com"s,
  };
  for (const auto& in : refused) {
    EXPECT_EQ(SiteHost(in), "") << in;
    EXPECT_EQ(Registrable(in), std::nullopt) << in;
  }
  const std::string names[] = {
      "Example.COM.", "münchen.de", "ü_x.example", "\u2603.example", "a..b", "x.github.io",
      "\u00e9.co.uk", "A.B.example.co.uk", "xn--zz", "\xff.com", "..a.",
  };
  // Names kept as typed and invalid UTF-8 are in the list too, since they must also survive a
  // second pass unchanged.
  for (const auto& in : names) {
    std::string once = SiteHost(in);
    EXPECT_EQ(SiteHost(once), once) << in;
    if (auto r = Registrable(in)) {
      EXPECT_EQ(Registrable(*r), r) << in;
    }
  }
}

TEST(Site, SiteOf) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"  HTTPS://User:Pw@WWW.Example.COM:8443/path/x?q=1#f ", "example.com"},
      {"magnet:?xt=urn:btih:abc", ""},
      {"example.com/file", ""},
      {"http://[::1]:8080/x", "[::1]"},
      {"http://[::1]/x", "[::1]"},
      {"http://www./x", ""},
      {"ftp://a@b@host.example/", "host.example"},
      {"http://host.example?x=a/b", "host.example"},
      {"http://www.www.example", "www.example"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteOf(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace wendloft::model
