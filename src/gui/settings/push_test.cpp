// The push channels pane and its editor without a window, over the demo client: the drafts
// and the channels they make, the events line, the list's reading and writing, the row
// tests and the editor's Save, Test and Delete. A recording client keeps the lists written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/page.h"
#include "gui/settings/push_editor.h"
#include "gui/settings/push_pane.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "gui/viewmodel/recording_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

// The text listed in place of a held credential; sent back unchanged, it keeps the stored value.
const std::string kMask(kPushMask);

// A channel whose token is already held and whose server is set, so that cases can move the server
// away and back.
model::PushChannel Telegram(std::string id = "tg") {
  return {.ID = std::move(id),
          .Kind = "telegram",
          .Name = "Phone",
          .Enabled = true,
          .Events = std::vector<std::string>{"completed", "failed"},
          .Secret = kMask,
          .Server = "https://tg.example",
          .ChatID = "42"};
}

// One header with a held value and one with an empty value, and a method other than the draft's
// default POST, so a lost method would show.
model::PushChannel Hook() {
  return {.ID = "hook",
          .Kind = "webhook",
          .Name = "Hook",
          .Enabled = true,
          .Events = std::vector<std::string>{"added"},
          .Secret = kMask,
          .Method = "PUT",
          .Body = "{}",
          .Headers = {{"X-Token", kMask}, {"Accept", ""}},
          .Hint = "https://hooks.example.com"};
}

// Flattens headers to "name=value", so one comparison covers names, values, order and dropped
// rows.
std::vector<std::string> Names(const std::vector<model::PushHeader>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.Name + "=" + h.Value);
  return out;
}

