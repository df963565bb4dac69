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

TEST(Blocked, RefusalNamesTheAddressAsIPv4WhenMapped) {
  struct {
    const char* ip;
    const char* host;
  } cases[] = {{"::ffff:192.168.1.1", "192.168.1.1"}, {"10.0.0.5", "10.0.0.5"}, {"FE80::1%eth0", "fe80::1"}};
  for (const auto& c : cases) {
    auto ip = parseIP(c.ip);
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
