/*
 * Tests the icon cache with a parser that counts its calls, so a hit shows as a count that did not
 * move. The cases cover remembered failures, the text length limit, eviction by entry count and by
 * bytes, and lookups from several threads. Small limits are passed in where the default ones would
 * take too much text to reach.
 */
#include "gui/pages/plugins/icons.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace wendloft::pages::plugins {
namespace {

// Keeps its source text so that the thread test can tell whether a lookup returned the picture of
// the right icon.
struct Drawn : Picture {
  std::string text;
  explicit Drawn(std::string_view t) : text(t) {}
};

// A parser that counts its calls; a text that begins with "<svg" is a picture.
struct Counting {
  std::atomic<int> calls = 0;
  // The returned function points back to this object, so the counter must outlive the cache; the
  // tests declare it first for that reason.
  IconCache::Parse parse() {
    return [this](std::string_view svg) -> std::shared_ptr<const Picture> {
      ++calls;
      if (!svg.starts_with("<svg")) return nullptr;
      return std::make_shared<Drawn>(svg);
    };
  }
};

std::string Icon(int i) { return "<svg id=\"" + std::to_string(i) + "\"/>"; }

TEST(IconCache, ParsesEachTextOnceAndRemembersFailures) {
  Counting c;
  IconCache cache(c.parse());
  struct Case {
    const char* what;
    std::string text;
    bool picture;
  } cases[] = {
      {"a picture", "<svg/>", true},
      {"not SVG", "<html>", false},
      {"the picture again", "<svg/>", true},
      {"the failure again", "<html>", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    IconCache::Found got = cache.Get(cs.text);
    EXPECT_EQ(got.picture != nullptr, cs.picture);
    // A failed text gets an ID as well, since the failure itself is a cached entry.
    EXPECT_NE(got.id, 0u);
  }
  EXPECT_EQ(c.calls, 2);
  EXPECT_EQ(cache.Parses(), 2u);
  EXPECT_EQ(cache.Size(), 2u);
  // The ID finds the same picture; a failed entry's finds none.
  IconCache::Found svg = cache.Get("<svg/>");
  // Compares pointers: it must be the same object, not an equal copy.
  EXPECT_EQ(cache.ById(svg.id), svg.picture);
  EXPECT_EQ(cache.ById(cache.Get("<html>").id), nullptr);
  EXPECT_EQ(cache.ById(12345), nullptr);
  EXPECT_EQ(c.calls, 2);
}

TEST(IconCache, TextsOutsideTheLimitAreNeverParsed) {
  Counting c;
  IconCache cache(c.parse(), {.entries = 256, .bytes = 4 << 20, .text = 65536});
  // "<svg>" is 5 characters, so this text is exactly 65536 long and still allowed; one more space
  // puts it over.
  const std::string at = "<svg>" + std::string(65536 - 5, ' ');
  const std::string over = at + " ";
  EXPECT_EQ(cache.Get("").id, 0u);
  EXPECT_EQ(cache.Get(over).picture, nullptr);
  EXPECT_EQ(cache.Get(over).id, 0u);
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_NE(cache.Get(at).picture, nullptr);
  EXPECT_EQ(c.calls, 1);
}

TEST(IconCache, TheLeastRecentlyUsedLeaveFirst) {
  Counting c;
  IconCache cache(c.parse());
  const IconCache::Found first = cache.Get(Icon(0));
  for (int i = 1; i < 300; ++i) {
    cache.Get(Icon(i));
    // The first icon stays in use all along.
    if (i % 100 == 0) cache.Get(Icon(0));
  }
  EXPECT_EQ(cache.Size(), 256u);
  EXPECT_EQ(c.calls, 300);
  // Icon 0 was last used after icon 200: icons 1 to 44 left, it stayed.
  EXPECT_EQ(cache.ById(first.id), first.picture);
  const int before = c.calls;
  cache.Get(Icon(0));
  cache.Get(Icon(299));
  EXPECT_EQ(c.calls, before);
  // Bringing icon 1 back pushes out icon 45, now the least recently used, so the size stays at
  // 256.
  cache.Get(Icon(1));  // gone: parsed again
  EXPECT_EQ(c.calls, before + 1);
  EXPECT_EQ(cache.Size(), 256u);
}

TEST(IconCache, TheTextBytesAreBounded) {
  Counting c;
  IconCache cache(c.parse(), {.entries = 256, .bytes = 1000, .text = 600});
  const std::string a = "<svg a>" + std::string(400, ' ');
  const std::string b = "<svg b>" + std::string(400, ' ');
  const std::string big = "<svg c>" + std::string(590, ' ');
  auto ida = cache.Get(a).id;
  cache.Get(b);
  EXPECT_EQ(cache.Bytes(), a.size() + b.size());
  // The first two texts take 407 bytes each and this one 597, together 1411. Dropping the first
  // leaves 1004, still over 1000, so the second goes too and 597 remain.
  cache.Get(big);
  EXPECT_LE(cache.Bytes(), 1000u);
  EXPECT_EQ(cache.ById(ida), nullptr);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.Bytes(), big.size());
}

// Many threads over a few texts: each text parsed once, every answer the same picture.
TEST(IconCache, ConcurrentLookupsParseOnce) {
  Counting c;
  IconCache cache(c.parse(), {.entries = 8, .bytes = 4 << 20, .text = 65536});
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        // Each thread starts at a different icon. Six icons fit within the 8 entries, so nothing
        // is evicted and exactly 6 parses are expected.
        const int n = (i + t) % 6;
        IconCache::Found got = cache.Get(Icon(n));
        auto* drawn = dynamic_cast<const Drawn*>(got.picture.get());
        if (drawn == nullptr || drawn->text != Icon(n)) ++wrong;
        if (auto again = cache.ById(got.id); again != nullptr && again != got.picture) ++wrong;
        (void)cache.Size();
      }
    });
  }
  // All threads must end before the counters are compared and the cache is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(c.calls, 6);
}

}  // namespace
}  // namespace wendloft::pages::plugins
