// The New Download panel in both hosts over the demo client: the dialog over the main window
// and the add window's content, driven by key clicks, Enter, arrows, Escape, clicks and pastes
// from a clipboard the test fills. Effects are read in the model, the demo's submissions and
// the toast queue.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "gui/components/toasts.h"
#include "gui/panels/add/add_bridge.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "gui/viewmodel/recording_test.h"
#include "testing/zone.h"

namespace wendloft::panels {
namespace {

using guitest::WaitFor;

// Drives the panel through one fixture, which loads a named screen over the demo, sends key and
// mouse events to its view and then runs the events they posted. Tests change the model by input
// or directly; after a direct change the bridge's changed signal is needed before the QML follows.
// The Dialog tests open the add-panel screen and the Window tests add-window, once in each theme.
// Frames, popups and work on other threads are waited for. This link gives five methods, handler0
// to handler4, and the tests click handler2 to get a resolution.
constexpr char kT7[] = "https://youtube.com/download/WWDC26%20Keynote.mp4";

std::string Text(QQuickItem* item, const char* prop = "text") {
  return item == nullptr ? std::string("<none>") : item->property(prop).toString().toStdString();
}

// Holds every resolution until released.
struct Gate {
  // Guards open, which the test's thread sets and the resolving thread reads.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // Opens for good: waiters wake together, and a wait that starts later returns at once.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    // The predicate covers both a spurious wake-up and a release that came before the wait. After
    // 60 seconds the wait ends anyway, so a test that fails before its release cannot hang the
    // resolving thread.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
  }
};

// The parameter picks the theme, true for dark. Open has to run first, since view_ and toasts_ are
// null until then. view_ is declared after harness_ and so is destroyed before it.
class PanelTest : public ::testing::TestWithParam<bool> {
 protected:
  // Loads the screen, waits until the window is exposed and grabs a frame so that the items have
  // been laid out. The name must be one FindScreen knows, as its result is dereferenced. A failed
  // assertion leaves only this helper, not the calling test.
  void Open(const char* name) {
    auto view = harness_.Load(*guitest::FindScreen(name), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    view_->requestActivate();
    ASSERT_TRUE(WaitFor([&] { return view_->isExposed(); }));
    (void)guitest::ScreenHarness::Grab(*view_);
    toasts_ = components::ToastQueue::of(*view_->engine());
  }
  // Searches from the window's content item, not the root object, so that items Qt Quick Controls
  // put in the overlay are found too. Returns null when there is none.
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  // False both for an item that does not exist and for one hidden by itself or an ancestor. An
  // item with opacity 0 still counts as shown, which is why some tests check opacity apart.
  bool Shown(const QString& name) {
    QQuickItem* item = Item(name);
    return item != nullptr && item->isVisible();
  }
  viewmodel::Model& M() { return *harness_.model(); }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(view_.get(), key, mods);
    Settle();
  }
  void Type(const QString& text) {
    // toLatin1 gives 0 for a character outside Latin-1, so the text must stay within it. The keys
    // go to whichever item has the focus.
    for (QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    Settle();
  }
  // Sets the draft as the model would from elsewhere.
  void SetDraft(const std::string& text) {
    M().Draft = text;
    // Lets the model work out what follows from the draft, such as the methods or the batch,
    // before changed makes the QML read it. In the other order the panel would draw the old
    // results.
    M().DraftChanged();
    harness_.bridge()->changed();
    Settle();
  }
  // Runs the events the last input posted.
  void Settle() { QCoreApplication::processEvents(); }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    // Layouts place their items when the next frame is made.
    (void)guitest::ScreenHarness::Grab(*view_);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    Settle();
  }
  // False as well when Open failed before it found the queue.
  bool Toasted(const std::string& text) {
    return toasts_ != nullptr && toasts_->texts().contains(QString::fromStdString(text));
  }
  // The demo behind a recording client whose resolutions wait at the gate.
  void GateResolutions() {
    // The harness owns the demo. The empty deleter lets a shared pointer refer to it without
    // deleting it when the recording client goes.
    auto rec = std::make_shared<viewmodel::Recording>(std::static_pointer_cast<client::Client>(
        std::shared_ptr<demo::Client>(harness_.demo(), [](demo::Client*) {})));
    // The handler runs on the resolving thread, so it captures its own share of the gate rather
    // than the fixture. Returning nullopt after the wait passes the call on to the demo, whose
    // answer the tests then see.
    rec->OnResolve([gate = gate_](const base::Context&) -> std::optional<base::Result<model::Resolution>> {
      gate->wait();
      return std::nullopt;
    });
    M().Client = rec;
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  components::ToastQueue* toasts_ = nullptr;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

using Dialog = PanelTest;

TEST_P(Dialog, AnEmptyDraftDisablesSubmitAndSpacesAreNotALink) {
  Open("add-panel");
  ASSERT_TRUE(Shown("add-content"));
  EXPECT_FALSE(Item("submit")->isEnabled());
  EXPECT_EQ(Text(Item("hint")),
            "HTTP / HTTPS, FTP / SFTP, magnets and torrents, m3u8 / mpd and popular video sites; paste several at once");
  EXPECT_EQ(Text(Item("url"), "placeholderText"), "Paste a link, a magnet or a torrent's address");
  Type("   ");
  // The draft keeps the spaces as typed; only the hint and the button treat them as no link.
  EXPECT_EQ(M().Draft, "   ");
  EXPECT_EQ(Text(Item("hint")), "This link is not recognized");
  EXPECT_FALSE(Item("submit")->isEnabled());
  // Enter does not depend on the button: it reaches the model although submit is disabled, is
  // refused with a toast, and adding stays open.
  Key(Qt::Key_Return);
  EXPECT_TRUE(M().Adding);
  EXPECT_TRUE(Toasted("Paste a link first"));
  Key(Qt::Key_Escape);
  EXPECT_FALSE(M().Adding);
  // Adding ends at once, but the content may take some frames to disappear.
  EXPECT_TRUE(WaitFor([&] { return !Shown("add-content"); }));
}

TEST_P(Dialog, ArrowsMoveAmongTheMethodsAndWrapAround) {
  Open("add-panel");
  Type(kT7);
  EXPECT_EQ(Text(Item("hint")), "Choose a download method");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Shown(QString("handler%1").arg(i))) << i;
  EXPECT_FALSE(Shown("handler5"));
  EXPECT_EQ(M().Selected, 0);
  // With five methods, up from 0 wraps to 4, and down from 4 wraps to 0.
  Key(Qt::Key_Up);
  EXPECT_EQ(M().Selected, 4);
  Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 0);
  // Four steps down, 0 to 4, reach the last row without wrapping; the next one below wraps.
  for (int i = 0; i < 4; ++i) Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 4);
  // The row's Enter mark exists whether or not the row is selected, so the selection shows in its
  // opacity, not in Shown.
  EXPECT_EQ(Item("handler4")->findChild<QQuickItem*>("enter")->opacity(), 1);
  EXPECT_EQ(Item("handler0")->findChild<QQuickItem*>("enter")->opacity(), 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 0);
}

