// The proxy rule drafts over a real node: a stored password never reaches the page, stays
// in the secret store while the page writes, and does not follow a rule to another proxy.
#include <gtest/gtest.h>

#include <memory>

#include "core/node.h"
#include "gui/settings/page.h"
#include "gui/settings/proxy_rules.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/temp_dir.h"

namespace wendloft::settings::editors_tests {
namespace {

constexpr const char* kMasked = "http://u:********@127.0.0.1:3128";

TEST(RulesOverNode, AProxyPasswordStaysMaskedAndStoredUntilItsProxyChanges) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  auto open = [&] {
    auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                               .SaveDir = dir.Join("downloads").string(),
                                               .Secrets = secrets,
                                               .NodeName = "rules node",
                                               .NoBT = true});
    EXPECT_TRUE(opened) << opened.error().Text();
    return opened ? std::shared_ptr<core::Core>(std::move(*opened)) : nullptr;
  };
  // What the secret store holds for the rule's password, if anything.
  auto held = [&]() -> std::string {
    auto got = secrets->Get("proxy/rule/example.com/password");
    return got ? *got : "";
  };

  {
    auto node = open();
    ASSERT_TRUE(node);
    config::Settings seeded = node->Settings();
    seeded.ProxyRules = {{.Domain = "example.com", .Proxy = {.Mode = "custom", .URL = "http://u:pw@127.0.0.1:3128"}}};
    ASSERT_FALSE(node->SetSettings(seeded));
    EXPECT_EQ(held(), "pw");

    Page page{.Client = node.get()};
    page.prepare();
    ASSERT_EQ(page.rules.size(), 1u);
    EXPECT_EQ(page.rules[0].url, kMasked);
    // Another field: the masked address goes back as given and keeps the password.
    page.s.SeedMinutes = 30;
    page.apply();
    ASSERT_EQ(page.err, "");
    EXPECT_EQ(node->Settings().ProxyRules.at(0).Proxy.URL, kMasked);
    EXPECT_EQ(held(), "pw");
    EXPECT_FALSE(node->Close());
  }
  {
    auto node = open();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Settings().SeedMinutes, 30);
    Page page{.Client = node.get()};
    page.prepare();
    ASSERT_EQ(page.rules.size(), 1u);
    EXPECT_EQ(page.rules[0].url, kMasked);
    EXPECT_EQ(held(), "pw");

    // Another port is another proxy: the stored password does not go with the rule.
    ASSERT_TRUE(typeRuleURL(page, 0, "http://u:********@127.0.0.1:3129"));
    ASSERT_TRUE(ruleURLFocus(page, 0, true, true));
    ASSERT_EQ(page.err, "");
    EXPECT_EQ(node->Settings().ProxyRules.at(0).Proxy.URL, "http://u@127.0.0.1:3129");
    EXPECT_EQ(held(), "");
    EXPECT_FALSE(node->Close());
  }
}

}  // namespace
}  // namespace wendloft::settings::editors_tests
