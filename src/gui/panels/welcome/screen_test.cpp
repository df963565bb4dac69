// The welcome wizard in the main window over the demo client: its steps and buttons, the
// folder and code cards, and the video tools' rows while a preparation runs, driven with the
// mouse and read from item properties.
#include <gtest/gtest.h>

#include <QColor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/components/toasts.h"
#include "gui/panels/welcome/fakes_test.h"
#include "gui/panels/welcome/welcome_bridge.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/theme/theme_bridge.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::welcome {
namespace {

using guitest::WaitFor;

// Drives the wizard as a user would and checks what can be seen. Each test may first set tools_,
// then calls Load, which builds the window over a ForwardingClient around the demo client and
// shows a new Welcome record. After that it clicks items by name, polls with WaitFor where the
// screen may need time to follow, and compares texts, visibility and what the fake desktop or the
// demo client received. Every test runs once in light and once in dark.
constexpr std::int64_t kMiB = 1 << 20;
// Sixty-four characters whose first eight and last eight differ, so a shortened code shows which
// end each part came from.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds the error a tool carries when it can't be had, with the tool's name as the parameter for
// the message.
model::Error Unavailable(std::string tool) {
  return model::Error{.Code = std::string(model::code::kToolUnavailable), .Params = {{"Tool", std::move(tool)}}};
}

class WelcomeScreen : public ::testing::TestWithParam<bool> {
 protected:
  WelcomeScreen() {
    // Reads tools_ when it is called, not when it is set here, so a test can still choose the
    // tools after the fixture is built, as long as it does so before Load.
    harness_.wrap = [this](std::shared_ptr<demo::Client> d) {
      node_ = std::make_shared<ForwardingClient>(d);
      if (tools_) node_->SetTools(tools_);
      return node_;
    };
  }
  // Drops the window while the record, the desktop and the harness it uses are still alive, and
  // only then puts the language back for the next test.
  void TearDown() override {
    view_.reset();
    i18n::SetLanguage("en");
  }
  // The main window with a fresh wizard whose code is the sample one.
  void Load() {
    // An earlier window goes before the harness builds another.
    view_.reset();
    auto view = harness_.Load(*guitest::FindScreen("downloads"), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    harness_.model()->Desktop = desktop_;
    record_ = std::make_shared<Welcome>();
    // Counts the calls instead of setting a flag, so finishing twice would show.
    record_->Done = [this] { ++done_; };
    record_->ConnectionCode = [] { return "wendloft:51770:" + kToken; };
    WelcomeBridge::of(*view_->engine())->show(record_);
    // Raised by hand once the record is in place, so that the screen reads its state again.
    harness_.bridge()->changed();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  // Gives null without a failure, also when there is no window; use it where absence is a valid
  // result.
  QQuickItem* Find(const QString& name) { return view_ ? guitest::FindItem(view_->contentItem(), name) : nullptr; }
  // Reports a missing item but still returns null, since ASSERT can't be used in a function that
  // returns a value. Callers check before using it.
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = Find(name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  // Walks up to the root because opacity isn't inherited as a value: an item at opacity 1 inside a
  // page at 0 can't be seen. Null gives false.
  bool Shown(QQuickItem* item) {
    for (QQuickItem* i = item; i != nullptr; i = i->parentItem()) {
      if (!i->isVisible() || i->opacity() <= 0) return false;
    }
    return item != nullptr;
  }
  // An item that doesn't exist counts as not shown, so a page that is hidden and one that was
  // never created look the same.
  bool Shown(const QString& name) { return Shown(Find(name)); }
  std::string Text(QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }
  // The text of the named item inside the named row.
  std::string TextIn(const QString& row, const QString& name) {
    // The tool rows use the same names for their inner items, so the search has to start at the
    // row.
    QQuickItem* r = Item(row);
    return r ? Text(guitest::FindItem(r, name)) : "";
  }
  void Click(const QString& name) {
    QQuickItem* item = Item(name);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(Shown(item)) << name.toStdString();
    guitest::ScreenHarness::Grab(*view_);
    // The centre in scene coordinates: a button 100 by 40 is hit at (50, 20) from its own corner.
    // The click goes to the window at that point, not to the item, so something lying on top would
    // receive it.
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, at);
  }
  std::vector<std::string> StepLabels() {
    std::vector<std::string> out;
    for (const QString& s : WelcomeBridge::of(*view_->engine())->steps()) out.push_back(s.toStdString());
    return out;
  }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
  // Null until Load has run the wrap function.
  std::shared_ptr<ForwardingClient> node_;
  // Unset keeps the demo's tools; an empty list takes the video tools step out of the wizard.
  std::optional<std::vector<model::Tool>> tools_;
  std::shared_ptr<FolderDesktop> desktop_ = std::make_shared<FolderDesktop>();
  std::shared_ptr<Welcome> record_;
  int done_ = 0;
};

TEST_P(WelcomeScreen, ThreeStepsWithToolsAndSkipLeadsToTheDownloadsPage) {
  Load();
  EXPECT_EQ(StepLabels(), (std::vector<std::string>{"Save location", "Video tools", "Browser extension"}));
  EXPECT_TRUE(Shown("welcome"));
  EXPECT_FALSE(Shown("downloads-page"));
  EXPECT_TRUE(Shown("welcome-skip"));
  EXPECT_TRUE(Shown("welcome-next"));
  EXPECT_FALSE(Shown("welcome-back"));
  EXPECT_FALSE(Shown("welcome-done"));
  EXPECT_TRUE(Shown("welcome-folder"));

  Click("welcome-next");
  // Polled, since the page need not have changed by the time Click returns.
  EXPECT_TRUE(WaitFor([&] { return Shown("welcome-tools"); }));
  EXPECT_TRUE(Shown("welcome-back"));
  Click("welcome-back");
  EXPECT_TRUE(WaitFor([&] { return Shown("welcome-folder"); }));

  // Skipping works from the first step, and it calls Done just as finishing does.
  Click("welcome-skip");
  EXPECT_TRUE(WaitFor([&] { return Shown("downloads-page"); }));
  EXPECT_FALSE(Shown("welcome"));
  EXPECT_EQ(done_, 1);
}

TEST_P(WelcomeScreen, TwoStepsWithoutToolsEndWithGetStarted) {
  tools_ = std::vector<model::Tool>{};
  Load();
  EXPECT_EQ(StepLabels(), (std::vector<std::string>{"Save location", "Browser extension"}));
  Click("welcome-next");
  ASSERT_TRUE(WaitFor([&] { return Shown("welcome-browser"); }));
  EXPECT_TRUE(Shown("welcome-back"));
  EXPECT_TRUE(Shown("welcome-done"));
  // On the last step the finishing button takes the place of both next and skip.
  EXPECT_FALSE(Shown("welcome-next"));
  EXPECT_FALSE(Shown("welcome-skip"));
  Click("welcome-done");
  EXPECT_TRUE(WaitFor([&] { return Shown("downloads-page"); }));
  EXPECT_EQ(done_, 1);
}

TEST_P(WelcomeScreen, TheCodeShowsShortAndCopiesWholeAsASecret) {
  // Without the tools step, the page with the code is one click away.
  tools_ = std::vector<model::Tool>{};
  Load();
  Click("welcome-next");
  ASSERT_TRUE(WaitFor([&] { return Shown("welcome-code"); }));
  // The first and last eight of the token's 64 characters, with the prefix and port left whole.
  EXPECT_EQ(Text(Item("welcome-code-text")), "wendloft:51770:01234567…89abcdef");
  Click("welcome-copy-code");
  EXPECT_TRUE(WaitFor([&] { return !desktop_->secrets.empty(); }));
  // The full code, and through CopySecret; the desktop ignores CopyText.
  EXPECT_EQ(desktop_->secrets, std::vector<std::string>{"wendloft:51770:" + kToken});
  EXPECT_EQ(components::ToastQueue::of(*view_->engine())->texts(), QStringList{"Connection code copied"});

  Click("welcome-chrome");
  EXPECT_TRUE(WaitFor([&] { return desktop_->urls.size() == 1; }));
  EXPECT_EQ(desktop_->urls.front(), ChromeStore());

  // Without a code there is no card.
  record_->ConnectionCode = nullptr;
  // The function was taken off the record the screen already holds, so the change has to be
  // announced.
  harness_.bridge()->changed();
  EXPECT_TRUE(WaitFor([&] { return !Shown("welcome-code"); }));
}

TEST_P(WelcomeScreen, APickedFolderIsWrittenACancelledOneIsNot) {
  Load();
  const std::string before = harness_.demo()->Settings().SaveDir;
  // The desktop has no folder to give yet, so this dialog is cancelled: it opens at the current
  // folder and the setting stays.
  Click("welcome-choose");
  EXPECT_EQ(desktop_->starts, std::vector<std::string>{before});
  EXPECT_EQ(harness_.demo()->Settings().SaveDir, before);

  desktop_->pick = "/srv/media";
  Click("welcome-choose");
  // Checked without waiting, because the desktop answers within the click; only the text on screen
  // is polled.
  EXPECT_EQ(harness_.demo()->Settings().SaveDir, "/srv/media");
  EXPECT_TRUE(WaitFor([&] { return Text(Item("welcome-folder-path")) == "/srv/media"; }));
}

TEST_P(WelcomeScreen, TryAgainShowsTheBarThenReady) {
  tools_ = std::vector<model::Tool>{{.Name = "yt-dlp", .Error = Unavailable("yt-dlp")},
                                    {.Name = "ffmpeg", .Optional = true, .Error = Unavailable("ffmpeg")}};
  Load();
  // Shared with the function below, so the gate lasts as long as any copy of that function.
  auto gate = std::make_shared<Gate>();
  // The client is captured as a plain pointer: it stores this function, and a shared one would
  // make it own itself.
  node_->SetUpdate([gate, node = node_.get()](const base::Context& ctx, std::string_view name,
                                        const client::ProgressFunc& progress) -> std::pair<model::Tool, base::Error> {
    // Reports 0 and then 10 of 30 MiB, one gate step before each. The zero is spelled as int64
    // because the values in the braces must share one type.
    for (std::int64_t done : {std::int64_t{0}, 10 * kMiB}) {
      if (!gate->Pass(ctx)) return {model::Tool{}, ctx.Err()};
      progress(done, 30 * kMiB);
    }
    // A third stop holds the row at 10 of 30 until the test has read it.
    if (!gate->Pass(ctx)) return {model::Tool{}, ctx.Err()};
    node->SetTools(std::nullopt);  // the demo's own tools: both ready
    // Goes to the inner client, so this script isn't entered again and the count stays at one. No
    // progress function is passed, so the bar gets no further reports from here.
    return node->inner->UpdateTool(ctx, name, nullptr);
  });
  Click("welcome-next");
  ASSERT_TRUE(WaitFor([&] { return Shown("welcome-tools"); }));
  EXPECT_TRUE(Shown("welcome-tools-later"));

  // The optional tool's own failure is muted; the required one's is in the danger colour.
  theme::ThemeBridge* theme = theme::ThemeBridge::of(*view_->engine());
  ASSERT_NE(theme, nullptr);
  QQuickItem* ffmpeg = Item("tool-ffmpeg");
  QQuickItem* ytdlp = Item("tool-yt-dlp");
  ASSERT_TRUE(ffmpeg && ytdlp);
  EXPECT_EQ(TextIn("tool-ffmpeg", "tool-status"),
            "Not available for now. Videos still download without it, and it is tried again in the background.");
  // Compared with the theme in use, so the same check holds in light and dark.
  EXPECT_EQ(guitest::FindItem(ffmpeg, "tool-status")->property("color").value<QColor>(), theme->muted());
  EXPECT_EQ(guitest::FindItem(ytdlp, "tool-status")->property("color").value<QColor>(), theme->danger());
  EXPECT_TRUE(Shown("welcome-retry-ffmpeg"));

  Click("welcome-retry-yt-dlp");
  // The gate is still shut, so no progress has been reported: the row has a spinner and no
  // numbers.
  EXPECT_TRUE(WaitFor([&] { return TextIn("tool-yt-dlp", "tool-status") == "Preparing…"; }));
  EXPECT_TRUE(Shown(guitest::FindItem(Item("tool-yt-dlp"), "spinner")));

  // Two steps let through the reports of 0 and 10 MiB; 10 / 30 is 33.3 percent, shown as 33%.
  // Sizes are counted in units of 1,048,576 bytes, hence exactly 10.0 and 30.0.
  gate->Allow(2);
  EXPECT_TRUE(WaitFor([&] { return TextIn("tool-yt-dlp", "progress-text") == "33%"; }));
  EXPECT_EQ(TextIn("tool-yt-dlp", "tool-status"), "10.0 MB of 30.0 MB");
  EXPECT_TRUE(Shown(guitest::FindItem(Item("tool-yt-dlp"), "progress-bar")));
  EXPECT_FALSE(Shown(guitest::FindItem(Item("tool-yt-dlp"), "spinner")));

  // The third step ends the script, which puts the demo's tools back before it returns.
  gate->Allow();
  EXPECT_TRUE(WaitFor([&] { return Shown(guitest::FindItem(Item("tool-yt-dlp"), "tool-ready")); }));
  EXPECT_EQ(TextIn("tool-yt-dlp", "tool-status"), "Version 2026.10.14");
  // Only the clicked tool was prepared; the other row's failure started nothing by itself.
  EXPECT_EQ(node_->Updates(), 1);
}

TEST_P(WelcomeScreen, DoneAtTheTotalShowsASpinnerNotAFullBar) {
  // The state is fixed before Load and no preparation runs: one tool has all 30 of 30 MiB but is
  // still preparing, the other has neither started nor failed.
  tools_ = std::vector<model::Tool>{
      {.Name = "yt-dlp", .Preparing = true, .Done = 30 * kMiB, .Total = 30 * kMiB},
      {.Name = "ffmpeg", .Optional = true}};
  Load();
  Click("welcome-next");
  ASSERT_TRUE(WaitFor([&] { return Shown("welcome-tools"); }));
  QQuickItem* row = Item("tool-yt-dlp");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(Shown(guitest::FindItem(row, "spinner")));
  EXPECT_FALSE(Shown(guitest::FindItem(row, "progress-bar")));
  // The text item that would give a percentage says this instead of 100%, as work remains after
  // the last byte.
  EXPECT_EQ(TextIn("tool-yt-dlp", "progress-text"), "Preparing…");
  EXPECT_EQ(TextIn("tool-ffmpeg", "tool-status"), "Waiting for its turn…");
  EXPECT_TRUE(Shown(guitest::FindItem(Item("tool-ffmpeg"), "tool-waiting")));
}

// False is light and true is dark. The function gives the runs readable names, which must differ
// from each other.
INSTANTIATE_TEST_SUITE_P(LightAndDark, WelcomeScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

}  // namespace
}  // namespace wendloft::welcome