TEST_P(Dialog, ClickingAVideoMethodResolvesThenEnterAddsIt) {
  Open("add-panel");
  // Must come before the click. Without the gate the demo could answer before the resolving state
  // is checked.
  GateResolutions();
  Type(kT7);
  Click(Item("handler2"));
  EXPECT_TRUE(M().Choosing);
  EXPECT_TRUE(Shown("resolving"));
  EXPECT_EQ(Text(Item("hint")), "Reading the video's details");
  EXPECT_FALSE(Item("submit")->isEnabled());
  // Enter during the resolution must not add anything, so adding is still open afterwards.
  Key(Qt::Key_Return);
  EXPECT_TRUE(M().Adding);
  gate_->release();
  // The answer arrives from another thread: first the model has to hold it, then the heading has
  // to be drawn.
  ASSERT_TRUE(WaitFor([&] { return M().Resolved.has_value(); }));
  ASSERT_TRUE(WaitFor([&] { return Shown("heading-title"); }));
  EXPECT_EQ(Text(Item("heading-title")), "Big Buck Bunny");
  EXPECT_EQ(Text(Item("heading-subtitle")), "Blender · 9:56");
  EXPECT_TRUE(Item("submit")->isEnabled());
  EXPECT_TRUE(Shown("opt-quality")) << "no quality row";
  // Counted just before the Enter that adds, so submissions the demo already holds do not matter.
  const std::size_t before = harness_.demo()->Submissions().size();
  Key(Qt::Key_Return);
  EXPECT_FALSE(M().Adding);
  ASSERT_EQ(harness_.demo()->Submissions().size(), before + 1);
  EXPECT_EQ(harness_.demo()->Submissions().back().Handler, "official.yt-dlp/video");
  EXPECT_TRUE(Toasted("Added: Big Buck Bunny.mp4"));
  EXPECT_TRUE(WaitFor([&] { return !Shown("add-content"); }));
}

