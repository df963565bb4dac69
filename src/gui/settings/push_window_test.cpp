// The push channels pane and its editor in the window, driven by their element keys over the
// demo client: the list, the add menu, a row's switch and test, the editor's credential
// fields, Save and the deletion sheet. A recording client keeps the lists written.
#include <gtest/gtest.h>

#include <QColor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/bridge.h"
#include "gui/testing/items.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/recording_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::settings::push_window_tests {
namespace {

using guitest::FindItem;
using guitest::WaitFor;

// A stored credential comes back as this text. Sending it back means "keep what is held", while an
// empty string or any other text replaces the value.
const std::string kMask = "********";

std::string TextOf(QQuickItem* item) {
  return item == nullptr ? std::string("<none>") : item->property("text").toString().toStdString();
}

// Events are seeded as added, then completed. The row lists them the other way round, which shows
// that the pane uses its own order.
model::PushChannel Telegram() {
  return {.Kind = "telegram", .Name = "Phone", .Enabled = true,
          .Events = std::vector<std::string>{"added", "completed"}, .Secret = "123:abcdefgh",
          .Server = "https://tg.example", .ChatID = "42"};
}
// Holds two credentials, so the tests can tell Secret, which has no Clear button, from EncryptKey,
// which has one. Events stays unset here.
model::PushChannel Bark() {
  return {.Kind = "bark", .Name = "Pad", .Enabled = true, .Secret = "devicekey", .EncryptKey = "0123456789abcdef"};
}
// Events is set but empty, unlike Bark's unset one, and the row then reads "Tells of nothing".
// Both the Secret and the header value come back masked.
model::PushChannel Hook() {
  return {.Kind = "webhook", .Name = "Hook", .Enabled = true, .Events = std::vector<std::string>{},
          .Secret = "https://hooks.example.com/in", .Method = "POST", .Body = "{\"a\":1}",
          .Headers = {{"X-Token", "t"}}};
}

// The window talks to node_, which records each call and passes it on to demo_. Tests seed and
// inspect through demo_ directly, so those calls do not count as writes of the window.
class PushWindow : public ::testing::Test {
 protected:
  // The expected texts are the English ones, so the language is fixed before any window is built.
  PushWindow() { i18n::SetLanguage("en"); }
  ~PushWindow() override {
    // Lets go of a test send that is still waiting on the promise, before the window is torn down.
    // A promise throws when it is set twice, so a test that has already set it must put a new one
    // in its place.
    release_.set_value();
    view_.reset();
    WaitFor([] { return true; });
    demo_->SetPushTest({});
  }

