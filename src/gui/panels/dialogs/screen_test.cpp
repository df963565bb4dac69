// The small dialogs in the main window over the demo client: opened through the view model,
// driven with the mouse and keys, their outcomes read in the demo's tasks, the view model's
// fields and the toast queue. Time is the view model's fake clock, in a zone set here.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "gui/components/texts_bridge.h"
#include "gui/components/toasts.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "i18n/i18n.h"
#include "model/task.h"
#include "testing/zone.h"

namespace wendloft::dialogs {
namespace {

using guitest::WaitFor;

using testing::Zone;

class DialogsScreen : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override {
    view_.reset();
    components::SetLanguage("en");
    i18n::SetHourCycle(24);
  }
  void Load(const char* screen) {
    view_.reset();
    auto view = harness_.Load(*guitest::FindScreen(screen), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    view_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    // Keys go to the focused field of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view_.get()));
  }
  viewmodel::Model& m() { return *harness_.model(); }
  demo::Client& demo() { return *harness_.demo(); }
  model::Task DemoTask(const std::string& id) {
    for (const model::Task& t : demo().Tasks()) {
      if (t.ID == id) return t;
    }
    return {};
  }
  QQuickItem* Find(const QString& name) { return view_ ? guitest::FindItem(view_->contentItem(), name) : nullptr; }
  QQuickItem* Item(const QString& name) {
    QQuickItem* item = Find(name);
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  QQuickItem* Item(QQuickItem* parent, const QString& name) {
    QQuickItem* item = parent != nullptr ? guitest::FindItem(parent, name) : nullptr;
    EXPECT_NE(item, nullptr) << name.toStdString();
    return item;
  }
  bool Shown(const QString& name) {
    QQuickItem* item = Find(name);
    return item != nullptr && item->isVisible() && item->opacity() > 0;
  }
  // Whether the item of the name shows (or is gone) within the wait.
  bool Shows(const QString& name) { return WaitFor([&] { return Shown(name); }); }
  bool Hides(const QString& name) { return WaitFor([&] { return !Shown(name); }); }
  std::string Text(QQuickItem* item) { return item ? item->property("text").toString().toStdString() : ""; }
  std::string Text(const QString& name) { return Text(Item(name)); }
  QPoint Centre(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    // A frame first: what just showed is laid out by then.
    guitest::ScreenHarness::Grab(*view_);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, Centre(item));
  }
  void Click(const QString& name) { Click(Item(name)); }
  // A press on the dimmed backdrop, far from every dialog.
  void ClickBackdrop() {
    guitest::ScreenHarness::Grab(*view_);
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 740));
  }
  void Key(int key) { QTest::keyClick(view_.get(), static_cast<Qt::Key>(key)); }
  void Type(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) QTest::keyClick(view_.get(), *c);
  }
  // The model changed under the bridge.
  void Changed() { harness_.bridge()->changed(); }
  void Refresh() { harness_.bridge()->refresh(); }
  QStringList Toasts() { return components::ToastQueue::of(*view_->engine())->texts(); }

  guitest::ScreenHarness harness_;
  std::unique_ptr<QQuickView> view_;
};

// --- the archive password

void WaitForPassword(demo::Client& demo, bool wrong) {
  ASSERT_FALSE(demo.Tweak("t9", [wrong](model::Task& t) {
    t.Status = std::string(model::kStatusPostProcessing);
    t.Post = model::PostState{.Step = "extract", .Phase = std::string(model::kPostPassword), .Name = t.Name, .Wrong = wrong};
  }));
}

TEST_P(DialogsScreen, PasswordIsSentOnceByEnterOrExtract) {
  ASSERT_NO_FATAL_FAILURE(Load("dialog-password"));
  ASSERT_TRUE(Shows("password-input"));
  EXPECT_EQ(Text("password-hint"), "papers-2026.zip is encrypted. The password is used for this extraction only and is not stored.");
  EXPECT_TRUE(Shown("password-wrong"));
  EXPECT_EQ(Text("password-wrong"), "That password is not right. Try again.");
  QQuickItem* field = Item("password-input");
  EXPECT_EQ(field->property("echoMode").toInt(), 2);  // TextInput.Password
  ASSERT_TRUE(WaitFor([&] { return field->hasActiveFocus(); }));

  // Enter in the empty field sends nothing.
  Key(Qt::Key_Return);
  EXPECT_EQ(DemoTask("t9").Post->Phase, model::kPostPassword);

  Type("hunter2");
  EXPECT_EQ(m().Password, "hunter2");
  Key(Qt::Key_Return);
  EXPECT_EQ(m().Password, "");
  EXPECT_EQ(Text(field), "");
  EXPECT_EQ(DemoTask("t9").Post->Phase, model::kPostRunning);
  // Extracting: the dialog hides and stays open for the task.
  EXPECT_TRUE(Hides("password-input"));
  EXPECT_EQ(m().Passwording, "t9");

  // The node asks again: the dialog comes back; "Extract" sends the typed text.
  WaitForPassword(demo(), true);
  Refresh();
  ASSERT_TRUE(Shows("password-input"));
  EXPECT_EQ(Text(field), "");
  Type("s3cret");
  Click("password-ok");
  EXPECT_EQ(DemoTask("t9").Post->Phase, model::kPostRunning);
  EXPECT_EQ(m().Password, "");
  EXPECT_TRUE(Toasts().isEmpty());
}

