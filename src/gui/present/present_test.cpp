/*
 * Compares the presentation texts with their exact wording, mostly through tables of a record and
 * the string it should give. Times are offsets from the constant kNow, which is handed in as the
 * current moment, so the results do not depend on when the tests run. The fixture picks English
 * before each test, and the last test switches to Chinese for itself. Because whole sentences are
 * compared, a change in the catalog or in the number formatting shows up here too.
 */
#include "gui/present/present.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "i18n/i18n.h"
#include "base/format.h"
#include "model/error.h"

namespace wendloft::present {
namespace {

using namespace std::chrono_literals;

// 20000 whole days plus 10 hours after the zero time, so one hour later reads as 11:00 in the
// scheduled case and still falls on the same day.
const base::Time kNow = base::Time{} + std::chrono::hours(24 * 20000) + 10h;

// The language is state shared by all tests in the process. Choosing it before each test and
// resetting it afterwards keeps a switch made in one test from reaching the next.
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage("en"); }
  void TearDown() override { i18n::SetLanguage(""); }
};

// Only the status is set; sizes, speed and the optional fields keep their defaults, which is why a
// bare task reads "0 B / 0 B".
model::Task MakeTask(std::string status) {
  model::Task t;
  t.Status = std::move(status);
  return t;
}

// The tasks are chosen so that each one reaches a different branch of Meta or an edge of one, and
// several are copies of an earlier task with one or two fields changed.
TEST_F(PresentTest, Meta) {
  struct Case {
    const char* name;
    model::Task task;
    std::string want;
  };
  auto failed_retry = MakeTask("failed");
  failed_retry.Err = model::Error{.Code = "http.status", .Params = {{"Status", 503}}};
  // 30 seconds in the past, so the wait is raised to the one-second floor.
  failed_retry.RetryAt = kNow - 30s;
  // The copy keeps the error, so the two cases differ in the retry time alone. The 90 seconds are
  // expected as "2 min".
  auto failed_ahead = failed_retry;
  failed_ahead.RetryAt = kNow + 90s;
  // No Err is set, so the reason must come from the internal-error text.
  auto failed_plain = MakeTask("failed");
  auto scheduled = MakeTask("queued");
  scheduled.StartAt = kNow + 1h;
  scheduled.Size = 2048;
  auto queued_past = MakeTask("queued");
  // One second past is enough to fail the "now < StartAt" test, and the task falls through to the
  // general "Queued" line.
  queued_past.StartAt = kNow - 1s;
  queued_past.Size = 2048;
  queued_past.Downloaded = 1024;
  auto invalid = MakeTask("completed");
  invalid.Source = "torrent";
  // A finish time is set as well, to prove that the invalid signature is looked at before the
  // "completed ago" text.
  invalid.FinishedAt = kNow - 5min;
  invalid.Signature = model::Signature{.Status = "invalid"};
  auto done_ago = MakeTask("completed");
  // The capital letter matters: only "magnet" is translated, so this one has to come out
  // untouched.
  done_ago.Source = "Magnet";
  done_ago.HandlerID = "builtin/direct";
  done_ago.FinishedAt = kNow - 5min;
  // Has neither a finish time nor a stored method name, so the text has no age and the part of the
  // ID before the slash stands in for the name.
  auto done_plugin = MakeTask("completed");
  done_plugin.Source = "example.com";
  done_plugin.HandlerID = "com.example.videos/page";
  // The speed is positive but the size is 0, which leaves the remaining time as a dash.
  auto dl_no_size = MakeTask("downloading");
  dl_no_size.Speed = 1024;
  dl_no_size.Downloaded = 4096;
  // (10240 - 5120) / 1024 gives the 5 seconds expected. The positive limit selects the sentence
  // that names it.
  auto dl_limited = MakeTask("downloading");
  dl_limited.Size = 10240;
  dl_limited.Downloaded = 5120;
  dl_limited.Speed = 1024;
  dl_limited.Limit = 2048;
  // (1024 - 4096) / 1024 is -3 seconds, which Meta raises to 0.
  auto dl_over = MakeTask("downloading");
  dl_over.Size = 1024;
  dl_over.Downloaded = 4096;
  dl_over.Speed = 1024;
  auto pending = MakeTask("pending_confirm");
  pending.Origin = "mcp";
  pending.Source = "magnet";
  auto password = MakeTask("post_processing");
  password.Post = model::PostState{.Phase = "password", .Name = "a.zip"};
  auto wrong = password;
  wrong.Post->Wrong = true;
  // Total stays 0, so no sizes are expected; the copy below sets it and gets them.
  auto extracting = MakeTask("post_processing");
  extracting.Post = model::PostState{.Phase = "running", .Name = "a.zip"};
  auto extracting_size = extracting;
  extracting_size.Post->Done = 1024;
  extracting_size.Post->Total = 3072;
  // Without a Post record there is no phase to describe, and the general status line is used.
  auto post_no_state = MakeTask("post_processing");
  auto paused = MakeTask("paused");
  paused.Size = 1536;

  const Case cases[] = {
      {"past retry is one second", failed_retry, "The server refused the download (503)  ·  retrying in 1 sec"},
      {"retry ahead", failed_ahead, "The server refused the download (503)  ·  retrying in 2 min"},
      {"failed without error", failed_plain, "Failed  ·  Something went wrong; please try again"},
      {"scheduled", scheduled, "Starts 11:00  ·  0 B / 2.0 KB"},
      {"start time passed", queued_past, "Queued  ·  1.0 KB / 2.0 KB"},
      {"invalid signature wins", invalid,
       "Invalid signature: the installer may have been tampered with  ·  Torrent file"},
      {"completed ago, Magnet kept", done_ago, "Magnet  ·  Direct download  ·  5 min ago"},
      {"plugin without stored name", done_plugin, "example.com  ·  com.example.videos"},
      {"size 0 leaves time unknown", dl_no_size, "4.0 KB / 0 B  ·  1.0 KB/s  ·  — left"},
      {"limited", dl_limited, "5.0 KB / 10.0 KB  ·  1.0 KB/s (limit 2.0 KB/s)  ·  5 sec left"},
      {"over-full is nothing left", dl_over, "4.0 KB / 1.0 KB  ·  1.0 KB/s  ·  0 sec left"},
      {"pending", pending, "From MCP, awaiting your confirmation  ·  Magnet link"},
      {"password", password, "Needs a password to extract"},
      {"wrong password", wrong, "Wrong password  ·  try again"},
      {"extracting unknown total", extracting, "Extracting…"},
      {"extracting with total", extracting_size, "Extracting  ·  1.0 KB / 3.0 KB"},
      {"post without state", post_no_state, "Processing  ·  0 B / 0 B"},
      {"paused", paused, "Paused  ·  0 B / 1.5 KB"},
  };
  // The case name is printed on a mismatch, since the loop would otherwise not tell which row
  // failed.
  for (const auto& c : cases) {
    EXPECT_EQ(Meta(c.task, kNow), c.want) << c.name;
  }
}