// Escape with a choice list open closes the list and keeps adding; the next ends adding.
TEST_P(Dialog, EscapeClosesAnOpenChoiceListFirst) {
  Open("add-panel");
  // A resolution whose one option has nine values, drawn as a choice list.
  auto rec = std::make_shared<viewmodel::Recording>(std::static_pointer_cast<client::Client>(
      std::shared_ptr<demo::Client>(harness_.demo(), [](demo::Client*) {})));
  // Returning a value here answers the resolution itself, so the demo is not asked, unlike in
  // GateResolutions.
  rec->OnResolve([](const base::Context&) -> std::optional<base::Result<model::Resolution>> {
    model::Option o{.Key = "pick", .Label = "Pick", .Kind = std::string(model::kOptionSingle)};
    for (int i = 1; i <= 9; ++i) o.Values.push_back({.Value = std::to_string(i)});
    o.Default = {"1"};
    return model::Resolution{.Resources = std::vector<model::Resource>{{.URL = "https://youtu.be/x", .Filename = "x.mp4"}},
                             .Options = {o}};
  });
  M().Client = rec;
  Type(kT7);
  Click(Item("handler2"));
  ASSERT_TRUE(WaitFor([&] { return Shown("opt-pick"); }));
  QQuickItem* select = Item("opt-pick");
  // The popup property read next belongs to a combo box; an option drawn as another control would
  // not have it.
  ASSERT_TRUE(select->inherits("QQuickComboBox"));
  auto* popup = select->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  Click(select);
  // opened turns true only once the opening transition is over, so Escape meets a list that is
  // fully open.
  ASSERT_TRUE(WaitFor([&] { return popup->property("opened").toBool(); }));
  Key(Qt::Key_Escape);
  // The list must be gone before the second Escape, or that key could go to the list again instead
  // of the panel.
  ASSERT_TRUE(WaitFor([&] { return !popup->property("visible").toBool(); }));
  EXPECT_TRUE(M().Adding);
  Key(Qt::Key_Escape);
  EXPECT_FALSE(M().Adding);
}

