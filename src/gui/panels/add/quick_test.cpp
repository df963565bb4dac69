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
#include "gui/viewmodel/recording_test.h"

namespace wendloft::panels {
namespace {

using guitest::WaitFor;

constexpr char kT7[] = "https://youtube.com/download/WWDC26%20Keynote.mp4";

std::string Text(QQuickItem* item, const char* prop = "text") {
  return item == nullptr ? std::string("<none>") : item->property(prop).toString().toStdString();
}

// Holds every resolution until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
  }
};

class PanelTest : public ::testing::TestWithParam<bool> {
 protected:
  void Open(const char* name) {
    auto view = harness_.Load(*guitest::FindScreen(name), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    view_->requestActivate();
    ASSERT_TRUE(WaitFor([&] { return view_->isExposed(); }));
    (void)guitest::ScreenHarness::Grab(*view_);
    toasts_ = components::ToastQueue::of(*view_->engine());
  }
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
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
    for (QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    Settle();
  }
  // Sets the draft as the model would from elsewhere.
  void SetDraft(const std::string& text) {
    M().Draft = text;
    M().DraftChanged();
    harness_.bridge()->changed();
    Settle();
  }
  // Runs the events the last input posted.
  void Settle() { QCoreApplication::processEvents(); }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    Settle();
  }
  bool Toasted(const std::string& text) {
    return toasts_ != nullptr && toasts_->texts().contains(QString::fromStdString(text));
  }
  // The demo behind a recording client whose resolutions wait at the gate.
  void GateResolutions() {
    auto rec = std::make_shared<viewmodel::Recording>(std::static_pointer_cast<client::Client>(
        std::shared_ptr<demo::Client>(harness_.demo(), [](demo::Client*) {})));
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
  EXPECT_EQ(M().Draft, "   ");
  EXPECT_EQ(Text(Item("hint")), "This link is not recognized");
  EXPECT_FALSE(Item("submit")->isEnabled());
  Key(Qt::Key_Return);
  EXPECT_TRUE(M().Adding);
  EXPECT_TRUE(Toasted("Paste a link first"));
  Key(Qt::Key_Escape);
  EXPECT_FALSE(M().Adding);
  EXPECT_TRUE(WaitFor([&] { return !Shown("add-content"); }));
}

TEST_P(Dialog, ArrowsMoveAmongTheMethodsAndWrapAround) {
  Open("add-panel");
  Type(kT7);
  EXPECT_EQ(Text(Item("hint")), "Choose a download method");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Shown(QString("handler%1").arg(i))) << i;
  EXPECT_FALSE(Shown("handler5"));
  EXPECT_EQ(M().Selected, 0);
  Key(Qt::Key_Up);
  EXPECT_EQ(M().Selected, 4);
  Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 0);
  for (int i = 0; i < 4; ++i) Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 4);
  EXPECT_EQ(Item("handler4")->findChild<QQuickItem*>("enter")->opacity(), 1);
  EXPECT_EQ(Item("handler0")->findChild<QQuickItem*>("enter")->opacity(), 0);
  Key(Qt::Key_Down);
  EXPECT_EQ(M().Selected, 0);
}

