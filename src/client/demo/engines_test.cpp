/*
 * Drives the demo client through its public calls to check the remote engines, the routing
 * preview, push channels and plugin debugging. Each test gets its own fixture, so channel
 * numbering starts again at "ch-1" every time. Times are compared exactly with the fixture's
 * clock, which these tests do not advance. A base::Error is true when it holds a failure, so
 * ASSERT_FALSE around a call demands success. The fixture's counter, told, shows whether a call
 * notified the subscribers.
 */
#include <gtest/gtest.h>

#include "client/demo/fixture_test.h"
#include "model/codes.h"

namespace wendloft::demo {
namespace {

constexpr std::string_view kAria2 = "ext:official.aria2/remote";
constexpr std::string_view kQB = "ext:official.qbittorrent/remote";

// Every rule names a domain that no input below has, so the matching cases also pin down that
// RoutePreview ignores domains.
model::RouteRule rule(std::string id, std::string_view target, std::vector<std::string> protocols = {},
                      bool off = false) {
  return {.ID = id,
          .Name = "rule " + id,
          .Match = {.Protocols = std::move(protocols), .Domains = {"elsewhere.org"}},
          .Target = std::string(target),
          .Off = off};
}

TEST_F(DemoTest, TwoRemoteEngines) {
  auto engines = c->Engines();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0].ID, kAria2);
  EXPECT_EQ(engines[0].Name, "aria2");
  EXPECT_EQ(engines[1].ID, kQB);
  // The missing "http" matters to the routing cases, where a rule for this engine must be passed
  // over for a web link.
  EXPECT_EQ(engines[1].Accepts, (std::vector<std::string>{"bt", "magnet"}));
  EXPECT_TRUE(engines[1].Remote);
}