  void Open(const std::vector<model::PushChannel>& list) {
    ASSERT_FALSE(demo_->SetPushChannels(list));
    // The recording starts empty here, so Writes() counts what the window itself sends after it
    // opens.
    node_->Clear();
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath("qrc:/qt/qml");
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    bridge_ = new SettingsBridge(Page{.Client = node_.get(), .Pane = "push"}, view_.get());
    // Initial properties are applied while the root object is created, so they have to be set
    // before setSource.
    view_->setInitialProperties({{"page", QVariant::fromValue<QObject*>(bridge_)}});
    view_->setSource(QUrl("qrc:/qt/qml/Wendloft/Settings/SettingsWindow.qml"));
    ASSERT_EQ(view_->status(), QQuickView::Ready);
    view_->resize(760, 1400);
    view_->show();
    view_->requestActivate();
    // The simulated clicks and keys need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  // Items of the window and of its pop-ups.
  QQuickItem* Item(const std::string& key) { return FindItem(view_->contentItem(), QString::fromStdString(key)); }
  // False both for a hidden item and for one that does not exist. Where a test needs the item to
  // be gone altogether, it compares Item() with nullptr instead.
  bool Shown(const std::string& key) {
    QQuickItem* item = Item(key);
    return item != nullptr && item->isVisible();
  }
  std::string Text(const std::string& key) { return TextOf(Item(key)); }
  // A missing item gives an invalid colour, which equals no theme colour.
  QColor Color(const std::string& key) {
    QQuickItem* item = Item(key);
    return item ? item->property("color").value<QColor>() : QColor();
  }
  // Clicks the centre of an item with a real mouse event, after scrolling it into view and waiting
  // for it to stop moving. The key must name an existing item, though it may still be waiting for
  // its size.
  void Click(const std::string& key) {
    QQuickItem* item = Item(key);
    ASSERT_NE(item, nullptr) << key;
    ASSERT_TRUE(WaitFor([&] { return item->isVisible() && item->width() > 0; })) << key;
    auto* scroll = Item("pane-scroll");
    auto* content = scroll->property("contentItem").value<QQuickItem*>();
    // Items of a pop-up lie outside the scrolled content and are clicked where they are.
    if (content->isAncestorOf(item)) {
      const QPointF inContent = item->mapToItem(content, QPointF(0, 0));
      // The furthest the pane can scroll: content of 2000 in a pane of 1400 gives 600. Content
      // shorter than the pane would give a negative bound, below the clamp's lower one, hence the
      // 0.
      const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
      // Places the item a third of the way down the pane: at 1000 in a pane 900 high, contentY
      // becomes 700.
      scroll->setProperty("contentY", std::clamp(inContent.y() - scroll->height() / 3, 0.0, most));
    }
    // The layout settles first (a row shown or hidden moves what is below it, a menu lays
    // out its rows): the same place over three frames, for at most two seconds.
    QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (int i = 0, same = 0; same < 3 && i < 100; ++i) {
      QTest::qWait(20);
      const QPointF now = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      same = now == at ? same + 1 : 0;
      at = now;
    }
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, at.toPoint());
  }
  // Replaces the text of a field.
  void Type(const std::string& key, const QString& text) {
    Click(key);
    // Keys go to whichever item has the focus, so typing waits until the click has moved it here.
    ASSERT_TRUE(WaitFor([&] { return Item(key) && Item(key)->hasActiveFocus(); })) << key;
    // With everything selected, the first key typed replaces the old text.
    QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
    // An empty text has no first key to replace the selection, so Backspace removes it.
    if (text.isEmpty()) QTest::keyClick(view_.get(), Qt::Key_Backspace);
    // Each character is sent as one Latin-1 key, so the text must stay within Latin-1.
    for (QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
  }
  // The seeds carry no ID, so the tests read it from the client's stored list to build the element
  // keys.
  std::string ID(std::size_t at) { return demo_->PushChannels().at(at).ID; }
  // The last list written.
  std::vector<model::PushChannel> Written() {
    std::vector<model::PushChannel> out;
    // Later calls overwrite earlier ones. A refused write is recorded too, which lets a test see
    // what a failed Save tried to send. With no write the result is empty and at(0) throws.
    for (const auto& c : node_->Calls()) if (c.op == "SetPushChannels") out = c.channels;
    return out;
  }
  int Writes() {
    int n = 0;
    for (const auto& c : node_->Calls()) n += c.op == "SetPushChannels" ? 1 : 0;
    return n;
  }
  // Reads the colour from the window's own engine, so a check follows the theme in use rather than
  // a fixed value.
  QColor Theme(const char* name) { return theme::ThemeBridge::of(*view_->engine())->property(name).value<QColor>(); }

  // Members are built in this order: demo_ needs clock_, and node_ needs demo_.
  testing::FakeClock clock_;
  std::shared_ptr<demo::Client> demo_ = std::make_shared<demo::Client>(clock_, 5);
  std::shared_ptr<viewmodel::Recording> node_ = std::make_shared<viewmodel::Recording>(demo_);
  std::unique_ptr<QQuickView> view_;
  SettingsBridge* bridge_ = nullptr;
  // Holds back a test send until the test, or the destructor, sets it.
  std::promise<void> release_;
};

// Follows a channel from the add menu to the stored list. Choosing Telegram while the Bark editor
// is open must leave one editor, with the fields of the new kind.
TEST_F(PushWindow, WithNoChannelOnlyTheAddButtonShowsAndAKindOpensANewEditor) {
  Open({});
  ASSERT_TRUE(Shown("push-add"));
  EXPECT_EQ(Text("push-add-empty"), "Say, tell your phone when a download is done");
  Click("push-add");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-add-bark"); }));
  Click("push-add-bark");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-new-editor"); }));
  EXPECT_EQ(Text("push-new-heading"), "Bark");
  EXPECT_TRUE(Shown("push-new-encrypt"));
  // A second kind replaces the open editor.
  Click("push-add");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-add-telegram"); }));
  Click("push-add-telegram");
  ASSERT_TRUE(WaitFor([&] { return Text("push-new-heading") == "Telegram"; }));
  // Telegram has no encryption key, and a channel not yet saved has nothing to delete.
  EXPECT_EQ(Item("push-new-encrypt"), nullptr);
  EXPECT_EQ(Item("push-new-delete"), nullptr);
  EXPECT_TRUE(WaitFor([&] { return Item("push-new-name")->hasActiveFocus(); }));

  // Typed without a click, so this relies on the new editor having put the focus in the name
  // field.
  for (QChar c : QString("Mine")) QTest::keyClick(view_.get(), c.toLatin1());
  Type("push-new-secret", "123456:abcdefgh");
  Type("push-new-chat", "42");
  Click("push-new-save");
  ASSERT_TRUE(WaitFor([&] { return Item("push-new-editor") == nullptr; }));
  // The ID exists once the channel is stored, so the keys of its row are built from the stored
  // list.
  const auto stored = demo_->PushChannels();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(Shown("push-" + stored[0].ID + "-test"));
  EXPECT_EQ(Text("push-" + stored[0].ID + "-name"), "Mine");
  // No event was picked in the editor, so these three are what a new channel starts with.
  EXPECT_EQ(Text("push-" + stored[0].ID + "-events"), "Download complete, Download failed, All done");
  // A newly typed credential is sent as typed, not as the mask.
  EXPECT_EQ(Written().at(0).Secret, "123456:abcdefgh");
  EXPECT_TRUE(Written().at(0).Enabled);
  EXPECT_FALSE(Shown("push-add-empty"));
}

// One switch sends every channel, so the untouched ones and their credentials must survive the
// write. The second half checks that a refused write leaves the switch at the stored state.
TEST_F(PushWindow, TheSwitchWritesTheWholeListAndARefusalShowsTheStoredState) {
  Open({Telegram(), Hook()});
  const std::string tg = ID(0);
  EXPECT_EQ(Text("push-" + tg + "-events"), "Download complete, Download added");
  EXPECT_EQ(Text("push-" + ID(1) + "-events"), "Tells of nothing");
  Click("push-" + tg + "-on");
  // Checked without waiting, because the click itself makes the call.
  ASSERT_EQ(Writes(), 1);
  const auto list = Written();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].Enabled);
  EXPECT_TRUE(list[1].Enabled);
  // Both channels send the mask, so flipping a switch overwrites no stored credential.
  for (const auto& c : list) EXPECT_EQ(c.Secret, kMask);
  EXPECT_EQ(list[1].Headers.at(0).Value, kMask);
  EXPECT_TRUE(WaitFor([&] { return !Item("push-" + tg + "-on")->property("checked").toBool(); }));

