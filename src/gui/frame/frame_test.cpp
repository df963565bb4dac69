/*
 * Checks the frame's functions without a window: tables of cases for those that need only
 * arguments or files, and a fixture with a demo client for those that work on a viewmodel::Model.
 * The fixture's fake clock starts at 09:00 on 2 March 2026, so results do not hang on the time of
 * the run. Link files are written to a temporary directory inside the test that reads them.
 */
#include "gui/frame/frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "gui/viewmodel/desktop_test.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace wendloft::frame {
namespace {

constexpr std::int64_t M = kMiB;

TEST(NodeRoom, CapsTheChipShortOfTheCentredGroup) {
  struct Case {
    const char* name;
    float window, group, inset, want;
  };
  // The 32 in the wanted values is nodeRoom's 20 + 12. The last two cases fall below zero, 250 -
  // 220 - 32 = -2 and 150 - 300 - 10 - 32 = -192, and so give the floor of 1.
  const Case cases[] = {
      {"not laid out yet", 1200, 0, 0, 0},
      {"chip on the left", 1200, 400, 0, 600 - 200 - 32},
      {"a left inset", 1200, 400, 78, 600 - 200 - 78 - 32},
      {"fractions", 1001, 301, 0, 500.5f - 150.5f - 32},
      {"no room at all", 500, 440, 0, 1},
      {"a group wider than the window", 300, 600, 10, 1},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(nodeRoom(c.window, c.group, c.inset), c.want) << c.name;
}

TEST(QuickLimits, AddsTheCurrentAndScheduledLimitsInOrder) {
  struct Case {
    const char* name;
    std::int64_t current, scheduled;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"none", 0, 0, {0, 1 * M, 5 * M, 10 * M, 20 * M}},
      {"3 MiB between 1 and 5", 3 * M, 0, {0, 1 * M, 3 * M, 5 * M, 10 * M, 20 * M}},
      {"a quick limit is not listed twice", 5 * M, 5 * M, {0, 1 * M, 5 * M, 10 * M, 20 * M}},
      {"both, the scheduled above all", 3 * M, 32 * M, {0, 1 * M, 3 * M, 5 * M, 10 * M, 20 * M, 32 * M}},
      {"the same odd value once", 7 * M, 7 * M, {0, 1 * M, 5 * M, 7 * M, 10 * M, 20 * M}},
      {"below 1 MiB", 512 * 1024, 0, {0, 512 * 1024, 1 * M, 5 * M, 10 * M, 20 * M}},
  };
  for (const auto& c : cases) EXPECT_EQ(quickLimits(c.current, c.scheduled), c.want) << c.name;
}

TEST(Chip, IdleSpeedOrPaused) {
  EXPECT_EQ(chipState({}), Chip::kIdle);
  EXPECT_EQ(chipState({.Paused = 2}), Chip::kPaused);
  EXPECT_EQ(chipState({.Active = 1, .Paused = 2}), Chip::kSpeed);
  EXPECT_EQ(chipState({.Running = 4}), Chip::kIdle);  // queued only
}

struct Model : ::testing::Test {
  // Declared before demo, which is built from it: members are initialised in the order they are
  // declared.
  testing::FakeClock clock{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + std::chrono::hours(9)};
  std::shared_ptr<demo::Client> demo = demo::New(clock, 7);
  std::shared_ptr<viewmodel::RecordingDesktop> desktop = std::make_shared<viewmodel::RecordingDesktop>();
  viewmodel::Model m;