TEST_P(Dialog, PastingSeveralLinksMakesABatchAndOneLinkPastesNormally) {
  Open("add-panel");
  QClipboard* clip = QGuiApplication::clipboard();
  ASSERT_NE(clip, nullptr);
  Type("https://x.org/f.zip");
  clip->setText("https://example.com/a.zip");
  Key(Qt::Key_V, Qt::ControlModifier);
  // One link is pasted at the cursor like other text, so it joins the typed link with nothing
  // between them.
  EXPECT_EQ(M().Draft, "https://x.org/f.ziphttps://example.com/a.zip");
  EXPECT_FALSE(M().Lines);

  SetDraft("");
  Type("https://x.org/f.zip");
  clip->setText("https://example.com/a.zip\nhttps://example.com/b.zip\n");
  Key(Qt::Key_V, Qt::ControlModifier);
  // Several links each get a line of their own after the typed one, and the clipboard's last
  // newline adds no empty line: 1 typed + 2 pasted = 3 lines.
  EXPECT_EQ(M().Draft, "https://x.org/f.zip\nhttps://example.com/a.zip\nhttps://example.com/b.zip");
  ASSERT_TRUE(M().Lines);
  // The draft now has lines, so the one-line field gives way to the multi-line one, which must
  // show the same text.
  ASSERT_TRUE(WaitFor([&] { return Shown("urls"); }));
  EXPECT_FALSE(Shown("url"));
  EXPECT_EQ(Text(Item("urls")), M().Draft);
  EXPECT_EQ(Text(Item("hint")), "Edit the text above; the list below follows");
  EXPECT_EQ(Text(Item("chip0")->findChild<QQuickItem*>("glyph")), "Ctrl+⏎");

  // Primary Enter adds the batch.
  const std::size_t before = harness_.demo()->Submissions().size();
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(M().Adding);
  // One submission for each line of the draft.
  EXPECT_EQ(harness_.demo()->Submissions().size(), before + 3);
  EXPECT_TRUE(Toasted("Added 3 tasks"));
}

// A desktop whose folder dialog answers with a set folder, recording where it opened.
class FolderDesktop final : public viewmodel::Desktop {
 public:
  void CheckForUpdates() override {}
  void ChooseFolder(const std::string& start, viewmodel::PathAnswer answer) override {
    starts.push_back(start);
    // Answers within the call, so a test can check the result right after its click. With folder
    // empty there is no answer, as when the user cancels the dialog.
    if (!folder.empty()) answer(folder);
  }
  void ChoosePlugin(viewmodel::PathAnswer) override {}
  void ChooseTorrents() override {}
  void ConfirmRemove(const std::vector<model::Task>&, viewmodel::RemoveAnswer) override {}
  void CopySecret(const std::string&) override {}
  void CopyText(const std::string&) override {}
  void DownloadOnMetered() override {}
  void ExportDiagnostics() override {}
  void ImportLinks() override {}
  void OpenFile(const std::string&) override {}
  void OpenSettings() override {}
  void OpenURL(const std::string&) override {}
  void ShowAddWindow() override {}
  void ShowInFolder(const std::string&) override {}
  void ShowLogs() override {}

  std::string folder;
  std::vector<std::string> starts;
};

constexpr char kWebLink[] = "https://example.com/files/atlas.tar.gz";
// The same engine id serves as the user's choice, as the target of the rule and as the value
// expected in the submission.
constexpr char kAria2[] = "ext:official.aria2/remote";

TEST_P(Dialog, TheRouteCardOpensItsChipsAndTheChoiceGoesWithTheTask) {
  Open("add-panel");
  SetDraft(kWebLink);
  ASSERT_TRUE(WaitFor([&] { return Shown("route-card"); }));
  EXPECT_EQ(Text(Item("route-title")), "Goes to Wendloft");
  // Without a choice or a rule the card has no reason to give.
  EXPECT_FALSE(Shown("route-reason"));
  EXPECT_FALSE(Shown("route-chips"));
  Click(Item("route-change"));
  ASSERT_TRUE(WaitFor([&] { return Shown("route-engine0"); }));
  EXPECT_TRUE(Shown("route-rules"));
  EXPECT_TRUE(Shown("route-builtin"));
  // Null, not merely hidden: engine0 is the only engine chip made for this link.
  EXPECT_EQ(Item("route-engine1"), nullptr);
  Click(Item("route-engine0"));
  EXPECT_EQ(M().EngineChoice, kAria2);
  // Choosing an engine also folds the chips away, so no second click is needed.
  EXPECT_FALSE(Shown("route-chips"));
  EXPECT_EQ(Text(Item("route-title")), "Goes to aria2");
  EXPECT_EQ(Text(Item("route-reason")), "your choice · the files stay on that machine");
  Key(Qt::Key_Return);
  EXPECT_FALSE(M().Adding);
  ASSERT_FALSE(harness_.demo()->Submissions().empty());
  EXPECT_EQ(harness_.demo()->Submissions().back().Engine, kAria2);

  // A rule decides; a link that no engine takes has no card.
  auto s = harness_.demo()->Settings();
  // The settings are read, changed and set as a whole, so the other values stay as they were.
  s.Routes = {{.ID = "r1", .Name = "Big files", .Target = kAria2}};
  ASSERT_FALSE(harness_.demo()->SetSettings(s));
  M().OpenAdd();
  SetDraft(kWebLink);
  ASSERT_TRUE(WaitFor([&] { return Shown("route-reason"); }));
  EXPECT_EQ(Text(Item("route-title")), "Goes to aria2");
  // The reason names the rule, which also shows that the choice made for the first task was not
  // carried over to this one.
  EXPECT_EQ(Text(Item("route-reason")), "by the rule “Big files” · the files stay on that machine");
  SetDraft("HTTPS://EXAMPLE.COM/files/atlas.tar.gz");
  EXPECT_TRUE(WaitFor([&] { return !Shown("route-card"); }));
}