  // The channel is off by now, so the next click asks for on, and the refusal must leave it off in
  // the window and in the client.
  node_->Refuse("SetPushChannels", model::Errorf(model::code::kSettingsInvalid));
  Click("push-" + tg + "-on");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-error"); }));
  EXPECT_EQ(Text("push-error"), "A setting is out of its range");
  EXPECT_FALSE(Item("push-" + tg + "-on")->property("checked").toBool());
  EXPECT_FALSE(demo_->PushChannels()[0].Enabled);
}

// Telegram's send is held open to catch the "Sending…" state, while Bark's fails at once to show
// an error.
TEST_F(PushWindow, ARowTestShowsSendingThenItsOutcome) {
  Open({Telegram(), Bark()});
  const std::string tg = ID(0), bark = ID(1);
  std::shared_future<void> released = release_.get_future().share();
  // The callback keeps its own copy of the shared future, which stays valid when release_ is
  // replaced below.
  demo_->SetPushTest([released](const model::PushChannel& c) -> base::Error {
    if (c.Kind == "bark") return base::New("HTTP 400");
    // The time limit ends the wait even if the promise is never set. The window goes on updating
    // meanwhile, so the send does not block its thread.
    released.wait_for(std::chrono::seconds(60));
    return {};
  });
  Click("push-" + tg + "-test");
  ASSERT_TRUE(WaitFor([&] { return Text("push-" + tg + "-test") == "Sending…"; }));
  // A disabled button keeps a second send from starting while the first is under way.
  EXPECT_FALSE(Item("push-" + tg + "-test")->isEnabled());
  EXPECT_EQ(Text("push-" + tg + "-status"), "");
  release_.set_value();
  // The destructor sets release_ again, and a second set on the same promise would throw there.
  release_ = std::promise<void>();
  ASSERT_TRUE(WaitFor([&] { return Text("push-" + tg + "-status") == "The test message was sent"; }));
  EXPECT_EQ(Color("push-" + tg + "-status"), Theme("accent"));
  EXPECT_EQ(Text("push-" + tg + "-test"), "Send Test Message");
  EXPECT_TRUE(Item("push-" + tg + "-test")->isEnabled());

  Click("push-" + bark + "-test");
  const std::string failed = "The push service did not take the message: HTTP 400";
  ASSERT_TRUE(WaitFor([&] { return Text("push-" + bark + "-status") == "Not sent: " + failed; }));
  EXPECT_EQ(Color("push-" + bark + "-status"), Theme("danger"));
  // A save removes the note; the recorded failure shows.
  Click("push-" + bark + "-edit");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-" + bark + "-save"); }));
  Click("push-" + bark + "-save");
  // The prefix tells the two sources apart: "Not sent: " is the note of the test just run, "Last
  // message failed: " is the failure kept with the channel.
  ASSERT_TRUE(WaitFor([&] { return Text("push-" + bark + "-status") == "Last message failed: " + failed; }));
  EXPECT_EQ(Item("push-" + bark + "-editor"), nullptr);
}

