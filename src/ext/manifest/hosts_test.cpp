/*
 * Runs the host rules over tables: a row holds an input and the result expected for it, and the
 * input is printed when a check fails. The rules are reached from two sides, through the
 * permission and address calls of the manifest and through the validators of domains, host names
 * and network entries. The tests share no state and need no order.
 */
#include "ext/manifest/hosts.h"

#include <gtest/gtest.h>

#include "ext/manifest/manifest.h"

namespace wendloft::manifest {
namespace {

// Compared in full, so a change of the refusal's wording has to be made here too.
constexpr std::string_view kNotAnAddress =
    "not an address: a host and a port, as 192.168.1.5:6800, nas.local:8080 or http://nas.local:8080";

// A "*." entry covers subdomains of any depth but not the domain itself, and matches at a label
// border: "notexample.com" ends in the same letters and is refused. The port is dropped first,
// which must not cut a bare "::1" at its last colon.
TEST(Hosts, AllowsHost) {
  const Permissions subdomains{.Network = {"*.example.com"}};
  const Permissions all{.Network = {"*"}};
  const Permissions exact{.Network = {"API.example.org", "::1", "bücher.de"}};
  const Permissions none{};
  struct {
    const Permissions* p;
    const char* host;
    bool want;
  } cases[] = {
      {&subdomains, "a.example.com", true},
      {&subdomains, "a.b.example.com:8080", true},
      {&subdomains, "A.EXAMPLE.COM", true},
      {&subdomains, "example.com", false},
      {&subdomains, "notexample.com", false},
      {&all, "anything.at.all:1", true},
      {&all, "[::1]", true},
      {&exact, "api.example.org:443", true},
      {&exact, "x.api.example.org", false},
      {&exact, "[::1]:80", true},
      {&exact, "[::1]", true},
      {&exact, "::1", true},
      {&exact, "xn--bcher-kva.de", true},
      {&exact, "BÜCHER.de:8080", true},
      {&none, "example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p->AllowsHost(c.host), c.want) << c.host;
}

TEST(Hosts, ParseAddress) {
  struct {
    const char* text;
    const char* host;
    int port;
  } good[] = {
      {"192.168.1.5:6800", "192.168.1.5", 6800},
      {"https://[::ffff:10.0.0.1]/rpc", "10.0.0.1", 443},
      {"Media", "media", 80},
      {" http://Media:8080/x?y#z ", "media", 8080},
      {"HTTPS://nas.local", "nas.local", 443},
      {"nas.local:00080", "nas.local", 80},
      {"::1", "::1", 80},
      {"[::1]:6800", "::1", 6800},
      {"[2001:DB8:0:0:0:0:0:1]", "2001:db8::1", 80},
      {"my_box:65535", "my_box", 65535},
      {"bücher.lan", "xn--bcher-kva.lan", 80},
  };
  for (const auto& c : good) {
    auto a = ParseAddress(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error().Text();
    EXPECT_EQ(*a, (Address{.Host = c.host, .Port = c.port})) << c.text;
  }
  // Ports 0 and 65536 lie just outside the range, a colon must be followed by a number, and
  // "a:b:c" is neither IPv6 nor a host with a port.
  const char* bad[] = {
      "",          "  ",           "user@media",   "media:0",     "media:65536", "fe80::1%eth0",
      "[fe80::1%eth0]", "ftp://media", "*.lan",     "me dia",      "media:x",     "media:",
      "[::1",      "[::1]x",       "[::1]:",       "a:b:c",       "1.2.3",       "-media",
      "media\\x",  "http://:80",   "[]",
  };
  for (const char* text : bad) {
    auto a = ParseAddress(text);
    ASSERT_FALSE(a) << text << " -> " << a->String();
    EXPECT_EQ(a.error().Text(), kNotAnAddress) << text;
  }
  // The explicit length keeps the NUL inside the text; a view made from the bare literal would
  // stop at it and hold just "me".
  EXPECT_EQ(ParseAddress(std::string_view("me\0dia", 7)).error().Text(), kNotAnAddress);
}

TEST(Hosts, AddressesAndTheirMatch) {
  EXPECT_EQ((Address{.Host = "::1", .Port = 6800}).String(), "[::1]:6800");
  EXPECT_EQ((Address{.Host = "media", .Port = 80}).String(), "media:80");

  const std::vector<Address> list = {{.Host = "media", .Port = 80}, {.Host = "10.0.0.1", .Port = 443}};
  EXPECT_TRUE(MatchAddress(list, "[MEDIA]", 80));
  EXPECT_FALSE(MatchAddress(list, "media", 81));
  EXPECT_TRUE(MatchAddress(list, "::ffff:10.0.0.1", 443));
  EXPECT_TRUE(MatchAddress(list, "[::FFFF:10.0.0.1]", 443));
  EXPECT_FALSE(MatchAddress(list, "media.lan", 80));

  // NetworkFrom names keys of the values. "broken" does not parse and "missing" has no value; both
  // are passed over without spoiling the rest. The result follows the order of NetworkFrom, not
  // the map's, where "backup" comes first.
  const Permissions p{.NetworkFrom = {"server", "broken", "missing", "backup"}};
  const std::map<std::string, std::string> values = {
      {"server", "http://NAS.local:8080/rpc"}, {"broken", "not valid*"}, {"backup", "[::1]:9000"}};
  EXPECT_EQ(p.Addresses(values), (std::vector<Address>{{.Host = "nas.local", .Port = 8080}, {.Host = "::1", .Port = 9000}}));
  EXPECT_TRUE(p.AllowsAddress(values, "nas.local", 8080));
  EXPECT_TRUE(p.AllowsAddress(values, "[::1]", 9000));
  EXPECT_FALSE(p.AllowsAddress(values, "nas.local", 80));
  EXPECT_FALSE(Permissions{}.AllowsAddress(values, "nas.local", 8080));
}

TEST(Hosts, HostIn) {
  struct {
    const char* host;
    const char* domain;
    bool want;
  } cases[] = {
      {"WWW.Example.com", "example.com", true}, {"example.com", "EXAMPLE.com.", true},
      {"notexample.com", "example.com", false}, {"example.com", "www.example.com", false},
      {"1.2.3.4", "3.4", false},                {"1.2.3.4", "1.2.3.4", true},
      {"bücher.de", "xn--bcher-kva.de", true},  {"a.b\u3002example\uFF0Ecom", "example.com", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HostIn(c.host, c.domain), c.want) << c.host << " in " << c.domain;
}

// The two columns differ for a single label and for "_", which a typed host name may have and a
// declared domain may not. The longest name is 253 characters: three labels of 63, three dots and
// 61 more.
TEST(Hosts, DomainAndHostNameRules) {
  const std::string label63(63, 'a');
  struct {
    std::string text;
    bool domain;
    bool hostname;
  } cases[] = {
      {"example.com", true, true},
      {"Example.COM", true, true},
      {"example.com.", true, true},
      {"bücher.de", true, true},
      {"\u4F8B\u3048.\u30C6\u30B9\u30C8", true, true},
      {"a\u0301b.com", true, true},  // a combining mark
      {"media", false, true},
      {"my_box.lan", false, true},
      {"a..com", false, false},
      {".example.com", false, false},
      {"-a.com", false, false},
      {"a-.com", false, false},
      {"example.123", false, false},
      {"1.2.3.4", false, false},
      {label63 + ".com", true, true},
      {label63 + "a.com", false, false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a'), true, true},   // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a'), false, false}, // 254
      {"exa mple.com", false, false},
      {"a/b.com", false, false},
      {"\u2603.com", false, false},  // a symbol
      {"a\xff.com", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validDomain(c.text), c.domain) << c.text;
    EXPECT_EQ(validHostname(c.text), c.hostname) << c.text;
  }
  // A star stands alone or as the whole first label, with a valid domain after its dot.
  EXPECT_TRUE(validNetworkGlob("*"));
  EXPECT_TRUE(validNetworkGlob("*.example.com"));
  EXPECT_TRUE(validNetworkGlob("api.example.com"));
  EXPECT_FALSE(validNetworkGlob("*example.com"));
  EXPECT_FALSE(validNetworkGlob("a.*.example.com"));
  EXPECT_FALSE(validNetworkGlob("*."));
}

}  // namespace
}  // namespace wendloft::manifest
