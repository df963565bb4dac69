// The wizard's rules without a display: the steps, the shortened code, the folder step, the
// tools' states, texts and figures, and preparations started again, over the demo client.
#include "gui/panels/welcome/welcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/panels/welcome/fakes_test.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"
#include "testing/fake_clock.h"

namespace wendloft::welcome {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

model::Error Coded(std::string_view code, std::string tool) {
  return model::Error{.Code = std::string(code), .Params = {{"Tool", std::move(tool)}}};
}

struct WelcomeTest : ::testing::Test {
  WelcomeTest() {
    i18n::SetLanguage("en");
    m.Client = node;
    m.Desktop = desktop;
  }
  ~WelcomeTest() override { i18n::SetLanguage(""); }

  testing::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 7);
  std::shared_ptr<ForwardingClient> node = std::make_shared<ForwardingClient>(demo);
  std::shared_ptr<FolderDesktop> desktop = std::make_shared<FolderDesktop>();
  viewmodel::Model m;
  std::shared_ptr<Welcome> w = std::make_shared<Welcome>();
};

TEST(ShortCode, KeepsThePrefixAndBothEndsOfALongToken) {
  const std::string token64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string code, shown;
  } cases[] = {
      {"wendloft:51770:" + token64, "wendloft:51770:01234567…89abcdef"},
      {"wendloft:51770:abcdefghijklmnopqrst", "wendloft:51770:abcdefghijklmnopqrst"},  // 20: whole
      {"wendloft:51770:abcdefghijklmnopqrstu", "wendloft:51770:abcdefgh…nopqrstu"},
      {"wendloft:51770:", "wendloft:51770:"},
      {token64, "01234567…89abcdef"},  // no ":" at all
      {"x:ééééééééééééééééééééé", "x:éééééééé…éééééééé"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(ShortCode(c.code), c.shown) << c.code;
}

TEST(Figures, BarUntilDoneThenASpinner) {
  i18n::SetLanguage("en");
  struct Case {
    std::int64_t done, total;
    Figure figure;
    std::string text;
  } cases[] = {
      {0, 0, Figure::kPreparing, "Preparing…"},
      {5 * kMiB, 0, Figure::kBytes, "5.0 MB"},
      {0, 30 * kMiB, Figure::kBar, "0%"},
      {10 * kMiB, 30 * kMiB, Figure::kBar, "33%"},
      {429, 1000, Figure::kBar, "42%"},  // rounded down
      {30 * kMiB, 30 * kMiB, Figure::kFinishing, "Preparing…"},
      {31 * kMiB, 30 * kMiB, Figure::kFinishing, "Preparing…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FigureOf(c.done, c.total), c.figure) << c.done << "/" << c.total;
    EXPECT_EQ(FigureText(c.done, c.total), c.text) << c.done << "/" << c.total;
  }
}

TEST(Reducer, ReportsEachWholePercentOrMiBOnce) {
  Reducer with;
  int reported = 0;
  for (std::int64_t done = 0; done <= 10'000; done += 7) reported += with.Take(done, 10'000) ? 1 : 0;
  reported += with.Take(10'000, 10'000) ? 1 : 0;
  EXPECT_EQ(reported, 101);  // 0 % to 100 %

  Reducer without;
  std::vector<std::int64_t> seen;
  for (std::int64_t done : {std::int64_t{0}, kMiB / 2, kMiB - 1, kMiB, kMiB + 5, 3 * kMiB}) {
    if (without.Take(done, 0)) seen.push_back(done);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, kMiB, 3 * kMiB}));

  Reducer first;
  EXPECT_TRUE(first.Take(0, 0));  // the first call, even of nothing
  EXPECT_FALSE(first.Take(0, 0));
}

