// The small dialogs' decisions over the demo node (through a recording client) on a fake
// clock, with the time zone set by each test.
#include "gui/panels/dialogs/dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"
#include "model/task.h"
#include "testing/zone.h"

namespace wendloft::dialogs {
namespace {

using viewmodel::ImportAsk;
using viewmodel::ImportProfile;

using testing::Zone;

// Language and hour cycle are global to the process, so each test starts by setting them again.
// The recording is cleared last, which leaves ops and Calls with only what the test itself causes.
struct Dialogs : viewmodel::Fixture, ::testing::Test {
  Dialogs() {
    i18n::SetLanguage("en");
    i18n::SetHourCycle(24);
    m.Clock = [this] { return clock.Now(); };
    rec->Clear();
  }

  Toast toast() {
    return [this](const std::string& text) { toasts.push_back(text); };
  }
  // t9 waiting for the password of its archive.
  void waitForPassword(bool wrong = false) {
    // The tweak changes the demo node's task, while the rules read the model's cached copy;
    // without the Refresh below they would still see t9 as it was.
    tweak("t9", [wrong](model::Task& t) {
      t.Status = std::string(model::kStatusPostProcessing);
      t.Post = model::PostState{
          .Step = "extract", .Phase = std::string(model::kPostPassword), .Name = "papers-2026.zip", .Wrong = wrong};
    });
    m.Refresh();
  }
  std::vector<std::string> ops() const { return rec->Ops(); }