TEST_P(DialogsScreen, PasswordSkipCancelAndEscape) {
  ASSERT_NO_FATAL_FAILURE(Load("dialog-password"));
  ASSERT_TRUE(Shows("password-input"));
  // Escape is Cancel: the dialog closes, the task keeps waiting.
  Type("half");
  Key(Qt::Key_Escape);
  EXPECT_TRUE(Hides("password-input"));
  EXPECT_EQ(m().Passwording, "");
  EXPECT_EQ(m().Password, "");
  EXPECT_EQ(DemoTask("t9").Post->Phase, model::kPostPassword);

  // Opened again from the task; the backdrop is Cancel too.
  m().OpenPassword("t9");
  Changed();
  ASSERT_TRUE(Shows("password-input"));
  ClickBackdrop();
  EXPECT_TRUE(Hides("password-input"));
  EXPECT_EQ(m().Passwording, "");

  m().OpenPassword("t9");
  Changed();
  ASSERT_TRUE(Shows("password-skip"));
  EXPECT_EQ(Text(Item(Item("password-skip"), "label")), "Skip Extraction");
  Click("password-skip");
  EXPECT_TRUE(Hides("password-input"));
  EXPECT_EQ(DemoTask("t9").Status, model::kStatusCompleted);
  EXPECT_EQ(m().Passwording, "");
}

TEST_P(DialogsScreen, PasswordOfARemovedTaskNeverShows) {
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  WaitForPassword(demo(), false);
  ASSERT_FALSE(demo().Remove("t9", false));
  Refresh();
  m().Passwording = "t9";
  Changed();
  EXPECT_EQ(m().Passwording, "");
  EXPECT_FALSE(Shown("password-input"));
}

// --- the start time

TEST_P(DialogsScreen, ScheduleProposesTheNextHour) {
  Zone zone("Europe/Berlin");
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  struct Case {
    int hour, minute;
    const char* wantHour;
    const char* wantLine;
  };
  for (const Case& c : {Case{14, 20, "15", "Starts 15:00; if as many tasks are downloading as allowed then, it waits for them"},
                        Case{23, 20, "00", "Starts tomorrow 00:00; if as many tasks are downloading as allowed then, it waits for them"}}) {
    SCOPED_TRACE(c.wantHour);
    harness_.clock()->Set(base::FromLocal(2026, 3, 2, c.hour, c.minute, 0));
    m().OpenSchedule(m().Task("t5").first);
    Changed();
    ASSERT_TRUE(Shows("schedule-time"));
    EXPECT_EQ(Text("schedule-name"), "Figma-125.4.dmg");
    EXPECT_EQ(Text(Item(Item("schedule-hour"), "text")), c.wantHour);
    EXPECT_EQ(Text(Item(Item("schedule-minute"), "text")), "00");
    EXPECT_FALSE(Shown("schedule-period"));
    EXPECT_EQ(Text("schedule-when"), c.wantLine);
    Click("schedule-cancel");
    EXPECT_TRUE(Hides("schedule-time"));
    EXPECT_EQ(m().Scheduling, "");
    EXPECT_FALSE(DemoTask("t5").StartAt);
  }
}

TEST_P(DialogsScreen, ScheduleTypedTimeStartsTomorrowWhenEarlier) {
  Zone zone("Europe/Berlin");
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  harness_.clock()->Set(base::FromLocal(2026, 3, 2, 14, 20, 0));
  m().OpenSchedule(m().Task("t5").first);
  Changed();
  ASSERT_TRUE(Shows("schedule-time"));
  QQuickItem* hour = Item("schedule-hour");
  ASSERT_TRUE(WaitFor([&] { return hour->hasActiveFocus(); }));
  // Two digits of the hour, then the minutes; the line follows each edit.
  Type("0");
  EXPECT_EQ(Text(Item(hour, "text")), "0");
  Type("8");
  EXPECT_TRUE(Item("schedule-minute")->hasActiveFocus());
  Type("30");
  EXPECT_EQ(Text(Item(hour, "text")), "08");
  EXPECT_EQ(Text(Item(Item("schedule-minute"), "text")), "30");
  EXPECT_EQ(Text("schedule-when").substr(0, 28), "Starts tomorrow 08:30; if as");
  // The arrow keys step.
  Key(Qt::Key_Up);
  EXPECT_EQ(Text("schedule-when").substr(0, 21), "Starts tomorrow 08:31");
  Key(Qt::Key_Down);

  Click("schedule-ok");
  EXPECT_TRUE(Hides("schedule-time"));
  EXPECT_EQ(m().Scheduling, "");
  EXPECT_EQ(DemoTask("t5").StartAt, base::FromLocal(2026, 3, 3, 8, 30, 0));
  EXPECT_TRUE(Toasts().isEmpty());
}