// Opens the advanced layer on the web link.
void OpenAdvanced(viewmodel::Model& m) {
  m.OpenAddWith(kWebLink);
  // Finds the method by its ID, so the helper does not depend on its place in the list. The
  // distance from begin gives the index that Selected takes: the third candidate gives 2.
  auto it = std::ranges::find(m.Candidates, std::string_view(viewmodel::kAdvancedHandler), &model::Handler::ID);
  ASSERT_NE(it, m.Candidates.end());
  m.Selected = static_cast<int>(it - m.Candidates.begin());
  m.Choose();
  ASSERT_TRUE(m.Configuring());
}

TEST_P(Dialog, TheAdvancedHeaderItemsGrowSplitPastesAndFlagBadNames) {
  Open("add-panel");
  OpenAdvanced(M());
  // OpenAdvanced works on the model alone, so the panel has to be told.
  harness_.bridge()->changed();
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-header-name-0"); }));
  // A single empty row has nothing to remove. Its button keeps its place with opacity 0, so Shown
  // could not tell the difference.
  EXPECT_EQ(Item("adv-header-remove-0")->opacity(), 0);
  EXPECT_EQ(Item("adv-header-name-1"), nullptr);

  // Typing a name adds a row below.
  Click(Item("adv-header-name-0"));
  ASSERT_TRUE(Item("adv-header-name-0")->hasActiveFocus());
  Type("X-A");
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-header-name-1"); }));
  EXPECT_EQ(Item("adv-header-remove-0")->opacity(), 1);

  // A whole header pasted into the next name splits once the focus leaves.
  QClipboard* clip = QGuiApplication::clipboard();
  ASSERT_NE(clip, nullptr);
  clip->setText("Referer: https://a.example");
  Click(Item("adv-header-name-1"));
  Key(Qt::Key_V, Qt::ControlModifier);
  // The rows are X-A, the pasted header and the empty one that again follows the last filled name.
  ASSERT_EQ(M().HeaderRows.size(), 3u);
  EXPECT_EQ(M().HeaderRows[1].Name, "Referer: https://a.example");
  Click(Item("adv-header-value-0"));
  EXPECT_EQ(M().HeaderRows[1].Name, "Referer");
  EXPECT_EQ(M().HeaderRows[1].Value, "https://a.example");
  EXPECT_EQ(Text(Item("adv-header-name-1")), "Referer");
  EXPECT_EQ(Text(Item("adv-header-value-1")), "https://a.example");

  // A name with a space: the danger border and the footer once the field is left.
  Click(Item("adv-header-name-2"));
  Type("Bad Name");
  // While the field has the focus the footer stays neutral, although the name already holds a
  // space.
  EXPECT_EQ(Text(Item("adv-header-footer")), "For this task only; pick a common name, or paste “Name: value”");
  Click(Item("adv-header-value-2"));
  // The message counts from 1: item 3 is the row with index 2.
  EXPECT_EQ(Text(Item("adv-header-footer")),
            "The name of item 3 is wrong: it must not be empty, nor hold spaces or colons");
  auto* background = Item("adv-header-name-2")->property("background").value<QQuickItem*>();
  ASSERT_NE(background, nullptr);
  // border is a grouped property, an object with its own color. Comparing with the theme's danger
  // colour lets the check hold in both themes.
  EXPECT_EQ(background->property("border").value<QObject*>()->property("color").value<QColor>(),
            theme::ThemeBridge::of(*view_->engine())->danger());
  // The add is refused as a whole: adding stays open and the toast gives the name at fault.
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(M().Adding);
  EXPECT_TRUE(Toasted("This header cannot be used: Bad Name"));

  // Removing the bad row; then the text form, where line 2 has no colon.
  Click(Item("adv-header-remove-2"));
  // Typing the bad name had added a fourth, empty row, so three are left after the removal.
  ASSERT_EQ(M().HeaderRows.size(), 3u);
  Click(Item("adv-header-mode"));
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-header"); }));
  // The empty last row is left out of the text, while X-A stays with an empty value.
  EXPECT_EQ(Text(Item("adv-header")), "X-A: \nReferer: https://a.example");
  EXPECT_EQ(Text(Item("adv-header-mode"), "text"), "Edit as items");
  M().Header = "Referer: https://a.example\nno colon";
  harness_.bridge()->changed();
  Settle();
  EXPECT_EQ(Text(Item("adv-header-footer")), "Line 2 is not “Name: value”");
}