TEST_F(DemoTest, RoutePreviewWalksTheRules) {
  struct Case {
    std::string what;
    std::vector<model::RouteRule> rules;
    std::string input;
    std::optional<model::Resource> resource;
    // Fields left out stay empty; {} therefore expects not even a protocol, as for a scheme in
    // capitals.
    model::RouteResult want;
  } cases[] = {
      {"any protocol to the remote engine", {rule("a", kAria2)}, "ftp://files.example.com/a.iso", std::nullopt,
       {.Protocol = "ftp", .Engine = std::string(kAria2), .Name = "aria2", .Rule = "a", .RuleName = "rule a"}},
      {"an engine that does not take the protocol", {rule("q", kQB), rule("b", "builtin")}, "https://example.com/a",
       std::nullopt, {.Protocol = "http", .Rule = "b", .RuleName = "rule b"}},
      {"magnet in capitals", {rule("q", kQB)}, "  MAGNET:?xt=urn:btih:abc", std::nullopt,
       {.Protocol = "magnet", .Engine = std::string(kQB), .Name = "qBittorrent", .Rule = "q", .RuleName = "rule q"}},
      {"scheme in capitals", {rule("a", kAria2)}, "HTTPS://example.com/a", std::nullopt, {}},
      {"switched off", {rule("a", kAria2, {}, true)}, "https://example.com/a", std::nullopt, {.Protocol = "http"}},
      {"protocol list", {rule("a", kAria2, {"ftp"}), rule("b", kAria2, {"http", "bt"})}, "http://example.com/a",
       std::nullopt,
       {.Protocol = "http", .Engine = std::string(kAria2), .Name = "aria2", .Rule = "b", .RuleName = "rule b"}},
      {"unknown target", {rule("x", "ext:someone.else/remote"), rule("b", "builtin")}, "https://example.com/a",
       std::nullopt, {.Protocol = "http", .Rule = "b", .RuleName = "rule b"}},
      {"the resource's link wins", {rule("q", kQB)}, "https://example.com/a",
       model::Resource{.URL = "magnet:?xt=urn:btih:abc"},
       {.Protocol = "magnet", .Engine = std::string(kQB), .Name = "qBittorrent", .Rule = "q", .RuleName = "rule q"}},
      {"no rules", {}, "https://example.com/a", std::nullopt, {.Protocol = "http"}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto s = c->Settings();
    // Each case replaces the whole rule list in a copy of the current settings, so no rule leaks
    // from one case into the next.
    s.Routes = cs.rules;
    ASSERT_FALSE(c->SetSettings(s));
    auto got = c->RoutePreview(cs.input, cs.resource);
    // Comparing the JSON forms checks the results in one go and prints a readable difference.
    EXPECT_EQ(model::ToJSON(got), model::ToJSON(cs.want));
  }
}

// One client goes through five stages that build on each other: new channels, a test, the masked
// list sent back, new secrets, and lists that must be refused. The numbers and names expected late
// in the test depend on the earlier stages.
TEST_F(DemoTest, PushChannelsNeverHoldASecret) {
  // Counting starts here for the check on the last line: neither storing nor testing a channel
  // tells the subscribers.
  told = 0;
  // The ID "mine" is not stored, so it must give way to "ch-1". The channel fills every field that
  // gets masked, while the next one has no encryption key.
  model::PushChannel hook{.ID = "mine",
                          .Kind = "webhook",
                          .Name = "Hook",
                          .Secret = "https://hooks.example.com/t/abc",
                          .EncryptKey = "k",
                          .Headers = {{"Authorization", "Bearer xyz"}, {"X-Key", "2"}}};
  model::PushChannel bark{.Kind = "bark", .Name = "Phone", .Secret = "device-key"};
  ASSERT_FALSE(c->SetPushChannels({hook, bark}));
  auto stored = c->PushChannels();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].ID, "ch-1");
  EXPECT_EQ(stored[1].ID, "ch-2");
  for (const auto& ch : stored) {
    EXPECT_EQ(ch.Secret, kMask);
    for (const auto& h : ch.Headers) EXPECT_EQ(h.Value, kMask);
  }
  EXPECT_EQ(stored[0].EncryptKey, kMask);
  EXPECT_EQ(stored[0].Headers[0].Name, "Authorization");
  // An unset key must not turn into the mask.
  EXPECT_TRUE(stored[1].EncryptKey.empty());

  // A test sets the sent time; sending the masked list back keeps it and the IDs.
  ASSERT_FALSE(c->TestPushChannel(ctx, stored[0]));
  auto again = c->PushChannels();
  again[0].Name = "Renamed";
  ASSERT_FALSE(c->SetPushChannels(again));
  stored = c->PushChannels();
  EXPECT_EQ(stored[0].ID, "ch-1");
  EXPECT_EQ(stored[0].Name, "Renamed");
  // The time survives the renaming because it is taken over from the stored record with the same
  // ID.
  EXPECT_EQ(stored[0].SentAt, clock.Now());

  // A new secret under a stored ID keeps the channel; under an unknown ID it makes a new one.
  again = c->PushChannels();
  again[1].Secret = "new-device-key";
  again.push_back({.ID = "ch-9", .Kind = "bark", .Name = "Tablet", .Secret = "tablet-key"});
  ASSERT_FALSE(c->SetPushChannels(again));
  stored = c->PushChannels();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].ID, "ch-2");
  EXPECT_EQ(stored[1].Secret, kMask);
  // The counter stood at 2 after the first list, and known IDs do not move it, so "ch-9" becomes
  // "ch-3".
  EXPECT_EQ(stored[2].ID, "ch-3");

  struct Bad {
    std::string what;
    model::PushChannel ch;
  } bad[] = {
      {"masked under an unknown ID", {.ID = "ch-77", .Kind = "bark", .Name = "X", .Secret = std::string(kMask)}},
      {"no name", {.Kind = "bark", .Secret = "k"}},
      {"no secret", {.Kind = "bark", .Name = "X"}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    auto list = c->PushChannels();
    // The bad entry comes after three good ones, so the whole list must be refused for the checks
    // below to hold.
    list.push_back(b.ch);
    EXPECT_EQ(model::CodeOf(c->SetPushChannels(list)), "settings.invalid");
    auto now = c->PushChannels();
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].Name, "Renamed");
  }
  EXPECT_EQ(told, 0);
}

