// The node's push operations over the real push manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/sync.h"
#include "core/idle_scheduler_test.h"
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

// A scheduler holding two tasks, and a push manager that writes down what it is told.
struct pushSched final : testfakes::IdleScheduler {
  std::vector<model::Task> tasks{{.ID = "t1", .Status = "queued"}, {.ID = "t2", .Status = "paused"}};
  std::vector<model::Task> Tasks() override { return tasks; }
  std::optional<model::Task> Task(std::string_view id) override {
    for (const auto& t : tasks)
      if (t.ID == id) return t;
    return std::nullopt;
  }
};

struct pushJournal final : PushManager {
  std::mutex mu;
  std::vector<std::string> lines;
  base::Signal end;
  void add(std::string s) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(s));
  }
  void Close() override { add("close"); }
  void Seed(const model::Task& t) override { add("seed " + t.ID); }
  void Observe(const model::Task& t, bool added) override { add((added ? "added " : "changed ") + t.ID); }
  void Forget(std::string_view id) override {
    add("forget " + std::string(id));
    if (id == "end") end.Set();
  }
  std::vector<model::PushChannel> Channels() override { return {}; }
  std::vector<std::string> IDs() override { return {}; }
  base::Error SetChannels(const std::vector<model::PushChannel>&) override { return {}; }
  base::Error Test(const base::Context&, const model::PushChannel&) override { return {}; }
};

TEST(NodePush, TaskEventsBecomeObservations) {
  wendloft::testing::TempDir dir;
  wendloft::testing::FakeClock clock;
  auto journal = std::make_shared<pushJournal>();
  Parts p;
  p.Scheduler = [](const SchedulerOptions&) -> std::shared_ptr<Scheduler> { return std::make_shared<pushSched>(); };
  p.Push = [journal](const PushOptions&) -> std::shared_ptr<PushManager> { return journal; };
  auto c = OpenWith(NodeOptions{.Dir = dir.Join("data").string(),
                                .SaveDir = dir.Join("downloads").string(),
                                .Secrets = secret::NewMemory(),
                                .Now = &clock,
                                .NoBT = true},
                    p);
  ASSERT_TRUE(c) << c.error().Text();
  using event::Kind;
  const std::vector<event::Event> events = {
      {.Kind = Kind::TaskAdded, .TaskID = "t1"},    {.Kind = Kind::TaskChanged, .TaskID = "t2"},
      {.Kind = Kind::TaskChanged, .TaskID = "gone"}, {.Kind = Kind::TaskProgress, .TaskID = "t1"},
      {.Kind = Kind::SettingsChanged},               {.Kind = Kind::ExtensionsChanged},
      {.Kind = Kind::Resync},                        {.Kind = Kind::TaskRemoved, .TaskID = "t9"},
      {.Kind = Kind::TaskRemoved, .TaskID = "end"},
  };
  for (const auto& e : events) (*c)->Bus().Publish(e);
  ASSERT_TRUE(journal->end.WaitFor(std::chrono::seconds(60)));
  ASSERT_FALSE((*c)->Close());
  std::lock_guard lock(journal->mu);
  EXPECT_EQ(journal->lines, (std::vector<std::string>{"seed t1", "seed t2", "added t1", "changed t2", "changed t1",
                                                      "changed t2", "forget t9", "forget end", "close"}));
}

}  // namespace
}  // namespace wendloft::core