// Each case gives the state of one credential field and whether its destination has changed. The
// mask comes out only when the value is held, not being replaced and not moved away; otherwise the
// typed text does, trimmed at both ends.
TEST(PushSecret, TheMaskGoesOnlyForAHeldValueNotReplacedAndNotMovedAway) {
  struct Case {
    const char* name;
    secretEdit s;
    bool away;
    std::string want;
  };
  const Case cases[] = {
      {"held", {.set = true}, false, kMask},
      {"held, typed text ignored", {.text = "x", .set = true}, false, kMask},
      {"being replaced, nothing typed", {.set = true, .changing = true}, false, ""},
      {"being replaced", {.text = "  new-token \t", .set = true, .changing = true}, false, "new-token"},
      {"not held", {.text = " typed "}, false, "typed"},
      {"not held, empty", {}, false, ""},
      {"held but moved away", {.set = true}, true, ""},
      {"held, moved away, typed", {.text = "again", .set = true}, true, "again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.value(c.away), c.want);
  }
  EXPECT_EQ(lookOf({.set = true}, false), secretLook::held);
  EXPECT_EQ(lookOf({.set = true, .changing = true}, false), secretLook::replacing);
  // Moving away outranks holding: the field asks for text as if nothing were held.
  EXPECT_EQ(lookOf({.set = true}, true), secretLook::typing);
  EXPECT_EQ(lookOf({}, false), secretLook::typing);
}

// Checks what newDraft takes from a channel: the kind as an index, the method, which credentials
// are held, the ticked events and the header rows.
TEST(PushDraft, ADraftStartsFromTheListedChannel) {
  struct Case {
    const char* name;
    model::PushChannel c;
    int kind;
    std::string method;
    bool secret, encrypt;
    std::vector<std::string> events;
    std::vector<std::string> headers;  // name, held and listed name
  };
  model::PushChannel bark{.Kind = "bark", .Secret = kMask, .EncryptKey = kMask};
  // A kind and a method the editor doesn't offer: the draft falls back to index 0, telegram, and
  // to POST, but keeps the events.
  model::PushChannel odd{.Kind = "fax", .Events = std::vector<std::string>{"added", "failed"}, .Method = "DELETE"};
  model::PushChannel fresh{.Kind = "serverchan"};
  const Case cases[] = {
      {"telegram", Telegram(), 0, "POST", true, false, {"completed", "failed"}, {}},
      {"bark with a key", bark, 1, "POST", true, true, {}, {}},
      {"webhook", Hook(), 3, "PUT", true, false, {"added"}, {"X-Token+X-Token", "Accept-Accept"}},
      {"unknown kind and method", odd, 0, "POST", false, false, {"added", "failed"}, {}},
      {"new", fresh, 2, "POST", false, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pushDraft d = newDraft(c.c);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.method, c.method);
    EXPECT_EQ(d.secret.set, c.secret);
    EXPECT_EQ(d.encrypt.set, c.encrypt);
    EXPECT_TRUE(d.focus);
    std::vector<std::string> events;
    for (const auto& [e, on] : d.events) if (on) events.push_back(e);
    // Both sides are sorted, so the check is on which events are ticked and not on their order.
    std::sort(events.begin(), events.end());
    std::vector<std::string> want = c.events;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(events, want);
    std::vector<std::string> headers;
    // "X-Token+X-Token" reads as the name, a held value and the listed name; "Accept-Accept" is
    // the same with nothing held, because its listed value is empty.
    for (const auto& h : d.headers) headers.push_back(h.name + (h.value.set ? "+" : "-") + h.listed);
    EXPECT_EQ(headers, c.headers);
  }
}

// Each case opens a draft on a listed channel, edits it as the user would and checks the channel
// it makes. Most cases turn on when a held credential still goes out as the mask.
TEST(PushDraft, TheChannelOfADraft) {
  struct Case {
    const char* name;
    model::PushChannel listed;
    std::function<void(pushDraft&)> edit;
    std::function<void(const model::PushChannel&)> check;
  };
  const Case cases[] = {
      {"untouched telegram keeps its token and drops webhook fields", Telegram(), [](pushDraft& d) {
         // A method only belongs to a webhook, so setting it here must leave the telegram
         // channel's Method empty.
         d.method = "GET";
       },
       [](const model::PushChannel& c) {
         EXPECT_EQ(c.Secret, kMask);
         EXPECT_EQ(c.Method, "");
         EXPECT_TRUE(c.Headers.empty());
         EXPECT_EQ(c.ChatID, "42");
         EXPECT_EQ(c.ID, "tg");
       }},
      {"events in the fixed order whatever the ticking", Telegram(), [](pushDraft& d) {
         // The fixed order is completed, failed, all_done, added. With failed unticked, completed,
         // all_done and added remain, in that order and not the map's.
         d.events = {{"added", true}, {"all_done", true}, {"completed", true}, {"failed", false}};
       },
       [](const model::PushChannel& c) {
         EXPECT_EQ(*c.Events, (std::vector<std::string>{"completed", "all_done", "added"}));
       }},
      {"no event ticked", Telegram(), [](pushDraft& d) { d.events.clear(); },
       [](const model::PushChannel& c) {
         // No events is an empty list that is present, which differs from Events being unset.
         ASSERT_TRUE(c.Events.has_value());
         EXPECT_TRUE(c.Events->empty());
       }},
      {"a server moved away asks the token again", Telegram(), [](pushDraft& d) { d.ch.Server = "https://other.example"; },
       [](const model::PushChannel& c) {
         // The held token belongs to the listed server, so after a move the field is empty until a
         // token is typed.
         EXPECT_EQ(c.Secret, "");
         EXPECT_EQ(c.Server, "https://other.example");
       }},
      {"the server back with white space keeps the token", Telegram(), [](pushDraft& d) {
         // The servers are compared without the white space around them, so this doesn't count as
         // a move.
         d.ch.Server = " https://tg.example ";
       },
       [](const model::PushChannel& c) { EXPECT_EQ(c.Secret, kMask); }},
      {"a token typed for the new server", Telegram(), [](pushDraft& d) {
         d.ch.Server = "https://other.example";
         // serverAway is asked after the server has changed, so the typing is taken as a new token
         // for the new server.
         typeSecret(d.secret, d.serverAway(), "123:abcdefgh");
       },
       [](const model::PushChannel& c) { EXPECT_EQ(c.Secret, "123:abcdefgh"); }},
      {"a token typed while away stays typed once the server is back", Telegram(), [](pushDraft& d) {
         d.ch.Server = "https://other.example";
         typeSecret(d.secret, d.serverAway(), "123:abcdefgh");
         d.ch.Server = "https://tg.example";
         // Typing while away marks the token as being replaced. Without that mark the held value
         // would win again once the server is back, and the typed text would be ignored.
         EXPECT_EQ(lookOf(d.secret, d.serverAway()), secretLook::replacing);
       },
       [](const model::PushChannel& c) { EXPECT_EQ(c.Secret, "123:abcdefgh"); }},
      {"a bark key moves with its server", model::PushChannel{.Kind = "bark", .Secret = kMask, .EncryptKey = kMask},
       [](pushDraft& d) { d.ch.Server = "https://bark.example"; },
       [](const model::PushChannel& c) {
         EXPECT_EQ(c.Secret, "");
         EXPECT_EQ(c.EncryptKey, "");
       }},
      {"a cleared bark key", model::PushChannel{.Kind = "bark", .Secret = kMask, .EncryptKey = kMask},
       [](pushDraft& d) { d.encrypt = {}; },
       [](const model::PushChannel& c) {
         // Resetting the field forgets that a key was held, so an empty key goes out; the device
         // secret has its own state and stays held.
         EXPECT_EQ(c.Secret, kMask);
         EXPECT_EQ(c.EncryptKey, "");
       }},
      {"webhook headers: held, renamed, empty and value-only rows", Hook(), [](pushDraft& d) {
         // Blank name and no value: this row is left out of the channel.
         d.headers[1].name = "  ";
         d.headers.push_back({.name = "", .value = {.text = "v"}});
         d.headers.push_back({.name = " X-New ", .value = {.text = " n "}});
       },
       [](const model::PushChannel& c) {
         EXPECT_EQ(c.Method, "PUT");
         EXPECT_EQ(c.Body, "{}");
         // A row with only a value is kept, so three remain of four. The new row's value is
         // trimmed, while its name goes out as typed.
         EXPECT_EQ(Names(c.Headers), (std::vector<std::string>{"X-Token=" + kMask, "=v", " X-New =n"}));
       }},
      {"a renamed held header loses its value", Hook(), [](pushDraft& d) { d.headers[0].name = "X-Key"; },
       [](const model::PushChannel& c) {
         // The mask stands for the value held under the listed name, so under another name the
         // value goes out empty.
         EXPECT_EQ(Names(c.Headers), (std::vector<std::string>{"X-Key=", "Accept="}));
       }},
      {"a held header with spaces around its name stays held", Hook(), [](pushDraft& d) {
         // The name is compared with the listed one after trimming, so spaces alone are no rename.
         d.headers[0].name = " X-Token ";
       },
       [](const model::PushChannel& c) { EXPECT_EQ(c.Headers[0].Value, kMask); }},
      {"a link being replaced takes the held header values with it", Hook(), [](pushDraft& d) {
         // A webhook's secret is its link, so replacing it is a move like a changed server: the
         // held X-Token value must not go out as the mask.
         d.secret.changing = true;
         d.secret.text = "https://new.example/in";
       },
       [](const model::PushChannel& c) {
         EXPECT_EQ(c.Secret, "https://new.example/in");
         EXPECT_EQ(Names(c.Headers), (std::vector<std::string>{"X-Token=", "Accept="}));
       }},
      {"GET keeps the body", Hook(), [](pushDraft& d) { d.method = "GET"; },
       [](const model::PushChannel& c) {
         EXPECT_EQ(c.Method, "GET");
         EXPECT_EQ(c.Body, "{}");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pushDraft d = newDraft(c.listed);
    c.edit(d);
    model::PushChannel out{.Name = "stale"};
    d.channel(out);
    c.check(out);
  }
}

// Events print in the fixed order whatever the channel's own order. An unknown event such as
// "someday" is passed over, and with nothing else left the line reads as for no events.
TEST(PushPaneTexts, EventsLinesAndPlaceholders) {
  i18n::SetLanguage("en");
  struct Case {
    std::optional<std::vector<std::string>> events;
    std::string want;
  };
  const Case cases[] = {
      {std::vector<std::string>{"added", "completed"}, "Download complete, Download added"},
      {std::vector<std::string>{"all_done", "failed", "completed", "added"},
       "Download complete, Download failed, All done, Download added"},
      {std::vector<std::string>{}, "Tells of nothing"},
      {std::nullopt, "Tells of nothing"},
      {std::vector<std::string>{"someday"}, "Tells of nothing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eventsLine(model::PushChannel{.Events = c.events}), c.want);
  }
  EXPECT_EQ(placeholders(), "{{event}} {{title}} {{text}} {{name}} {{size}} {{error}} {{count}}");
}

// Wires a page to a demo client through a recorder. The page and the demo client share one fake
// clock, so ages and the three-second limit move only when a test advances it, and a background
// step's follow-up waits until the test calls RunNext.
class PushPaneTest : public ::testing::Test {
 protected:
  PushPaneTest() {
    i18n::SetLanguage("en");
    page.push.now = [this] { return clock.Now(); };
  }
  // Drops the test's send handler, which may hold references to locals of the finished test body.
  ~PushPaneTest() override { demo->SetPushTest({}); }

  // Stores channels as another caller would, and starts the page from them.
  void Seed(const std::vector<model::PushChannel>& list) {
    std::vector<model::PushChannel> in = list;
    for (auto& c : in) {
      // Gives the store a real value to hold; the listing then shows it as the mask again.
      if (c.Secret == kMask) c.Secret = "stored";
    }
    ASSERT_FALSE(demo->SetPushChannels(in));
    // Zeroes the read time, so the load fetches even when the clock hasn't moved since an earlier
    // Seed.
    enterPush(page);
    loadPush(page);
    // Starts the record empty, also when a test seeds more than once.
    node->Clear();
  }
  // The lists written since the last clear.
  std::vector<std::vector<model::PushChannel>> Written() const {
    std::vector<std::vector<model::PushChannel>> out;
    for (const auto& c : node->Calls()) if (c.op == "SetPushChannels") out.push_back(c.channels);
    return out;
  }
  // The ID as last listed; at throws when there is no such row.
  std::string ID(std::size_t at) const { return page.push.chans.at(at).ID; }

  // The order of these members matters: the demo client is built on the clock, the recorder on the
  // demo client, and the page on the recorder and the UI thread.
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 7);
  std::shared_ptr<viewmodel::Recording> node = std::make_shared<viewmodel::Recording>(demo);
  viewmodel::UIThread ui;
  Page page{.Client = node.get(), .Later = ui.Post()};
};

TEST_F(PushPaneTest, TheListIsReadAtMostEveryThreeSecondsAndAtOnceOnEntry) {
  Seed({Telegram()});
  model::PushChannel other = Telegram("");
  other.Name = "Elsewhere";
  other.Secret = "t";
  // Written past the page, so the page can learn of it only by fetching.
  ASSERT_FALSE(demo->SetPushChannels({other}));

  EXPECT_FALSE(loadPush(page));
  EXPECT_EQ(page.push.chans.at(0).Name, "Phone");
  clock.Advance(std::chrono::milliseconds(2999));
  EXPECT_FALSE(loadPush(page));
  // 2999 ms and 1 ms make exactly three seconds, which is old enough to fetch.
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(loadPush(page));
  EXPECT_EQ(page.push.chans.at(0).Name, "Elsewhere");

  // Leaving the pane and coming back: read at once, the error line cleared, editors and
  // notes kept.
  page.Pane = "push";
  page.enter();
  editPush(page, ID(0));
  page.push.notes[ID(0)] = "The test message was sent";
  page.push.err = "old";
  // Goes to another pane first, so that the next enter is a real return to the push pane.
  page.Pane = "cli";
  page.enter();
  page.Pane = "push";
  page.enter();
  EXPECT_EQ(page.push.err, "");
  // The clock stands still since the last fetch, so only the read time zeroed on entry can let
  // this one through.
  EXPECT_TRUE(loadPush(page));
  EXPECT_NE(draftOf(page, ID(0)), nullptr);
  EXPECT_EQ(page.push.notes[ID(0)], "The test message was sent");
}

TEST_F(PushPaneTest, TheSwitchWritesTheWholeListWithOnlyItsEnabledChanged) {
  Seed({Telegram(), Hook()});
  ASSERT_FALSE(setPushOn(page, ID(1), false));
  const auto written = Written();
  ASSERT_EQ(written.size(), 1u);
  ASSERT_EQ(written[0].size(), 2u);
  EXPECT_TRUE(written[0][0].Enabled);
  EXPECT_FALSE(written[0][1].Enabled);
  for (const auto& c : written[0]) {
    // The list goes back as it was listed, so a switch never needs the real credentials.
    EXPECT_EQ(c.Secret, kMask);
    for (const auto& h : c.Headers) EXPECT_EQ(h.Value, kMask);
  }
  EXPECT_EQ(written[0][1].Name, "Hook");
  EXPECT_FALSE(page.push.chans.at(1).Enabled);  // read again at once
}

TEST_F(PushPaneTest, ARefusedWriteShowsItsReasonAndLeavesTheListAsStored) {
  Seed({Telegram()});
  // One refusal set here covers both writes of this test, the switch and the deletion.
  node->Refuse("SetPushChannels", model::Errorf(model::code::kSettingsInvalid));
  EXPECT_TRUE(setPushOn(page, ID(0), false));
  EXPECT_EQ(page.push.err, "A setting is out of its range");
  // The switch was changed in a copy only, so the row still shows what the node holds.
  EXPECT_TRUE(page.push.chans.at(0).Enabled);

  // A refused deletion closes the sheet and keeps the editor.
  editPush(page, ID(0));
  // The question is a flag on the open draft, so the editor has to be opened first.
  askDelete(page, ID(0));
  EXPECT_EQ(deletingPush(page), ID(0));
  EXPECT_FALSE(confirmDelete(page));
  EXPECT_EQ(deletingPush(page), "");
  EXPECT_NE(draftOf(page, ID(0)), nullptr);
  EXPECT_EQ(page.push.chans.size(), 1u);
}

TEST_F(PushPaneTest, TheAddMenuOpensOneNewEditorBelowTheLimit) {
  Seed({});
  EXPECT_FALSE(addPush(page, "fax"));
  ASSERT_TRUE(addPush(page, "bark"));
  draftOf(page, "")->ch.Name = "typed";
  // Replaces the bark draft under the same "" key; the name typed there must be gone.
  ASSERT_TRUE(addPush(page, "webhook"));
  const pushDraft* d = draftOf(page, "");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kindName(), "webhook");
  EXPECT_EQ(d->ch.Name, "");
  EXPECT_TRUE(d->ch.Enabled);
  model::PushChannel c;
  d->channel(c);
  EXPECT_EQ(*c.Events, (std::vector<std::string>{"completed", "failed", "all_done"}));
  // Closes the editor, so the null draft at the end shows that the limit opened none.
  cancelPush(page, "");

  std::vector<model::PushChannel> twenty(kMaxPushChannels, Telegram(""));
  Seed(twenty);
  ASSERT_EQ(page.push.chans.size(), 20u);
  // The limit is inclusive: 20 listed channels refuse another, whatever the kind.
  EXPECT_FALSE(addPush(page, "telegram"));
  EXPECT_EQ(draftOf(page, ""), nullptr);
}

TEST_F(PushPaneTest, ARowTestGoesBlankWhileSendingThenTellsItsOutcome) {
  Seed({Telegram(), Hook()});
  std::promise<void> release;
  // Shared, because both sends wait on the same release and the handler has to be copyable.
  std::shared_future<void> released = release.get_future().share();
  demo->SetPushTest([released](const model::PushChannel& c) -> base::Error {
    // The wait has an end, so a release that never comes can't hang the run.
    released.wait_for(std::chrono::seconds(60));
    if (c.Kind == "webhook") return base::New("HTTP 500 from hooks.example.com");
    return {};
  });
  testRow(page, ID(0));
  testRow(page, ID(1));
  testRow(page, ID(1));  // busy: nothing
  EXPECT_TRUE(page.push.busy[ID(0)]);
  // The note is already "" and no failure is recorded yet, which gives a blank line in the accent
  // tone.
  EXPECT_EQ(pushStatus(page, page.push.chans[0]), (pushLine{"", pushTone::accent}));
  release.set_value();
  // Each call runs one follow-up. The two sends may end in either order, so both are run before
  // any outcome is checked.
  ASSERT_TRUE(ui.RunNext());
  ASSERT_TRUE(ui.RunNext());
  EXPECT_FALSE(page.push.busy[ID(0)]);
  EXPECT_FALSE(page.push.busy[ID(1)]);

  // The test went with the channel as listed.
  int tests = 0;
  for (const auto& c : node->Calls()) {
    if (c.op != "TestPushChannel") continue;
    ++tests;
    EXPECT_EQ(c.channels.at(0).Secret, kMask);
  }
  // Three calls of testRow but two sends: the repeated one was stopped by the busy flag.
  EXPECT_EQ(tests, 2);

  // The follow-ups zeroed the read time, so this fetches without advancing the clock and brings in
  // the recorded outcomes.
  EXPECT_TRUE(loadPush(page));
  EXPECT_EQ(pushStatus(page, page.push.chans[0]), (pushLine{"The test message was sent", pushTone::accent}));
  const std::string failed = "Not sent: The push service did not take the message: HTTP 500 from hooks.example.com";
  EXPECT_EQ(pushStatus(page, page.push.chans[1]), (pushLine{failed, pushTone::danger}));

  // Once a save from the editor removed the note, the recorded outcome shows.
  editPush(page, ID(1));
  ASSERT_TRUE(savePush(page, ID(1)));
  EXPECT_EQ(pushStatus(page, page.push.chans[1]),
            (pushLine{"Last message failed: The push service did not take the message: HTTP 500 from hooks.example.com",
                      pushTone::danger}));
  clock.Advance(std::chrono::minutes(5));
  // A note doesn't age: it still hides the time of the last message after five minutes.
  EXPECT_EQ(pushStatus(page, page.push.chans[0]), (pushLine{"The test message was sent", pushTone::accent}));
  // Without notes the line falls back to the recorded send, which by the fake clock is five
  // minutes old.
  page.push.notes.clear();
  EXPECT_EQ(pushStatus(page, page.push.chans[0]).text, "Last message sent " + i18n::Ago(std::chrono::minutes(5)));
  EXPECT_EQ(pushStatus(page, model::PushChannel{.ID = "x"}), (pushLine{"No message sent yet", pushTone::muted}));
}

// Each case seeds afresh, edits one draft and saves, then compares the credentials in the written
// list and whether the editor closed.
TEST_F(PushPaneTest, AHeldCredentialGoesBackAsTheMaskUntilChangedOrCleared) {
  // Switched off and holding both credentials; these are real values rather than the mask, so Seed
  // passes them on as they are.
  model::PushChannel bark{.ID = "bk", .Kind = "bark", .Name = "Bark", .Enabled = false, .Secret = "devicekey",
                          .EncryptKey = "0123456789abcdef"};
  Seed({Telegram(), bark});
  struct Case {
    const char* name;
    std::size_t at;
    std::function<void(pushDraft&)> edit;
    std::string secret, encrypt, err;
  };
  const Case cases[] = {
      {"untouched", 0, [](pushDraft&) {}, kMask, "", ""},
      {"changed, kept", 0, [](pushDraft& d) {
         d.secret.changing = true;
         d.secret.text = "typed";
         // The typed text stays in the field, but once it's no longer being replaced the mask goes
         // out again.
         d.secret.changing = false;  // Keep
       },
       kMask, "", ""},
      {"changed, nothing typed", 0, [](pushDraft& d) { d.secret.changing = true; }, "", "",
       "A setting is out of its range"},
      {"bark key cleared", 1, [](pushDraft& d) { d.encrypt = {}; }, kMask, "", ""},
      {"bark untouched", 1, [](pushDraft&) {}, kMask, kMask, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seed({Telegram(), bark});
    const std::string id = ID(c.at);
    editPush(page, id);
    c.edit(*draftOf(page, id));
    EXPECT_EQ(savePush(page, id), c.err.empty());
    const auto written = Written();
    // A refused write is recorded too, so one list is expected in the failing case as well.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][c.at].Secret, c.secret);
    EXPECT_EQ(written[0][c.at].EncryptKey, c.encrypt);
    EXPECT_EQ(written[0][c.at].Enabled, c.at == 0);  // the switch's state, not the editor's
    if (c.err.empty()) {
      EXPECT_EQ(draftOf(page, id), nullptr);
    } else {
      // A refused save keeps the editor open with the reason in the draft's own err, so nothing
      // typed is lost.
      ASSERT_NE(draftOf(page, id), nullptr);
      EXPECT_EQ(draftOf(page, id)->err, c.err);
    }
    // The refused case leaves its editor open, and editPush on an ID already open would close it
    // instead.
    page.push.editing.clear();
  }
}

TEST_F(PushPaneTest, ASaveKeepsTheSwitchOfTheRowAndANewChannelIsAppendedOn) {
  Seed({Telegram()});
  editPush(page, ID(0));
  // Switched off after the editor opened, so the draft still carries the older state; the save
  // must take the row's.
  ASSERT_FALSE(setPushOn(page, ID(0), false));
  draftOf(page, ID(0))->ch.Name = "Renamed";
  ASSERT_TRUE(savePush(page, ID(0)));
  EXPECT_FALSE(page.push.chans.at(0).Enabled);
  EXPECT_EQ(page.push.chans.at(0).Name, "Renamed");

  ASSERT_TRUE(addPush(page, "serverchan"));
  pushDraft& d = *draftOf(page, "");
  d.ch.Name = "Chan";
  // False because a new channel has no listed server it could have moved away from.
  typeSecret(d.secret, false, "SCTabcdef");
  ASSERT_TRUE(savePush(page, ""));
  EXPECT_EQ(draftOf(page, ""), nullptr);
  ASSERT_EQ(page.push.chans.size(), 2u);
  EXPECT_FALSE(page.push.chans[1].ID.empty());
  EXPECT_TRUE(page.push.chans[1].Enabled);
  const auto written = Written();
  // The new channel was written last and without an ID; the ID seen in the list came from the
  // store.
  EXPECT_EQ(written.back().back().ID, "");
  EXPECT_EQ(written.back().back().Secret, "SCTabcdef");
}

TEST_F(PushPaneTest, TheEditorsTestSendsTheTypedValuesAndANewChannelWithoutID) {
  Seed({Telegram()});
  std::vector<model::PushChannel> seen;
  // The handler runs on the background side while the test body reads seen, so both take this
  // lock.
  std::mutex mu;
  demo->SetPushTest([&](const model::PushChannel& c) -> base::Error {
    std::lock_guard lock(mu);
    seen.push_back(c);
    // The outcome depends on the ID alone: the saved channel succeeds and the new one, which has
    // none, fails.
    return c.ID.empty() ? base::New("no such hook") : base::Error{};
  });
  editPush(page, ID(0));
  draftOf(page, ID(0))->ch.ChatID = "@news_room";
  testDraft(page, ID(0));
  EXPECT_TRUE(draftOf(page, ID(0))->testing);
  testDraft(page, ID(0));  // one at a time
  ASSERT_TRUE(ui.RunNext());
  EXPECT_FALSE(draftOf(page, ID(0))->testing);
  EXPECT_EQ(draftOf(page, ID(0))->note, "The test message was sent");
  EXPECT_FALSE(draftOf(page, ID(0))->noteBad);
  // Zeroed by the follow-up, so the next load fetches the outcome the node recorded.
  EXPECT_TRUE(base::IsZero(page.push.read));

  ASSERT_TRUE(addPush(page, "webhook"));
  typeSecret(draftOf(page, "")->secret, false, "https://hooks.example.com/in");
  testDraft(page, "");
  ASSERT_TRUE(ui.RunNext());
  EXPECT_EQ(draftOf(page, "")->note, "Not sent: The push service did not take the message: no such hook");
  EXPECT_TRUE(draftOf(page, "")->noteBad);

  // A follow-up for an editor closed and opened again leaves the new one alone.
  testDraft(page, "");
  // Opens a new draft under the same "" key while the old one's follow-up is waiting. Finding a
  // draft by key isn't enough then; the follow-up has to see that it's another editor.
  ASSERT_TRUE(addPush(page, "webhook"));
  ASSERT_TRUE(ui.RunNext());
  EXPECT_FALSE(draftOf(page, "")->testing);
  EXPECT_EQ(draftOf(page, "")->note, "");

  std::lock_guard lock(mu);
  // One send for the listed channel and two for the new one; the call made while a test was
  // running sent nothing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].ID, ID(0));
  EXPECT_EQ(seen[0].ChatID, "@news_room");
  EXPECT_EQ(seen[0].Secret, kMask);
  EXPECT_EQ(seen[1].ID, "");
  EXPECT_EQ(seen[1].Secret, "https://hooks.example.com/in");
  EXPECT_EQ(page.push.chans.at(0).ChatID, "42");  // nothing saved
}

TEST_F(PushPaneTest, DeletingAsksFirstAndCancelKeepsChannelAndEditor) {
  Seed({Telegram(), Hook()});
  editPush(page, ID(1));
  askDelete(page, "");  // a new channel has nothing to delete
  EXPECT_EQ(deletingPush(page), "");
  askDelete(page, ID(1));
  EXPECT_EQ(deletingPush(page), ID(1));
  cancelDelete(page);
  EXPECT_EQ(deletingPush(page), "");
  EXPECT_NE(draftOf(page, ID(1)), nullptr);
  // Asking and cancelling stay on the page; only a confirmed deletion writes.
  EXPECT_TRUE(Written().empty());

  // Kept as a copy, because after the deletion the list has one row and ID(1) would throw.
  const std::string hook = ID(1);
  askDelete(page, hook);
  ASSERT_TRUE(confirmDelete(page));
  EXPECT_EQ(draftOf(page, hook), nullptr);
  ASSERT_EQ(page.push.chans.size(), 1u);
  EXPECT_EQ(page.push.chans[0].Kind, "telegram");
  ASSERT_EQ(Written().size(), 1u);
  // The deletion is one write of the list without that channel, leaving a single entry.
  EXPECT_EQ(Written()[0].size(), 1u);
}

}  // namespace
}  // namespace wendloft::settings
