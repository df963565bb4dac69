// Task secrets: extraction, pieces and heads, the known map, and the stored form.
#include <gtest/gtest.h>

#include <filesystem>
#include <re2/re2.h>

#include "base/json_codec.h"
#include "core/vault/recording_store.h"
#include "core/vault/vault.h"
#include "testing/temp_dir.h"

namespace wendloft::vault {
namespace {

namespace fs = std::filesystem;
using model::Resource;
using Resources = std::vector<Resource>;

model::Cookie cookie(std::string name, std::string value) {
  return model::Cookie{.Name = std::move(name), .Value = std::move(value), .Domain = "files.example", .Path = "/"};
}

// A task with every kind of secret in its first resource and none in its second.
TaskValues secretTask() {
  Resource r0;
  r0.URL = "https://ann:url-pass@files.example/a.zip";
  r0.Protocol = "http";
  r0.Header = {{"Accept", "*/*"}, {"Authorization", "Bearer header-token"}, {"X-Api-Key", "api-key-value"}};
  r0.Cookies = {cookie("sid", "cookie-one"), cookie("pref", "cookie-two")};
  r0.Proxy = model::Proxy{.Mode = "custom", .URL = "http://bob:proxy-pass@proxy.example:3128"};
  Resource r1;
  r1.URL = "https://mirror.example/a.zip";
  r1.Header = {{"Referer", "https://files.example/"}};
  return {"https://ann:input-pass@files.example/a.zip", {r0, r1}};
}

const std::vector<std::string> kSecrets = {"url-pass", "header-token", "api-key-value", "cookie-one",
                                           "cookie-two", "proxy-pass", "input-pass"};

std::string jsonOf(const TaskValues& v) {
  return base::DumpJSON(base::EncodeJSON(v.resources)) + "\n" + v.input;
}

class VaultTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  Vault v_{store_};
};

TEST_F(VaultTest, SealStripsAndUnsealRestoresExactly) {
  const TaskValues task = secretTask();
  ASSERT_TRUE(v_.Holds(task.input, task.resources));
  auto sealed = v_.Seal("T1", task.input, task.resources);
  ASSERT_FALSE(sealed.err) << sealed.err.Text();
  ASSERT_TRUE(sealed.sealed);

  const auto& out = sealed.values;
  EXPECT_EQ(out.input, "https://ann@files.example/a.zip");
  ASSERT_EQ(out.resources.size(), 2u);
  EXPECT_EQ(out.resources[0].URL, "https://ann@files.example/a.zip");
  EXPECT_EQ(out.resources[0].Header, (std::map<std::string, std::string>{{"Accept", "*/*"}}));
  EXPECT_TRUE(out.resources[0].Cookies.empty());
  EXPECT_EQ(out.resources[0].Proxy->URL, "http://bob@proxy.example:3128");
  EXPECT_EQ(base::DumpJSON(base::EncodeJSON(out.resources[1])), base::DumpJSON(base::EncodeJSON(task.resources[1])));
  EXPECT_FALSE(v_.Holds(out.input, out.resources));
  const std::string stored = jsonOf(out);
  for (const auto& s : kSecrets) EXPECT_EQ(stored.find(s), std::string::npos) << s << " left in " << stored;

  // The head and one piece.
  auto head = store_->Inner().Get("task/T1/secrets");
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(RE2::FullMatch(*head, "1:[0-9a-f]{16}")) << *head;
  EXPECT_TRUE(store_->Inner().Get("task/T1/secrets/0").has_value());
  EXPECT_FALSE(v_.Check("T1", task.input, task.resources));

  // A fresh vault, as after a restart, puts everything back.
  Vault fresh{store_};
  auto back = fresh.Unseal("T1", out.input, out.resources);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(jsonOf(back.values), jsonOf(task));
}

TEST_F(VaultTest, SealedTaskKeepsNoSecretOnDisk) {
  // What the task database would hold beside the secrets file: no secret in either.
  wendloft::testing::TempDir dir;
  const TaskValues task = secretTask();
  Vault v{secret::NewFile(dir.Join("data").string())};
  auto sealed = v.Seal("T1", task.input, task.resources);
  ASSERT_TRUE(sealed.sealed) << sealed.err.Text();
  dir.WriteFile("data/task-record.json", jsonOf(sealed.values));
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.Join("data"))) {
    ++files;
    const std::string bytes = wendloft::testing::ReadFile(e.path()).value_or("");
    for (const auto& s : kSecrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << " in " << e.path();
  }
  EXPECT_EQ(files, 3u);  // secrets.enc, secrets.key and the record

  Vault fresh{secret::NewFile(dir.Join("data").string())};
  auto back = fresh.Unseal("T1", sealed.values.input, sealed.values.resources);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(jsonOf(back.values), jsonOf(task));
}

