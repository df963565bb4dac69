/*
 * Runs the routing functions over tables of inputs and expected results. The tests follow the path
 * of a decision: a resource becomes a subject, its site is held against domains, the conditions
 * are combined, the first usable rule is picked, and last a rule is put into words. They share
 * only the resource maker, and their messages name the failing row in all but the last table, so a
 * row can be added without touching the loops.
 */
#include "core/route/route.h"

#include <gtest/gtest.h>

namespace wendloft::route {
namespace {

// The defaults matter to the results: without a file name the kind comes from the URL's path, and
// size 0 means unknown.
model::Resource Res(std::string url, std::string protocol, std::string filename = "", std::int64_t size = 0) {
  return model::Resource{.URL = std::move(url), .Protocol = std::move(protocol), .Filename = std::move(filename),
                         .Size = size};
}

// The first row loses its port and capitals in the site and takes "archive" from the path's
// "b.zip". "[::1]" gives no site but keeps its path, so "a.iso" still yields "app"; "%zz" does not
// parse, so the same name is lost and "doc" remains. The last four rows expect a wholly empty
// subject, even where the file name says video.
TEST(SubjectOfTest, Table) {
  struct Case {
    model::Resource r;
    Subject want;
  } cases[] = {
      {Res("https://DL.Example.com:8443/a/b.zip", "http", "", 5), {"http", "dl.example.com", 5, "archive"}},
      {Res("https://example.com/watch?v=1", "http", "clip.mp4"), {"http", "example.com", 0, "video"}},
      {Res("https://example.com/download", "http"), {"http", "example.com", 0, "doc"}},
      {Res("ftp://files.example.org/pub/song.mp3", "ftp", "song.mp3", 9), {"ftp", "files.example.org", 9, "audio"}},
      {Res("https://tracker.example.net/x.torrent", "bt", "x"), {"bt", "tracker.example.net", 0, "torrent"}},
      {Res("/home/ann/x.torrent", "bt", "x"), {"bt", "", 0, "torrent"}},
      {Res("magnet:?xt=urn:btih:00&dn=movie.mkv", "magnet", "movie.mkv"), {"magnet", "", 0, "torrent"}},
      {Res("http://[::1]:8080/a.iso", "http"), {"http", "", 0, "app"}},
      {Res("http://%zz/a.iso", "http"), {"http", "", 0, "doc"}},  // does not parse
      // Never routed by rules.
      {Res("https://example.com/v.m3u8", "hls", "v.mp4"), {}},
      {Res("https://example.com/v.mpd", "dash", "v.mp4"), {}},
      {Res("https://example.com/v", "ext:some.plugin/engine"), {}},
      {Res("https://example.com/v", ""), {}},
  };
  for (const auto& c : cases) {
    const Subject got = SubjectOf(c.r);
    // The fields are printed singly because Subject defines a comparison but no text form, and a
    // failed row would otherwise be hard to read.
    EXPECT_EQ(got, c.want) << c.r.Protocol << " " << c.r.URL << ": got " << got.Protocol << "|" << got.Site << "|"
                           << got.Size << "|" << got.Kind;
  }
}

TEST(InDomainsTest, ASiteAndItsSubdomains) {
  struct Case {
    std::vector<std::string> domains;
    std::string site;
    bool want;
  } cases[] = {
      {{"example.com"}, "example.com", true},
      {{"example.com"}, "dl.cdn.example.com", true},
      {{"example.com"}, "badexample.com", false},
      {{"example.com"}, "example.com.evil.org", false},
      {{".Example.COM"}, "files.example.com", true},
      {{"example.com."}, "example.com", true},
      {{"sub.example.com"}, "example.com", false},
      {{"not a host", "other.org"}, "www.other.org", true},
      {{"example.com"}, "", false},
      {{}, "example.com", false},
  };
  for (const auto& c : cases) {
    // The guard keeps the message from reading the first entry of the row whose list is empty.
    EXPECT_EQ(inDomains(c.domains, c.site), c.want) << c.site << " in " << (c.domains.empty() ? "" : c.domains[0]);
  }
}

TEST(MatchTest, Conditions) {
  const Subject web{"http", "dl.example.com", 1000, "video"};
  // Differs from web in the size alone, so the rows that use it fail because of the unknown size:
  // 0 is refused even by a maximum of 1000.
  const Subject unsized{"http", "dl.example.com", 0, "video"};
  // Has neither site nor size, so any domain condition fails for it, while a kind condition can
  // still hold.
  const Subject magnet{"magnet", "", 0, "torrent"};
  struct Case {
    std::string what;
    model::RouteMatch m;
    Subject s;
    bool want;
  } cases[] = {
      {"no condition", {}, web, true},
      {"protocol in list", {.Protocols = {"ftp", "http"}}, web, true},
      {"protocol not in list", {.Protocols = {"ftp"}}, web, false},
      {"site", {.Domains = {"example.com"}}, web, true},
      {"other site", {.Domains = {"example.org"}}, web, false},
      {"site of a magnet link", {.Domains = {"example.com"}}, magnet, false},
      {"kind", {.Kinds = {"audio", "video"}}, web, true},
      {"a magnet link is no video", {.Kinds = {"video"}}, magnet, false},
      {"a magnet link is a torrent", {.Kinds = {"torrent"}}, magnet, true},
      {"max 1000 takes 1000", {.MaxSize = 1000}, web, true},
      {"max 999", {.MaxSize = 999}, web, false},
      {"min 1000 takes 1000", {.MinSize = 1000}, web, true},
      {"min 1001", {.MinSize = 1001}, web, false},
      {"between", {.MinSize = 10, .MaxSize = 1000}, web, true},
      {"min without a size", {.MinSize = 1}, unsized, false},
      {"max without a size", {.MaxSize = 1000}, unsized, false},
      {"all hold", {.Protocols = {"http"}, .Domains = {"example.com"}, .MinSize = 1, .Kinds = {"video"}}, web, true},
      {"one fails", {.Protocols = {"http"}, .Domains = {"example.com"}, .Kinds = {"doc"}}, web, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Match(c.s, c.m), c.want) << c.what;
  // The size bounds on whole resources.
  const model::RouteMatch max1000{.MaxSize = 1000};
  // These go through SubjectOf, so they also show that the resource's size reaches the bounds
  // unchanged; the table above sets it on the subject directly.
  EXPECT_TRUE(Match(SubjectOf(Res("https://a.example/x.bin", "http", "", 1000)), max1000));
  EXPECT_FALSE(Match(SubjectOf(Res("https://a.example/x.bin", "http", "", 1001)), max1000));
  EXPECT_FALSE(Match(SubjectOf(Res("https://a.example/x.bin", "http", "", 999)), {.MinSize = 1000}));
}

// In "a missing engine is passed over", r1 matches the video but "ext:gone/e" is refused, so r2
// decides with index 1. In "builtin stops the search" the answer is 0 although the availability
// test would refuse "builtin", which shows that it is not consulted for that target.
TEST(DecideTest, FirstRuleThatIsOnMatchesAndCanTakeIt) {
  const model::RouteMatch videos{.Kinds = {"video"}};
  // Has no condition, so it matches every subject that has a protocol; rows using it test only the
  // switch, the target and the order.
  const model::RouteMatch any{};
  auto rule = [](std::string id, model::RouteMatch m, std::string target, bool off = false) {
    return model::RouteRule{.ID = std::move(id), .Match = std::move(m), .Target = std::move(target), .Off = off};
  };
  const Subject video{"http", "example.com", 0, "video"};
  // Makes an availability test that accepts exactly one target. It keeps a view, not a copy, so
  // pass it literals: a temporary string would be gone before Decide calls the test.
  auto only = [](std::string_view id) { return [id](std::string_view t) { return t == id; }; };
  struct Case {
    std::string what;
    std::vector<model::RouteRule> rules;
    Available available;
    Subject s;
    // The index of the deciding rule, or none when no rule decides.
    std::optional<std::size_t> want;
  } cases[] = {
      {"no rules", {}, only("ext:a/e"), video, std::nullopt},
      {"a rule that is off never decides", {rule("r1", any, "ext:a/e", true)}, only("ext:a/e"), video, std::nullopt},
      {"off, then on", {rule("r1", any, "ext:a/e", true), rule("r2", any, "ext:a/e")}, only("ext:a/e"), video, 1},
      {"no match", {rule("r1", {.Kinds = {"doc"}}, "ext:a/e")}, only("ext:a/e"), video, std::nullopt},
      {"builtin stops the search",
       {rule("r1", videos, "builtin"), rule("r2", any, "ext:a/e")}, only("ext:a/e"), video, 0},
      {"builtin needs no engine", {rule("r1", any, "builtin")}, only("none"), video, 0},
      {"a missing engine is passed over",
       {rule("r1", videos, "ext:gone/e"), rule("r2", any, "ext:a/e")}, only("ext:a/e"), video, 1},
      {"every engine missing", {rule("r1", any, "ext:gone/e")}, only("ext:a/e"), video, std::nullopt},
      {"without a test every target is there", {rule("r1", any, "ext:gone/e")}, nullptr, video, 0},
      {"an empty subject", {rule("r1", any, "builtin")}, nullptr, Subject{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Decide(c.rules, c.available, c.s);
    // Stops the test on a mismatch, because the lines below read the expected index, which a row
    // without a decision does not have.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->Index, *c.want) << c.what;
    // Compares addresses, not contents: the decision must point into the caller's own list, not at
    // a copy of the rule.
    EXPECT_EQ(got->Rule, &c.rules[*c.want]) << c.what;
  }
}

// A name replaces the conditions altogether. Otherwise the order is fixed as protocols, domains,
// kinds, size, whatever order a rule was filled in. Domains appear as typed, so "Example.com"
// keeps its capital, and the target is not mentioned: the last row gives just "torrent".
TEST(DescribeTest, Table) {
  struct Case {
    model::RouteRule r;
    std::string want;
  } cases[] = {
      {{.ID = "r", .Name = "Big videos", .Match = {.Protocols = {"http"}, .MinSize = 5}}, "Big videos"},
      {{.ID = "r"}, "everything"},
      {{.ID = "r", .Match = {.MaxSize = 1000}}, "size <= 1000"},
      {{.ID = "r", .Match = {.MinSize = 1048576}}, "size >= 1048576"},
      {{.ID = "r", .Match = {.MinSize = 10, .MaxSize = 20}}, "size 10-20"},
      {{.ID = "r",
        .Match = {.Protocols = {"http", "ftp"}, .Domains = {"Example.com", ".cdn.example.org"}, .MinSize = 1,
                  .Kinds = {"video", "audio"}}},
       "http/ftp, Example.com/.cdn.example.org, video/audio, size >= 1"},
      {{.ID = "r", .Match = {.Kinds = {"torrent"}}, .Target = "ext:a/e"}, "torrent"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.r), c.want);
}

}  // namespace
}  // namespace wendloft::route
