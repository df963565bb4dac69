/*
 * Checks the order in which Registry::Candidates returns the methods that take an input, and the
 * badge ranks behind that order. Table rows describe methods as plain data; a helper turns each
 * into a fake, the test registers the fakes one by one in a fresh registry, and the returned IDs
 * are compared as an ordered list. Since registration order settles ties, the sequence of methods
 * in a row is part of what the row tests. Separate tests cover a preferred method named by an
 * alias, blank input, declared options and the badge table.
 */
#include <gtest/gtest.h>

#include "core/handler/fake_test.h"
#include "core/handler/handler.h"

namespace wendloft::handler {
namespace {

using testing::FakeDesc;

enum class Kind { kPlain, kNarrow, kEssential };

// Rows fill this by position, so the field order must stay as it is. Trailing fields left out keep
// their defaults: {"p.a", "p.a/broad", "reviewed", 2} is a plain method that takes https links.
struct Method {
  std::string owner;
  std::string id;
  std::string badge = "official";
  Precision prec = kPrecisionAny;
  Kind kind = Kind::kPlain;
  std::string prefix = "https://";
};

// The kind picks the class because the registry finds Narrower and Essential by dynamic_cast. The
// owner does not reach the fake; callers pass it to RegisterGroup themselves.
std::shared_ptr<const Handler> MakeMethod(const Method& m) {
  FakeDesc desc{.ID = m.id, .Badge = m.badge, .Prec = m.prec, .Prefix = m.prefix};
  switch (m.kind) {
    case Kind::kNarrow:
      return std::make_shared<testing::NarrowFake>(desc);
    case Kind::kEssential:
      return std::make_shared<testing::EssentialFake>(desc);
    case Kind::kPlain:
      break;
  }
  return std::make_shared<testing::Fake>(desc);
}

std::vector<std::string> IDs(const std::vector<model::Handler>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.ID);
  return out;
}

TEST(Candidates, RankingTable) {
  const Method direct{"builtin", "builtin/direct", "official", 1, Kind::kEssential, "http"};
  const Method advanced{"builtin", "builtin/advanced", "official", 1, Kind::kEssential, "http"};
  const Method stream{"builtin", "builtin/stream", "official", 2, Kind::kPlain, "https://v.example/a.m3u8"};
  struct Case {
    const char* name;
    std::vector<Method> methods;  // registered in this order
    std::vector<std::string> disabled;
    std::string preferred;
    std::string input;
    std::vector<std::string> want;
  };
  const std::string link = "https://v.example/a.m3u8";
  // A criterion decides only when those before it tie: preferred method, precision, badge rank,
  // narrowness, registration order. "gold" and the empty badge tie as unknown, so p.x/m precedes
  // p.none/m because it registered first.
  const Case cases[] = {
      {"equal ranks keep registration order", {direct, advanced}, {}, "", link,
       {"builtin/direct", "builtin/advanced"}},
      {"higher precision first", {direct, advanced, stream}, {}, "", link,
       {"builtin/stream", "builtin/direct", "builtin/advanced"}},
      {"preferred first over higher precision", {direct, advanced, stream}, {}, "builtin/advanced", link,
       {"builtin/advanced", "builtin/stream", "builtin/direct"}},
      {"preferred that does not match is absent", {direct, stream, {"p.a", "p.a/x", "official", 3, Kind::kPlain, "ftp://"}},
       {}, "p.a/x", link, {"builtin/stream", "builtin/direct"}},
      {"preferred that is switched off is absent", {direct, stream}, {"builtin/stream"}, "builtin/stream", link,
       {"builtin/direct"}},
      {"badge order at equal precision",
       {{"p.dev", "p.dev/m", "dev", 2}, {"p.ai", "p.ai/m", "ai", 2}, {"p.com", "p.com/m", "community", 2},
        {"p.rev", "p.rev/m", "reviewed", 2}, {"p.off", "p.off/m", "official", 2}},
       {}, "", link, {"p.off/m", "p.rev/m", "p.com/m", "p.ai/m", "p.dev/m"}},
      {"unknown badge ranks after every known badge",
       {{"p.x", "p.x/m", "gold", 2}, {"p.none", "p.none/m", "", 2}, {"p.dev", "p.dev/m", "dev", 2},
        {"p.off", "p.off/m", "official", 2}},
       {}, "", link, {"p.off/m", "p.dev/m", "p.x/m", "p.none/m"}},
      {"an unknown badge still wins by precision",
       {{"p.off", "p.off/m", "official", 2}, {"p.x", "p.x/m", "gold", 3}}, {}, "", link, {"p.x/m", "p.off/m"}},
      {"precision beats badge", {{"p.off", "p.off/m", "official", 2}, {"p.dev", "p.dev/m", "dev", 3}}, {}, "", link,
       {"p.dev/m", "p.off/m"}},
      {"narrow before broad at equal precision and badge",
       {{"p.a", "p.a/broad", "reviewed", 2}, {"p.b", "p.b/narrow", "reviewed", 2, Kind::kNarrow}}, {}, "", link,
       {"p.b/narrow", "p.a/broad"}},
      {"badge beats narrowness",
       {{"p.a", "p.a/broad", "official", 2}, {"p.b", "p.b/narrow", "community", 2, Kind::kNarrow}}, {}, "", link,
       {"p.a/broad", "p.b/narrow"}},
      {"switched-off methods are skipped", {direct, advanced, stream, {"p.a", "p.a/m", "official", 2}},
       {"p.a/m", "builtin/stream"}, "", link, {"builtin/direct", "builtin/advanced"}},
      {"essential methods stay on when listed as off", {direct, advanced}, {"builtin/direct"}, "", link,
       {"builtin/direct", "builtin/advanced"}},
      {"methods that do not match are left out", {direct, stream}, {}, "", "http://other.example/f.zip",
       {"builtin/direct"}},
      {"groups keep the order of their first registration",
       {{"p.b", "p.b/m", "reviewed", 2}, {"p.a", "p.a/m", "reviewed", 2}, {"p.b", "p.b/n", "reviewed", 2}}, {}, "",
       link, {"p.b/m", "p.b/n", "p.a/m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    // One call per method, so a repeated owner adds to its existing group: p.b/m, p.a/m, p.b/n
    // become p.b with m and n, then p.a with m. A returned error ends the whole test, not just
    // this row.
    for (const auto& m : c.methods) ASSERT_FALSE(r.RegisterGroup(m.owner, {MakeMethod(m)}));
    r.SetDisabled(c.disabled);
    EXPECT_EQ(IDs(r.Candidates(c.input, c.preferred)), c.want);
  }
}

TEST(Candidates, PreferredThroughAlias) {
  Registry r;
  r.Alias("builtin/yt-dlp", "official.yt-dlp/video");
  // Precision 2 against 1 would put this method first, so the other one leads only if the
  // preferred ID is followed through the alias.
  ASSERT_FALSE(r.Register(MakeMethod({"builtin", "builtin/direct", "official", 2})));
  ASSERT_FALSE(r.RegisterGroup("official.yt-dlp", {MakeMethod({"", "official.yt-dlp/video", "official", 1})}));
  EXPECT_EQ(IDs(r.Candidates("https://v.example/w", "builtin/yt-dlp")),
            (std::vector<std::string>{"official.yt-dlp/video", "builtin/direct"}));
}

TEST(Candidates, BlankInputAsksNoMethod) {
  Registry r;
  // Kept as Fake because Handler has no Matches(); the registry shares this object, so the counter
  // shows its calls. The default empty prefix takes even an empty string, so an empty result
  // cannot come from the fake refusing.
  auto fake = std::make_shared<testing::Fake>(FakeDesc{.ID = "builtin/direct"});
  ASSERT_FALSE(r.Register(fake));
  EXPECT_TRUE(r.Candidates(" \t\n ", "").empty());
  EXPECT_TRUE(r.Candidates("", "").empty());
  EXPECT_EQ(fake->Matches(), 0);
  // Other input is trimmed before the methods see it.
  auto got = r.Candidates("  https://a.example/ ", "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fake->Matches(), 1);
}

TEST(Candidates, DeclaredOptionsReplaceTheDescriptions) {
  Registry r;
  model::Option described{.Key = "described", .Kind = "toggle"};
  model::Option declared{.Key = "quality", .Kind = "single", .Values = {{.Value = "best"}}};
  // Both methods tie on precision and badge, so registration order makes this one got[0].
  ASSERT_FALSE(r.RegisterGroup("p.a", {std::make_shared<testing::DeclareFake>(
                                           FakeDesc{.ID = "p.a/m", .Options = {described}},
                                           std::vector<model::Option>{declared})}));
  ASSERT_FALSE(r.RegisterGroup("p.b", {testing::Plain({.ID = "p.b/m", .Options = {described}})}));
  auto got = r.Candidates("https://a.example/", "");
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].Options.size(), 1u);
  EXPECT_EQ(got[0].Options[0].Key, "quality");
  ASSERT_EQ(got[1].Options.size(), 1u);
  EXPECT_EQ(got[1].Options[0].Key, "described");
}

TEST(BadgeRank, Table) {
  EXPECT_EQ(BadgeRank("official"), 0);
  EXPECT_EQ(BadgeRank("reviewed"), 1);
  EXPECT_EQ(BadgeRank("community"), 2);
  EXPECT_EQ(BadgeRank("ai"), 3);
  EXPECT_EQ(BadgeRank("dev"), 4);
  // Badges outside the table have no fixed number here, only a place after "dev". The capital in
  // "Official" is enough to make it unknown.
  EXPECT_GT(BadgeRank("Official"), BadgeRank("dev"));
  EXPECT_GT(BadgeRank(""), BadgeRank("dev"));
}

}  // namespace
}  // namespace wendloft::handler