TEST_F(PresentTest, HandlersAndTags) {
  // Nothing follows the slash, so this ID is not built in: the name, provider and tag all come
  // back as given.
  const model::Handler bare{.ID = "builtin/", .Name = "Bare", .Provider = "someone"};
  EXPECT_EQ(HandlerName(bare), "Bare");
  EXPECT_EQ(Provider(bare), "someone");
  EXPECT_EQ(Tag("proxy", bare), "proxy");

  // Name and Provider are filled to show that the catalog wins over them for a built-in method.
  const model::Handler bt{.ID = "builtin/bt", .Name = "ignored", .Provider = "ignored"};
  EXPECT_EQ(HandlerName(bt), "BT / magnet download");
  EXPECT_EQ(Provider(bt), "Built-in");
  EXPECT_EQ(Tag("dht", bt), "DHT");
  EXPECT_EQ(Tag("nowhere", bt), "tag.nowhere");  // the missing key comes back as itself

  EXPECT_EQ(HandlerName(model::Handler{.ID = "resource", .Name = "x"}), "Resolved by the submitter");

  // "quality" is one of the listed official tags and is translated; "fast" is not and stays raw.
  const model::Handler official{.ID = "org.x/get", .Name = "Get", .Provider = "X", .Badge = "official"};
  EXPECT_EQ(Tag("quality", official), "Quality");
  EXPECT_EQ(Tag("fast", official), "fast");
  // The same tag under another badge stays raw. With no Name set, HandlerName gives an empty
  // string; the fallback to the plugin's ID belongs to TaskHandler.
  const model::Handler community{.ID = "org.y/get", .Badge = "community"};
  EXPECT_EQ(Tag("quality", community), "quality");
  EXPECT_EQ(HandlerName(community), "");
}

