// Proxy passwords of the settings and the credentials of push channels.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "core/vault/recording_store.h"
#include "core/vault/vault.h"
#include "logx/capture.h"
#include "logx/log.h"
#include "logx/text_handler.h"

namespace wendloft::vault {
namespace {

config::ProxyRule rule(std::string domain, std::string url) {
  return config::ProxyRule{.Domain = std::move(domain), .Proxy = model::Proxy{.Mode = "custom", .URL = std::move(url)}};
}

config::Settings withProxies(std::string global, std::vector<config::ProxyRule> rules) {
  config::Settings s;
  s.Proxy = model::Proxy{.Mode = "custom", .URL = std::move(global)};
  s.ProxyRules = std::move(rules);
  return s;
}

std::vector<std::string> urlsOf(const config::Settings& s) {
  std::vector<std::string> out{s.Proxy.URL};
  for (const auto& r : s.ProxyRules) out.push_back(r.Proxy.URL);
  return out;
}

using CapturedLog = logx::CaptureDefault;

class SettingsVaultTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  Vault v_{store_};
};

TEST_F(SettingsVaultTest, SealAndUnsealProxyPasswords) {
  const auto s = withProxies("http://ann:global-pw@proxy.example:8080",
                             {rule("a.example", "socks5://bob:rule-pw@socks.example:1080"),
                              rule("b.example", "http://open.example:3128"), rule("c.example", "http://cy@c.example:1")});
  EXPECT_TRUE(v_.HoldsSettings(s));
  auto [sealed, err] = v_.SealSettings(config::Settings{}, s);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(urlsOf(sealed), (std::vector<std::string>{"http://ann@proxy.example:8080", "socks5://bob@socks.example:1080",
                                                       "http://open.example:3128", "http://cy@c.example:1"}));
  EXPECT_FALSE(v_.HoldsSettings(sealed));
  EXPECT_EQ(store_->Inner().Get("proxy/global/password").value_or("?"), "global-pw");
  EXPECT_EQ(store_->Inner().Get("proxy/rule/a.example/password").value_or("?"), "rule-pw");
  EXPECT_FALSE(v_.CheckSettings(s));

  CapturedLog log;
  const auto back = v_.UnsealSettings(sealed);
  EXPECT_EQ(urlsOf(back), urlsOf(s));
  // A user whose password is not stored: the URL stays without one, with a warning.
  EXPECT_NE(log.Text().find("level=WARN msg=\"a proxy has a user but its password is not in the credential store; it "
                           "must be entered again\" key=proxy/rule/c.example/password"),
            std::string::npos)
      << log.Text();
}

TEST_F(SettingsVaultTest, PasswordsNoLongerHeldAreDeleted) {
  const auto prev = withProxies("http://ann:pw1@p.example:8080", {rule("a.example", "http://bob:pw2@q.example:1"),
                                                                   rule("b.example", "http://cy:pw3@r.example:1")});
  ASSERT_FALSE(v_.SealSettings(config::Settings{}, prev).second);
  // The global proxy loses its password, rule a is gone, rule b stays as it was.
  const auto next = withProxies("http://ann@p.example:8080", {rule("b.example", "http://cy:pw3@r.example:1")});
  store_->ClearCalls();
  auto [sealed, err] = v_.SealSettings(prev, next);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(store_->Writes(), (std::vector<std::string>{"set proxy/rule/b.example/password",
                                                        "delete proxy/global/password",
                                                        "delete proxy/rule/a.example/password"}));
}

TEST_F(SettingsVaultTest, StoreFailuresAreGatheredAndPasswordsStillLeave) {
  store_->fail = [](const std::string& op, const std::string&) {
    return op == "set" ? base::New("refused") : base::Error{};
  };
  const auto s = withProxies("http://ann:pw1@p.example:8080", {rule("a.example", "http://bob:pw2@q.example:1")});
  auto [sealed, err] = v_.SealSettings(config::Settings{}, s);
  EXPECT_EQ(err.Text(), "vault: storing a proxy password: refused\nvault: storing a proxy password: refused");
  EXPECT_EQ(urlsOf(sealed), (std::vector<std::string>{"http://ann@p.example:8080", "http://bob@q.example:1"}));
}

TEST_F(SettingsVaultTest, LongRuleDomainsUseAHashedKey) {
  const std::string fits(236, 'd');  // "proxy/rule/" + 236 + "/password" is 256 bytes
  const std::string longer(237, 'd');
  const auto s = withProxies("", {rule(fits, "http://u:fits-pw@p.example:1"), rule(longer, "http://u:long-pw@p.example:1")});
  ASSERT_FALSE(v_.SealSettings(config::Settings{}, s).second);
  const auto writes = store_->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "set proxy/rule/" + fits + "/password");
  EXPECT_TRUE(RE2::FullMatch(writes[1], "set proxy/rule/h-[0-9a-f]{32}/password")) << writes[1];
  auto sealed = v_.SealSettings(config::Settings{}, s).first;
  EXPECT_EQ(urlsOf(v_.UnsealSettings(sealed)), urlsOf(s));
}