TEST_P(Dialog, TheAdvancedThreadsFolderAndProxyGoWithTheTask) {
  Open("add-panel");
  auto desktop = std::make_shared<FolderDesktop>();
  desktop->folder = "/srv/isos";
  M().Desktop = desktop;
  auto s = harness_.demo()->Settings();
  s.Connections = 16;
  // Set before the advanced layer opens, because its thread number starts from the settings' 16.
  ASSERT_FALSE(harness_.demo()->SetSettings(s));
  OpenAdvanced(M());
  harness_.bridge()->changed();
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-threads"); }));
  EXPECT_FALSE(Shown("adv-threads-n"));
  // Searched within adv-threads, since the proxy control below names its parts segment-N too.
  Click(guitest::FindItem(Item("adv-threads"), "segment-1"));
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-threads-n"); }));
  EXPECT_EQ(Item("adv-threads-n")->property("value").toInt(), 16);

  const std::string def = s.SaveDir;
  EXPECT_FALSE(Shown("adv-dir-reset"));
  Click(Item("adv-dir"));
  // One click opened the dialog once, at the settings' folder, as the task had none of its own
  // yet.
  EXPECT_EQ(desktop->starts, std::vector<std::string>{def});
  EXPECT_EQ(M().SaveDir, "/srv/isos");
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-dir-reset"); }));
  EXPECT_EQ(Text(Item("adv-dir-text")), "/srv/isos");
  Click(Item("adv-dir-reset"));
  EXPECT_EQ(M().SaveDir, "");
  EXPECT_FALSE(Shown("adv-dir-reset"));
  Click(Item("adv-dir"));
  // After the reset the dialog starts at the settings' folder again, not at the one chosen before.
  // This second choice is the one that goes with the task.
  EXPECT_EQ(desktop->starts.back(), def);

  EXPECT_FALSE(Shown("adv-proxy-url"));
  Click(guitest::FindItem(Item("adv-proxy"), "segment-3"));
  ASSERT_TRUE(WaitFor([&] { return Shown("adv-proxy-url"); }));
  Click(Item("adv-proxy-url"));
  Type("socks5://127.0.0.1:1080");
  Key(Qt::Key_Return);
  EXPECT_FALSE(M().Adding);
  ASSERT_FALSE(harness_.demo()->Submissions().empty());
  // Checks one copy of the newest submission. The list was asserted not to be empty first, as back
  // needs an element.
  const model::Submission sub = harness_.demo()->Submissions().back();
  // Switching to the segment was enough: 16 goes with the task although the number was never
  // edited.
  EXPECT_EQ(sub.Connections, 16);
  EXPECT_EQ(sub.SaveDir, "/srv/isos");
  ASSERT_TRUE(sub.Proxy);
  EXPECT_EQ(sub.Proxy->Mode, "custom");
  EXPECT_EQ(sub.Proxy->URL, "socks5://127.0.0.1:1080");
}

