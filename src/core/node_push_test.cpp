// The node's push operations over the real push manager.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "core/node.h"
#include "logx/capture.h"
#include "model/codes.h"
#include "secret/secret.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::core {
namespace {

TEST(NodePush, ChannelsKeepTheirCredentialsOutOfTheDatabaseAndAcrossARestart) {
  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  std::shared_ptr<secret::Memory> secrets = secret::NewMemory();
  const NodeOptions opts{.Dir = dir.Join("data").string(),
                         .SaveDir = dir.Join("downloads").string(),
                         .Secrets = secrets,
                         .NodeName = "test node",
                         .Now = &clock,
                         .NoBT = true};
  const model::PushChannel ch{.Kind = "telegram",
                              .Name = "chat",
                              .Enabled = true,
                              .Events = std::vector<std::string>{"completed"},
                              .Secret = "123456:NODETOKEN",
                              .ChatID = "-1001"};
  {
    auto c = Open(opts);
    ASSERT_TRUE(c) << c.error().Text();
    ASSERT_FALSE((*c)->SetPushChannels({ch}));
    logx::CaptureDefault logs(logx::Level::Warn);
    auto bad = ch;
    bad.ChatID = "@x";
    EXPECT_EQ(model::CodeOf((*c)->SetPushChannels({bad})), model::code::kSettingsInvalid);
    EXPECT_NE(logs.Text().find("push: the channels were refused"), std::string::npos) << logs.Text();
    const auto values = (*c)->PushSecrets();
    EXPECT_NE(std::find(values.begin(), values.end(), "123456:NODETOKEN"), values.end());
    ASSERT_FALSE((*c)->Close());
  }
  for (const auto& e : std::filesystem::directory_iterator(dir.Join("data"))) {
    if (!e.path().filename().string().starts_with("wendloft.db")) continue;
    auto bytes = base::ReadFile(e.path().string(), 1 << 26);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->find("NODETOKEN"), std::string::npos) << e.path();
  }
  auto c = Open(opts);
  ASSERT_TRUE(c) << c.error().Text();
  const auto list = (*c)->PushChannels();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "chat");
  EXPECT_EQ(list[0].Secret, "********");
}

}  // namespace
}  // namespace wendloft::core
