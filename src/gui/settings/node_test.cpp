// The settings page over a real node in a temporary data folder.
#include <gtest/gtest.h>

#include <memory>

#include "core/node.h"
#include "gui/settings/page.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/temp_dir.h"

namespace wendloft::settings {
namespace {

// The page loads, two settings are then changed behind its back, and it writes its own two edits.
// All four changes must be on the node when it is opened again from the same folder.
TEST(PageOverNode, AChangeBySecondCallerSurvivesTheWriteAndAReopening) {
  i18n::SetLanguage("en");
  wendloft::testing::TempDir dir;
  // Created outside the lambda so that both openings get the same in-memory store; one made inside
  // would start empty the second time.
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  auto open = [&] {
    return core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                        .SaveDir = dir.Join("downloads").string(),
                                        .Secrets = secrets,
                                        .NodeName = "settings node",
                                        .NoBT = true});
  };
  {
    // The block releases this node's pointer before the second opening of the same data folder.
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().Text();
    std::shared_ptr<core::Core> node = std::move(*opened);
    config::Settings seeded = node->Settings();
    seeded.Methods = {{"a.example", "builtin/direct"}, {"b.example", "builtin/direct"}};
    ASSERT_FALSE(node->SetSettings(seeded));

    Page page{.Client = node.get()};
    page.prepare();
    // A second caller (the command line, the local API) between the page's load and its write.
    config::Settings other = node->Settings();
    other.MaxActive = 7;
    other.Methods["c.example"] = "builtin/direct";
    ASSERT_FALSE(node->SetSettings(other));
    // 3 << 20 is 3,145,728 bytes, set through its own call instead of a whole record.
    node->SetSpeedLimit(3 << 20);

    page.s.SeedMinutes = 120;
    page.s.Methods.erase("a.example");
    // For Methods, a.example goes because the page dropped it, b.example is unchanged, and
    // c.example stays because only the node's present record has it.
    page.apply();
    ASSERT_EQ(page.err, "");
    EXPECT_FALSE(node->Close());
  }
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);
  const config::Settings got = node->Settings();
  EXPECT_EQ(got.SeedMinutes, 120);
  EXPECT_EQ(got.MaxActive, 7);
  EXPECT_EQ(got.SpeedLimit, 3 << 20);
  EXPECT_EQ(got.Methods, (std::map<std::string, std::string>{{"b.example", "builtin/direct"},
                                                             {"c.example", "builtin/direct"}}));
  EXPECT_FALSE(node->Close());
}

}  // namespace
}  // namespace wendloft::settings