// The editor never shows a held credential, only that it is set. What Save sends tells the cases
// apart: the mask keeps it, an empty text removes it or is refused.
TEST_F(PushWindow, AHeldTokenShowsSetAndChangeKeepAndClearWork) {
  Open({Telegram(), Bark()});
  const std::string tg = ID(0), bark = ID(1);
  const std::string k = "push-" + tg + "-";
  Click(k + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret-set"); }));
  EXPECT_EQ(Text(k + "secret-set"), "Set");
  EXPECT_EQ(Item(k + "secret"), nullptr);
  EXPECT_EQ(Text(k + "edit"), "Close");

  Click(k + "secret-change");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret"); }));
  EXPECT_EQ(Text(k + "secret"), "");
  EXPECT_TRUE(Shown(k + "secret-cancel"));
  // This value is typed only to be dropped by Cancel; the mask in the later save shows that none
  // of it was kept.
  Type(k + "secret", "999:zzzzzzzz");
  Click(k + "secret-cancel");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret-set"); }));

  // Change with nothing typed: refused, the editor stays.
  Click(k + "secret-change");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret"); }));
  Click(k + "save");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "error"); }));
  EXPECT_EQ(Text(k + "error"), "A setting is out of its range");
  // The refused write carried an empty secret rather than the mask, so Change really gives up the
  // held value until it is cancelled.
  EXPECT_EQ(Written().at(0).Secret, "");
  Click(k + "secret-cancel");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret-set"); }));
  Click(k + "save");
  ASSERT_TRUE(WaitFor([&] { return Item(k + "editor") == nullptr; }));
  EXPECT_EQ(Written().at(0).Secret, kMask);

  // Clear on the held Bark key sends it empty.
  const std::string b = "push-" + bark + "-";
  Click(b + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(b + "encrypt-clear"); }));
  // The secret can be changed but not cleared, as the channel cannot be saved without it.
  EXPECT_EQ(Item(b + "secret-clear"), nullptr);
  Click(b + "encrypt-clear");
  ASSERT_TRUE(WaitFor([&] { return Shown(b + "encrypt"); }));
  // After Clear the field offers no way back to the held key, unlike after Change.
  EXPECT_EQ(Item(b + "encrypt-cancel"), nullptr);
  Click(b + "save");
  ASSERT_TRUE(WaitFor([&] { return Item(b + "editor") == nullptr; }));
  EXPECT_EQ(Written().at(1).EncryptKey, "");
  EXPECT_EQ(Written().at(1).Secret, kMask);
}

