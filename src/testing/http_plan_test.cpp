/*
 * Exercises the planning functions directly, with no server or sockets. Range parsing is driven by
 * a table, while dates, If-Range and whole plans are checked with single calls. Each test builds
 * its own inputs, so they share no state and can run in any order.
 */
#include "testing/http_plan.h"

#include <gtest/gtest.h>

namespace wendloft::testing {
namespace {

TEST(ParseRangeTest, Forms) {
  using K = RangeRequest::Kind;
  // The bounds are compared only for satisfiable rows; the zeros elsewhere are fillers.
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, K::kSatisfiable, 0, 99},
      {"bytes=990-", 1000, K::kSatisfiable, 990, 999},
      {"bytes=-10", 1000, K::kSatisfiable, 990, 999},
      {"bytes=-5000", 1000, K::kSatisfiable, 0, 999},
      {"bytes=500-5000", 1000, K::kSatisfiable, 500, 999},
      {"bytes=999-999", 1000, K::kSatisfiable, 999, 999},
      {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=1000-2000", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=5-4", 1000, K::kIgnore, 0, 0},
      {"bytes=0-9,20-29", 1000, K::kIgnore, 0, 0},
      {"items=0-9", 1000, K::kIgnore, 0, 0},
      {"bytes=a-9", 1000, K::kIgnore, 0, 0},
      {"bytes=-", 1000, K::kIgnore, 0, 0},
      {"bytes=0x1-2", 1000, K::kIgnore, 0, 0},
      {"bytes=99999999999999999999-", 1000, K::kIgnore, 0, 0},
      {"bytes 0-9", 1000, K::kIgnore, 0, 0},
  };
  for (const auto& c : cases) {
    RangeRequest r = ParseRange(c.header, c.size);
    // The streamed header names the failing row.
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == K::kSatisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(HttpDateTest, RoundTripAndRejects) {
  // A whole second, so formatting and parsing give back exactly the same time point.
  const auto t = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(HttpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
  // This text has the right length and separators, so it gets as far as the month lookup and fails
  // there.
  EXPECT_FALSE(ParseHttpDate("Sun, 06 Xyz 1994 08:49:37 GMT"));
  EXPECT_FALSE(ParseHttpDate(""));
}

TEST(IfRangeTest, StrongTagOrExactDate) {
  Resource res;
  res.etag = "\"v1\"";
  // The extra 300 ms cannot appear in a header; the date must match all the same.
  res.last_modified = std::chrono::system_clock::from_time_t(784111777) + std::chrono::milliseconds(300);
  EXPECT_TRUE(IfRangeMatches("\"v1\"", res));
  EXPECT_FALSE(IfRangeMatches("\"v2\"", res));
  EXPECT_FALSE(IfRangeMatches("W/\"v1\"", res));
  EXPECT_TRUE(IfRangeMatches("Sun, 06 Nov 1994 08:49:37 GMT", res));
  EXPECT_FALSE(IfRangeMatches("Sun, 06 Nov 1994 08:49:36 GMT", res));
  // Identical weak tags on both sides still do not match.
  res.etag = "W/\"v1\"";
  EXPECT_FALSE(IfRangeMatches("W/\"v1\"", res));
  // With no modification time, no date can match.
  res.last_modified.reset();
  EXPECT_FALSE(IfRangeMatches("Sun, 06 Nov 1994 08:49:37 GMT", res));
}

TEST(PlanTest, BodilessAnswersAndMethods) {
  Resource res;
  res.body = Body::Fixed("hello");
  Request head{"HEAD", "/x", "/x", {}, ""};
  ResponsePlan p = PlanResource(res, head, {});
  EXPECT_EQ(p.status, 200);
  EXPECT_FALSE(p.send_body);
  // HEAD reports the five bytes of "hello" without sending them; the lower-case name also
  // exercises case-insensitive lookup.
  EXPECT_EQ(FindHeader(p.headers, "content-length"), "5");

  Request post{"POST", "/x", "/x", {}, ""};
  EXPECT_EQ(PlanResource(res, post, {}).status, 405);

  Request get{"GET", "/x", "/x", {}, ""};
  Outcome no_content;
  no_content.status = 204;
  p = PlanResource(res, get, no_content);
  EXPECT_EQ(p.status, 204);
  EXPECT_FALSE(p.send_body);
  // A 204 must not carry a length, although PlanStatus ran the usual framing step.
  EXPECT_FALSE(FindHeader(p.headers, "Content-Length"));
}

}  // namespace
}  // namespace wendloft::testing