  std::vector<std::string> toasts;
};

// --- the archive password

TEST_F(Dialogs, PasswordRule) {
  struct Case {
    const char* name;
    std::string passwording;
    std::function<void(model::Task&)> t9;  // none: t9 as the demo has it
    bool remove = false;
    Rule want;
    bool kept;  // Passwording still names t9 after ShowPassword
  };
  // The returned tweak keeps a view of p, not a copy, so p must outlive the cases, as the model's
  // phase constants do.
  auto phase = [](std::string_view p) {
    return [p](model::Task& t) {
      t.Status = std::string(model::kStatusPostProcessing);
      t.Post = model::PostState{.Step = "extract", .Phase = std::string(p)};
    };
  };
  // The rows separate the two ways of not showing: kHide keeps Passwording and the typed text for
  // a later question, kClose empties both. A task that is still post-processing hides, even with
  // no Post at all; one that has left that status, or is gone, closes.
  const std::vector<Case> cases = {
      {"waiting for the password", "t9", phase(model::kPostPassword), false, Rule::kShow, true},
      {"another phase hides and keeps", "t9", phase(model::kPostRunning), false, Rule::kHide, true},
      {"post-processing without a state hides", "t9",
       [](model::Task& t) {
         t.Status = std::string(model::kStatusPostProcessing);
         t.Post.reset();
       },
       false, Rule::kHide, true},
      {"done post-processing closes", "t9", nullptr, false, Rule::kClose, false},
      {"a removed task closes", "t9", phase(model::kPostPassword), true, Rule::kClose, false},
      {"closed", "", nullptr, false, Rule::kClose, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh node, or the removal and tweaks of one row would reach the next. The
    // recorder wraps the node it was made with, so it is replaced too and handed to the model.
    demo = demo::New(clock, 7);
    rec = std::make_shared<viewmodel::Recording>(demo);
    m.Client = rec;
    if (c.t9) tweak("t9", c.t9);
    // Remove returns an error, so false means that it worked. It follows the tweak: t9 was waiting
    // for its password when it went, and the missing task still decides the rule.
    if (c.remove) ASSERT_FALSE(demo->Remove("t9", false));
    m.Refresh();
    m.Passwording = c.passwording;
    m.Password = "typed";
    // The rule is read before ShowPassword, which clears Passwording on kClose and so changes what
    // the rule looks at.
    EXPECT_EQ(PasswordRule(m), c.want);
    EXPECT_EQ(ShowPassword(m), c.want == Rule::kShow);
    EXPECT_EQ(m.Passwording, c.kept ? "t9" : "");
    EXPECT_EQ(m.Password, c.kept ? "typed" : "");
  }
}

// Follows one password through the node and back: nothing for an empty field, one call for a typed
// one, then hidden while t9 extracts and shown again when the node repeats its question.
TEST_F(Dialogs, PasswordIsSentOnceAndEmptied) {
  waitForPassword();
  m.OpenPassword("t9");
  EXPECT_EQ(PasswordHint(m), "papers-2026.zip is encrypted. The password is used for this extraction only and is not stored.");
  EXPECT_FALSE(PasswordWrong(m));

  // An empty field sends nothing.
  SubmitPassword(m, toast());
  EXPECT_TRUE(ops().empty());

  m.Password = "hunter2";
  SubmitPassword(m, toast());
  SubmitPassword(m, toast());  // the field is empty again
  auto calls = rec->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "PostPassword");
  EXPECT_EQ(calls[0].task, "t9");
  EXPECT_EQ(calls[0].input, "hunter2");
  EXPECT_EQ(m.Password, "");
  EXPECT_TRUE(toasts.empty());
  // The demo extracts now: the dialog hides and stays open for a later question.
  EXPECT_EQ(m.Task("t9").first.Post->Phase, model::kPostRunning);
  EXPECT_EQ(PasswordRule(m), Rule::kHide);
  EXPECT_EQ(m.Passwording, "t9");

  // The node asks again after a wrong one.
  waitForPassword(/*wrong=*/true);
  // OpenPassword isn't called again. Passwording stayed at t9 while the rule was kHide, and that
  // alone brings the dialog back.
  EXPECT_EQ(PasswordRule(m), Rule::kShow);
  EXPECT_TRUE(PasswordWrong(m));
}

TEST_F(Dialogs, APasswordRefusedIsAToastAndTheFieldEmpties) {
  waitForPassword();
  m.OpenPassword("t9");
  ASSERT_FALSE(demo->Remove("t9", false));  // gone from the node, still cached
  m.Password = "hunter2";
  SubmitPassword(m, toast());
  // The node's error text reaches the toast as it is, and the field empties on failure just as on
  // success.
  EXPECT_EQ(toasts, std::vector<std::string>{"No such task"});
  EXPECT_EQ(m.Password, "");
  // The refresh after the call lost the task: the next rule closes the dialog.
  EXPECT_FALSE(ShowPassword(m));
  EXPECT_EQ(m.Passwording, "");
}

TEST_F(Dialogs, SkipCompletesAndCloses) {
  waitForPassword();
  m.OpenPassword("t9");
  m.Password = "half typed";
  SkipPassword(m, toast());
  // PostSkip is the only call, so the half-typed password was not sent along with it.
  EXPECT_EQ(ops(), std::vector<std::string>{"PostSkip"});
  EXPECT_EQ(m.Task("t9").first.Status, model::kStatusCompleted);
  EXPECT_EQ(m.Passwording, "");
  EXPECT_EQ(m.Password, "");
  EXPECT_TRUE(toasts.empty());

  // Skipping a task that no longer waits is refused; the dialog still closes.
  m.OpenPassword("t4");
  ASSERT_FALSE(demo->Remove("t4", false));
  SkipPassword(m, toast());
  EXPECT_EQ(toasts, std::vector<std::string>{"No such task"});
  EXPECT_EQ(m.Passwording, "");

  // Cancel sends nothing.
  waitForPassword();
  m.OpenPassword("t9");
  m.Password = "x";
  // Drops the two skips recorded above, so that the empty list below speaks for ClosePassword
  // alone.
  rec->Clear();
  ClosePassword(m);
  EXPECT_TRUE(ops().empty());
  EXPECT_EQ(m.Passwording, "");
  EXPECT_EQ(m.Password, "");
}

// --- the start time

TEST_F(Dialogs, ScheduleOpensOnTheNextHourAndTellsWhen) {
  struct Case {
    const char* zone;
    int hour, minute;  // now, local
    int wantHour;
    const char* wantLine;
  };
  const char* waits = "; if as many tasks are downloading as allowed then, it waits for them";
  // The proposal is the next full hour strictly after now: 14:20 gives 15:00, 9:00 exactly gives
  // 10:00, and 23:20 runs over midnight to 00:00 tomorrow.
  for (const Case& c : std::vector<Case>{{"Europe/Berlin", 14, 20, 15, "Starts 15:00"},
                                         {"America/New_York", 23, 20, 0, "Starts tomorrow 00:00"},
                                         {"UTC", 9, 0, 10, "Starts 10:00"}}) {
    SCOPED_TRACE(c.zone);
    // The zone is set before the clock, because FromLocal and ToLocal convert by the zone in force
    // when they are called.
    Zone zone(c.zone);
    clock.Set(base::FromLocal(2026, 3, 2, c.hour, c.minute, 0));
    m.OpenSchedule(m.Task("t5").first);
    ASSERT_TRUE(ShowSchedule(m));
    const base::LocalTime at = base::ToLocal(m.ScheduleClock);
    EXPECT_EQ(at.hour, c.wantHour);
    EXPECT_EQ(at.minute, 0);
    EXPECT_EQ(ScheduleLine(m.ScheduleClock, clock.Now()), std::string(c.wantLine) + waits);
  }
}

TEST_F(Dialogs, ScheduleLineFollowsTheFieldAndTheClock) {
  Zone zone("Asia/Shanghai");
  clock.Set(base::FromLocal(2026, 3, 2, 14, 20, 0));
  m.OpenSchedule(m.Task("t5").first);
  // The line up to its semicolon.
  auto line = [&] {
    // Worked out anew at each call from the chosen time and the fake clock, so the same lambda
    // shows the effect of a change to either.
    const std::string l = ScheduleLine(m.ScheduleClock, clock.Now());
    return l.substr(0, l.find(';'));
  };

  SetScheduleTime(m, 14, 45);
  EXPECT_EQ(line(), "Starts 14:45");
  // Earlier than now, and the current minute itself: tomorrow.
  SetScheduleTime(m, 9, 5);
  EXPECT_EQ(line(), "Starts tomorrow 09:05");
  SetScheduleTime(m, 14, 20);
  EXPECT_EQ(line(), "Starts tomorrow 14:20");
  // Out of range changes nothing.
  SetScheduleTime(m, 24, 0);
  SetScheduleTime(m, 3, 60);
  SetScheduleTime(m, -1, 0);
  EXPECT_EQ(line(), "Starts tomorrow 14:20");
  // The chosen time passes while the dialog shows.
  SetScheduleTime(m, 14, 21);
  EXPECT_EQ(line(), "Starts 14:21");
  // Only the clock moves. 14:21 was a minute ahead and is now the current minute, which counts as
  // past, so the line goes to tomorrow.
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(line(), "Starts tomorrow 14:21");

  // With the 12-hour clock.
  EXPECT_FALSE(TwelveHour());
  i18n::SetHourCycle(12);
  EXPECT_TRUE(TwelveHour());
  EXPECT_EQ(line(), "Starts tomorrow 2:21 PM");
  // The cycle would otherwise stay at 12 for later tests that don't use this fixture.
  i18n::SetHourCycle(24);
}

TEST_F(Dialogs, ScheduleSendsTheNextMomentAndCloses) {
  Zone zone("Europe/Berlin");
  clock.Set(base::FromLocal(2026, 3, 2, 14, 20, 0));
  m.OpenSchedule(m.Task("t5").first);
  SetScheduleTime(m, 8, 30);  // earlier than now: tomorrow
  ConfirmSchedule(m, toast());
  auto calls = rec->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "ScheduleStart");
  EXPECT_EQ(calls[0].task, "t5");
  // The clock stands at 14:20 on 2 March, so 08:30 has passed and the call carries 3 March. The
  // date comes from the choice of the next such moment, since the dialog sets only hour and
  // minute.
  EXPECT_EQ(calls[0].at, base::FromLocal(2026, 3, 3, 8, 30, 0));
  EXPECT_EQ(m.Task("t5").first.StartAt, base::FromLocal(2026, 3, 3, 8, 30, 0));
  EXPECT_EQ(m.Scheduling, "");
  EXPECT_TRUE(toasts.empty());

