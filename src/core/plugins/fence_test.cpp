/*
 * Tests the fence with resolvers replaced by tables, so no name leaves the machine. One test runs
 * a list of hosts through the rules, first with loopback refused and then with it allowed; the
 * others cover how long a verdict is kept and a resolver that stays silent past the limit. The
 * refusals are checked by their Host parameter as well as by their presence.
 */
#include "core/plugins/fence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::plugins {
namespace {

// Gives an empty text when there is no model error or no Host. The empty host is expected to give
// the same, which is why the table test compares the error code too.
std::string hostParam(const base::Error& err) {
  auto e = model::ErrorOf(err);
  if (!e) return "";
  auto it = e->Params.find("Host");
  return it == e->Params.end() ? "" : it->second.Text();
}

// Names and what the resolver answers for them; a name it does not know fails.
HostLookup table(std::map<std::string, std::vector<std::string>> names, std::atomic<int>* asked = nullptr) {
  // The returned function owns its copy of the names but just points at the counter, which must
  // outlive the fence. The counter is atomic because lookups run on the fence's threads.
  return [names = std::move(names), asked](const base::Context&, std::string_view host)
             -> base::Result<std::vector<std::string>> {
    if (asked) (*asked)++;
    auto it = names.find(std::string(host));
    if (it == names.end()) return base::Fail(base::New("no such name"));
    return it->second;
  };
}

TEST(Fence, JudgesAHostByEveryAddressItResolvesTo) {
  const std::map<std::string, std::vector<std::string>> names = {
      {"public.test", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"vm", {"127.0.0.1"}},
      {"mixed.test", {"93.184.216.34", "192.168.1.7"}},
      {"v6.test", {"::1"}},
      {"nothing.test", {}},
      {"proxied.test", {"198.18.0.9"}},
      {"proxied-home.test", {"198.18.0.10"}},
  };
  const std::map<std::string, std::vector<std::string>> real = {
      {"proxied.test", {"93.184.216.34"}},
      {"proxied-home.test", {"10.1.2.3"}},
  };
  struct Case {
    std::string host;
    bool ok;
    // The host as Check normalised it: "[::1]" is refused as "::1", while "localhost." keeps its
    // dot.
    std::string refusedAs;  // the Host of the refusal
  };
  const std::vector<Case> cases = {
      {"public.test", true, ""},
      {"PUBLIC.test", true, ""},
      {"93.184.216.34", true, ""},
      {"[2606:2800:220:1::1]", true, ""},
      {"127.0.0.1", false, "127.0.0.1"},
      {"[::1]", false, "::1"},
      {"10.0.0.1", false, "10.0.0.1"},
      {"localhost", false, "localhost"},
      {"localhost.", false, "localhost."},
      {"foo.localhost.", false, "foo.localhost."},
      {"vm", false, "vm"},
      {"mixed.test", false, "mixed.test"},
      {"v6.test", false, "v6.test"},
      {"nothing.test", false, "nothing.test"},
      {"unknown.test", false, "unknown.test"},
      {"proxied.test", true, ""},
      {"proxied-home.test", false, "proxied-home.test"},
      {"", false, ""},
  };
  Fence fence({.Lookup = table(names), .RealLookup = table(real)});
  for (const Case& c : cases) {
    base::Error err = fence.Check(c.host);
    EXPECT_EQ(!err, c.ok) << c.host << ": " << err.Text();
    if (!c.ok) {
      EXPECT_EQ(model::CodeOf(err), "ext.permission") << c.host;
      EXPECT_EQ(hostParam(err), c.refusedAs) << c.host;
    }
  }

  // Loopback allowed: the local machine by name and address, private networks still not.
  Fence tests({.AllowLoopback = true, .Lookup = table(names), .RealLookup = table(real)});
  for (const char* host : {"localhost.", "foo.localhost", "vm", "127.0.0.1", "[::1]", "v6.test"}) {
    EXPECT_FALSE(tests.Check(host)) << host;
  }
  for (const char* host : {"mixed.test", "10.0.0.1", "unknown.test"}) EXPECT_TRUE(tests.Check(host)) << host;
}

TEST(Fence, KeepsAVerdictAWhile) {
  testing::FakeClock clock;
  std::atomic<int> asked = 0;
  Fence fence({.Lookup = table({{"public.test", {"93.184.216.34"}}}, &asked)}, clock);
  for (int i = 0; i < 3; i++) EXPECT_FALSE(fence.Check("public.test"));
  // The refusal of an unknown name is kept like any other verdict, so five checks of two hosts
  // make two lookups.
  EXPECT_TRUE(fence.Check("gone.test"));
  EXPECT_TRUE(fence.Check("gone.test"));
  EXPECT_EQ(asked, 2) << "one lookup a host";
  // Exactly the lifetime: a verdict is no longer used at the moment it ends, so the third lookup
  // follows.
  clock.Advance(kFenceVerdictLifetime);
  EXPECT_FALSE(fence.Check("public.test"));
  EXPECT_EQ(asked, 3);
}

TEST(Fence, AResolverThatDoesNotAnswerLeavesTheNameRefused) {
  // Holds the lookup back until the test lets it go, well past the 50 ms the caller waits.
  std::promise<void> answer;
  std::shared_future<void> later = answer.get_future().share();
  Fence fence({.Lookup =
                   [later](const base::Context&, std::string_view) -> base::Result<std::vector<std::string>> {
                     later.wait();
                     return std::vector<std::string>{"93.184.216.34"};
                   },
               .Timeout = std::chrono::milliseconds(50)});
  base::Error err = fence.Check("slow.test");
  // EXPECT and not ASSERT: leaving the test here would skip set_value, and the fence's destructor
  // would wait for the lookup forever.
  EXPECT_EQ(hostParam(err), "slow.test") << err.Text();
  answer.set_value();  // the lookup left behind ends before the fence goes
}

}  // namespace
}  // namespace wendloft::plugins