TEST_P(DialogsScreen, ScheduleLineFollowsThePassingMinute) {
  Zone zone("Asia/Shanghai");
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  harness_.clock()->Set(base::FromLocal(2026, 3, 2, 14, 20, 0));
  m().OpenSchedule(m().Task("t5").first);
  m().ScheduleClock = base::FromLocal(2026, 3, 2, 14, 21, 0);
  Changed();
  ASSERT_TRUE(Shows("schedule-when"));
  EXPECT_EQ(Text("schedule-when").substr(0, 12), "Starts 14:21");
  harness_.clock()->Advance(std::chrono::minutes(1));
  EXPECT_TRUE(WaitFor([&] { return Text("schedule-when").substr(0, 21) == "Starts tomorrow 14:21"; }))
      << Text("schedule-when");
}

TEST_P(DialogsScreen, ScheduleWithTheTwelveHourClock) {
  Zone zone("UTC");
  i18n::SetHourCycle(12);
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  harness_.clock()->Set(base::FromLocal(2026, 3, 2, 14, 20, 0));
  m().OpenSchedule(m().Task("t5").first);
  Changed();
  ASSERT_TRUE(Shows("schedule-period"));
  // Laid out after the minutes once it shows.
  QQuickItem* period = Item("schedule-period");
  ASSERT_TRUE(WaitFor([&] { return period->x() > Item("schedule-minute")->x(); }));
  EXPECT_EQ(Text(Item(Item("schedule-hour"), "text")), "03");
  EXPECT_EQ(Text(Item(Item("schedule-period"), "periodText")), "PM");
  // The period flips the half of the day.
  Click("schedule-period");
  EXPECT_EQ(Text(Item(Item("schedule-period"), "periodText")), "AM");
  EXPECT_EQ(Text("schedule-when").substr(0, 23), "Starts tomorrow 3:00 AM");
}

TEST_P(DialogsScreen, ScheduleRefusedOrTaskRemoved) {
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  // A refusal: a toast, and the dialog closes all the same.
  m().OpenSchedule(m().Task("t5").first);
  Changed();
  ASSERT_TRUE(Shows("schedule-ok"));
  ASSERT_FALSE(demo().Remove("t5", false));  // the cache still has it
  Click("schedule-ok");
  EXPECT_TRUE(Hides("schedule-time"));
  EXPECT_EQ(m().Scheduling, "");
  EXPECT_EQ(Toasts(), QStringList({"No such task"}));

  // The task goes while the dialog shows.
  m().OpenSchedule(m().Task("t4").first);
  Changed();
  ASSERT_TRUE(Shows("schedule-time"));
  ASSERT_FALSE(demo().Remove("t4", false));
  Refresh();
  EXPECT_TRUE(Hides("schedule-time"));
  EXPECT_EQ(m().Scheduling, "");

  // Escape is Cancel.
  m().OpenSchedule(m().Task("t10").first);
  Changed();
  ASSERT_TRUE(Shows("schedule-time"));
  Key(Qt::Key_Escape);
  EXPECT_TRUE(Hides("schedule-time"));
  EXPECT_EQ(m().Scheduling, "");
  EXPECT_FALSE(DemoTask("t10").StartAt);
}

// --- cookie imports

struct Answer {
  std::string profile;
  bool yes;
  bool operator==(const Answer&) const = default;
};

std::shared_ptr<viewmodel::ImportAsk> Ask(std::vector<Answer>& got, std::string browser, std::int64_t cookies,
                                          std::vector<viewmodel::ImportProfile> profiles) {
  auto a = std::make_shared<viewmodel::ImportAsk>();
  a->Browser = std::move(browser);
  a->Domain = "github.com";
  a->Cookies = cookies;
  a->Profiles = std::move(profiles);
  a->Done = [&got](const std::string& p, bool yes) { got.push_back({p, yes}); };
  return a;
}

