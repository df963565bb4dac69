/*
 * Checks parsing and order, mostly through CompareVersions. One test compares all pairs of an
 * ascending chain; the other runs chosen pairs, then calls parseSemver directly, since
 * CompareVersions trims its input first.
 */
#include "ext/manifest/version.h"

#include <gtest/gtest.h>

namespace wendloft::manifest {
namespace {

// The expected result comes from the positions alone, so a new version must be inserted at its
// place in the order. Going through all pairs covers both directions and each version against
// itself. beta.2 before beta.11 shows that numbers go by value, not by bytes.
TEST(Versions, OrderChain) {
  const char* chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.9.9", "1.10.0", "2.0.0",
      "18446744073709551615.0.0",
  };
  for (size_t i = 0; i < std::size(chain); i++) {
    for (size_t j = 0; j < std::size(chain); j++) {
      const int want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(CompareVersions(chain[i], chain[j]), std::make_pair(want, true)) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Versions, ParsingAndEquality) {
  struct {
    const char* a;
    const char* b;
    int order;
    // False when either text is not a version, and the order is then 0.
    bool ok;
  } cases[] = {
      {"v1.2.3", "1.2.3", 0, true},
      {" v1.2.3 ", "1.2.3", 0, true},
      {"1.2.3+build.7", "1.2.3", 0, true},
      {"1.2.3-rc.1+b", "1.2.3-rc.1", 0, true},
      {"1.2", "1.2.3", 0, false},
      {"01.2.3", "1.2.3", 0, false},
      {"1.2.3-01", "1.2.3", 0, false},
      {"1.2.3-", "1.2.3", 0, false},
      {"1.2.3+", "1.2.3", 0, false},
      {"1.2.3-a..b", "1.2.3", 0, false},
      {"1.2.3-a_b", "1.2.3", 0, false},
      {"V1.2.3", "1.2.3", 0, false},
      {"vv1.2.3", "1.2.3", 0, false},
      {"1.2.3.4", "1.2.3", 0, false},
      {"18446744073709551616.0.0", "1.0.0", 0, false},
      {"1.2.3", "", 0, false},
      // A pre-release number too large for 64 bits is a word, above every number.
      {"1.0.0-1234567890123456789012345", "1.0.0-18446744073709551615", 1, true},
      {"1.0.0-1234567890123456789012345", "1.0.0-a", -1, true},
      {"1.0.0-0", "1.0.0-00a", -1, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareVersions(c.a, c.b), std::make_pair(c.order, c.ok)) << c.a << " vs " << c.b;

  // The strict parse takes no "v" and no blanks.
  EXPECT_FALSE(parseSemver("v1.2.3"));
  EXPECT_FALSE(parseSemver(" 1.2.3"));
  auto v = parseSemver("18446744073709551615.0.7-rc.1+x");
  ASSERT_TRUE(v);
  // The build part "x" leaves no trace, and "rc.1" becomes two identifiers.
  EXPECT_EQ(*v, (Version{.Major = 18446744073709551615ull, .Minor = 0, .Patch = 7, .Pre = {"rc", "1"}}));
}

}  // namespace
}  // namespace wendloft::manifest
