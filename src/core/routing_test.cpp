/*
 * Tests the free routing functions with fixed rules and two made-up plugin engines, without a Core
 * or any network. Tables drive the single decision, the input parsing and the preview; a
 * step-by-step test covers the batch, where leftover values and the number of engine fetches
 * matter. Rule order carries meaning in the tables, since an earlier rule can shadow a later one.
 */
#include "core/routing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::core {
namespace {

model::Resource Res(std::string url, std::string protocol, std::int64_t size = 0) {
  return model::Resource{.URL = std::move(url), .Protocol = std::move(protocol), .Size = size};
}

// Match fields that are not given stay at their defaults. The ID is what a decision reports back,
// so the tables compare against it.
model::RouteRule Rule(std::string id, model::RouteMatch m, std::string target, bool off = false) {
  return model::RouteRule{.ID = std::move(id), .Match = std::move(m), .Target = std::move(target), .Off = off};
}

// The two engines share no protocol, so pairing a resource with the wrong one gives the "listed
// but does not take it" case. The second is marked Remote, which the batch test relies on.
const std::vector<model::EngineInfo> kEngines = {
    {.ID = "ext:cloud.box/fetch", .Plugin = "cloud.box", .Name = "Cloud box", .Accepts = {"http", "ftp"}},
    {.ID = "ext:seed.box/bt", .Plugin = "seed.box", .Name = "Seed box", .Accepts = {"bt", "magnet"}, .Remote = true},
};

TEST(RouteOneTest, Table) {
  // The order is part of the test. For a zip on dl.example.org, "off" is disabled, "videos-here"
  // wants a video, and "gone" matches but its engine is not listed, so "org" decides. For v.mp4 on
  // example.org, "videos-here" comes first and keeps "org" from being reached.
  const std::vector<model::RouteRule> rules = {
      Rule("off", {}, "ext:cloud.box/fetch", true),
      Rule("videos-here", {.Kinds = {"video"}}, "builtin"),
      Rule("gone", {.Domains = {"example.org"}}, "ext:gone.plugin/e"),
      Rule("org", {.Domains = {"example.org"}}, "ext:cloud.box/fetch"),
      Rule("torrents", {.Protocols = {"bt", "magnet"}}, "ext:seed.box/bt"),
      Rule("wrong-protocol", {.Protocols = {"ftp"}}, "ext:seed.box/bt"),
  };
  const std::string unavailable(model::code::kEngineUnavailable);
  // A non-empty code means the call must fail with it, and engine and rule are then not compared.
  // An empty engine with an empty rule means the built-in engine by default.
  struct Case {
    std::string what;
    model::Resource r;
    std::string asked;
    std::string engine, rule, code;
  } cases[] = {
      {"no rule matches", Res("https://example.com/a.zip", "http"), "", "", "", ""},
      {"builtin rule stops the search", Res("https://example.org/v.mp4", "http"), "", "", "videos-here", ""},
      {"a missing engine is passed over", Res("https://dl.example.org/a.zip", "http"), "", "ext:cloud.box/fetch",
       "org", ""},
      {"torrent to the seed box", Res("magnet:?xt=urn:btih:00", "magnet"), "", "ext:seed.box/bt", "torrents", ""},
      {"an engine that does not take the protocol", Res("ftp://example.net/a.iso", "ftp"), "", "", "", ""},
      {"streams are never routed", Res("https://example.org/v.m3u8", "hls"), "", "", "", ""},
      {"builtin asked", Res("https://example.org/a.zip", "http"), "builtin", "", "", ""},
      {"builtin asked for a stream", Res("https://example.org/v.m3u8", "hls"), "builtin", "", "", ""},
      {"an engine asked", Res("https://example.com/a.zip", "http"), "ext:cloud.box/fetch", "ext:cloud.box/fetch", "",
       ""},
      {"an engine asked that is not there", Res("https://example.com/a.zip", "http"), "ext:gone.plugin/e", "", "",
       unavailable},
      {"an engine asked that does not take it", Res("https://example.com/a.torrent", "bt"), "ext:cloud.box/fetch", "",
       "", unavailable},
      {"an engine asked for a stream", Res("https://example.com/v.mpd", "dash"), "ext:cloud.box/fetch", "", "",
       unavailable},
      {"an engine asked for a plugin protocol", Res("https://example.com/v", "ext:cloud.box/fetch"),
       "ext:cloud.box/fetch", "", "", unavailable},
  };
  for (const auto& c : cases) {
    auto got = routeOne(rules, kEngines, c.asked, c.r);
    if (!c.code.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(model::CodeOf(got.error()), c.code) << c.what;
      // Despite its name, this parameter carries the engine ID that was asked for, not the
      // protocol of the resource.
      EXPECT_EQ(model::ErrorOf(got.error())->Params.at("Protocol").Text(), c.asked) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->Engine, c.engine) << c.what;
    EXPECT_EQ(got->Rule, c.rule) << c.what;
  }
}

TEST(RouteAllTest, ClearsThenRoutesEveryResource) {
  // Counts calls to the engine source across the whole test, so the expected values below are
  // running totals.
  int fetched = 0;
  EngineList engines = [&] {
    ++fetched;
    return kEngines;
  };
  // Fills the three fields that routing must clear, so an empty field afterwards proves the
  // clearing and not just a fresh resource.
  auto stale = [](model::Resource r) {
    r.Engine = "ext:old/e";
    r.Route = "old-rule";
    r.Remote = "old-node";
    return r;
  };

  // No rules and no engine asked: everything goes to the built-in engines.
  std::vector<model::Resource> rs = {stale(Res("https://example.org/a.zip", "http")),
                                     stale(Res("magnet:?xt=urn:btih:00", "magnet"))};
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means success.
  ASSERT_FALSE(routeAll({}, engines, rs, ""));
  EXPECT_EQ(fetched, 0);
  for (const auto& r : rs) EXPECT_TRUE(r.Engine.empty() && r.Route.empty() && r.Remote.empty()) << r.URL;

  // Rules: the engines are fetched once for all resources.
  const std::vector<model::RouteRule> rules = {Rule("torrents", {.Kinds = {"torrent"}}, "ext:seed.box/bt")};
  rs = {stale(Res("https://example.org/a.zip", "http")), stale(Res("magnet:?xt=urn:btih:00", "magnet"))};
  ASSERT_FALSE(routeAll(rules, engines, rs, ""));
  // The first call fetched nothing, so this single fetch served both resources of the second call.
  EXPECT_EQ(fetched, 1);
  // No rule matches the zip, yet its old engine and rule must still be gone.
  EXPECT_EQ(rs[0].Engine, "");
  EXPECT_EQ(rs[0].Route, "");
  EXPECT_EQ(rs[1].Engine, "ext:seed.box/bt");
  EXPECT_EQ(rs[1].Route, "torrents");
  // Routing leaves this empty even though the chosen engine is marked Remote.
  EXPECT_EQ(rs[1].Remote, "");

  // An engine asked that cannot take the second resource ends routing with its error.
  rs = {Res("https://example.org/a.zip", "http"), Res("https://example.org/v.m3u8", "hls")};
  base::Error err = routeAll(rules, engines, rs, "ext:cloud.box/fetch");
  EXPECT_EQ(model::CodeOf(err), model::code::kEngineUnavailable);
  // The first resource was routed before the second one failed, and that result is not rolled
  // back.
  EXPECT_EQ(rs[0].Engine, "ext:cloud.box/fetch");
}

TEST(ResourceOfInputTest, Table) {
  struct Case {
    std::string input;
    std::string url, protocol;
  } cases[] = {
      {"  https://example.com/a.zip  ", "https://example.com/a.zip", "http"},
      {"HTTP://example.com/a", "HTTP://example.com/a", "http"},
      {"sftp://host/a.iso", "sftp://host/a.iso", "ftp"},
      {"ftps://host/a.iso", "ftps://host/a.iso", "ftp"},
      {"Magnet:?xt=urn:btih:00", "Magnet:?xt=urn:btih:00", "magnet"},
      {"https://example.com/a.TORRENT?x=1", "https://example.com/a.TORRENT?x=1", "bt"},
      {"/home/ann/a.torrent", "/home/ann/a.torrent", "bt"},
      {"https://example.com/get?f=a.torrent", "https://example.com/get?f=a.torrent", "http"},
      {"mailto:ann@example.com", "", ""},
      {"http://%zz", "", ""},
      {"just words", "", ""},
  };
  for (const auto& c : cases) {
    const model::Resource r = resourceOfInput(c.input);
    EXPECT_EQ(r.URL, c.url) << c.input;
    EXPECT_EQ(r.Protocol, c.protocol) << c.input;
  }
}

TEST(RoutePreviewTest, Table) {
  // The first two rules have no name, so their RuleName must be worded from their condition, such
  // as "example.net" or "size >= 1000". The third has a name, which is used instead.
  const std::vector<model::RouteRule> rules = {
      Rule("here", {.Domains = {"example.net"}}, "builtin"),
      Rule("big", {.MinSize = 1000}, "ext:cloud.box/fetch"),
      {.ID = "named", .Name = "Torrents to the box", .Match = {.Kinds = {"torrent"}}, .Target = "ext:seed.box/bt"},
  };
  const EngineList engines = [] { return kEngines; };
  // Its 5000 bytes pass the 1000 of "big", and its host is not example.net, so "here" does not
  // claim it. Paired below with an example.net input, it shows which of the two is used.
  const model::Resource big = Res("https://example.com/a.iso", "http", 5000);
  // Large enough for "big", so the empty preview comes from its protocol and not from its size.
  const model::Resource hls = Res("https://example.com/v.m3u8", "hls", 5000);
  // A null resource makes the preview work from the input text. Each case has its own rules, so
  // one can run with none.
  struct Case {
    std::string what;
    std::vector<model::RouteRule> rules;
    std::string input;
    const model::Resource* resource;
    model::RouteResult want;
  } cases[] = {
      {"a web link without rules", {}, "https://example.com/a.zip", nullptr, {.Protocol = "http"}},
      {"an input no protocol fits", rules, "not a link", nullptr, {}},
      {"a builtin rule", rules, "https://dl.example.net/a.zip", nullptr,
       {.Protocol = "http", .Rule = "here", .RuleName = "example.net"}},
      {"the resource wins over the input", rules, "https://dl.example.net/a.zip", &big,
       {.Protocol = "http", .Engine = "ext:cloud.box/fetch", .Name = "Cloud box", .Rule = "big",
        .RuleName = "size >= 1000"}},
      {"a named rule", rules, "magnet:?xt=urn:btih:00", nullptr,
       {.Protocol = "magnet", .Engine = "ext:seed.box/bt", .Name = "Seed box", .Rule = "named",
        .RuleName = "Torrents to the box"}},
      {"an HLS resource", rules, "", &hls, {}},
  };
  for (const auto& c : cases) {
    const model::RouteResult got = routePreview(c.rules, engines, c.input, c.resource);
    // Comparing the JSON text checks the fields that ToJSON writes in one go, and a failure prints
    // both results.
    EXPECT_EQ(base::DumpJSON(model::ToJSON(got)), base::DumpJSON(model::ToJSON(c.want))) << c.what;
  }
}

}  // namespace
}  // namespace wendloft::core
