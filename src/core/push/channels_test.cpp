// Replacing the channel list over the real vault: credentials, masks, last results,
// removal and the stored form.
#include <re2/re2.h>

#include "core/push/push_test.h"
#include "testing/http_server.h"

namespace wendloft::push {
namespace {

// Three channels with every kind of credential.
std::vector<model::PushChannel> fullList(const std::string& hook) {
  // The tests rely on this order: chat, Bark, webhook. The Bark helper takes the encryption key
  // before the device key, and X-Empty is a header listed with no value.
  return {telegramChannel("chat", "123456:TOKENTOKEN"), barkChannel("0123456789abcdef", "devicekey1"),
          webhookChannel(hook, {{"Authorization", "Bearer hook-secret"}, {"X-Empty", ""}})};
}

class PushChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { m = New(h.Opts()); }

  // Declared before m and so destroyed after it: the manager uses the harness's store, vault and
  // clock until it has closed.
  Harness h;
  std::unique_ptr<Manager> m;
};

TEST_F(PushChannelsTest, WritingBackTheViewKeepsEveryCredentialAndWritesNoVaultEntry) {
  // The link carries a user, a password, a port and a query, so the checks can tell which of them
  // reach the view.
  ASSERT_FALSE(m->SetChannels(fullList("https://u:p@hooks.example:8443/in?t=1")));
  const auto ids = m->IDs();
  ASSERT_EQ(ids.size(), 3u);
  // Five random bytes as ten hex digits.
  for (const auto& id : ids) EXPECT_TRUE(RE2::FullMatch(id, "ch-[0-9a-f]{10}")) << id;

  const auto view = m->Channels();
  EXPECT_EQ(view[0].Secret, "********");
  EXPECT_EQ(view[1].EncryptKey, "********");
  // The port stays, while user, password, path and query are gone.
  EXPECT_EQ(view[2].Hint, "https://hooks.example:8443");
  EXPECT_EQ(view[2].Headers[0].Value, "********");
  // A header without a value shows as empty and not as the mask, so the user can see that nothing
  // is set.
  EXPECT_EQ(view[2].Headers[1].Value, "");

  // Forgets the writes of the first call, so the list below covers only the second one.
  h.store->ClearCalls();
  ASSERT_FALSE(m->SetChannels(view));
  // Every mask resolves to the credential already stored, the two sets compare equal, and nothing
  // is due for writing.
  EXPECT_EQ(h.store->Writes(), std::vector<std::string>{});
  EXPECT_EQ(m->IDs(), ids);
  EXPECT_EQ(h.vault.Push(ids[0]).first.Secret, "123456:TOKENTOKEN");
  EXPECT_EQ(h.vault.Push(ids[1]).first.EncryptKey, "0123456789abcdef");
  // Compares the whole set, so a stray encryption key or a lost empty header would fail as well.
  EXPECT_EQ(h.vault.Push(ids[2]).first,
            (Credentials{.Secret = "https://u:p@hooks.example:8443/in?t=1",
                         .Headers = {{"Authorization", "Bearer hook-secret"}, {"X-Empty", ""}}}));

  // What was stored holds no credential and nothing the node sets.
  const std::string stored = h.SavedJSON();
  // The quoted entries are JSON member names: these members must be absent, not merely empty.
  for (const char* s : {"TOKENTOKEN", "devicekey1", "0123456789abcdef", "hook-secret", "hooks.example", "********",
                        "\"secret\"", "\"encrypt_key\"", "\"hint\"", "\"sent_at\"", "\"error\""})
    EXPECT_EQ(stored.find(s), std::string::npos) << s << " in " << stored;
  // The names have to stay in the stored list, since after a restart they are the keys under which
  // the vault's values are found.
  EXPECT_NE(stored.find(R"("headers":[{"name":"Authorization","value":""},{"name":"X-Empty","value":""}])"),
            std::string::npos)
      << stored;
  EXPECT_GE(h.changed.load(), 2);
}

TEST_F(PushChannelsTest, NormalisesWhatClientsSend) {
  auto tg = telegramChannel("  chat  ");
  tg.ID = "ch-ffffffffff";  // never given: replaced
  // Sent in the opposite order to the one expected below, which comes from the table of known
  // events.
  tg.Events = {{"added", "completed"}};
  tg.Group = "stray";
  tg.Method = "POST";
  auto hook = webhookChannel();
  hook.Server = "https://stray.example";
  hook.Method = " put ";
  // An empty list of events is valid and must come back as empty.
  hook.Events = std::vector<std::string>{};
  ASSERT_FALSE(m->SetChannels({tg, hook, telegramChannel("second")}));
  const auto v = m->Channels();
  ASSERT_EQ(v.size(), 3u);
  // An unknown ID is not refused; the channel is treated as new and gets an ID of its own.
  EXPECT_NE(v[0].ID, "ch-ffffffffff");
  EXPECT_NE(v[0].ID, v[2].ID);
  EXPECT_EQ(v[0].Name, "chat");
  EXPECT_EQ(*v[0].Events, (std::vector<std::string>{"completed", "added"}));
  // Group belongs to Bark and Method to webhooks, so both are dropped from a Telegram channel
  // without an error.
  EXPECT_EQ(v[0].Group, "");
  EXPECT_EQ(v[0].Method, "");
  EXPECT_EQ(v[1].Server, "");
  EXPECT_EQ(v[1].Method, "PUT");
  EXPECT_EQ(v[1].Events, std::vector<std::string>{});
}

// The mask stands for a stored credential only towards the destination it was stored for.
TEST_F(PushChannelsTest, AMaskKeepsTheStoredCredentialOnlyForItsOwnDestination) {
  const std::string elsewhere =
      "settings.invalid: push: a stored credential goes only to its own destination; enter it again";
  auto bark = barkChannel("0123456789abcdef", "devicekey1");
  bark.Server = "https://bark.example";
  ASSERT_FALSE(m->SetChannels({bark, webhookChannel("https://hooks.example/in", {{"X-Token", "tok-1"}})}));
  const auto view = m->Channels();

  // Each edit changes a copy of the view before it is written back. An empty want means that the
  // list is accepted.
  struct Case {
    const char* name;
    std::function<void(std::vector<model::PushChannel>&)> edit;
    std::string want;
  };
  // The new channel has no ID and so nothing stored behind its mask, which leaves it without a
  // credential. The case with spaces around a header's mask must stay last: the check after the
  // loop reads the value it leaves in the vault.
  const Case cases[] = {
      {"the view as it is", [](auto&) {}, ""},
      {"the mask with white space around it", [](auto& l) { l[0].Secret = "  ********  "; }, ""},
      {"a renamed channel", [](auto& l) { l[0].Name = "renamed"; }, ""},
      {"a new channel with the mask", [](auto& l) { l.push_back(barkChannel("", "********")); },
       "settings.invalid: push: no credential"},
      {"another server", [](auto& l) { l[0].Server = "https://evil.example"; }, elsewhere},
      {"another kind", [](auto& l) { l[0].Kind = "serverchan"; }, elsewhere},
      {"the key towards another server", [](auto& l) {
         // The device key is given anew, so the masked encryption key alone causes the refusal.
         l[0].Server = "https://evil.example";
         l[0].Secret = "devicekey2";
       },
       elsewhere},
      {"a header towards another link", [](auto& l) { l[1].Secret = "https://evil.example/in"; }, elsewhere},
      {"a header with spaces around the mask", [](auto& l) { l[1].Headers[0].Value = " ******** "; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = view;
    c.edit(list);
    h.store->ClearCalls();
    EXPECT_EQ(causeOf(m->SetChannels(list)), c.want);
    // Only refused lists are held to this; an accepted one may write.
    if (!c.want.empty()) {
      EXPECT_EQ(h.store->Writes(), std::vector<std::string>{});
    }
    // Back to the first state for the next case.
    ASSERT_FALSE(m->SetChannels(view));
  }
  // The header value given with spaces around the mask (the last case) was taken literally.
  EXPECT_EQ(h.vault.Push(view[1].ID).first.Headers.at("X-Token"), " ******** ");
  // Neither the accepted edits nor the refused ones have touched the key.
  EXPECT_EQ(h.vault.Push(view[0].ID).first.EncryptKey, "0123456789abcdef");
}

TEST_F(PushChannelsTest, TestRefusesAMaskTowardsAnotherDestination) {
  ASSERT_FALSE(m->SetChannels({webhookChannel("https://hooks.example/in", {{"X-Token", "tok-1"}})}));
  auto ch = m->Channels()[0];
  // The new link is given in clear; what is refused is the header value, still masked from the old
  // link. Test must apply the same rule as SetChannels, or it could carry a stored token to any
  // address.
  ch.Secret = "http://127.0.0.1:9/collect";
  EXPECT_EQ(causeOf(m->Test(base::Background(), ch)),
            "settings.invalid: push: a stored credential goes only to its own destination; enter it again");
}

TEST_F(PushChannelsTest, LastResultsFollowRenamesAndNotCredentialChanges) {
  wendloft::testing::HttpServer server;
  ASSERT_FALSE(server.Start());
  // A 204 has no body, and the status alone counts as success.
  server.Handle("/hook", [](const wendloft::testing::Request&) { return wendloft::testing::Reply{.status = 204}; });
  ASSERT_FALSE(m->SetChannels({webhookChannel(server.URL("/hook")), telegramChannel()}));
  auto view = m->Channels();
  ASSERT_FALSE(m->Test(base::Background(), view[0]));
  // Channels returns copies, so the view has to be fetched again to show the result.
  view = m->Channels();
  ASSERT_TRUE(view[0].SentAt.has_value());
  EXPECT_EQ(*view[0].SentAt, h.clock.Now());

  // Renamed and switched off: the last result stays.
  view[0].Name = "renamed";
  view[0].Enabled = false;
  ASSERT_FALSE(m->SetChannels(view));
  view = m->Channels();
  EXPECT_TRUE(view[0].SentAt.has_value());

  // A new link: it starts without one.
  view[0].Secret = server.URL("/hook?v=2");
  // The secret differs from the stored one, so the result is dropped, although the channel keeps
  // its ID.
  ASSERT_FALSE(m->SetChannels(view));
  view = m->Channels();
  EXPECT_FALSE(view[0].SentAt.has_value());
  const std::string id = view[0].ID;

  // Removed: its credentials leave the vault.
  h.store->ClearCalls();
  // Leaving a channel out of the list is how it is removed.
  ASSERT_FALSE(m->SetChannels({view[1]}));
  const auto writes = h.store->Writes();
  // The vault keeps three entries for a channel and must delete each of them, even the encryption
  // key that this webhook never had.
  for (const char* part : {"secret", "encrypt", "headers"})
    EXPECT_NE(std::find(writes.begin(), writes.end(), "delete push/" + id + "/" + part), writes.end()) << part;
  // Reading an ID that is gone gives empty credentials.
  EXPECT_EQ(h.vault.Push(id).first, Credentials{});
}

TEST_F(PushChannelsTest, ARestartBringsBackCredentialsWithoutResults) {
  wendloft::testing::HttpServer server;
  ASSERT_FALSE(server.Start());
  // The failing reply leaves an error as the last result, which the restart is then expected to
  // forget.
  server.Handle("/hook", [](const wendloft::testing::Request&) { return wendloft::testing::Reply{.status = 500}; });
  ASSERT_FALSE(m->SetChannels(fullList(server.URL("/hook"))));
  EXPECT_TRUE(m->Test(base::Background(), m->Channels()[2]));
  const auto before = m->Channels();
  ASSERT_TRUE(before[2].Error.has_value());
  // Ends the first manager before a second one opens over the same vault and saved list.
  m->Close();

  auto again = New(h.Opts());
  const auto after = again->Channels();
  ASSERT_EQ(after.size(), 3u);
  for (size_t i = 0; i < after.size(); i++) {
    // Apart from the last result, everything must match, including the masks and the webhook's
    // hint, which are worked out again from the vault's credentials.
    auto want = before[i];
    want.SentAt.reset();
    want.Error.reset();
    EXPECT_EQ(base::DumpJSON(ToJSON(after[i])), base::DumpJSON(ToJSON(want)));
  }
}

TEST_F(PushChannelsTest, StorageFailuresKeepTheOldList) {
  ASSERT_FALSE(m->SetChannels({telegramChannel("old")}));
  const auto old = m->IDs();

  // Only writing a secret fails; other keys and operations go through.
  h.store->fail = [](const std::string& op, const std::string& key) -> base::Error {
    return op == "set" && key.ends_with("/secret") ? base::New("keyring locked") : base::Error{};
  };
  const int saves = h.Saves();
  // The channel carries no ID, so it counts as new and its secret has to be written.
  base::Error err = m->SetChannels({telegramChannel("new")});
  EXPECT_EQ(model::CodeOf(err), "internal");
  EXPECT_NE(err.Text().find("keyring locked"), std::string::npos) << err.Text();
  // The list must not be saved once the vault has failed.
  EXPECT_EQ(h.Saves(), saves);
  EXPECT_EQ(m->IDs(), old);

  // Now the vault accepts the write and the next step, saving the list, fails. The list in memory
  // must survive this as well.
  h.store->fail = nullptr;
  h.saveErr = base::New("disk full");
  err = m->SetChannels({telegramChannel("new")});
  EXPECT_EQ(model::CodeOf(err), "internal");
  EXPECT_EQ(m->IDs(), old);
  EXPECT_EQ(m->Channels()[0].Name, "old");
}

TEST(PushChannelsOpen, ReadsWhatItCanAndLogsTheRest) {
  Harness h;
  auto stored = telegramChannel("stored");
  stored.ID = "ch-0000000001";
  stored.Secret = "leaked-into-the-list";  // never trusted from the stored list
  stored.Hint = "x";
  // Put straight into the vault under the stored ID, as an earlier run would have left it.
  ASSERT_FALSE(h.vault.SetPush(stored.ID, {.Secret = "123456:FROMVAULT"}));
  auto o = h.Opts();
  // Returns a list and an error together: the channels that were read must still open.
  o.Load = [stored] { return std::pair{std::vector<model::PushChannel>{stored}, base::New("half the list")}; };
  auto m = New(std::move(o));
  const auto v = m->Channels();
  ASSERT_EQ(v.size(), 1u);
  // The mask shows only that some credential is there; the last check shows that the vault still
  // holds its own value and not the one from the list.
  EXPECT_EQ(v[0].Secret, "********");
  EXPECT_EQ(v[0].Hint, "");
  EXPECT_EQ(h.vault.Push(stored.ID).first.Secret, "123456:FROMVAULT");
}

}  // namespace
}  // namespace wendloft::push
