// The push channels pane and its editor over a real node in a temporary data folder, with
// the secret store in memory and loopback servers in place of the push services.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/node.h"
#include "gui/settings/page.h"
#include "gui/settings/push_editor.h"
#include "gui/settings/push_pane.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::settings {
namespace {

using wendloft::testing::HttpServer;
using wendloft::testing::Reply;
using wendloft::testing::Request;

// Compares names without regard to case, as HTTP header names are. Gives the first match, or an
// empty string, so a missing header and an empty one look alike to the tests.
std::string Header(const Request& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  }
  return "";
}

// Opens a node for each test and points the page at it. Members are destroyed in reverse order, so
// the page goes before the node it points to, and the temporary folder goes last.
class PushOverNode : public ::testing::Test {
 protected:
  PushOverNode() {
    // The tests compare notes and errors with their English texts.
    i18n::SetLanguage("en");
    auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                               .SaveDir = dir.Join("downloads").string(),
                                               .Secrets = secrets,
                                               .NodeName = "push node",
                                               .NoBT = true});
    if (!opened) {
      // ASSERT macros can't be used in a constructor, so a failed open leaves node null and each
      // test checks it first.
      ADD_FAILURE() << opened.error().Text();
      return;
    }
    node = std::move(*opened);
    // The page gets a plain pointer; the fixture's shared pointer keeps the node alive.
    page.Client = node.get();
  }
  ~PushOverNode() override {
    if (node) EXPECT_FALSE(node->Close());
  }

  wendloft::testing::TempDir dir;
  std::shared_ptr<secret::Store> secrets = secret::NewMemory();
  std::shared_ptr<core::Core> node;
  Page page{};
};

// Follows one webhook through its life: tested unsaved, saved, tested from its row, then opened
// and saved again without edits. The key in the link and the header token must reach the server
// each time, while the listed channel shows only masks.
TEST_F(PushOverNode, AWebhookTestedFromItsEditorIsSavedMaskedAndTestedAgainWithTheStoredLink) {
  ASSERT_TRUE(node);
  HttpServer server;
  ASSERT_FALSE(server.Start());
  server.Handle("/hook", [](const Request&) { return Reply{.status = 204}; });
  const std::string link = server.URL("/hook?key=s3cr3t");

  enterPush(page);
  loadPush(page);
  ASSERT_TRUE(addPush(page, "webhook"));
  // This reference is good only until savePush() below erases the draft.
  pushDraft& d = *draftOf(page, "");
  d.ch.Name = "Hook";
  typeSecret(d.secret, false, link);
  ASSERT_TRUE(addHeader(d));
  d.headers[0].name = "X-Token";
  typeSecret(d.headers[0].value, false, "tok-1");
  testDraft(page, "");  // without a poster, at once
  EXPECT_EQ(d.note, "The test message was sent");
  ASSERT_EQ(server.Requests("/hook").size(), 1u);
  EXPECT_EQ(server.Requests("/hook")[0].target, "/hook?key=s3cr3t");
  EXPECT_EQ(Header(server.Requests("/hook")[0], "X-Token"), "tok-1");

  ASSERT_TRUE(savePush(page, ""));
  ASSERT_EQ(page.push.chans.size(), 1u);
  // A copy, because later loads can replace the list while listed.ID is still needed.
  const model::PushChannel listed = page.push.chans[0];
  EXPECT_EQ(listed.Secret, "********");
  // The hint stops at scheme, host and port, so neither the path nor the key in the query shows.
  EXPECT_EQ(listed.Hint, "http://127.0.0.1:" + std::to_string(server.Port()));
  ASSERT_EQ(listed.Headers.size(), 1u);
  EXPECT_EQ(listed.Headers[0].Value, "********");

  testRow(page, listed.ID);
  EXPECT_EQ(page.push.notes[listed.ID], "The test message was sent");
  EXPECT_FALSE(page.push.bad[listed.ID]);
  ASSERT_EQ(server.Requests("/hook").size(), 2u);
  // The page holds only the mask by now, so the full target shows that the node sent with its
  // stored link.
  EXPECT_EQ(server.Requests("/hook")[1].target, "/hook?key=s3cr3t");
  EXPECT_EQ(Header(server.Requests("/hook")[1], "X-Token"), "tok-1");
  loadPush(page);
  EXPECT_TRUE(page.push.chans[0].SentAt.has_value());

  // The editor opened on it keeps the link and the header untouched.
  editPush(page, listed.ID);
  EXPECT_EQ(lookOf(draftOf(page, listed.ID)->secret, false), secretLook::held);
  // Saves a draft whose link and header both give the mask; the third request still carrying
  // "tok-1" shows that the mask kept the stored values.
  ASSERT_TRUE(savePush(page, listed.ID));
  testRow(page, listed.ID);
  ASSERT_EQ(server.Requests("/hook").size(), 3u);
  EXPECT_EQ(Header(server.Requests("/hook")[2], "X-Token"), "tok-1");
}

