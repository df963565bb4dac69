// Sealed tasks and settings in a real task database: after a purge no secret is left
// in wendloft.db or its log, and unsealing what was stored gives everything back.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/context.h"
#include "base/json_codec.h"
#include "config/settings.h"
#include "core/vault/vault.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace wendloft::vault {
namespace {

namespace fs = std::filesystem;

model::Resource secretResource() {
  model::Resource r;
  r.URL = "https://ann:link-pass-1@files.example/a.zip";
  r.Protocol = "http";
  r.Header = {{"Accept", "*/*"}, {"Authorization", "Bearer auth-token-2"}};
  r.Cookies = {model::Cookie{.Name = "sid", .Value = "cookie-value-3", .Domain = "files.example", .Path = "/"}};
  r.Proxy = model::Proxy{.Mode = "custom", .URL = "http://bob:proxy-pass-4@proxy.example:3128"};
  return r;
}

const char* const kSecrets[] = {"link-pass-1", "auth-token-2", "cookie-value-3", "proxy-pass-4",
                                "settings-pass-5"};

void ExpectNoSecretIn(const fs::path& dir) {
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("wendloft.db", 0) != 0) continue;
    ++files;
    const std::string bytes = wendloft::testing::ReadFile(e.path()).value_or("");
    for (const char* s : kSecrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << " in " << e.path();
  }
  EXPECT_GE(files, 1u);
}

TEST(VaultDatabase, PurgedDatabaseHoldsNoSecretAndUnsealRestores) {
  wendloft::testing::TempDir dir;
  const auto ctx = base::Background();
  const std::string db = dir.Join("wendloft.db").string();
  Vault v{secret::NewFile(dir.Join("secrets").string())};

  const model::Resource res = secretResource();
  model::Task task;
  task.ID = "T1";
  task.Input = res.URL;
  task.Status = "queued";
  task.CreatedAt = base::FromUnixMilli(1700000000000);

  config::Settings settings = config::Defaults(dir.Path().string());
  settings.Proxy = model::Proxy{.Mode = "custom", .URL = "http://carol:settings-pass-5@proxy.example:8080"};
  {
    auto st = store::Open(db);
    ASSERT_TRUE(st) << st.error().Text();
    // An older row still held the secrets in the clear.
    ASSERT_FALSE((*st)->SaveTask(ctx, store::Record{.Task = task, .Seq = 1, .Resources = {res}}));
    ASSERT_FALSE((*st)->SetSetting(ctx, "core", ToJSON(settings)));

    auto sealed = v.Seal(task.ID, task.Input, {res});
    ASSERT_TRUE(sealed.sealed) << sealed.err.Text();
    model::Task stripped = task;
    stripped.Input = sealed.values.input;
    ASSERT_FALSE((*st)->SaveTask(
        ctx, store::Record{.Task = stripped, .Seq = 1, .Resources = sealed.values.resources, .Sealed = true}));
    auto [sealed_settings, err] = v.SealSettings(config::Settings{}, settings);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE((*st)->SetSetting(ctx, "core", ToJSON(sealed_settings)));
    ASSERT_FALSE((*st)->Purge(ctx));
    ExpectNoSecretIn(dir.Path());
    ASSERT_FALSE((*st)->Close());
  }
  ExpectNoSecretIn(dir.Path());

  // After a restart: a fresh vault over the same secrets file unseals what was stored.
  auto st = store::Open(db);
  ASSERT_TRUE(st) << st.error().Text();
  auto rows = (*st)->Tasks(ctx);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  ASSERT_TRUE((*rows)[0].Sealed);
  Vault fresh{secret::NewFile(dir.Join("secrets").string())};
  auto back = fresh.Unseal("T1", (*rows)[0].Task.Input, (*rows)[0].Resources);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.values.input, task.Input);
  ASSERT_EQ(back.values.resources.size(), 1u);
  EXPECT_EQ(base::DumpJSON(base::EncodeJSON(back.values.resources[0])), base::DumpJSON(base::EncodeJSON(res)));
  EXPECT_EQ(back.values.resources[0].Header, res.Header);
  EXPECT_EQ(back.values.resources[0].Proxy->URL, res.Proxy->URL);

  config::Settings loaded;
  auto found = (*st)->Setting(ctx, "core", loaded);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(fresh.UnsealSettings(loaded).Proxy.URL, settings.Proxy.URL);
}

}  // namespace
}  // namespace wendloft::vault
