/*
 * Drives a Model on a fixed clock through clipboard offers, cookie-import questions and browser
 * launches, then checks its state and what the recording helpers noted. Clipboard tests run in two
 * ways. Without a Post nothing is scheduled and ExpireClip has to be called; after timed() a delay
 * waits on the fake clock, posts to a queue and takes effect when that queue runs. The import
 * tests give their questions callbacks that append to one list, so order, repeats and silence can
 * be read from it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/fixture_test.h"

namespace wendloft::viewmodel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Links = std::vector<std::string>;

// A model whose time is the fixed clock; with timers, its offers expire through a posted
// queue that the test runs.
struct Clipping : Fixture {
  // Fixture's constructor has already refreshed m, so the sample tasks are there for the duplicate
  // check. Post stays unset, which leaves the timers idle until timed() is called.
  Clipping() {
    m.Clock = [this] { return clock.Now(); };
    m.Desktop = desk;
    ModelAccess::setTimers(m, ClockTicker(clock));
  }
  // Has to come before the offer, because the first expiry check is scheduled as the offer is
  // made.
  void timed() { m.Post = ui.Post(); }
  // Moves time on and runs what comes due.
  void wait(std::chrono::nanoseconds d) {
    // The order matters: advancing lets due timers post their checks, and only RunAll carries them
    // out. A check that reschedules itself there counts from the new time.
    clock.Advance(d);
    ui.RunAll();
  }
  Links offered() const { return m.Clip ? m.Clip->Links : Links{}; }

  std::shared_ptr<RecordingDesktop> desk = std::make_shared<RecordingDesktop>();
  UIThread ui;
};

class Clipboard : public ::testing::Test, public Clipping {};

// --- what is offered

struct OfferCase {
  std::string name;
  std::string text;
  std::vector<std::string> sites;
  Links want;  // empty: no offer
};

class OfferTest : public ::testing::TestWithParam<OfferCase>, public Clipping {};

TEST_P(OfferTest, OffersLinksWorthDownloading) {
  const OfferCase& c = GetParam();
  m.OfferClipboard(c.text, c.sites);
  EXPECT_EQ(offered(), c.want);
  if (m.Clip) {
    // No time passes in these cases, so the deadline is the start plus the full showing time.
    EXPECT_EQ(m.Clip->Until, kStart + seconds(8));
    EXPECT_FALSE(m.Clip->Hovered);
  }
}

const std::string kPage = "https://example.com/about";
// Has to equal the input of one of the sample tasks. Otherwise this zip link would count as a file
// of a known kind and be offered.
const std::string kT1Input = "https://code.visualstudio.com/download/VSCode-darwin-arm64.zip";

INSTANTIATE_TEST_SUITE_P(
    Rules, OfferTest,
    ::testing::Values(
        OfferCase{"a web page of a site not listed", kPage, {"other.org"}, {}},
        OfferCase{"a web page of a listed site", kPage, {"example.com"}, {kPage}},
        OfferCase{"a listed site with www and capitals", "https://www.example.com/about", {" WWW.Example.com "},
                  {"https://www.example.com/about"}},
        OfferCase{"a subdomain of a listed site", "https://a.example.com/about", {"WWW.Example.com"},
                  {"https://a.example.com/about"}},
        OfferCase{"a site that only ends with the same letters", "https://badexample.com/about",
                  {"WWW.Example.com"}, {}},
        OfferCase{"an empty site entry matches nothing", kPage, {"", "  ", "www."}, {}},
        OfferCase{"a file of a known kind", "https://other.org/setup.exe", {}, {"https://other.org/setup.exe"}},
        OfferCase{"a file of a known kind with a query", "https://other.org/a.zip?x=1", {},
                  {"https://other.org/a.zip?x=1"}},
        OfferCase{"a file of an unknown kind", "https://other.org/notes.qqq", {}, {}},
        OfferCase{"a link a method of its own takes first", "https://www.youtube.com/watch?v=abc", {},
                  {"https://www.youtube.com/watch?v=abc"}},
        OfferCase{"two links, neither worth it alone", "see https://a.org/x and https://b.org/y", {},
                  {"https://a.org/x", "https://b.org/y"}},
        OfferCase{"a link already a task's input", kT1Input, {}, {}},
        OfferCase{"a task's input beside a page is one page", kT1Input + "\n" + kPage, {}, {}},
        OfferCase{"a task's input beside a file", kT1Input + "\nhttps://other.org/b.7z", {},
                  {"https://other.org/b.7z"}},
        OfferCase{"text without links", "just some words", {"example.com"}, {}},
        OfferCase{"blank text", " \n\t ", {}, {}},
        OfferCase{"text over 16 MiB", "https://other.org/a.zip " + std::string(kMaxClipText, 'x'), {}, {}}),
    [](const auto& info) { return TestName(info.param.name); });

TEST_F(Clipboard, TextOfExactlyTheLimitIsLookedAt) {
  const std::string link = "https://other.org/a.zip";
  std::string text = link + " ";
  // The link takes 23 characters and the space one; the padding fills the rest. The limit is
  // inclusive, as only a larger size is turned away.
  text.append(kMaxClipText - text.size(), 'x');
  ASSERT_EQ(text.size(), kMaxClipText);
  m.OfferClipboard(text, {});
  EXPECT_EQ(offered(), Links{link});
}

TEST_F(Clipboard, TheSameTextGivesOneOffer) {
  const std::string text = "  https://other.org/a.zip\n";
  m.OfferClipboard(text, {});
  ASSERT_TRUE(m.Clip);
  // The trimmed form is what is kept, so differing outer whitespace does not make a text new.
  EXPECT_EQ(ModelAccess::lastClip(m), "https://other.org/a.zip");
  m.DismissClip();
  m.OfferClipboard("https://other.org/a.zip", {});  // the same once trimmed
  EXPECT_FALSE(m.Clip);

  // Also after the first offer expired.
  m.OfferClipboard("https://other.org/b.zip", {});
  ASSERT_TRUE(m.Clip);
  clock.Advance(seconds(8));
  // Nothing is timed here, so the clock alone removes no offer. At exactly 8 s the deadline counts
  // as reached.
  m.ExpireClip();
  ASSERT_FALSE(m.Clip);
  m.OfferClipboard("https://other.org/b.zip", {});
  EXPECT_FALSE(m.Clip);

  // Other text in between, and it is offered again.
  m.OfferClipboard("no links here", {});
  // Only the latest text is remembered, and the words without links replaced it although they gave
  // no offer.
  m.OfferClipboard("https://other.org/b.zip", {});
  EXPECT_EQ(offered(), Links{"https://other.org/b.zip"});
}

TEST_F(Clipboard, TextSeenWhileAddingIsNotRemembered) {
  m.OpenAdd();
  m.OfferClipboard("https://other.org/a.zip", {});
  EXPECT_FALSE(m.Clip);
  // The call returned on Adding before storing the text, which is why the same link is new once
  // the dialog closes.
  EXPECT_EQ(ModelAccess::lastClip(m), "");
  m.CloseAdd();
  m.OfferClipboard("https://other.org/a.zip", {});
  EXPECT_EQ(offered(), Links{"https://other.org/a.zip"});
}

// --- how long it shows

TEST_F(Clipboard, AnOfferGoesAfterEightSeconds) {
  timed();
  m.OfferClipboard("https://other.org/a.zip", {});
  ASSERT_TRUE(m.Clip);
  wait(seconds(8) - milliseconds(1));
  EXPECT_TRUE(m.Clip);
  EXPECT_EQ(ui.Size(), 0u);
  clock.Advance(milliseconds(1));
  EXPECT_TRUE(m.Clip);  // the timer only posts
  EXPECT_EQ(ui.RunAll(), 1);
  EXPECT_FALSE(m.Clip);
  wait(seconds(60));
  // The check that removed the offer scheduled no successor, so no timer is left behind.
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST_F(Clipboard, AHoveredOfferStaysAndGoesThreeSecondsAfterThePointerLeaves) {
  timed();
  m.OfferClipboard("https://other.org/a.zip", {});
  wait(seconds(5));
  m.HoverClip(true);
  // The check due at 8 s runs at 25 s, finds the offer hovered and sets the next one 3 s ahead, at
  // 28 s. That is also the deadline that leaving at 25 s gives.
  wait(seconds(20));  // long past its eight seconds
  ASSERT_TRUE(m.Clip);
  EXPECT_TRUE(m.Clip->Hovered);
  m.HoverClip(false);
  EXPECT_EQ(m.Clip->Until, kStart + seconds(28));
  wait(seconds(3) - milliseconds(1));
  EXPECT_TRUE(m.Clip);
  wait(milliseconds(1));
  EXPECT_FALSE(m.Clip);
}

TEST_F(Clipboard, LeavingKeepsAnOfferAtLeastThreeSeconds) {
  struct Case {
    seconds leaveAt;
    seconds until;
  };
  // Leaving at 2 s or 5 s would end the linger at 5 s or 8 s, not past the deadline already set.
  // Leaving at 6 s ends it at 9 s, so the deadline moves.
  for (const Case& c : std::vector<Case>{{seconds(2), seconds(8)}, {seconds(5), seconds(8)}, {seconds(6), seconds(9)}}) {
    SCOPED_TRACE(c.leaveAt.count());
    clock.Set(kStart);
    // The leave time in the file name makes each text new; a repeated one would be ignored and the
    // old offer kept.
    m.OfferClipboard("https://other.org/" + std::to_string(c.leaveAt.count()) + ".zip", {});
    ASSERT_TRUE(m.Clip);
    m.HoverClip(true);
    clock.Advance(c.leaveAt);
    m.HoverClip(false);
    EXPECT_FALSE(m.Clip->Hovered);
    EXPECT_EQ(m.Clip->Until, kStart + c.until);
    m.HoverClip(false);  // no change
    EXPECT_EQ(m.Clip->Until, kStart + c.until);
  }
  m.DismissClip();
  m.HoverClip(true);  // without an offer: nothing
  EXPECT_FALSE(m.Clip);
}

TEST_F(Clipboard, AnOfferThatWentLeavesTheNextAlone) {
  timed();
  m.OfferClipboard("https://other.org/a.zip", {});
  wait(seconds(1));
  m.DismissClip();
  wait(seconds(4));
  m.OfferClipboard("https://other.org/b.zip", {});  // at 5 s, until 13 s
  wait(seconds(3));                                  // the first one's check ran
  // The check for a.zip, due at 8 s, found other links in the offer and stopped. The check for
  // b.zip is a separate one, due at 13 s.
  EXPECT_EQ(offered(), Links{"https://other.org/b.zip"});
  wait(seconds(5) - milliseconds(1));
  EXPECT_TRUE(m.Clip);
  wait(milliseconds(1));
  EXPECT_FALSE(m.Clip);
}

TEST_F(Clipboard, WithoutPostNothingIsTimedAndExpireClipDecides) {
  m.OfferClipboard("https://other.org/a.zip", {});
  EXPECT_EQ(clock.Waiters(), 0u);
  clock.Advance(seconds(8) - milliseconds(1));
  m.ExpireClip();
  EXPECT_TRUE(m.Clip);
  m.HoverClip(true);
  clock.Advance(seconds(10));
  m.ExpireClip();
  EXPECT_TRUE(m.Clip);  // hovered
  // The pointer leaves at 17.999 s, which moves the deadline to 20.999 s; the next advance reaches
  // it exactly.
  m.HoverClip(false);
  clock.Advance(seconds(3));
  m.ExpireClip();
  EXPECT_FALSE(m.Clip);
  m.ExpireClip();  // without an offer: nothing
}

TEST_F(Clipboard, AcceptingOpensTheAddDialogWithTheLinks) {
  m.AcceptClip();  // without an offer: nothing
  EXPECT_FALSE(m.Adding);
  EXPECT_TRUE(desk->asked.empty());

  m.OfferClipboard("https://other.org/a.zip https://other.org/b.zip\nhttps://other.org/c.zip", {});
  ASSERT_EQ(offered().size(), 3u);
  m.AcceptClip();
  EXPECT_FALSE(m.Clip);
  EXPECT_TRUE(m.Adding);
  // Links parted by a space or a line break come out one to a line, in the order of the text.
  EXPECT_EQ(m.Draft, "https://other.org/a.zip\nhttps://other.org/b.zip\nhttps://other.org/c.zip");
  ASSERT_TRUE(m.Lines);
  EXPECT_EQ(m.Lines->size(), 3u);
  EXPECT_EQ(desk->asked, (std::vector<RecordingDesktop::Asked>{{"ShowAddWindow", ""}}));
}

// --- cookie-import questions

struct Asks : ::testing::Test, Fixture {
  // A question whose answers are recorded as "profile yes|no".
  std::shared_ptr<ImportAsk> ask(std::string domain, std::int64_t profile = 1) {
    auto a = std::make_shared<ImportAsk>();
    a->Domain = domain;
    a->Cookies = 3;
    a->Profiles = {{"default", "Default"}, {"work", "Work"}};
    // The default of 1 picks "work", the second identity, so an answer that ignored the choice
    // would show up as "default".
    a->Profile = profile;
    // The callback has its own copy of the domain but writes to the fixture's list, so it must not
    // run after the fixture is gone.
    a->Done = [this, domain](const std::string& id, bool yes) {
      answers.push_back(domain + " " + id + (yes ? " yes" : " no"));
    };
    return a;
  }
  std::vector<std::string> queued() const {
    std::vector<std::string> out;
    for (const auto& a : m.Imports) out.push_back(a->Domain);
    return out;
  }
  std::vector<std::string> answers;
};

TEST_F(Asks, AnsweringFinishesTheFirstQuestionOnce) {
  auto a = ask("a.com");
  auto b = ask("b.com", 0);
  m.AskImport(a);
  m.AskImport(b);
  EXPECT_EQ(queued(), (std::vector<std::string>{"a.com", "b.com"}));
  m.AnswerImport(true);
  EXPECT_EQ(answers, std::vector<std::string>{"a.com work yes"});
  EXPECT_TRUE(ModelAccess::answered(*a));
  // Called on the question itself, since the queue no longer holds it.
  ModelAccess::finish(*a, false);  // only the first call counts
  EXPECT_EQ(answers.size(), 1u);
  m.AnswerImport(false);
  m.AnswerImport(true);  // an empty queue: nothing
  EXPECT_EQ(answers, (std::vector<std::string>{"a.com work yes", "b.com default no"}));
  EXPECT_TRUE(m.Imports.empty());
}

TEST_F(Asks, AWithdrawnQuestionIsNeverAnswered) {
  auto a = ask("a.com");
  auto b = ask("b.com");
  auto c = ask("c.com");
  for (const auto& q : {a, b, c}) m.AskImport(q);
  m.WithdrawImport(b);
  EXPECT_EQ(queued(), (std::vector<std::string>{"a.com", "c.com"}));
  m.WithdrawImport(a);
  EXPECT_EQ(queued(), std::vector<std::string>{"c.com"});  // the next is first
  // Withdrawing set the answered flag, so finish returns before it reaches Done.
  ModelAccess::finish(*a, true);                            // the dialog's late answer
  EXPECT_TRUE(answers.empty());
  m.AnswerImport(true);
  EXPECT_EQ(answers, std::vector<std::string>{"c.com work yes"});
  // Withdrawing after the answer changes nothing.
  m.WithdrawImport(c);
  // The answered question had already left the queue, so the withdrawal found nothing to remove.
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_TRUE(m.Imports.empty());
}

TEST_F(Asks, TheChosenIdentityOrNoneOutOfRange) {
  struct Case {
    std::int64_t profile;
    std::string want;
  };
  // With two identities, 0 and 1 are valid while 2 and -1 lie just outside. Those two give an
  // empty ID, seen as two spaces in a row, and the yes still arrives.
  for (const Case& c : std::vector<Case>{{0, "x.com default yes"},
                                         {1, "x.com work yes"},
                                         {2, "x.com  yes"},
                                         {-1, "x.com  yes"}}) {
    answers.clear();
    m.AskImport(ask("x.com", c.profile));
    m.AnswerImport(true);
    EXPECT_EQ(answers, std::vector<std::string>{c.want}) << c.profile;
  }
  auto silent = std::make_shared<ImportAsk>();  // no Done
  m.AskImport(silent);
  m.AnswerImport(true);
  // The flag is set before Done is looked at, so a question without a callback still counts as
  // answered.
  EXPECT_TRUE(ModelAccess::answered(*silent));
}

// --- the built-in browser

TEST_F(Asks, TheBrowserOpensOnlyWhenThereIsOne) {
  EXPECT_FALSE(m.BrowserAvailable());
  m.OpenBrowser("https://example.com/");  // nothing to open it with
  auto browser = std::make_shared<RecordingBrowser>();
  m.Browser = browser;
  EXPECT_TRUE(m.BrowserAvailable());
  m.OpenBrowser("");
  m.OpenBrowser("https://example.com/");
  // An empty address is passed on too, since only the presence of a browser is checked. The call
  // made before there was one left no trace.
  EXPECT_EQ(browser->opened, (std::vector<std::string>{"", "https://example.com/"}));
}

}  // namespace
}  // namespace wendloft::viewmodel