// The mask must not carry a token over to another server: the first save after the move is
// refused, and only a newly typed token lets it through.
TEST_F(PushOverNode, ATelegramChannelMovedToAnotherServerSavesOnlyWithANewToken) {
  ASSERT_TRUE(node);
  HttpServer first, second;
  ASSERT_FALSE(first.Start());
  ASSERT_FALSE(second.Start());
  auto ok = [](const Request&) { return Reply{.status = 200, .body = R"({"ok":true})"}; };
  // The token is part of the path, so each server answers only to its own token.
  first.Handle("/bot111:firsttoken/sendMessage", ok);
  second.Handle("/bot222:secondtoken/sendMessage", ok);

  loadPush(page);
  ASSERT_TRUE(addPush(page, "telegram"));
  pushDraft* d = draftOf(page, "");
  d->ch.Name = "Phone";
  d->ch.ChatID = "42";
  d->ch.Server = first.URL("");
  typeSecret(d->secret, false, "111:firsttoken");
  ASSERT_TRUE(savePush(page, ""));
  const std::string id = page.push.chans.at(0).ID;

  editPush(page, id);
  d = draftOf(page, id);
  d->ch.Server = second.URL("");
  EXPECT_TRUE(d->serverAway());
  // The node still holds a token, but the moved server makes the field read as if nothing were
  // held.
  EXPECT_EQ(lookOf(d->secret, d->serverAway()), secretLook::typing);
  // The token field is empty and away, so value() gives an empty string instead of the mask and
  // the node refuses it. The draft stays open, which keeps d valid for the next lines.
  EXPECT_FALSE(savePush(page, id));
  EXPECT_EQ(d->err, "A setting is out of its range");
  typeSecret(d->secret, d->serverAway(), "222:secondtoken");
  // The message is evaluated only on failure, when the draft still exists; after an accepted save
  // draftOf() would give null.
  ASSERT_TRUE(savePush(page, id)) << draftOf(page, id)->err;

  testRow(page, id);
  EXPECT_EQ(page.push.notes[id], "The test message was sent");
  EXPECT_EQ(second.Requests("/bot222:secondtoken/sendMessage").size(), 1u);
  // Nothing was sent to the old server at any point, neither by the saves nor by the test.
  EXPECT_EQ(first.RequestCount(), 0u);
}

TEST_F(PushOverNode, ATestStillRunningAtItsLimitEndsAsAFailure) {
  ASSERT_TRUE(node);
  HttpServer server;
  ASSERT_FALSE(server.Start());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler holds its answer until the test releases it; the 60 seconds only keep it from
  // waiting forever.
  server.Handle("/slow", [released](const Request&) {
    released.wait_for(std::chrono::seconds(60));
    return Reply{.status = 204};
  });
  loadPush(page);
  ASSERT_TRUE(addPush(page, "webhook"));
  pushDraft& d = *draftOf(page, "");
  d.ch.Name = "Slow";
  typeSecret(d.secret, false, server.URL("/slow"));
  ASSERT_TRUE(savePush(page, ""));
  const std::string id = page.push.chans.at(0).ID;

  // 200 milliseconds run out long before the handler answers, so the send ends by the limit.
  page.push.testLimit = std::chrono::milliseconds(200);
  testRow(page, id);
  // Lets the waiting handler finish before the server is destroyed at the end of the test.
  release.set_value();
  EXPECT_TRUE(page.push.bad[id]);
  // Only the start is compared, since the reason after it comes from the error.
  EXPECT_TRUE(page.push.notes[id].starts_with("Not sent: ")) << page.push.notes[id];
  loadPush(page);
  // The failure is also recorded by the node and comes back with the list, not just in the page's
  // note.
  EXPECT_TRUE(page.push.chans.at(0).Error.has_value());
}

}  // namespace
}  // namespace wendloft::settings