// Five lines that give three links in two groups, the two from example.com and the magnet. The
// line starting with # is passed over without a complaint, so only the last one counts as having
// no link.
constexpr char kBatchText[] =
    "https://example.com/a.zip\nhttps://example.com/b.iso\n"
    "magnet:?xt=urn:btih:43519d14444904f6015e1a0d92018068fb0a49fa\n# notes\nno link here";

TEST_P(Dialog, TheBatchListFoldsGroupsSwitchesLinksAndSchedules) {
  // Declared first so that it is in force while the panel opens and until the test ends.
  testing::Zone zone("Etc/GMT+5");  // 09:00 UTC is 04:00 here
  Open("add-panel");
  SetDraft(kBatchText);
  ASSERT_TRUE(WaitFor([&] { return Shown("batch-layer"); }));
  ASSERT_TRUE(M().Batch);
  ASSERT_EQ(M().Batch->Groups.size(), 2u);
  EXPECT_EQ(Text(Item("batch-summary")), "3 links found");
  EXPECT_EQ(Text(Item("batch-invalid")), "1 line has no link to download: no link here");
  EXPECT_FALSE(Shown("batch-too-many"));
  // Two group rows and three link rows of 28 each make 140.
  EXPECT_EQ(Item("batch")->height(), 5 * 28);
  EXPECT_EQ(Text(guitest::FindItem(Item("batch-add"), "label")), "Add 3 Tasks");
  EXPECT_TRUE(Shown("link0-1"));

  Click(Item("group-toggle0"));
  EXPECT_TRUE(M().Batch->Groups[0]->Closed);
  // Closing the first group hides its two links and keeps its heading: 5 - 2 = 3 rows, or 84.
  ASSERT_TRUE(WaitFor([&] { return Item("batch")->height() == 3 * 28; }));
  Click(Item("group-toggle0"));
  ASSERT_TRUE(WaitFor([&] { return Shown("link0-1"); }));

  // Every link off: a disabled button for none.
  for (const char* key : {"on0-0", "on0-1", "on1-0"}) Click(Item(key));
  EXPECT_EQ(M().Batch->Count(), 0);
  EXPECT_EQ(Text(guitest::FindItem(Item("batch-add"), "label")), "Add 0 Tasks");
  EXPECT_FALSE(Item("batch-add")->isEnabled());
  // One link is on again from here to the end, so the final add gives a single submission.
  Click(Item("on1-0"));
  EXPECT_TRUE(Item("batch-add")->isEnabled());

  // Schedule start at 14:20 proposes 15:00 and unticks Add paused.
  harness_.clock()->Advance(std::chrono::hours(10) + std::chrono::minutes(20));
  Click(Item("batch-paused"));
  EXPECT_TRUE(M().BatchPaused);
  Click(Item("batch-scheduled"));
  EXPECT_FALSE(M().BatchPaused);
  ASSERT_TRUE(WaitFor([&] { return Shown("batch-at"); }));
  EXPECT_EQ(Text(Item("batch-at-hour")), "15");
  EXPECT_EQ(Text(Item("batch-at-minute")), "00");
  Click(Item("batch-at-minute"));
  Type("45");
  // BatchAt is a point in time, so it is turned into local time before its minute is read.
  EXPECT_EQ(base::ToLocal(M().BatchAt).minute, 45);
  // Typing changes the time the field shows; the field must survive that with its focus, or the
  // second digit would go elsewhere.
  EXPECT_TRUE(Item("batch-at-minute")->hasActiveFocus());

  const std::size_t before = harness_.demo()->Submissions().size();
  Click(Item("batch-add"));
  EXPECT_FALSE(M().Adding);
  EXPECT_EQ(harness_.demo()->Submissions().size(), before + 1);
}