TEST_F(PresentTest, SourcesEnginesSignatures) {
  struct EngineCase {
    const char* handler;
    const char* want;
  };
  // Both media endings lead to one text, and an empty ID falls to the HTTP default just as
  // "builtin/direct" does.
  const EngineCase engines[] = {
      {"builtin/bt", "BT engine"},
      {"org.v/yt-dlp", "yt-dlp + ffmpeg"},
      {"org.v/video", "yt-dlp + ffmpeg"},
      {"builtin/stream", "Streaming engine (HLS / DASH)"},
      {"builtin/ftp", "FTP / SFTP engine"},
      {"builtin/direct", "Native HTTP engine"},
      {"", "Native HTTP engine"},
  };
  for (const auto& c : engines) {
    model::Task t;
    t.HandlerID = c.handler;
    t.Engine = "bt";  // the engine field is not what decides
    EXPECT_EQ(Engine(t), c.want) << c.handler;
  }

  struct SigCase {
    model::Signature sig;
    const char* want;
  };
  // The signer given with "invalid" must not appear in the result. An empty status and an unknown
  // one share the last text.
  const SigCase sigs[] = {
      {{.Status = "valid", .Signer = "Acme Ltd", .Notarized = true}, "Valid · Acme Ltd · Notarized"},
      {{.Status = "valid"}, "Valid"},
      {{.Status = "invalid", .Signer = "Acme Ltd"},
       "Invalid: changed after signing, or the certificate is no longer trusted"},
      {{.Status = "checking"}, "Checking in the background…"},
      {{.Status = "unsigned"}, "Not signed"},
      {{.Status = ""}, "Could not be checked"},
      {{.Status = "odd"}, "Could not be checked"},
  };
  for (const auto& c : sigs) {
    EXPECT_EQ(Signature(c.sig), c.want) << c.sig.Status;
  }
}

TEST_F(PresentTest, ErrorFindsTheCodeInTheChain) {
  // The code sits one level down after wrapping, so the expected port message proves that the
  // chain is searched and that the parameters survive.
  base::Error coded = model::Errorf("bt.port", {{"Port", 51735}});
  base::Error wrapped = base::Errorf("starting: %w", coded);
  EXPECT_EQ(Error(wrapped), "BT port 51735 is taken; choose another in Settings");
  // A plain error, an empty one and a missing one all have no code and share one text. Spelling
  // out the optional type in the last check selects the overload that Meta uses.
  EXPECT_EQ(Error(base::New("plain")), "Something went wrong; please try again");
  EXPECT_EQ(Error(base::Error{}), "Something went wrong; please try again");
  EXPECT_EQ(Error(std::optional<model::Error>{}), "Something went wrong; please try again");
}

