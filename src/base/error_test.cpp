/*
 * Checks that errors are found by identity through wraps and joins, that payloads are found
 * through the chain, and that Result carries either a value or an error. Most chains are built
 * with Errorf, whose %w adds a cause.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace wendloft::base {
namespace {

const Error kSentinel = New("pkg: closed");

struct Coded : Payload {
  std::string code;
  explicit Coded(std::string c) : code(std::move(c)) {}
};

TEST(Error, EmptyIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Text(), "");
  EXPECT_TRUE(Is(e, Error{}));
  EXPECT_FALSE(Is(e, kSentinel));
}

TEST(Error, IsFindsSentinelThroughWrapsAndJoins) {
  Error once = Errorf("store: open %q: %w", "a.db", kSentinel);
  Error twice = Errorf("core: %w", once);
  EXPECT_EQ(twice.Text(), "core: store: open \"a.db\": pkg: closed");
  EXPECT_TRUE(Is(twice, kSentinel));
  EXPECT_TRUE(Is(twice, once));
  EXPECT_FALSE(Is(twice, New("pkg: closed"))) << "identity, not text";

  // The empty error in the middle must vanish from both the list and the text, leaving one newline
  // between the two others.
  Error joined = Join({New("a"), Error{}, twice});
  EXPECT_EQ(joined.Text(), "a\ncore: store: open \"a.db\": pkg: closed");
  EXPECT_TRUE(Is(joined, kSentinel));
  EXPECT_FALSE(Join({Error{}, Error{}}));

  Error two = Errorf("%w and %w", New("x"), kSentinel);
  EXPECT_EQ(two.Text(), "x and pkg: closed");
  EXPECT_TRUE(Is(two, kSentinel));
  EXPECT_FALSE(two.Unwrap()) << "several causes do not unwrap to one";
}

TEST(Error, AsFindsFirstPayloadInChain) {
  // This node has a payload and a cause, so the search for each must work from the same chain.
  Error coded = WithPayload("disk.write", std::make_shared<Coded>("disk.write"), kSentinel);
  Error wrapped = Errorf("engine: %w", Errorf("more: %w", coded));
  const Coded* c = As<Coded>(wrapped);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->code, "disk.write");
  EXPECT_TRUE(Is(wrapped, kSentinel));
  EXPECT_EQ(As<Coded>(kSentinel), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // For 3 the remainder is 1, so Fail supplies the error; 4 gives 2.
    if (v % 2) return Fail(Errorf("odd %d", v));
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().Text(), "odd 3");
}

}  // namespace
}  // namespace wendloft::base