TEST_F(SettingsVaultTest, CheckSettingsReadsBack) {
  const auto s = withProxies("http://ann:pw@p.example:8080", {});
  EXPECT_EQ(v_.CheckSettings(s).Text(), "vault: reading a proxy password back: secret: not found");
  ASSERT_FALSE(store_->Inner().Set("proxy/global/password", "other"));
  EXPECT_EQ(v_.CheckSettings(s).Text(), "vault: a proxy password read back differs");
}

TEST_F(SettingsVaultTest, MaskAndProxySecrets) {
  const auto s = withProxies("http://ann:pw-a@p.example:8080",
                             {rule("a.example", "http://bob:pw-b@q.example:1"), rule("b.example", "http://q.example:1"),
                              rule("c.example", "http://cy:pw-a@r.example:1")});
  const auto masked = v_.MaskSettings(s);
  EXPECT_EQ(urlsOf(masked), (std::vector<std::string>{"http://ann:********@p.example:8080",
                                                       "http://bob:********@q.example:1", "http://q.example:1",
                                                       "http://cy:********@r.example:1"}));
  EXPECT_EQ(v_.ProxySecrets(s), (std::vector<std::string>{"pw-a", "pw-b"}));
  // Masked URLs take the stored passwords.
  ASSERT_FALSE(v_.SealSettings(config::Settings{}, s).second);
  EXPECT_EQ(v_.ProxySecrets(masked), (std::vector<std::string>{"pw-a", "pw-b"}));
  EXPECT_TRUE(v_.ProxySecrets(withProxies("http://p.example:1", {})).empty());
}

