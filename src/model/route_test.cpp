/*
 * Pins down the exact error texts and JSON strings of the routing, push and node records. Rule
 * checks are compared as text, where "<nil>" stands for success, so rewording a message or
 * reordering the checks shows up here. The JSON tests compare whole strings, which fixes member
 * order and which empty members are left out.
 */
#include "model/route.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "model/node.h"
#include "model/push.h"

namespace wendloft::model {
namespace {

std::string ErrText(const base::Error& e) { return e ? e.Text() : "<nil>"; }

// A rule that passes Check as it stands; the tests start from it and spoil one thing at a time.
RouteRule Rule(std::string id = "r1") { return RouteRule{.ID = std::move(id), .Target = "ext:p/e"}; }

TEST(Route, RuleCheckTable) {
  // Builds a fresh valid rule for each case, so a change made for one cannot leak into another.
  auto with = [](auto change) {
    RouteRule r = Rule();
    change(r);
    return r;
  };
  // The first of the 51 entries is also no valid site. The case below still expects the message
  // about the count, which proves that the count is checked before the sites.
  std::vector<std::string> domains51(51, "example.com");
  domains51[0] = "bad/site";
  // Limits are tried on both sides: 64 and 65 bytes for the ID, 80 and 81 for the name, 200 and
  // 201 for the target. Where a list mixes good and bad entries, the message must name the bad
  // one. The last case shows that Off does not excuse a rule from the checks.
  struct {
    RouteRule rule;
    std::string want;
  } cases[] = {
      {Rule(), "<nil>"},
      {Rule(std::string(64, 'i')), "<nil>"},
      {Rule(std::string(65, 'i')), "model: a routing rule needs an ID of at most 64 bytes"},
      {Rule(""), "model: a routing rule needs an ID of at most 64 bytes"},
      {with([](RouteRule& r) { r.Name = std::string(80, 'n'); }), "<nil>"},
      {with([](RouteRule& r) { r.Name = std::string(81, 'n'); }), R"(model: the name of routing rule "r1" is too long)"},
      {with([](RouteRule& r) { r.Target = std::string(200, 't'); }), "<nil>"},
      {with([](RouteRule& r) { r.Target = std::string(201, 't'); }), R"(model: routing rule "r1" has no target)"},
      {with([](RouteRule& r) { r.Target = ""; }), R"(model: routing rule "r1" has no target)"},
      {with([](RouteRule& r) { r.Match.MinSize = -1; }), R"(model: routing rule "r1" has a negative size)"},
      {with([](RouteRule& r) { r.Match.MinSize = 10; }), "<nil>"},
      {with([](RouteRule& r) { r.Match.MinSize = 10, r.Match.MaxSize = 5; }),
       R"(model: routing rule "r1" has a smallest size over its largest)"},
      {with([](RouteRule& r) { r.Match.MinSize = 10, r.Match.MaxSize = 10; }), "<nil>"},
      {with([&](RouteRule& r) { r.Match.Domains = domains51; }),
       R"(model: routing rule "r1" names 51 sites, want at most 50)"},
      {with([](RouteRule& r) { r.Match.Protocols = {"http", "hls"}; }),
       R"(model: routing rule "r1": "hls" is not a protocol (http, ftp, bt, magnet))"},
      {with([](RouteRule& r) { r.Match.Domains = {"Example.com", "host:80"}; }),
       R"(model: routing rule "r1": "host:80" is not a site)"},
      {with([](RouteRule& r) { r.Match.Domains = {"a/b"}; }), R"(model: routing rule "r1": "a/b" is not a site)"},
      {with([](RouteRule& r) { r.Match.Kinds = {"video", "ebook"}; }),
       R"(model: routing rule "r1": "ebook" is not a kind of file)"},
      {with([](RouteRule& r) { r.Off = true, r.Match.Kinds = {"ebook"}; }),
       R"(model: routing rule "r1": "ebook" is not a kind of file)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrText(c.rule.Check()), c.want);
}

TEST(Route, ListCheck) {
  // All 101 rules have an empty ID and would fail their own check, so getting the message about
  // the count shows that the length is tested first.
  std::vector<RouteRule> many(101, Rule(""));
  EXPECT_EQ(ErrText(CheckRouteRules(many)), "model: 101 routing rules, want at most 100");
  std::vector<RouteRule> dup{Rule("a"), Rule("b"), Rule("a")};
  EXPECT_EQ(ErrText(CheckRouteRules(dup)), R"(model: two routing rules have the ID "a")");
  // The third rule now has two problems, a repeated ID and no target. Its own check runs before
  // its ID is compared, so the missing target is reported.
  dup[2].Target.clear();
  EXPECT_EQ(ErrText(CheckRouteRules(dup)), R"(model: routing rule "a" has no target)") << "a rule's own check first";
  EXPECT_EQ(ErrText(CheckRouteRules({})), "<nil>");
}

TEST(Route, MatchAndJSON) {
  EXPECT_TRUE(RouteMatch{}.Empty());
  EXPECT_FALSE(RouteMatch{.MaxSize = 1}.Empty());
  EXPECT_EQ(base::DumpJSON(ToJSON(Rule())), R"({"id":"r1","match":{},"target":"ext:p/e"})");
  // The members stand in the order of the field tables and none is empty, so decoding and dumping
  // must give back this very text.
  const char* full =
      R"({"id":"r","name":"N","match":{"protocols":["http"],"domains":["a.com"],"min_size":1,"max_size":2,)"
      R"("kinds":["video"]},"target":"t","off":true})";
  RouteRule r;
  // An error converts to true, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(base::DecodeJSONText(full, r));
  EXPECT_EQ(base::DumpJSON(ToJSON(r)), full);
  EXPECT_EQ(base::DumpJSON(ToJSON(RouteResult{})), "{}");
  EXPECT_EQ(base::DumpJSON(ToJSON(RouteResult{.Protocol = "http", .RuleName = "x"})),
            R"({"protocol":"http","rule_name":"x"})");
}

TEST(Push, ListsAndChannel) {
  // Joins a list with single spaces, so that one comparison covers both its values and their
  // order.
  auto join = [](std::span<const std::string_view> l) {
    std::string s;
    for (auto v : l) s += (s.empty() ? "" : " ") + std::string(v);
    return s;
  };
  EXPECT_EQ(join(PushKinds()), "telegram bark serverchan webhook");
  EXPECT_EQ(join(PushEvents()), "completed failed all_done added");
  EXPECT_EQ(join(DefaultPushEvents()), "completed failed all_done");
  EXPECT_EQ(join(PushPlaceholders()), "event title text name size error count");

  // Until Events is set, it is written as null and Has answers false.
  PushChannel ch{.Kind = "bark"};
  EXPECT_FALSE(ch.Has("completed"));
  EXPECT_EQ(base::DumpJSON(ToJSON(ch)), R"({"id":"","kind":"bark","name":"","enabled":false,"events":null})");
  // Once a list is set, only the events in it count.
  ch.Events = std::vector<std::string>{"failed"};
  EXPECT_TRUE(ch.Has("failed"));
  EXPECT_FALSE(ch.Has("completed"));
  ch.Headers = {{"X-Token", "t"}};
  ch.Error = ErrorOf(Errorf("push.failed", {{"Detail", "403"}}));
  // 1000 milliseconds after the epoch is written as 00:00:01Z.
  ch.SentAt = base::FromUnixMilli(1000);
  EXPECT_EQ(base::DumpJSON(ToJSON(ch)),
            R"({"id":"","kind":"bark","name":"","enabled":false,"events":["failed"],"headers":[{"name":"X-Token","value":"t"}],)"
            R"("sent_at":"1970-01-01T00:00:01Z","error":{"code":"push.failed","params":{"Detail":"403"}}})");
  // The trip back through JSON must keep the error's parameters, not just its code.
  PushChannel back;
  ASSERT_FALSE(base::DecodeJSON(ToJSON(ch), back));
  EXPECT_EQ(back.Error->Params.at("Detail").Text(), "403");
}

TEST(Node, RecordsJSON) {
  // Counters appear even at 0, whereas the optional members that are set further down do not
  // appear here.
  EXPECT_EQ(base::DumpJSON(ToJSON(Overview{})),
            R"({"node_name":"","speed":0,"running":0,"active":0,"paused":0,"free_space":0,"speed_limit":0})");
  // Lists that were never set are written as null, not as [].
  EXPECT_EQ(base::DumpJSON(ToJSON(NodeInfo{})),
            R"({"id":"","name":"","protocol_version":"","app_version":"","platform":"","headless":false,)"
            R"("capabilities":{"engines":null,"features":null},"free_space":0,"download_dirs":null})");
  EXPECT_EQ(base::DumpJSON(ToJSON(EngineInfo{.ID = "ext:p/e"})), R"({"id":"ext:p/e","plugin":"","name":""})");
  EXPECT_EQ(base::DumpJSON(ToJSON(Tool{.Name = "ffmpeg", .Optional = true, .Total = 5})),
            R"({"name":"ffmpeg","managed":false,"optional":true,"total":5})");
  Overview o{.SpeedLimitUntil = base::FromUnixMilli(2000), .SecretStore = "file"};
  EXPECT_EQ(base::DumpJSON(ToJSON(o)),
            R"({"node_name":"","speed":0,"running":0,"active":0,"paused":0,"free_space":0,"speed_limit":0,)"
            R"("speed_limit_until":"1970-01-01T00:00:02Z","secret_store":"file"})");
}

}  // namespace
}  // namespace wendloft::model