  void SetUp() override {
    m.Client = demo;
    m.Desktop = desktop;
    m.Clock = [this] { return clock.Now(); };
    // Comes last, since it fills the overview through the client set above.
    m.Refresh();
  }
};

TEST_F(Model, ScheduledLimitIsReadOnlyWithAnEnd) {
  EXPECT_EQ(scheduledLimit(m), 0);
  auto s = demo->Settings();
  // All seven days from 0 to 1440, so the entry covers the fake clock's time.
  s.SpeedSchedule = {{.Days = {0, 1, 2, 3, 4, 5, 6}, .From = 0, .To = 1440, .Limit = 7 * M}};
  // A false result means the settings were taken; an error would test true.
  ASSERT_FALSE(demo->SetSettings(s));
  // The overview still says nothing of an end: the settings are not asked.
  EXPECT_EQ(scheduledLimit(m), 0);
  m.Refresh();
  ASSERT_TRUE(m.Overview.SpeedLimitUntil);
  EXPECT_EQ(scheduledLimit(m), 7 * M);
}

TEST(Dropped, LinkFilesGiveTheirLinks) {
  testing::TempDir dir;
  // The mixed case in this name and the next one checks that the extension is lowered before it is
  // compared.
  const std::string links = dir.WriteFile("links.TXT", "see https://a.example/1.zip\nand ftp://b.example/2.iso\n");
  const std::string csv = dir.WriteFile("list.Csv", "name,url\none,https://c.example/3.bin\n");
  const std::string empty = dir.WriteFile("empty.txt", "no links here");
  const std::string gz = dir.WriteFile("notes.txt.gz", "https://not.read/");
  const std::string dotted = dir.WriteFile("v1.txt/movie", "https://not.read/");
  // This file is not written, so opening it fails and dropped skips it.
  const std::string missing = dir.Join("missing.csv");
  struct Case {
    const char* name;
    std::vector<std::string> paths, want;
  };
  const Case cases[] = {
      {"capitals", {links}, {"https://a.example/1.zip", "ftp://b.example/2.iso"}},
      {"csv cells", {csv}, {"https://c.example/3.bin"}},
      {"a further extension keeps the path", {gz}, {gz}},
      {"a dot in a folder's name", {dotted}, {dotted}},
      {"unreadable and empty files give nothing", {missing, empty}, {}},
      {"order kept", {gz, links, "C:\\films\\a.torrent"},
       {gz, "https://a.example/1.zip", "ftp://b.example/2.iso", "C:\\films\\a.torrent"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped(c.paths), c.want) << c.name;

  EXPECT_EQ(extension("C:\\a.b\\file"), "");
  EXPECT_EQ(extension("/x/archive.TAR.gz"), ".gz");
  EXPECT_EQ(extension("/x/.hidden"), ".hidden");
}

TEST_F(Model, DropsOpenTheAddPanel) {
  testing::TempDir dir;
  const std::string links = dir.WriteFile("links.txt", "https://a.example/1.zip\nhttps://a.example/2.zip\n");
  dropFiles(m, {links, "/home/demo/film.torrent"});
  EXPECT_TRUE(m.Adding);
  // Links and plain paths share one draft in the order of the drop. The torrent file need not
  // exist, because dropped passes its path on without opening it.
  EXPECT_EQ(m.Draft, "https://a.example/1.zip\nhttps://a.example/2.zip\n/home/demo/film.torrent");

  // Two packages and a link file: the first package's sheet on the plugins page, and the links.
  m.CloseAdd();
  const std::string first = dir.WriteFile("first.wendext", "not a zip");
  const std::string second = dir.WriteFile("Second.WENDEXT", "not a zip");
  // The link file sits between the packages to show that the split keeps it for the draft. The
  // second package appears neither in the sheet nor in the draft.
  dropFiles(m, {first, links, second});
  EXPECT_EQ(m.Page, viewmodel::kPagePlugins);
  ASSERT_NE(m.Plugins.Install, nullptr);
  EXPECT_EQ(m.Plugins.Install->Path, first);
  EXPECT_EQ(m.Plugins.Install->Target, "");
  EXPECT_EQ(m.Draft, "https://a.example/1.zip\nhttps://a.example/2.zip");

  // Packages alone leave the add panel closed.
  m.CloseAdd();
  // Put back to the downloads page, or the page check below would pass without the drop doing
  // anything.
  m.Page = viewmodel::kPageDownloads;
  dropFiles(m, {second});
  EXPECT_EQ(m.Page, viewmodel::kPagePlugins);
  EXPECT_EQ(m.Plugins.Install->Path, second);
  EXPECT_FALSE(m.Adding);

  m.CloseAdd();
  EXPECT_FALSE(dropText(m, " \r\n\t"));
  EXPECT_FALSE(m.Adding);
  EXPECT_TRUE(dropText(m, "  https://x.example/a.iso\r\n"));
  EXPECT_TRUE(m.Adding);
  EXPECT_EQ(m.Draft, "https://x.example/a.iso");
}

}  // namespace
}  // namespace wendloft::frame
