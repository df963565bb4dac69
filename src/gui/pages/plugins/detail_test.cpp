/*
 * Checks the logic behind the plugin detail page as plain values: which tab shows, what closes the
 * page, and the notices, facts, method rows, action buttons and trace cards built from the model.
 * The tests take the plugin that Sample returns, or a trace, change a few fields and compare the
 * resulting keys, texts and colors exactly. View state sits in viewmodel::Plugins, which some
 * helpers write as well as read, so in the tab test each step builds on the one before.
 */
#include "gui/pages/plugins/detail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "model/codes.h"

namespace wendloft::pages::plugins {
namespace {

using namespace std::chrono_literals;

struct PluginDetail : ::testing::Test {
  // The expected texts are English, so the language is set before each test; under another one the
  // comparisons would fail.
  void SetUp() override { i18n::SetLanguage("en"); }
};

// A healthy baseline: active, with a previous version, one method and one setting that is not
// marked required, so it raises no notice by itself. It is returned by value, so each case can
// change its own copy.
model::Extension Sample() {
  return {.ID = "ext.yt",
          .Name = "YT Pro",
          .Version = "2.3.0",
          .PreviousVersion = "2.2.1",
          .Kind = std::string(model::kExtensionScript),
          .Source = std::string(model::kSourceReviewed),
          .Badge = std::string(model::kSourceReviewed),
          .Author = "YT Pro Team",
          .Fingerprint = "a3f29c41d7e08b56",
          .Enabled = true,
          .Status = std::string(model::kExtActive),
          .Handlers = {{.ID = "ext.yt/video", .Name = "YouTube Video", .Tags = {"4K", "Subtitles"}, .Enabled = true}},
          .Settings = {{.Key = "k", .Type = std::string(model::kSettingText)}}};
}

TEST_F(PluginDetail, TabMemoryAndClosing) {
  viewmodel::Plugins p;
  // Another plugin starts on Details; ShowSettings keeps its tab.
  p.Detail = "a";
  p.DetailTab = 1;
  // DetailFor does not name "a" yet, so FollowDetail records it and replaces the leftover tab 1
  // with 0.
  FollowDetail(p);
  EXPECT_EQ(p.DetailFor, "a");
  EXPECT_EQ(p.DetailTab, 0);
  p.ShowSettings("b");
  // ShowSettings has already chosen tab 1 for "b", so the change of plugin from "a" to "b" must
  // not reset the tab here.
  FollowDetail(p);
  EXPECT_EQ(p.DetailTab, 1);
  // A plugin without settings always shows Details.
  model::Extension bare = Sample();
  bare.Settings.clear();
  // ShownTab does more than answer: it also writes 0 back, so the tab 1 left from the step above
  // does not linger in the view state.
  EXPECT_EQ(ShownTab(p, bare), 0);
  EXPECT_EQ(p.DetailTab, 0);

  // An install sheet or a pending uninstall holds back both ways of closing. They differ only for
  // a press on a card, which leaves the page open while Escape still closes it.
  struct Case {
    const char* what;
    bool sheet;
    std::string uninstalling;
    bool on_card;
    bool escape_closes;
    bool press_closes;
  } cases[] = {
      {"nothing over it", false, "", false, true, true},
      {"a press on a card", false, "", true, true, false},
      {"an install sheet", true, "", false, false, false},
      {"the uninstall alert", false, "ext.yt", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each way of closing gets its own state, because a successful close empties Detail and would
    // leave the second one nothing to close.
    for (bool escape : {true, false}) {
      viewmodel::Plugins q;
      q.Detail = "ext.yt";
      if (c.sheet) q.Install = std::make_shared<viewmodel::Install>();
      q.Uninstalling = c.uninstalling;
      const bool closed = escape ? EscapeDetail(q) : PressOutsideDetail(q, c.on_card);
      EXPECT_EQ(closed, escape ? c.escape_closes : c.press_closes);
      // The returned flag must be true exactly when Detail was emptied.
      EXPECT_EQ(q.Detail.empty(), closed);
    }
  }
}

TEST_F(PluginDetail, NoticesAndFacts) {
  // A fixed present keeps the ages below the same on every run.
  const base::Time now = base::FromUnixSeconds(1'800'000'000);
  model::Extension failed = Sample();
  failed.Status = std::string(model::kExtFailedStatus);
  failed.Error = model::Error{.Code = std::string(model::code::kExtBadPackage), .Params = {{"Detail", "x"}}};
  // Two unfilled required settings must give one "missing" notice between them, not one each.
  failed.Settings = {{.Key = "a", .Type = "text", .Required = true},
                     {.Key = "b", .Type = "text", .Required = true}};
  failed.UpdateAvailable = "2.4.0";
  model::Extension defaulted = Sample();
  defaulted.Settings = {{.Key = "a", .Type = "text", .Required = true, .Default = "x"}};
  model::Extension dev = Sample();
  dev.Dev = true;
  dev.Source = std::string(model::kSourceDev);
  dev.DevDir = "/home/ann/src/yt";
  dev.InstalledAt = now - 5min;

  struct Case {
    const char* what;
    model::Extension e;
    std::vector<std::string> notices;
  } cases[] = {
      {"failed, two missing settings, an update", failed, {"failed", "missing", "update"}},
      {"a required setting with a default counts as filled", defaulted, {}},
      {"a failed status without an error", [] { auto e = Sample(); e.Status = "failed"; return e; }(), {}},
      {"development", dev, {"dev"}},
      {"preparing with an update: the preparation line comes first",
       [&] {
         auto e = dev;
         e.Status = std::string(model::kExtPreparing);
         e.UpdateAvailable = "2.4.0";
         return e;
       }(),
       {"dev", "prepare", "update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> keys;
    // The keys are compared in order, so two swapped notices fail just as a lost one does.
    for (const Notice& n : Notices(c.e)) keys.push_back(n.Key);
    EXPECT_EQ(keys, c.notices);
  }
  // By the order checked above, index 0 is the failure, 1 the missing settings and 2 the update.
  const std::vector<Notice> n = Notices(failed);
  EXPECT_EQ(n[0].Title, "This plugin did not load");
  EXPECT_EQ(n[0].Color, "danger");
  EXPECT_EQ(n[1].Color, "warning");
  EXPECT_EQ(n[2].Body,
            "Version 2.4.0 is in the official plugin repository. Updating shows what it asks for first; nothing is "
            "installed without your confirmation.");

  // The present and the home directory are passed in, so ages and shortened paths do not depend on
  // the machine that runs the test.
  auto facts = [&](const model::Extension& e) {
    std::vector<std::string> out;
    for (const InfoLine& l : InfoLines(e, now, "/home/ann")) out.push_back(l.Label + ": " + l.Value);
    return out;
  };
  EXPECT_EQ(facts(Sample()), (std::vector<std::string>{"Source: Reviewed", "Author: YT Pro Team",
                                                       "Signing key: a3f29c41d7e08b56",
                                                       "Version: 2.3.0 (previous 2.2.1)", "Type: Script plugin"}));
  // An empty field drops its whole line, except that an empty previous version drops only the part
  // in brackets. 49 hours are 2 days and 1 hour, shown as 2 days.
  model::Extension plain = Sample();
  plain.PreviousVersion.clear();
  plain.Kind.clear();
  plain.Author.clear();
  plain.Fingerprint.clear();
  plain.InstalledAt = now - 49h;
  EXPECT_EQ(facts(plain), (std::vector<std::string>{"Source: Reviewed", "Version: 2.3.0", "Installed: 2 days ago"}));
  const std::vector<std::string> devFacts = facts(dev);
  EXPECT_EQ(devFacts[0], "Source: Development folder");
  // The folder is the line before the last. Its value shortens /home/ann to ~, while the tip keeps
  // the full path.
  EXPECT_EQ(devFacts.at(devFacts.size() - 2), "Folder: ~/src/yt");
  EXPECT_EQ(devFacts.back(), "Loaded: 5 min ago");
  EXPECT_EQ(InfoLines(dev, now, "/home/ann").at(devFacts.size() - 2).Tip, "/home/ann/src/yt");
}

TEST_F(PluginDetail, MethodsAndActions) {
  viewmodel::Plugins p;
  // A method is busy under kMethodKey followed by its handler ID; a whole plugin is busy under its
  // bare ID, as in the loop below.
  p.Busy[std::string(viewmodel::kMethodKey) + "ext.yt/video"] = true;
  const std::vector<MethodRow> rows = MethodRows(Sample(), p);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Tags, "4K · Subtitles");
  EXPECT_TRUE(rows[0].Busy);
  // The handler is already enabled and the label still says Enable: it does not change with the
  // state of the switch.
  EXPECT_EQ(rows[0].SwitchLabel, "Enable YouTube Video");

  // This plugin and the development one keep PreviousVersion 2.2.1 from Sample, yet neither is
  // offered a rollback, so that field alone does not decide it.
  model::Extension bundled = Sample();
  bundled.Bundled = true;
  bundled.UpdateAvailable = "2.4.0";
  model::Extension dev = Sample();
  dev.Dev = true;
  struct Case {
    const char* what;
    model::Extension e;
    bool busy;
    ActionBar want;
  } cases[] = {
      {"roll back and uninstall", Sample(), false,
       {.Rollback = true, .RollbackText = "Roll Back to 2.2.1", .Uninstall = true}},
      {"a shipped plugin with an update", bundled, false,
       {.UpdateNow = true, .UpdateLabel = "Update YT Pro to v2.4.0"}},
      {"a development plugin unloads only", dev, false, {.Unload = true}},
      {"busy", Sample(), true,
       {.Rollback = true, .RollbackText = "Roll Back to 2.2.1", .Uninstall = true, .Busy = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewmodel::Plugins q;
    // Busy only adds its own flag: the rollback and uninstall actions stay in the bar.
    if (c.busy) q.Busy["ext.yt"] = true;
    const ActionBar got = Actions(c.e, q);
    // Fields that a case leaves out of its expected bar are compared too, so an extra button fails
    // the test.
    EXPECT_EQ(got.Unload, c.want.Unload);
    EXPECT_EQ(got.UpdateNow, c.want.UpdateNow);
    EXPECT_EQ(got.UpdateLabel, c.want.UpdateLabel);
    EXPECT_EQ(got.Rollback, c.want.Rollback);
    EXPECT_EQ(got.RollbackText, c.want.RollbackText);
    EXPECT_EQ(got.Uninstall, c.want.Uninstall);
    EXPECT_EQ(got.Busy, c.want.Busy);
  }
  viewmodel::Plugins off;
  // A development plugin shows the debug part whatever DebugOn says; another plugin needs DebugOn.
  EXPECT_FALSE(DebugShown(Sample(), off));
  EXPECT_TRUE(DebugShown(dev, off));
  off.DebugOn = true;
  EXPECT_TRUE(DebugShown(Sample(), off));
}

TEST_F(PluginDetail, TraceCards) {
  // Built from local time, since the card is expected to show the same local clock time, 08:59:07.
  const base::Time at = base::FromLocal(2026, 3, 2, 8, 59, 7);
  const model::ExtensionTrace ok{
      .At = at,
      .Input = "https://example.com/watch?v=1",
      .Millis = 840,
      .Items = 1,
      .Logs = {{.Level = "info", .Message = "found 2 formats"}, {.Level = "warn", .Message = "slow"},
               {.Level = "debug", .Message = "d"}, {.Level = "error", .Message = "e"}},
      .Fetched = {{.Method = "GET", .URL = "https://example.com/a", .Status = 302, .Millis = 12},
                  {.Method = "GET", .URL = "https://example.com/b", .Status = 404, .Millis = 90},
                  {.Method = "POST", .URL = "https://example.com/c", .Status = 0, .Millis = 5000, .Error = "timed out"}},
      .Dropped = 1};
  const TraceCard card = Trace("ext.yt", 3, ok);
  EXPECT_EQ(card.Key, "trace-ext.yt-3");
  EXPECT_EQ(card.Time, "08:59:07");
  EXPECT_EQ(card.Summary.Text, "1 resource");
  EXPECT_EQ(card.Summary.Color, "success");
  EXPECT_EQ(card.Millis, "840 ms");
  std::vector<std::string> logs, requests;
  for (const TraceLine& l : card.Logs) logs.push_back(l.Color + " " + l.Text);
  for (const TraceLine& l : card.Requests) requests.push_back(l.Color + " " + l.Text);
  // Only info and error have colors of their own here, text and danger; warn and debug are both
  // muted.
  EXPECT_EQ(logs, (std::vector<std::string>{"text info  found 2 formats", "muted warn  slow", "muted debug  d",
                                            "danger error  e"}));
  // Status 302 keeps the normal color and 404 turns to danger. The third request has status 0 and
  // an error, and the error text takes the place of the status.
  EXPECT_EQ(requests, (std::vector<std::string>{"text GET https://example.com/a  →  302  12 ms",
                                                "danger GET https://example.com/b  →  404  90 ms",
                                                "danger POST https://example.com/c  →  timed out  5000 ms"}));
  EXPECT_EQ(card.Dropped, "1 more line or request was not kept");

  model::ExtensionTrace failed = ok;
  failed.Error = model::Error{.Code = std::string(model::code::kExtFailed), .Params = {{"Detail", "no streams"}}};
  failed.Dropped = 0;
  // Items is set along with the error to show that the error wins: the summary carries its text,
  // with "no streams" filled in from the Detail parameter, and no count.
  failed.Items = 2;
  const TraceCard bad = Trace("ext.yt", 0, failed);
  EXPECT_EQ(bad.Summary.Text, "The plugin could not finish: no streams");
  EXPECT_EQ(bad.Summary.Color, "danger");
  EXPECT_EQ(bad.Dropped, "");
  EXPECT_EQ(Trace("ext.yt", 0, model::ExtensionTrace{.Items = 2}).Summary.Text, "2 resources");
  model::ExtensionTrace many = ok;
  many.Dropped = 4;
  EXPECT_EQ(Trace("x", 0, many).Dropped, "4 more lines and requests were not kept");
}

}  // namespace
}  // namespace wendloft::pages::plugins