  // A refusal is a toast, and the dialog closes all the same.
  m.OpenSchedule(m.Task("t4").first);
  ASSERT_FALSE(demo->Remove("t4", false));
  ConfirmSchedule(m, toast());
  EXPECT_EQ(toasts, std::vector<std::string>{"No such task"});
  EXPECT_EQ(m.Scheduling, "");

  // Cancel keeps the start the task had.
  m.OpenSchedule(m.Task("t5").first);
  // t5 has a start by now, so the dialog opens on that and not on the next full hour.
  EXPECT_EQ(m.ScheduleClock, base::FromLocal(2026, 3, 3, 8, 30, 0));
  rec->Clear();
  SetScheduleTime(m, 20, 0);
  CloseSchedule(m);
  EXPECT_TRUE(ops().empty());
  // SetScheduleTime moved only the dialog's own ScheduleClock to 20:00; the task changes on
  // ConfirmSchedule alone.
  EXPECT_EQ(m.Task("t5").first.StartAt, base::FromLocal(2026, 3, 3, 8, 30, 0));
}

TEST_F(Dialogs, ScheduleRuleClosesForATaskThatIsGone) {
  EXPECT_EQ(ScheduleRule(m), Rule::kClose);
  m.OpenSchedule(m.Task("t5").first);
  EXPECT_EQ(ScheduleRule(m), Rule::kShow);
  ASSERT_FALSE(demo->Remove("t5", false));
  // The rule looks at the model's cached tasks, so a removal on the node closes the dialog only
  // after the next Refresh.
  EXPECT_TRUE(ShowSchedule(m));  // not refreshed yet
  m.Refresh();
  EXPECT_FALSE(ShowSchedule(m));
  EXPECT_EQ(m.Scheduling, "");
}

TEST(TimeField, TwelveHourReadings) {
  struct Case {
    int hour24;
    Hour12 want;
  };
  // Each row is checked in both directions. Midnight and noon both read 12 and differ only in pm:
  // 0 is 12 with false, 12 is 12 with true.
  for (const Case& c : std::vector<Case>{{0, {12, false}}, {1, {1, false}}, {11, {11, false}}, {12, {12, true}},
                                         {13, {1, true}}, {23, {11, true}}}) {
    EXPECT_EQ(ToHour12(c.hour24), c.want) << c.hour24;
    EXPECT_EQ(ToHour24(c.want), c.hour24) << c.hour24;
  }
}

TEST(TimeField, DigitsAndSteps) {
  struct Case {
    const char* name;
    Typed now;
    int digit, lo, hi;
    Typed want;
  };
  // A first digit waits if a second could still keep the number within hi: in 0 to 23, 1 and 2
  // wait, but 3 is complete, since 30 is too big. A second digit gives value * 10 + digit; if that
  // is out of range, the digit counts as a new first one, so 2 then 5 gives 5. In 1 to 12 a 0
  // waits although it is below lo, because 01 to 09 start with it.
  const Case cases[] = {
      {"a first digit waits", {7, false}, 1, 0, 23, {1, true}},
      {"a second completes", {1, true}, 5, 0, 23, {15, false}},
      {"a first digit no number follows is complete", {7, false}, 3, 0, 23, {3, false}},
      {"too big a pair starts again", {2, true}, 5, 0, 23, {5, false}},
      {"minutes: 6 alone", {0, false}, 6, 0, 59, {6, false}},
      {"minutes: 5 waits", {0, false}, 5, 0, 59, {5, true}},
      {"minutes: 59", {5, true}, 9, 0, 59, {59, false}},
      {"12-hour: 0 waits out of range", {9, false}, 0, 1, 12, {0, true}},
      {"12-hour: 00 is no hour", {0, true}, 0, 1, 12, {0, true}},
      {"12-hour: 09", {0, true}, 9, 1, 12, {9, false}},
      {"12-hour: 13 starts again at 3", {1, true}, 3, 1, 12, {3, false}},
      {"not a digit", {4, true}, 11, 0, 23, {4, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeDigit(c.now, c.digit, c.lo, c.hi), c.want) << c.name;

  // A step past either end wraps to the other, and the range need not start at 0: in 1 to 12, 12
  // steps up to 1.
  EXPECT_EQ(Step(23, 1, 0, 23), 0);
  EXPECT_EQ(Step(0, -1, 0, 59), 59);
  EXPECT_EQ(Step(12, 1, 1, 12), 1);
  EXPECT_EQ(Step(1, -1, 1, 12), 12);
  EXPECT_EQ(Step(30, 1, 0, 59), 31);
}

// --- cookie imports

struct Answers {
  struct Answer {
    std::string profile;
    bool yes;
  };
  std::vector<Answer> got;
  // profile is an index into profiles and isn't checked here, so a case can pass one outside the
  // list.
  std::shared_ptr<ImportAsk> ask(std::string browser, std::int64_t cookies, std::vector<ImportProfile> profiles,
                                 std::int64_t profile = 0) {
    auto a = std::make_shared<ImportAsk>();
    a->Browser = std::move(browser);
    a->Domain = "example.com";
    a->Cookies = cookies;
    a->Profiles = std::move(profiles);
    a->Profile = profile;
    // Done points back to this Answers, which therefore has to stay in place and outlive the
    // questions it made.
    a->Done = [this](const std::string& p, bool yes) { got.push_back({p, yes}); };
    return a;
  }
};

TEST(CookieImport, Texts) {
  // This test runs without the Dialogs fixture, so it has to set the language itself.
  i18n::SetLanguage("en");
  Answers answers;
  struct Case {
    const char* name;
    std::shared_ptr<ImportAsk> ask;
    const char* title;
    const char* count;
    bool chooser;
  };
  const ImportProfile work{"p2", "Work"};
  const ImportProfile home{"default", "Default"};
  // The chooser depends on the number of identities: two offer it, one or none don't. An index
  // outside the list, such as 5 of 2, leaves the name between the quotes empty.
  const std::vector<Case> cases = {
      {"one identity", answers.ask("Chrome", 14, {home}),
       "Import the sign-in state of example.com from Chrome into the identity “Default”?", "14 cookies", false},
      {"none: empty quotes", answers.ask("Edge", 3, {}),
       "Import the sign-in state of example.com from Edge into the identity “”?", "3 cookies", false},
      {"no browser, one cookie", answers.ask("", 1, {home, work}, 1),
       "Import the sign-in state of example.com from your browser into the identity “Work”?", "1 cookie", true},
      {"a choice outside the list", answers.ask("Firefox", 2, {home, work}, 5),
       "Import the sign-in state of example.com from Firefox into the identity “”?", "2 cookies", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ImportTitle(*c.ask), c.title);
    EXPECT_EQ(ImportCount(*c.ask), c.count);
    EXPECT_EQ(ChoosesIdentity(*c.ask), c.chooser);
  }
  // Compares just the first 40 characters, which end after "and its ".
  EXPECT_EQ(ImportBody(*cases[0].ask).substr(0, 40), "Only the cookies of example.com and its ");
  EXPECT_TRUE(answers.got.empty());
}

TEST_F(Dialogs, ImportsAnswerTheFirstQuestionOnce) {
  Answers answers;
  EXPECT_EQ(ImportRule(m), Rule::kClose);
  auto first = answers.ask("Chrome", 4, {{"default", "Default"}, {"p2", "Work"}});
  auto second = answers.ask("Edge", 2, {});
  m.AskImport(first);
  m.AskImport(second);
  EXPECT_EQ(ImportRule(m), Rule::kShow);

  // Choosing an identity changes the title; an index outside the list, or a question that
  // is not the one on show, changes nothing.
  ChooseIdentity(m, first.get(), 1);
  ChooseIdentity(m, first.get(), 2);
  ChooseIdentity(m, first.get(), -1);
  ChooseIdentity(m, second.get(), 0);
  ChooseIdentity(m, nullptr, 0);
  EXPECT_EQ(IdentityLabel(*first), "Work");

  // Allowing a question that is not the first, or none, answers nothing.
  AllowImport(m, second.get());
  AllowImport(m, nullptr);
  EXPECT_TRUE(answers.got.empty());
  AllowImport(m, first.get());
  // After the first call, second is at the front. The repeated call names first, so it matches
  // nothing, and a double click can't answer the next question.
  AllowImport(m, first.get());
  ASSERT_EQ(answers.got.size(), 1u);
  // The answer carries the ID p2 of the chosen identity, not its label Work.
  EXPECT_EQ(answers.got[0].profile, "p2");
  EXPECT_TRUE(answers.got[0].yes);
  ASSERT_EQ(m.Imports.size(), 1u);
  EXPECT_EQ(m.Imports.front(), second);

  // A refusal of a question that is no longer first does nothing; of the first, once.
  RefuseImport(m, first.get());
  RefuseImport(m, nullptr);
  EXPECT_EQ(answers.got.size(), 1u);
  RefuseImport(m, second.get());
  RefuseImport(m, second.get());
  ASSERT_EQ(answers.got.size(), 2u);
  EXPECT_EQ(answers.got[1].profile, "");  // no identities: an empty ID
  EXPECT_FALSE(answers.got[1].yes);
  EXPECT_EQ(ImportRule(m), Rule::kClose);

  // A withdrawn question is never answered.
  auto third = answers.ask("Chrome", 1, {{"default", "Default"}});
  m.AskImport(third);
  m.WithdrawImport(third);
  // third still holds the question alive, so the pointer passed is a real one; it is the
  // question's absence from Imports that stops the answer.
  RefuseImport(m, third.get());
  EXPECT_EQ(answers.got.size(), 2u);

  // Allowed with no identities: an empty ID.
  auto fourth = answers.ask("", 1, {});
  m.AskImport(fourth);
  AllowImport(m, fourth.get());
  ASSERT_EQ(answers.got.size(), 3u);
  EXPECT_EQ(answers.got[2].profile, "");
  EXPECT_TRUE(answers.got[2].yes);
}

}  // namespace
}  // namespace wendloft::dialogs