// A held credential is tied to the server address or header name it was listed with. Editing that
// drops the held state, and restoring it brings the state back without retyping.
TEST_F(PushWindow, AMovedServerOrRenamedHeaderAsksForTheCredentialAgain) {
  Open({Telegram(), Hook()});
  const std::string k = "push-" + ID(0) + "-";
  Click(k + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret-set"); }));
  Type(k + "server", "https://elsewhere.example");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret"); }));
  EXPECT_EQ(Text(k + "secret"), "");
  EXPECT_EQ(Item(k + "secret-cancel"), nullptr);
  EXPECT_EQ(Text(k + "secret-again"), "Enter it again: a stored value goes only to the address it was set for");
  Click(k + "save");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "error"); }));
  // The mask is not sent along with the new address, so the stored token cannot follow it there.
  EXPECT_EQ(Written().at(0).Secret, "");
  Type(k + "server", "https://tg.example");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "secret-set"); }));
  EXPECT_EQ(Item(k + "secret-again"), nullptr);
  Click(k + "cancel");
  ASSERT_TRUE(WaitFor([&] { return Item(k + "editor") == nullptr; }));

  const std::string h = "push-" + ID(1) + "-";
  Click(h + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "hv0-set"); }));
  // In the keys, hn0 is the name and hv0 the value of the first header.
  Type(h + "hn0", "X-Key");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "hv0"); }));
  EXPECT_EQ(Text(h + "hv0"), "");
  EXPECT_TRUE(Shown(h + "hv0-again"));
  // Back to its listed name, the value is held again.
  Type(h + "hn0", "X-Token");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "hv0-set"); }));
}

// The body field disappears with GET, yet its text must still be in the saved channel. The same
// editor also tests the limit on header rows.
TEST_F(PushWindow, GetHidesTheBodyAndTheSavedChannelKeepsIt) {
  Open({Hook()});
  const std::string h = "push-" + ID(0) + "-";
  Click(h + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "body"); }));
  EXPECT_EQ(Text(h + "body"), "{\"a\":1}");
  Click(h + "method");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "method-GET"); }));
  Click(h + "method-GET");
  // Waits for the menu to close as well, so that the next click reaches the editor below it.
  ASSERT_TRUE(WaitFor([&] { return Item(h + "body") == nullptr && !Shown(h + "method-GET"); }));
  // The seeded header is row 0, so nine more make ten, and at ten the add button goes away.
  for (int i = 1; i < 10; ++i) {
    Click(h + "hadd");
    const std::string row = h + "hv" + std::to_string(i);
    ASSERT_TRUE(WaitFor([&] { return Item(row) != nullptr; })) << i;
  }
  EXPECT_EQ(Item(h + "hadd"), nullptr);
  // Removing the last row leaves nine, which brings the add button back.
  Click(h + "hx9");
  ASSERT_TRUE(WaitFor([&] { return Shown(h + "hadd"); }));
  Click(h + "save");
  ASSERT_TRUE(WaitFor([&] { return Item(h + "editor") == nullptr; }));
  const auto list = Written();
  EXPECT_EQ(list.at(0).Method, "GET");
  EXPECT_EQ(list.at(0).Body, "{\"a\":1}");
  ASSERT_EQ(list.at(0).Headers.size(), 1u);  // the empty rows are dropped
}

// Goes through all three ways out of the sheet: its Cancel button, Escape and the confirmation.
// The first two must leave both the channel and the open editor as they were.
TEST_F(PushWindow, DeleteAsksFirstAndCancelKeepsChannelAndEditor) {
  Open({Telegram(), Hook()});
  const std::string id = ID(0);
  const std::string k = "push-" + id + "-";
  Click(k + "edit");
  ASSERT_TRUE(WaitFor([&] { return Shown(k + "delete"); }));
  Click(k + "delete");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-delete-alert"); }));
  EXPECT_EQ(Text("push-delete-title"), "Delete the channel “Phone”?");
  Click("push-delete-cancel");
  ASSERT_TRUE(WaitFor([&] { return !Shown("push-delete-alert"); }));
  EXPECT_TRUE(Shown(k + "editor"));
  // Neither opening the sheet nor cancelling it writes a list.
  EXPECT_EQ(Writes(), 0);

  // Escape dismisses it the same way.
  Click(k + "delete");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-delete-alert"); }));
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !Shown("push-delete-alert"); }));
  EXPECT_TRUE(Shown(k + "editor"));

  Click(k + "delete");
  ASSERT_TRUE(WaitFor([&] { return Shown("push-delete-confirm"); }));
  Click("push-delete-confirm");
  // The editor and the row's test button must both go, which shows that the whole row was removed
  // and not just closed.
  ASSERT_TRUE(WaitFor([&] { return Item(k + "editor") == nullptr && Item(k + "test") == nullptr; }));
  EXPECT_FALSE(Shown("push-delete-alert"));
  ASSERT_EQ(demo_->PushChannels().size(), 1u);
  EXPECT_EQ(demo_->PushChannels()[0].Kind, "webhook");
}

}  // namespace
}  // namespace wendloft::settings::push_window_tests
