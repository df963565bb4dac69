/*
 * Checks which addresses the plugin rules block, how a refusal names the address, and which
 * addresses count as fake or loopback. Each test walks a table of address texts and prints the
 * failing text, so a broken row can be found without a debugger. The blocking tests go from text
 * to verdict through Blocked, while the other two parse first and hand the result to the function
 * under test. Nothing is shared between the tests and no network is used.
 */
#include "core/plugins/addr.h"

#include <gtest/gtest.h>

#include "core/plugins/net.h"
#include "model/error.h"

namespace wendloft::plugins {
namespace {

TEST(Blocked, Destinations) {
  struct {
    const char* ip;
    bool blocked;
  } cases[] = {
      {"10.0.0.5", true},           {"192.168.1.10", true},       {"::ffff:192.168.1.1", true},
      {"192.0.0.8", true},          {"100.64.0.1", true},         {"192.0.2.1", false},
      {"198.51.100.1", false},      {"2001:db8::1", false},       {"64:ff9b::c0a8:101", true},
      {"2002:c0a8:101::1", true},   {"64:ff9b::c000:201", false}, {"2002:c000:201::1", false},
      {"100::1", true},             {"2001::1", true},            {"fd00::1", true},
      {"fe80::1", true},            {"fe80::1%eth0", true},       {"ff02::1", true},
      {"::1", true},                {"::", true},                 {"0.0.0.0", true},
      {"127.0.0.1", true},          {"169.254.1.1", true},        {"172.31.255.255", true},
      {"172.32.0.1", false},        {"198.18.0.5", true},         {"198.20.0.1", false},
      {"224.0.0.251", true},        {"255.255.255.255", true},    {"::ffff:8.8.8.8", false},
      {"8.8.8.8", false},           {"2606:4700::1111", false},   {"::ffff:127.0.0.1", true},
      {"64:ff9b::7f00:1", true},    {"2002:a00:1::", true},       {"not an address", true},
      {"", true},                   {"1.2.3.4%eth0", true},       {"[::1]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Blocked(c.ip), c.blocked) << c.ip;
}

// Every blocked range at both of its ends, and the addresses just outside them.
TEST(Blocked, EveryRangeAtBothEnds) {
  struct {
    // Only a label for the failure message; the test does not parse it, so the ends must be kept
    // in step with it by hand.
    const char* range;
    const char* below;  // the address before the first, nullptr when there is none
    const char* first;
    const char* last;
    const char* above;  // the address after the last, nullptr when there is none
  } cases[] = {
      {"0.0.0.0/8", nullptr, "0.0.0.0", "0.255.255.255", "1.0.0.0"},
      {"10.0.0.0/8", "9.255.255.255", "10.0.0.0", "10.255.255.255", "11.0.0.0"},
      {"100.64.0.0/10", "100.63.255.255", "100.64.0.0", "100.127.255.255", "100.128.0.1"},
      {"127.0.0.0/8", "126.255.255.255", "127.0.0.0", "127.255.255.255", "128.0.0.0"},
      {"169.254.0.0/16", "169.253.255.255", "169.254.0.0", "169.254.255.255", "169.255.0.0"},
      {"172.16.0.0/12", "172.15.255.255", "172.16.0.0", "172.31.255.255", "172.32.0.0"},
      {"192.0.0.0/24", "191.255.255.255", "192.0.0.0", "192.0.0.255", "192.0.1.0"},
      {"192.168.0.0/16", "192.167.255.255", "192.168.0.0", "192.168.255.255", "192.169.0.0"},
      {"198.18.0.0/15", "198.17.255.255", "198.18.0.0", "198.19.255.255", "198.20.0.0"},
      {"224.0.0.0/4", "223.255.255.255", "224.0.0.0", "239.255.255.255", nullptr},
      {"240.0.0.0/4", nullptr, "240.0.0.0", "255.255.255.255", nullptr},
      {"::/96", nullptr, "::", "::ffff:ffff", "::1:0:0"},
      {"100::/64", "ff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "100::", "100::ffff:ffff:ffff:ffff", "100:0:0:1::"},
      {"2001::/32", "2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2001::", "2001:0:ffff:ffff:ffff:ffff:ffff:ffff",
       "2001:1::"},
      {"fc00::/7", "fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "fe00::"},
      {"fe80::/10", "fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "fec0::"},
      {"ff00::/8", "feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ff00::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       nullptr},
      // IPv4 inside NAT64 and 6to4 addresses counts as the IPv4 address.
      {"64:ff9b::a00:0/104", "64:ff9b::9ff:ffff", "64:ff9b::a00:0", "64:ff9b::aff:ffff", "64:ff9b::b00:0"},
      {"2002:6440::/26", "2002:643f:ffff::", "2002:6440::", "2002:647f:ffff:ffff::", "2002:6480:1::"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Blocked(c.first)) << c.range << " first " << c.first;
    EXPECT_TRUE(Blocked(c.last)) << c.range << " last " << c.last;
    // Needed because Blocked takes a string_view, which must not be built from a null pointer.
    if (c.below) {
      EXPECT_FALSE(Blocked(c.below)) << c.range << " below " << c.below;
    }
    if (c.above) {
      EXPECT_FALSE(Blocked(c.above)) << c.range << " above " << c.above;
    }
  }
}

// The host in the error is the parsed address written out again, not the caller's text:
// FE80::1%eth0 loses its zone and its capitals.
TEST(Blocked, RefusalNamesTheAddressAsIPv4WhenMapped) {
  struct {
    const char* ip;
    const char* host;
  } cases[] = {{"::ffff:192.168.1.1", "192.168.1.1"}, {"10.0.0.5", "10.0.0.5"}, {"FE80::1%eth0", "fe80::1"}};
  for (const auto& c : cases) {
    auto ip = parseIP(c.ip);
    // ASSERT leaves the whole test, which keeps the dereference below from running on an empty
    // result; later rows are then not checked.
    ASSERT_TRUE(ip) << c.ip;
    auto e = model::ErrorOf(refused(*ip));
    ASSERT_TRUE(e) << c.ip;
    EXPECT_EQ(e->Code, "ext.permission");
    EXPECT_EQ(e->Params.at("Host").Text(), c.host);
    EXPECT_EQ(e->Err.Text(), "plugins: the address is on the local or a private network");
  }
}

TEST(Blocked, FakeRangeAndLoopback) {
  struct {
    const char* ip;
    bool fake, loopback;
  } cases[] = {{"198.18.0.5", true, false},   {"198.19.255.255", true, false}, {"::ffff:198.18.0.1", true, false},
               {"198.17.255.255", false, false}, {"198.20.0.0", false, false}, {"127.8.0.1", false, true},
               {"::1", false, true},           {"::ffff:127.0.0.1", false, true}, {"::2", false, false}};
  for (const auto& c : cases) {
    auto ip = parseIP(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(isFake(*ip), c.fake) << c.ip;
    EXPECT_EQ(isLoopback(*ip), c.loopback) << c.ip;
  }
}

}  // namespace
}  // namespace wendloft::plugins
