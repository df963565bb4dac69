/*
 * Tests the cookie grants and the audit on a store opened anew for each test. Append and Uses
 * reduce an audit row to its ID, so that a test can state which rows stay and in what order. IDs
 * start at 1 in a fresh database, and the expected lists rest on that.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "store/test_support.h"

namespace wendloft::store {
namespace {

using namespace std::chrono_literals;

// Whole milliseconds, the unit the store keeps, so a time read back equals the one saved.
const base::Time kAt = base::FromUnixMilli(1'714'557'600'000);

class CookiesTest : public StoreTest {
 protected:
  void SetUp() override {
    st_ = OpenStore();
    ASSERT_TRUE(st_);
  }

  // The IDs of the listed hand-outs, in list order.
  std::vector<std::int64_t> Uses(std::string_view plugin, std::int64_t count) {
    auto uses = st_->CookieUses(ctx_, plugin, count);
    EXPECT_TRUE(uses.has_value());
    std::vector<std::int64_t> ids;
    for (const auto& u : uses.value_or(std::vector<CookieUse>{})) ids.push_back(u.ID);
    return ids;
  }
  void Append(std::string plugin, std::int64_t keep) {
    // The ID of 999 is a decoy: the store must ignore it and number the row itself.
    CookieUse u{.ID = 999, .At = kAt, .Plugin = std::move(plugin), .Domain = "example.com", .Purpose = "fetch",
                .Source = "task", .Task = "t1"};
    ASSERT_FALSE(st_->AppendCookieUse(ctx_, u, keep));
  }

  std::unique_ptr<Store> st_;
};

TEST_F(CookiesTest, GrantsAreOnePerPluginAndDomain) {
  ASSERT_FALSE(st_->SaveCookieGrant(ctx_, {"p1", "example.com", "granted", kAt}));
  ASSERT_FALSE(st_->SaveCookieGrant(ctx_, {"p1", "example.org", "granted", kAt}));
  ASSERT_FALSE(st_->SaveCookieGrant(ctx_, {"p2", "example.com", "granted", kAt}));
  // Hits the pair saved first, so it changes that row one second later and adds no fourth.
  ASSERT_FALSE(st_->SaveCookieGrant(ctx_, {"p1", "example.com", "revoked", kAt + 1s}));

  auto grants = [&] {
    auto gs = st_->CookieGrants(ctx_);
    EXPECT_TRUE(gs.has_value());
    std::vector<std::string> out;
    for (const auto& g : gs.value_or(std::vector<CookieGrant>{})) {
      out.push_back(g.Plugin + " " + g.Domain + " " + g.State + " " + std::to_string(base::UnixMilli(g.At)));
    }
    // CookieGrants promises no order, so the lines are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(grants(), (std::vector<std::string>{"p1 example.com revoked 1714557601000",
                                                "p1 example.org granted 1714557600000",
                                                "p2 example.com granted 1714557600000"}));
  ASSERT_FALSE(st_->DeleteCookieGrants(ctx_, "p1"));
  EXPECT_EQ(grants(), (std::vector<std::string>{"p2 example.com granted 1714557600000"}));
}

TEST_F(CookiesTest, AuditKeepsTheNewestRows) {
  // p1 gets the IDs 1, 3 and 5, p2 gets 2 and 4. The last call keeps three rows and so removes all
  // up to 5 - 3 = 2, whichever plugin they belong to.
  for (int i = 0; i < 5; i++) Append(i % 2 ? "p2" : "p1", 3);
  EXPECT_EQ(Uses("", 10), (std::vector<std::int64_t>{5, 4, 3}));

  // A keep of 0 trims nothing.
  Append("p1", 0);
  Append("p2", 0);
  EXPECT_EQ(Uses("", 10), (std::vector<std::int64_t>{7, 6, 5, 4, 3}));
  // 6 is the p1 row just added; its older row 1 was trimmed above.
  EXPECT_EQ(Uses("p1", 10), (std::vector<std::int64_t>{6, 5, 3}));
  EXPECT_EQ(Uses("p1", 2), (std::vector<std::int64_t>{6, 5}));
  EXPECT_EQ(Uses("", 0), (std::vector<std::int64_t>{}));

  auto uses = st_->CookieUses(ctx_, "p2", 1);
  ASSERT_TRUE(uses.has_value());
  ASSERT_EQ(uses->size(), 1u);
  const CookieUse& u = (*uses)[0];
  // The seventh row appended, not the 999 passed in.
  EXPECT_EQ(u.ID, 7);
  EXPECT_EQ(u.At, kAt);
  EXPECT_EQ(u.Plugin, "p2");
  EXPECT_EQ(u.Domain, "example.com");
  EXPECT_EQ(u.Purpose, "fetch");
  EXPECT_EQ(u.Source, "task");
  EXPECT_EQ(u.Task, "t1");
}

}  // namespace
}  // namespace wendloft::store