struct LinkCase {
  const char* name;
  std::string link;
  std::string stripped;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class InputLinks : public VaultTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(InputLinks, StripAndRestore) {
  const auto& c = GetParam();
  const bool holds = c.link != c.stripped;
  EXPECT_EQ(v_.Holds(c.link, {}), holds);
  EXPECT_EQ(v_.Strip(c.link, {}).input, c.stripped);
  auto sealed = v_.Seal("T", c.link, {});
  ASSERT_FALSE(sealed.err) << sealed.err.Text();
  EXPECT_EQ(sealed.sealed, holds);
  EXPECT_EQ(sealed.values.input, c.stripped);
  if (!holds) {
    EXPECT_TRUE(store_->Writes().empty());
    return;
  }
  EXPECT_EQ(v_.Unseal("T", sealed.values.input, {}).values.input, c.link);
}

INSTANTIATE_TEST_SUITE_P(
    Vault, InputLinks,
    ::testing::Values(LinkCase{"user_and_password", "https://ann:s3cret@h.example/f?x=1", "https://ann@h.example/f?x=1"},
                      LinkCase{"no_path", "ftp://ann:pw@h.example", "ftp://ann@h.example"},
                      LinkCase{"password_with_colon_and_at", "https://ann:p:w@d@h.example/", "https://ann@h.example/"},
                      LinkCase{"empty_password", "https://ann:@h.example/f", "https://ann:@h.example/f"},
                      LinkCase{"user_only", "https://ann@h.example/f", "https://ann@h.example/f"},
                      LinkCase{"at_in_query_only", "https://h.example/f?u=a:b@c", "https://h.example/f?u=a:b@c"},
                      LinkCase{"magnet", "magnet:?xt=urn:btih:ab&dn=a:b@c", "magnet:?xt=urn:btih:ab&dn=a:b@c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VaultTest, NoSecretSealsToNothingAndForgetsEarlierSecrets) {
  const TaskValues task = secretTask();
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  const TaskValues plain{"https://h.example/f", {task.resources[1]}};
  EXPECT_FALSE(v_.Holds(plain.input, plain.resources));
  auto sealed = v_.Seal("T1", plain.input, plain.resources);
  ASSERT_FALSE(sealed.err);
  EXPECT_FALSE(sealed.sealed);
  EXPECT_TRUE(base::Is(store_->Inner().Get("task/T1/secrets").error(), secret::ErrNotFound));
  EXPECT_TRUE(base::Is(store_->Inner().Get("task/T1/secrets/0").error(), secret::ErrNotFound));
}

// An input link whose payload JSON ({"input":"..."}) has the given number of bytes.
std::string linkWithPayloadBytes(size_t bytes) {
  return "https://u:" + std::string(bytes - std::string(R"({"input":""})").size(), 'p') + "@h.example/";
}

TEST_F(VaultTest, PiecesOf2048Characters) {
  struct Case {
    size_t jsonBytes;
    std::vector<size_t> pieces;  // the lengths of the pieces written
  };
  // Unpadded base64 of 1536 bytes has exactly 2048 characters; one byte more adds two.
  for (const Case& c : {Case{1536, {2048}}, Case{1537, {2048, 2}}, Case{4000, {2048, 2048, 1238}}}) {
    SCOPED_TRACE(c.jsonBytes);
    const std::string id = "P" + std::to_string(c.jsonBytes);
    const std::string key = "task/" + id + "/secrets";
    const std::string link = linkWithPayloadBytes(c.jsonBytes);
    auto sealed = v_.Seal(id, link, {});
    ASSERT_TRUE(sealed.sealed) << sealed.err.Text();
    EXPECT_TRUE(store_->Inner().Get(key).value_or("").starts_with(std::to_string(c.pieces.size()) + ":"));
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(store_->Inner().Get(key + "/" + std::to_string(i)).value_or("").size(), c.pieces[i]);
    }
    EXPECT_FALSE(store_->Inner().Get(key + "/" + std::to_string(c.pieces.size())).has_value());
    EXPECT_EQ(Vault(store_).Unseal(id, sealed.values.input, {}).values.input, link);
  }
}

TEST_F(VaultTest, UnchangedSecretsAreWrittenOnceAndShrinkingDropsPieces) {
  Resource r;
  r.URL = "https://h.example/f";
  for (const char* name : {"a", "b", "c"}) r.Cookies.push_back(cookie(name, std::string(1100, 'v')));
  ASSERT_TRUE(v_.Seal("T1", "https://h.example/f", {r}).sealed);
  EXPECT_EQ(store_->Writes(),
            (std::vector<std::string>{"set task/T1/secrets/0", "set task/T1/secrets/1", "set task/T1/secrets/2",
                                      "set task/T1/secrets"}));
  store_->ClearCalls();
  ASSERT_TRUE(v_.Seal("T1", "https://h.example/f", {r}).sealed);
  EXPECT_TRUE(store_->Writes().empty()) << "unchanged secrets are not written again";

  r.Cookies.resize(1);
  r.Cookies[0].Value = "small";
  ASSERT_TRUE(v_.Seal("T1", "https://h.example/f", {r}).sealed);
  EXPECT_EQ(store_->Writes(), (std::vector<std::string>{"set task/T1/secrets/0", "set task/T1/secrets",
                                                        "delete task/T1/secrets/1", "delete task/T1/secrets/2"}));
  EXPECT_EQ(v_.Unseal("T1", "https://h.example/f", {Resource{.URL = r.URL}}).values.resources[0].Cookies, r.Cookies);
}

TEST_F(VaultTest, HeadsAndPiecesThatDoNotAddUpReadAsNotFound) {
  const TaskValues task = secretTask();
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  const std::string head = store_->Inner().Get("task/T1/secrets").value();
  const std::string digest = head.substr(head.find(':') + 1);
  const std::string piece = store_->Inner().Get("task/T1/secrets/0").value();
  const std::string nonsense = "vault: the secrets of task T1: secret: not found: a head that makes no sense";
  const std::string mismatch = "vault: the secrets of task T1: secret: not found: pieces that do not add up";
  struct Case {
    std::string head;
    std::string piece;
    std::string want;
  };
  for (const Case& c : {Case{"0:" + digest, piece, nonsense}, Case{"1025:" + digest, piece, nonsense},
                        Case{"1" + digest, piece, nonsense}, Case{"x:" + digest, piece, nonsense},
                        Case{"-1:" + digest, piece, nonsense}, Case{":" + digest, piece, nonsense},
                        Case{"1:0000000000000000", piece, mismatch},
                        Case{head, "A" + piece.substr(1), mismatch}, Case{head, piece + "=", mismatch}}) {
    SCOPED_TRACE(c.head + " / " + c.piece.substr(0, 8));
    ASSERT_FALSE(store_->Inner().Set("task/T1/secrets", c.head));
    ASSERT_FALSE(store_->Inner().Set("task/T1/secrets/0", c.piece));
    const TaskValues stripped = v_.Strip(task.input, task.resources);
    auto got = Vault(store_).Unseal("T1", stripped.input, stripped.resources);
    EXPECT_TRUE(base::Is(got.err, secret::ErrNotFound));
    EXPECT_EQ(got.err.Text(), c.want);
    EXPECT_EQ(jsonOf(got.values), jsonOf(stripped)) << "a failed unseal gives the values back as they were";
  }
  auto missing = v_.Unseal("T9", task.input, {});
  EXPECT_TRUE(base::Is(missing.err, secret::ErrNotFound));
  EXPECT_EQ(missing.err.Text(), "vault: the secrets of task T9: secret: not found");
}

TEST_F(VaultTest, CheckComparesWithWhatIsStored) {
  TaskValues task = secretTask();
  EXPECT_EQ(v_.Check("T1", task.input, task.resources).Text(),
            "vault: reading the secrets of task T1 back: secret: not found");
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  EXPECT_FALSE(v_.Check("T1", task.input, task.resources));
  task.resources[0].Cookies[0].Value = "changed";
  EXPECT_EQ(v_.Check("T1", task.input, task.resources).Text(), "vault: the secrets of task T1 read back differ");
}

TEST_F(VaultTest, ForgetDeletesHeadThenPiecesOfKnownTasksOnly) {
  const TaskValues task = secretTask();
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  store_->ClearCalls();
  // A task sealed in an earlier run and not unsealed in this one is left alone.
  EXPECT_FALSE(Vault(store_).Forget("T1"));
  EXPECT_TRUE(store_->Writes().empty());

  store_->fail = [](const std::string& op, const std::string& key) {
    return op == "delete" && key.ends_with("/0") ? base::New("refused") : base::Error{};
  };
  auto err = v_.Forget("T1");
  EXPECT_EQ(err.Text(), "vault: deleting the secrets of task T1: refused");
  EXPECT_EQ(store_->Writes(), (std::vector<std::string>{"delete task/T1/secrets", "delete task/T1/secrets/0"}));
  store_->fail = nullptr;
  store_->ClearCalls();
  EXPECT_FALSE(v_.Forget("T1")) << "the task stays known after a failure and is tried again";
  EXPECT_EQ(store_->Writes(), (std::vector<std::string>{"delete task/T1/secrets", "delete task/T1/secrets/0"}));
  store_->ClearCalls();
  EXPECT_FALSE(v_.Forget("T1"));
  EXPECT_TRUE(store_->Writes().empty());
}

TEST_F(VaultTest, UnsealMakesTheTaskKnown) {
  const TaskValues task = secretTask();
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  Vault restarted{store_};
  store_->ClearCalls();
  auto back = restarted.Unseal("T1", v_.Strip(task.input, task.resources).input,
                               v_.Strip(task.input, task.resources).resources);
  ASSERT_FALSE(back.err);
  ASSERT_TRUE(restarted.Seal("T1", back.values.input, back.values.resources).sealed);
  EXPECT_TRUE(store_->Writes().empty());
  ASSERT_FALSE(restarted.Forget("T1"));
  EXPECT_EQ(store_->Writes(), (std::vector<std::string>{"delete task/T1/secrets", "delete task/T1/secrets/0"}));
}

TEST_F(VaultTest, FailedSealStoresNothingKnown) {
  const TaskValues task = secretTask();
  store_->fail = [](const std::string& op, const std::string& key) {
    return op == "set" && key == "task/T1/secrets" ? base::New("store full") : base::Error{};
  };
  auto sealed = v_.Seal("T1", task.input, task.resources);
  EXPECT_FALSE(sealed.sealed);
  EXPECT_EQ(sealed.err.Text(), "vault: storing the secrets of task T1: store full");
  EXPECT_EQ(sealed.values.input, "https://ann@files.example/a.zip") << "the values come back stripped";
  store_->fail = nullptr;
  store_->ClearCalls();
  ASSERT_TRUE(v_.Seal("T1", task.input, task.resources).sealed);
  EXPECT_FALSE(store_->Writes().empty()) << "a failed write is not remembered as done";
}

TEST_F(VaultTest, RefusesWhatWouldNotReadBack) {
  Resource r;
  r.URL = "https://h.example/f";
  r.Cookies = {cookie("sid", "caf\xe9")};
  auto bad = v_.Seal("T1", r.URL, {r});
  EXPECT_FALSE(bad.sealed);
  EXPECT_EQ(bad.err.Text(), "vault: a secret is not valid UTF-8");

  // More pieces than a read accepts.
  r.Cookies.clear();
  for (int i = 0; i < 1100; ++i) r.Cookies.push_back(cookie("c" + std::to_string(i), std::string(1500, 'v')));
  auto big = v_.Seal("T2", r.URL, {r});
  EXPECT_FALSE(big.sealed);
  EXPECT_TRUE(big.err.Text().starts_with("vault: storing the secrets of task T2: ")) << big.err.Text();
  EXPECT_TRUE(big.err.Text().ends_with("pieces, more than 1024")) << big.err.Text();
  EXPECT_TRUE(store_->Writes().empty());
}

}  // namespace
}  // namespace wendloft::vault