TEST_F(DemoTest, PushTestHook) {
  ASSERT_FALSE(c->SetPushChannels({{.Kind = "telegram", .Name = "Bot", .Secret = "123:abc", .ChatID = "7"}}));
  auto ch = c->PushChannels().at(0);
  // The hook writes to this variable by reference, so it has to outlive every call of the hook.
  std::string seenSecret;
  c->SetPushTest([&](const model::PushChannel& p) {
    seenSecret = p.Secret;
    return base::New("chat not found");
  });
  auto err = c->TestPushChannel(ctx, ch);
  EXPECT_EQ(model::CodeOf(err), "push.failed");
  EXPECT_EQ(model::ErrorOf(err)->Params.at("Detail").Text(), "chat not found");
  // The hook gets the channel as the caller passed it, here a copy from PushChannels that is
  // already masked.
  EXPECT_EQ(seenSecret, kMask);
  auto stored = c->PushChannels().at(0);
  ASSERT_TRUE(stored.Error.has_value());
  EXPECT_EQ(stored.Error->Code, "push.failed");
  EXPECT_EQ(stored.Error->Params.at("Detail").Text(), "chat not found");
  // This channel was never sent successfully, and a failure sets no time.
  EXPECT_FALSE(stored.SentAt.has_value());

  c->SetPushTest({});
  // The copy in ch predates the failure, but only its ID is used to find the stored channel whose
  // error is cleared.
  ASSERT_FALSE(c->TestPushChannel(ctx, ch));
  stored = c->PushChannels().at(0);
  EXPECT_FALSE(stored.Error.has_value());
  EXPECT_EQ(stored.SentAt, clock.Now());
  // A channel that is not stored only gets the outcome.
  EXPECT_FALSE(c->TestPushChannel(ctx, {.ID = "ch-40", .Name = "Other", .Secret = "x"}));
  EXPECT_EQ(c->PushChannels().size(), 1u);
}

TEST_F(DemoTest, PluginDebugging) {
  EXPECT_EQ(model::CodeOf(c->LoadDevExtension(ctx, {.Dir = "/home/demo/plugin"}).error()), "api.bad_request");
  auto none = c->ExtensionDebug(ctx, "community.tube");
  EXPECT_EQ(model::CodeOf(none.error()), "ext.not_found");
  EXPECT_EQ(model::ErrorOf(none.error())->Params.at("ID").Text(), "community.tube");

  // The first lookup had to fail before this. The plugin declares no methods, yet its traces name
  // "community.tube/video", since the handler is made from the ID alone.
  c->AddPlugin({.ID = "community.tube", .Name = "Tube"});
  auto traces = c->ExtensionDebug(ctx, "community.tube");
  ASSERT_TRUE(traces.has_value());
  ASSERT_EQ(traces->size(), 2u);
  const auto& ok = traces->at(0);
  const auto& failed = traces->at(1);
  EXPECT_EQ(ok.At, clock.Now() - std::chrono::seconds(60));
  EXPECT_EQ(ok.Handler, "community.tube/video");
  // Only the end is compared, which leaves the sample site free to change.
  EXPECT_TRUE(ok.Input.ends_with("/watch?v=1"));
  EXPECT_EQ(ok.Items, 2);
  EXPECT_FALSE(ok.Error.has_value());
  ASSERT_EQ(ok.Fetched.size(), 2u);
  EXPECT_EQ(ok.Fetched[1].Millis, 420);
  EXPECT_EQ(ok.Logs.at(0).Message, "found 2 formats");
  EXPECT_EQ(failed.At, clock.Now() - std::chrono::seconds(180));
  EXPECT_EQ(failed.Error->Code, "ext.failed");
  EXPECT_EQ(failed.Error->Params.at("Detail").Text(), "no streams");
  EXPECT_EQ(failed.Fetched.at(0).Status, 404);
  EXPECT_TRUE(failed.Logs.empty());
}

}  // namespace
}  // namespace wendloft::demo