TEST_P(Dialog, ClickingAVideoMethodResolvesThenEnterAddsIt) {
  Open("add-panel");
  GateResolutions();
  Type(kT7);
  Click(Item("handler2"));
  EXPECT_TRUE(M().Choosing);
  EXPECT_TRUE(Shown("resolving"));
  EXPECT_EQ(Text(Item("hint")), "Reading the video's details");
  EXPECT_FALSE(Item("submit")->isEnabled());
  Key(Qt::Key_Return);
  EXPECT_TRUE(M().Adding);
  gate_->release();
  ASSERT_TRUE(WaitFor([&] { return M().Resolved.has_value(); }));
  ASSERT_TRUE(WaitFor([&] { return Shown("heading-title"); }));
  EXPECT_EQ(Text(Item("heading-title")), "Big Buck Bunny");
  EXPECT_EQ(Text(Item("heading-subtitle")), "Blender · 9:56");
  EXPECT_TRUE(Item("submit")->isEnabled());
  EXPECT_TRUE(Shown("opt-quality")) << "no quality row";
  const std::size_t before = harness_.demo()->Submissions().size();
  Key(Qt::Key_Return);
  EXPECT_FALSE(M().Adding);
  ASSERT_EQ(harness_.demo()->Submissions().size(), before + 1);
  EXPECT_EQ(harness_.demo()->Submissions().back().Handler, "official.yt-dlp/video");
  EXPECT_TRUE(Toasted("Added: Big Buck Bunny.mp4"));
  EXPECT_TRUE(WaitFor([&] { return !Shown("add-content"); }));
}

TEST_P(Dialog, PastingSeveralLinksMakesABatchAndOneLinkPastesNormally) {
  Open("add-panel");
  QClipboard* clip = QGuiApplication::clipboard();
  ASSERT_NE(clip, nullptr);
  Type("https://x.org/f.zip");
  clip->setText("https://example.com/a.zip");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(M().Draft, "https://x.org/f.ziphttps://example.com/a.zip");
  EXPECT_FALSE(M().Lines);

  SetDraft("");
  Type("https://x.org/f.zip");
  clip->setText("https://example.com/a.zip\nhttps://example.com/b.zip\n");
  Key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(M().Draft, "https://x.org/f.zip\nhttps://example.com/a.zip\nhttps://example.com/b.zip");
  ASSERT_TRUE(M().Lines);
  ASSERT_TRUE(WaitFor([&] { return Shown("urls"); }));
  EXPECT_FALSE(Shown("url"));
  EXPECT_EQ(Text(Item("urls")), M().Draft);
  EXPECT_EQ(Text(Item("hint")), "Edit the text above; the list below follows");
  EXPECT_EQ(Text(Item("chip0")->findChild<QQuickItem*>("glyph")), "Ctrl+⏎");

  // Primary Enter adds the batch.
  const std::size_t before = harness_.demo()->Submissions().size();
  Key(Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(M().Adding);
  EXPECT_EQ(harness_.demo()->Submissions().size(), before + 3);
  EXPECT_TRUE(Toasted("Added 3 tasks"));
}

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
  QObject::connect(tick, &FrameTick::tick, view_.get(), [&] {
    const bool holding = state->property("holding").toBool();
    if (holding) ++hiddenFrames;
    if (holding && layers->opacity() == 0) seen = true;
  });
  GateResolutions();
  // The screen's link lists its methods: an empty draft, then t7's link, change the layer.
  for (const char* draft : {"", kT7}) {
    hiddenFrames = 0;
    SetDraft(draft);
    ASSERT_TRUE(WaitFor([&] { return hiddenFrames > 0 && !state->property("holding").toBool(); })) << draft;
  }
  EXPECT_EQ(M().Candidates.size(), 5u);

  hiddenFrames = 0;
  seen = false;
  Click(Item("handler2"));
  EXPECT_TRUE(M().Choosing);
  ASSERT_TRUE(WaitFor([&] { return hiddenFrames > 0 && !state->property("holding").toBool(); }));
  EXPECT_TRUE(seen);
  EXPECT_GE(hiddenFrames, 2);
  EXPECT_LE(hiddenFrames, 9);
  EXPECT_EQ(layers->opacity(), 1);
  gate_->release();
  ASSERT_TRUE(WaitFor([&] { return M().Resolved.has_value(); }));
}

TEST_P(Window, EscapeEndsAddingAndEnterAddsTheTypedLink) {
  Open("add-window");
  QSignalSpy escaped(view_->rootObject(), SIGNAL(escaped()));
  Key(Qt::Key_Escape);
  EXPECT_EQ(escaped.count(), 1);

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