TEST_F(PresentTest, Path) {
  struct Case {
    const char* path;
    const char* home;
    const char* want;
  };
  // The home folder is passed in, so the HOME of the machine does not matter. "/home/u2" starts
  // with the same characters as "/home/u" but is a sibling, and "/home/U" shows that case counts.
  const Case cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/", "/home/u", "~/"},
      {"/home/u/Downloads/a.iso", "/home/u", "~/Downloads/a.iso"},
      {"/home/u2", "/home/u", "/home/u2"},
      {"/home/u2/x", "/home/u", "/home/u2/x"},
      {"/home/U/x", "/home/u", "/home/U/x"},
      {"/srv/x", "/home/u", "/srv/x"},
      {"/home/u/x", "", "/home/u/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Path(c.path, c.home), c.want) << c.path << " under " << c.home;
  }
}

TEST_F(PresentTest, Batches) {
  // All counts but the total are zero, so only the first part remains, and the origin "gui" adds
  // nothing to the title.
  model::Batch only{.Origin = "gui", .CreatedAt = kNow - 3min, .Total = 1};
  EXPECT_EQ(BatchTitle(only, kNow), "Batch · added 3 min ago");
  EXPECT_EQ(BatchMeta(only), "1 task, 0 done");

  // Every count is positive, which fixes the order of all the parts. The five states add up to the
  // total of 6.
  model::Batch all{.Origin = "browser-ext",
                   .CreatedAt = kNow - 3min,
                   .Total = 6,
                   .Completed = 1,
                   .Failed = 1,
                   .Running = 2,
                   .Paused = 1,
                   .Pending = 1,
                   .Speed = 2048};
  EXPECT_EQ(BatchTitle(all, kNow), "Batch · added 3 min ago · From the browser");
  EXPECT_EQ(BatchMeta(all),
            "6 tasks, 1 done  ·  1 failed  ·  2 in progress  ·  1 paused  ·  1 awaiting confirmation  ·  2.0 KB/s");
  // Created at kNow itself, so the age is zero and reads "just now"; an empty origin is left out
  // like "gui".
  model::Batch no_origin{.CreatedAt = kNow, .Total = 2, .Completed = 2};
  EXPECT_EQ(BatchTitle(no_origin, kNow), "Batch · added just now");
}

TEST_F(PresentTest, CookieSources) {
  EXPECT_EQ(CookieSources("task,browser:default,import:edge"),
            "the cookies the browser sent with the task, the built-in browser’s sign-ins (Default), from Edge");
  EXPECT_EQ(CookieSources("import:"), "from your browser");
  EXPECT_EQ(CookieSources(""), "");
  // The space after the comma is kept, so " task" is not recognised and the result has two spaces
  // before it.
  EXPECT_EQ(CookieSources("browser:work, task"), "the built-in browser’s sign-ins (work),  task");
  // "Edge" is not a key, as keys are lower case, but comes back unchanged and so looks the same as
  // the display name.
  EXPECT_EQ(CookieSources("import:Edge,import:browser,import:netsurf"),
            "from Edge, from your browser, from netsurf");
}

TEST_F(PresentTest, ChineseCatalogHasEveryText) {
  // Replaces the English chosen by SetUp for the rest of this test.
  i18n::SetLanguage("zh-CN");
  model::Task t = MakeTask("downloading");
  t.Size = 2048;
  t.Speed = 1024;
  t.Limit = 4096;
  // 2048 bytes at 1024 per second leave 2 seconds.
  EXPECT_EQ(Meta(t, kNow), "0 B / 2.0 KB  ·  1.0 KB/s（限速 4.0 KB/s）  ·  剩余 2 秒");
  model::Batch b{.Origin = "peer", .CreatedAt = kNow, .Total = 3, .Completed = 1, .Failed = 2};
  EXPECT_EQ(BatchMeta(b), "3 个任务，已完成 1 个  ·  2 个失败");
  EXPECT_EQ(BatchTitle(b, kNow), "批量任务 · 刚刚添加 · 来自另一台设备");
  // No signer is set, so the two remaining parts must be joined without a gap for it.
  EXPECT_EQ(Signature({.Status = "valid", .Notarized = true}), "有效 · 已公证");
}

}  // namespace
}  // namespace wendloft::present