// The suite takes its name from the alias, so Dialog and Window are separate suites although both
// are PanelTest.
INSTANTIATE_TEST_SUITE_P(Themes, Dialog, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

using Window = PanelTest;

TEST_P(Window, ALayerChangeHidesTheLayersForTwoToNineFrames) {
  Open("add-window");
  QQuickItem* root = view_->rootObject();
  auto* state = root->property("state").value<QObject*>();
  ASSERT_NE(state, nullptr);
  QQuickItem* layers = Item("layers");
  ASSERT_NE(layers, nullptr);
  EXPECT_EQ(layers->opacity(), 1);

  // A host that follows the height but never resizes the window: each hold ends by the
  // frame limit.
  root->setProperty("followsHeight", true);
  int hiddenFrames = 0;
  bool seen = false;
  auto* tick = root->findChild<FrameTick*>("frame-tick");
  ASSERT_NE(tick, nullptr);
  // Counts the frames drawn during a hold and notes whether the layers were fully transparent in
  // at least one of them.
  QObject::connect(tick, &FrameTick::tick, view_.get(), [&] {
    const bool holding = state->property("holding").toBool();
    if (holding) ++hiddenFrames;
    if (holding && layers->opacity() == 0) seen = true;
  });
  // Keeps the video's details from arriving, and changing the layer again, while the frames of the
  // third change are counted.
  GateResolutions();
  // The screen's link lists its methods: an empty draft, then t7's link, change the layer.
  for (const char* draft : {"", kT7}) {
    hiddenFrames = 0;
    SetDraft(draft);
    // Needs at least one counted frame, because holding is also false before the hold has begun.
    ASSERT_TRUE(WaitFor([&] { return hiddenFrames > 0 && !state->property("holding").toBool(); })) << draft;
  }
  EXPECT_EQ(M().Candidates.size(), 5u);

  // Cleared again so that the limits below measure the click's hold alone.
  hiddenFrames = 0;
  seen = false;
  Click(Item("handler2"));
  EXPECT_TRUE(M().Choosing);
  ASSERT_TRUE(WaitFor([&] { return hiddenFrames > 0 && !state->property("holding").toBool(); }));
  EXPECT_TRUE(seen);
  // Both ends are allowed: a hold of 2 frames passes and so does one of 9, but one that lasts a
  // single frame fails.
  EXPECT_GE(hiddenFrames, 2);
  EXPECT_LE(hiddenFrames, 9);
  EXPECT_EQ(layers->opacity(), 1);
  // The resolution still waits at the gate; it is let through and finished before the test ends.
  gate_->release();
  ASSERT_TRUE(WaitFor([&] { return M().Resolved.has_value(); }));
}

TEST_P(Window, EscapeEndsAddingAndEnterAddsTheTypedLink) {
  Open("add-window");
  // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
  // text form. It must exist before the key is sent.
  QSignalSpy escaped(view_->rootObject(), SIGNAL(escaped()));
  Key(Qt::Key_Escape);
  EXPECT_EQ(escaped.count(), 1);

  // Starts adding afresh after the Escape; the keys typed next go to the window's field.
  M().OpenAdd();
  harness_.bridge()->changed();
  Settle();
  Type("https://example.com/tool.tar.gz");
  EXPECT_EQ(Text(Item("hint")), "Choose a download method");
  const std::size_t before = harness_.demo()->Submissions().size();
  Key(Qt::Key_Return);
  EXPECT_FALSE(M().Adding);
  EXPECT_EQ(harness_.demo()->Submissions().size(), before);  // a direct add is not a submission
  EXPECT_TRUE(Toasted("Added: tool.tar.gz"));
}

INSTANTIATE_TEST_SUITE_P(Themes, Window, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace wendloft::panels