TEST_P(DialogsScreen, ImportQuestionsInTurn) {
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  std::vector<Answer> got;
  m().AskImport(Ask(got, "Chrome", 14, {{"default", "Default"}, {"work", "Work"}}));
  auto second = Ask(got, "", 1, {{"default", "Default"}});
  m().AskImport(second);
  Changed();
  ASSERT_TRUE(Shows("import-ok"));
  EXPECT_EQ(Text("import-title"), "Import the sign-in state of github.com from Chrome into the identity “Default”?");
  EXPECT_EQ(Text("import-count"), "14 cookies");
  ASSERT_TRUE(Shown("import-identity"));

  // The chooser's menu: picking Work renames the identity in the title at once.
  Click("import-identity");
  ASSERT_TRUE(Shows("identity-1"));
  Click("identity-1");
  EXPECT_TRUE(WaitFor([&] { return Text("import-title").find("“Work”") != std::string::npos; })) << Text("import-title");
  EXPECT_EQ(Text("import-identity-label"), "Work");

  Click("import-ok");
  EXPECT_EQ(got, std::vector<Answer>({{"work", true}}));
  // The second question: one identity, no chooser, the system browser.
  EXPECT_TRUE(WaitFor([&] { return Text("import-count") == "1 cookie"; }));
  EXPECT_EQ(Text("import-title"), "Import the sign-in state of github.com from your browser into the identity “Default”?");
  EXPECT_FALSE(Shown("import-identity"));

  // Withdrawn while it shows: the dialog closes without an answer.
  m().WithdrawImport(second);
  Changed();
  EXPECT_TRUE(Hides("import-ok"));
  EXPECT_EQ(got.size(), 1u);
}

TEST_P(DialogsScreen, ImportRefusedOnceByButtonEscapeOrBackdrop) {
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  std::vector<Answer> got;
  m().AskImport(Ask(got, "Edge", 3, {}));
  m().AskImport(Ask(got, "Edge", 4, {}));
  m().AskImport(Ask(got, "Edge", 5, {}));
  Changed();
  ASSERT_TRUE(Shows("import-cancel"));
  EXPECT_EQ(Text("import-title"), "Import the sign-in state of github.com from Edge into the identity “”?");
  Click("import-cancel");
  EXPECT_EQ(got, std::vector<Answer>({{"", false}}));
  EXPECT_TRUE(WaitFor([&] { return Text("import-count") == "4 cookies"; }));

  Key(Qt::Key_Escape);
  EXPECT_EQ(got.size(), 2u);
  // The dialog shows again at once for the last question.
  EXPECT_TRUE(WaitFor([&] { return Shown("import-ok") && Text("import-count") == "5 cookies"; }));

  ClickBackdrop();
  EXPECT_TRUE(Hides("import-ok"));
  EXPECT_EQ(got, std::vector<Answer>({{"", false}, {"", false}, {"", false}}));
  EXPECT_TRUE(m().Imports.empty());
}

// The host withdraws a question through the window's Post, which runs the withdrawal and then
// redraws. Here the redraw is held, as when the withdrawal lands after the dialog was drawn and
// before the click: neither button then answers the next site's question.
TEST_P(DialogsScreen, AnAnswerIsForTheQuestionOnShowOnly) {
  ASSERT_NO_FATAL_FAILURE(Load("downloads"));
  for (const char* button : {"import-ok", "import-cancel"}) {
    SCOPED_TRACE(button);
    std::vector<Answer> got;
    auto shown = Ask(got, "Chrome", 14, {{"default", "Default"}});
    auto next = Ask(got, "Edge", 3, {{"default", "Default"}});
    next->Domain = "gitlab.com";
    m().AskImport(shown);
    m().AskImport(next);
    Changed();
    ASSERT_TRUE(WaitFor([&] { return Shown("import-ok") && Text("import-title").find("github.com") != std::string::npos; }));
    // The button's place, taken while the frame is as drawn.
    guitest::ScreenHarness::Grab(*view_);
    QQuickItem* at = Item(button);
    ASSERT_NE(at, nullptr);
    const QPoint centre = Centre(at);

    // Held: no redraw reaches the window until the test lets it.
    harness_.bridge()->blockSignals(true);
    ASSERT_TRUE(m().Post);
    m().Post([&] { m().WithdrawImport(shown); });
    ASSERT_TRUE(WaitFor([&] { return m().Imports.size() == 1; }));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre);
    harness_.bridge()->blockSignals(false);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(m().Imports.size(), 1u);
    EXPECT_EQ(m().Imports.front(), next);

    // Redrawn, the dialog asks about the next site, which answers as usual.
    Changed();
    ASSERT_TRUE(WaitFor([&] { return Text("import-title").find("gitlab.com") != std::string::npos; }));
    Click("import-cancel");
    EXPECT_EQ(got, std::vector<Answer>({{"default", false}}));
    EXPECT_TRUE(Hides("import-ok"));
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, DialogsScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace wendloft::dialogs