TEST_F(WelcomeTest, StepsAreFixedOnTheFirstFrameAndFinishingRunsDoneOnce) {
  struct Case {
    const char* name;
    bool tools;
    std::vector<std::string> steps;
  } cases[] = {
      {"with tools", true, {"welcome.step.folder", "welcome.step.tools", "welcome.step.browser"}},
      {"without", false, {"welcome.step.folder", "welcome.step.browser"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tools) node->SetTools(std::nullopt);
    else node->SetTools(std::vector<model::Tool>{});
    auto rec = std::make_shared<Welcome>();
    int done = 0;
    rec->Done = [&] { ++done; };
    rec->start(m);
    EXPECT_EQ(rec->steps, c.steps);
    node->SetTools(std::nullopt);
    rec->start(m);  // tools that show up later add no step
    EXPECT_EQ(rec->steps, c.steps);

    EXPECT_TRUE(rec->first());
    rec->getStarted();  // not on the first step
    EXPECT_FALSE(rec->Over());
    rec->back();
    EXPECT_EQ(rec->step, 0);
    for (std::size_t i = 1; i < c.steps.size(); ++i) rec->next();
    EXPECT_TRUE(rec->last());
    rec->next();
    EXPECT_EQ(rec->current(), "welcome.step.browser");
    rec->skip();  // not on the last step
    EXPECT_FALSE(rec->Over());
    rec->getStarted();
    rec->getStarted();
    EXPECT_TRUE(rec->Over());
    EXPECT_EQ(done, 1);
  }
}

TEST_F(WelcomeTest, SkipFinishesLikeGetStartedAndAMissingDoneIsFine) {
  int done = 0;
  w->Done = [&] { ++done; };
  w->start(m);
  w->skip();
  EXPECT_TRUE(w->Over());
  EXPECT_EQ(done, 1);
  auto bare = std::make_shared<Welcome>();
  bare->start(m);
  bare->skip();
  EXPECT_TRUE(bare->Over());
}

TEST_F(WelcomeTest, APickedFolderIsWrittenAndACancelledOneWritesNothing) {
  std::vector<std::string> toasts;
  auto toast = [&](const std::string& t) { toasts.push_back(t); };
  const std::string before = demo->Settings().SaveDir;

  ChooseFolder(m, toast);  // cancelled
  EXPECT_EQ(desktop->starts, std::vector<std::string>{before});
  EXPECT_EQ(demo->Settings().SaveDir, before);

  desktop->pick = "/srv/media";
  int written = 0;
  ChooseFolder(m, toast, [&] { ++written; });
  EXPECT_EQ(demo->Settings().SaveDir, "/srv/media");
  EXPECT_EQ(Folder(m), "/srv/media");
  EXPECT_EQ(written, 1);
  EXPECT_TRUE(toasts.empty());

  // The same folder again writes the settings unchanged.
  ChooseFolder(m, toast);
  EXPECT_EQ(demo->Settings().SaveDir, "/srv/media");
  EXPECT_TRUE(toasts.empty());
}

TEST_F(WelcomeTest, EachToolStateHasItsTextAndColour) {
  const char* home = std::getenv("HOME");
  const std::string h = home ? home : "/root";
  struct Case {
    const char* name;
    model::Tool tool;
    int state;
    std::string status;
    bool alarm;
  } cases[] = {
      {"managed", {.Name = "yt-dlp", .Version = "2026.10.14", .Path = "/x/yt-dlp", .Managed = true}, toolReady,
       "Version 2026.10.14", false},
      {"the system's", {.Name = "ffmpeg", .Version = "6.0", .Path = h + "/bin/ffmpeg"}, toolReady,
       "The system's, at ~/bin/ffmpeg", false},
      {"waiting", {.Name = "yt-dlp"}, toolWaiting, "Waiting for its turn…", false},
      {"preparing without figures", {.Name = "yt-dlp", .Preparing = true}, toolPreparing, "Preparing…", false},
      {"preparing", {.Name = "yt-dlp", .Preparing = true, .Done = 10 * kMiB, .Total = 30 * kMiB}, toolPreparing,
       "10.0 MB of 30.0 MB", false},
      {"required failed", {.Name = "yt-dlp", .Error = Coded(model::code::kToolUnavailable, "yt-dlp")}, toolFailed,
       "Could not download the tool yt-dlp; check the network and try again", true},
      {"optional failed in the background",
       {.Name = "ffmpeg", .Optional = true, .Error = Coded(model::code::kToolUnavailable, "ffmpeg")}, toolFailed,
       "Not available for now. Videos still download without it, and it is tried again in the background.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(w->state(c.tool).first, c.state);
    EXPECT_EQ(w->status(c.tool), c.status);
    EXPECT_EQ(w->alarm(c.tool), c.alarm);
  }
  w->tools = {cases[0].tool, cases[2].tool};
  EXPECT_TRUE(w->later());
  w->tools = {cases[0].tool, cases[1].tool};
  EXPECT_FALSE(w->later());
}

TEST_F(WelcomeTest, TryAgainWithoutAPosterEndsAtOnce) {
  node->SetTools(std::vector<model::Tool>{
      {.Name = "yt-dlp", .Error = Coded(model::code::kToolUnavailable, "yt-dlp")},
      {.Name = "aria2c", .Optional = true, .Error = Coded(model::code::kToolUnavailable, "aria2c")},
  });
  w->start(m);
  w->retry(m, "yt-dlp");
  EXPECT_FALSE(w->installing->at("yt-dlp"));
  EXPECT_EQ(w->progress->at("yt-dlp"), (Figures{30 * kMiB, 30 * kMiB}));
  // The demo does not know aria2c: its own failure is an alarm, optional or not, with Try Again.
  w->retry(m, "aria2c");
  const model::Tool aria{.Name = "aria2c", .Optional = true};
  EXPECT_EQ(w->state(aria).first, toolFailed);
  EXPECT_TRUE(w->alarm(aria));
  EXPECT_EQ(w->status(aria), "Could not download the tool aria2c; check the network and try again");
}

TEST_F(WelcomeTest, TryAgainReportsProgressThroughPostsAndEndsWithTheFailure) {
  viewmodel::UIThread ui;
  m.Post = ui.Post();
  auto gate = std::make_shared<Gate>();
  node->SetTools(std::vector<model::Tool>{{.Name = "yt-dlp", .Error = Coded(model::code::kToolUnavailable, "yt-dlp")}});
  node->SetUpdate([gate](const base::Context& ctx, std::string_view, const client::ProgressFunc& progress)
                      -> std::pair<model::Tool, base::Error> {
    for (std::int64_t done : {std::int64_t{0}, std::int64_t{1}, 10 * kMiB, 10 * kMiB + 1}) {
      if (!gate->Pass(ctx)) return {model::Tool{}, ctx.Err()};
      progress(done, 30 * kMiB);
    }
    if (!gate->Pass(ctx)) return {model::Tool{}, ctx.Err()};
    return {model::Tool{}, model::Errorf(model::code::kToolUnavailable, {{"Tool", "yt-dlp"}})};
  });
  w->start(m);
  const model::Tool shown{.Name = "yt-dlp"};

  w->retry(m, "yt-dlp");
  EXPECT_EQ(w->state(shown).first, toolPreparing);
  EXPECT_EQ(w->status(shown), "Preparing…");

  gate->Allow(2);  // 0 and 1 byte: one whole percentage, one post
  ASSERT_TRUE(ui.RunNext());
  EXPECT_EQ(w->figures(shown), (Figures{0, 30 * kMiB}));
  gate->Allow(2);  // 10 MiB and a byte more: 33 %, one post
  ASSERT_TRUE(ui.RunNext());
  EXPECT_EQ(w->figures(shown), (Figures{10 * kMiB, 30 * kMiB}));
  EXPECT_EQ(FigureText(w->figures(shown).done, w->figures(shown).total), "33%");
  EXPECT_EQ(w->status(shown), "10.0 MB of 30.0 MB");

  gate->Allow();
  ASSERT_TRUE(ui.RunNext());  // the ending
  EXPECT_EQ(ui.RunAll(), 0);
  EXPECT_EQ(w->state(shown).first, toolFailed);
  EXPECT_EQ(w->status(shown), "Could not download the tool yt-dlp; check the network and try again");
  EXPECT_TRUE(w->alarm(shown));

  // Again: the failure text goes at once.
  w->retry(m, "yt-dlp");
  EXPECT_EQ(w->state(shown).first, toolPreparing);
  // Leaving the wizard ends the run still going; its ending finds no record.
  w.reset();
  EXPECT_LE(ui.RunAll(), 1);
}

TEST_F(WelcomeTest, ANodeReportingPreparingShowsItsOwnFiguresUnlessItHasNone) {
  w->installing.emplace();
  w->progress.emplace();
  (*w->installing)["yt-dlp"] = true;
  (*w->progress)["yt-dlp"] = {5, 10};
  EXPECT_EQ(w->figures({.Name = "yt-dlp", .Preparing = true}), (Figures{5, 10}));
  EXPECT_EQ(w->figures({.Name = "yt-dlp", .Preparing = true, .Done = 7, .Total = 10}), (Figures{7, 10}));
  EXPECT_EQ(w->figures({.Name = "yt-dlp"}), (Figures{5, 10}));
  EXPECT_EQ(w->figures({.Name = "ffmpeg"}), (Figures{}));
}

}  // namespace
}  // namespace wendloft::welcome