struct RestoreCase {
  const char* name;
  std::string prev;
  std::string next;
  std::string want;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreMaskedTable : public SettingsVaultTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreMaskedTable, GlobalAndRule) {
  const auto& c = GetParam();
  const auto got = v_.RestoreMasked(withProxies(c.next, {rule("a.example", c.next)}),
                                    withProxies(c.prev, {rule("a.example", "http://x:old@x.example:1"),
                                                         rule("a.example", c.prev)}));
  EXPECT_EQ(urlsOf(got), (std::vector<std::string>{c.want, c.want}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreMaskedTable,
    ::testing::Values(
        RestoreCase{"same_user_same_proxy", "http://ann:pw@p.example:8080", "http://ann:********@p.example:8080",
                    "http://ann:pw@p.example:8080"},
        RestoreCase{"host_case_differs", "http://ann:pw@p.example:8080", "http://ann:********@P.Example:8080",
                    "http://ann:pw@P.Example:8080"},
        RestoreCase{"other_user", "http://ann:pw@p.example:8080", "http://bob:********@p.example:8080",
                    "http://bob@p.example:8080"},
        RestoreCase{"other_host", "http://ann:pw@p.example:8080", "http://ann:********@evil.example:8080",
                    "http://ann@evil.example:8080"},
        RestoreCase{"other_port", "http://ann:pw@p.example:8080", "http://ann:********@p.example:8081",
                    "http://ann@p.example:8081"},
        RestoreCase{"other_scheme", "http://ann:pw@p.example:8080", "socks5://ann:********@p.example:8080",
                    "socks5://ann@p.example:8080"},
        RestoreCase{"no_previous_password", "http://ann@p.example:8080", "http://ann:********@p.example:8080",
                    "http://ann@p.example:8080"},
        RestoreCase{"no_previous_url", "", "http://ann:********@p.example:8080", "http://ann@p.example:8080"},
        RestoreCase{"new_password_kept", "http://ann:pw@p.example:8080", "http://ann:fresh@p.example:8080",
                    "http://ann:fresh@p.example:8080"},
        RestoreCase{"no_password", "http://ann:pw@p.example:8080", "http://ann@p.example:8080",
                    "http://ann@p.example:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsVaultTest, PushCredentials) {
  auto [none, noneErr] = v_.Push("c1");
  EXPECT_FALSE(noneErr);
  EXPECT_EQ(none, PushSecrets{});

  const PushSecrets full{"bot-token", "enc-key", {{"X-Token", "hdr-1"}, {"Authorization", "hdr-2"}}};
  ASSERT_FALSE(v_.SetPush("c1", full));
  EXPECT_EQ(store_->Inner().Get("push/c1/headers").value_or("?"), R"({"Authorization":"hdr-2","X-Token":"hdr-1"})");
  auto [got, err] = v_.Push("c1");
  EXPECT_FALSE(err);
  EXPECT_EQ(got, full);
  ASSERT_FALSE(v_.SetPush("c2", PushSecrets{.Secret = "key-2"}));
  EXPECT_EQ(v_.PushValues({"c2", "c1", "c3"}),
            (std::vector<std::string>{"key-2", "", "bot-token", "enc-key", "hdr-2", "hdr-1", "", ""}));

  // Empty parts are deleted.
  ASSERT_FALSE(v_.SetPush("c1", PushSecrets{.EncryptKey = "enc-2"}));
  EXPECT_EQ(v_.Push("c1").first, PushSecrets{.EncryptKey = "enc-2"});
  ASSERT_FALSE(v_.DeletePush("c1"));
  for (const char* part : {"secret", "encrypt", "headers"}) {
    EXPECT_TRUE(base::Is(store_->Inner().Get(std::string("push/c1/") + part).error(), secret::ErrNotFound));
  }
}

TEST_F(SettingsVaultTest, PushFailuresAreGathered) {
  store_->fail = [](const std::string& op, const std::string& key) {
    return op != "get" && !key.ends_with("/encrypt") ? base::New("refused") : base::Error{};
  };
  EXPECT_EQ(v_.SetPush("c1", PushSecrets{"s", "e", {{"A", "b"}}}).Text(),
            "vault: storing the secret of a push channel: refused\nvault: storing the headers of a push channel: refused");
  EXPECT_EQ(store_->Inner().Get("push/c1/encrypt").value_or("?"), "e") << "every part is tried";

  store_->fail = nullptr;
  ASSERT_FALSE(store_->Inner().Set("push/c1/headers", "[1]"));
  auto [got, err] = v_.Push("c1");
  EXPECT_EQ(got.EncryptKey, "e");
  EXPECT_TRUE(err.Text().starts_with("vault: the headers of a push channel do not read: ")) << err.Text();

  store_->fail = [](const std::string& op, const std::string& key) {
    return op == "get" && key.ends_with("/secret") ? base::New("locked") : base::Error{};
  };
  EXPECT_TRUE(v_.Push("c1").second.Text().starts_with(
      "vault: reading the secret of a push channel: locked\nvault: the headers of a push channel do not read: "));
}

}  // namespace
}  // namespace wendloft::vault
