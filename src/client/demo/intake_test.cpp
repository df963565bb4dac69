/*
 * Checks how the demo client takes in links: which download methods it offers for an input, how a
 * submission becomes a named task, how batches group tasks, and what the canned resolutions
 * return. The fixture supplies the client, a context, a clock and the counter told, with helpers
 * that read task IDs and tasks back. Table rows run in order against one client, so the tasks of
 * earlier rows are still there for later ones. Errors are compared by code, and a call that
 * returns a plain error has succeeded when the result tests false.
 */
#include <gtest/gtest.h>

#include "client/demo/fixture_test.h"
#include "model/codes.h"

namespace wendloft::demo {
namespace {

// Keeps the order of the handlers, so comparing the result with an Ids list checks the ranking as
// well as the membership.
std::vector<std::string> idsOf(const std::vector<model::Handler>& list) {
  std::vector<std::string> out;
  for (const auto& h : list) out.push_back(h.ID);
  return out;
}

using Ids = std::vector<std::string>;

TEST_F(DemoTest, CandidatesByFormOfTheLink) {
  const Ids web{"builtin/direct", "builtin/advanced"};
  // The site's own plugins come first, then the general yt-dlp method, then the built-in ones.
  // ext.yt-list/video is expected here although demoPlugins creates its plugin disabled.
  const Ids yt{"ext.yt/video", "ext.yt-list/video", "official.yt-dlp/video", "builtin/direct", "builtin/advanced"};
  const Ids bili{"ext.bili/video", "official.yt-dlp/video", "builtin/direct", "builtin/advanced"};
  struct Case {
    std::string input;
    Ids want;
  } cases[] = {
      {"   ", {}},
      {"hello", {}},
      {"  magnet:?xt=urn:btih:abc  ", {"builtin/bt"}},
      {"/home/demo/file.torrent", {"builtin/bt"}},
      {"https://cdn.example.com/live/index.m3u8", {"builtin/stream", "builtin/direct", "builtin/advanced"}},
      {"https://cdn.example.com/play.mpd", {"builtin/stream", "builtin/direct", "builtin/advanced"}},
      {"https://cdn.example.com/play.MPD", web},  // suffixes respect case
      {"https://www.youtube.com/watch?v=abc", yt},
      {"https://youtu.be/abc", yt},
      {"https://www.bilibili.com:443/video/BV1", bili},
      {"https://b23.tv/x", bili},
      {"https://YouTube.com/watch?v=abc", web},  // hosts compared as written
      {"ftp://files.example.org/a.bin", web},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace names
  // the input that failed.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.input);
    EXPECT_EQ(idsOf(c->Candidates(cs.input)), cs.want);
  }
  auto bt = c->Candidates("magnet:?xt=1").at(0);
  // The size is asserted before Options[0] is read, because indexing an empty vector is undefined;
  // the Values check below does the same.
  ASSERT_EQ(bt.Options.size(), 1u);
  EXPECT_EQ(bt.Options[0].Key, "kinds");
  ASSERT_EQ(bt.Options[0].Values.size(), 7u);
  EXPECT_EQ(bt.Options[0].Values[0].Code, "folder.app");
  // Index 2 is official.yt-dlp/video in the order of the yt list above, so changing that order
  // changes which method is tested here.
  EXPECT_TRUE(c->Candidates("https://youtu.be/x").at(2).Choose);
}

TEST_F(DemoTest, RememberedMethodComesFirst) {
  auto s = c->Settings();
  s.Methods["example.com"] = "builtin/advanced";
  s.Methods["youtube.com"] = "official.yt-dlp/video";
  // s is a copy, so the choices take effect with this call and not with the two assignments above.
  ASSERT_FALSE(c->SetSettings(s));
  EXPECT_EQ(idsOf(c->Candidates("https://www.example.com/a.zip")), (Ids{"builtin/advanced", "builtin/direct"}));
  EXPECT_EQ(idsOf(c->Candidates("https://youtube.com/watch?v=1")),
            (Ids{"official.yt-dlp/video", "ext.yt/video", "ext.yt-list/video", "builtin/direct", "builtin/advanced"}));
  EXPECT_EQ(idsOf(c->Candidates("https://other.example.net/")), (Ids{"builtin/direct", "builtin/advanced"}));
}

TEST_F(DemoTest, AddNamesAndRefuses) {
  struct Case {
    std::string input{}, handler{};
    std::string code{};  // empty: a task
    std::string name{}, kind{}, source{};
    // Refused rows leave this out, as the check below is reached for accepted rows alone. The one
    // accepted row that expects false uses ext.yt/video; the built-in methods and
    // official.yt-dlp/video expect true.
    bool trusted = false;
  } cases[] = {
      {"   ", "builtin/direct", "input.empty"},
      {"hello", "builtin/direct", "handler.none"},
      {"https://example.com/a.zip", "builtin/bt", "handler.none"},
      {"magnet:?xt=urn:btih:abc&dn=Big+Movie&dn=second", "builtin/bt", "", "Big Movie", "torrent", "magnet", true},
      {"magnet:?xt=urn:btih:abc", "builtin/bt", "", "magnet", "torrent", "magnet", true},
      {" https://www.example.com ", "builtin/direct", "", "example.com", "archive", "example.com", true},
      {"https://www.youtube.com/watch?v=abc", "ext.yt/video", "", "youtube.com · abc", "video", "youtube.com", false},
      {"https://example.com:8080/files/file.zip", "builtin/advanced", "", "file.zip", "archive", "example.com", true},
      {"https://example.com/releases/latest//", "builtin/direct", "", "example.com · latest", "archive", "example.com",
       true},
      {"https://cdn.example.com/live/index.m3u8", "builtin/stream", "", "index.m3u8", "video", "cdn.example.com", true},
      {"https://b23.tv/abc", "official.yt-dlp/video", "", "b23.tv · abc", "video", "b23.tv", true},
      // A link that names nothing keeps the input as its name, never the save folder itself.
      {"C:\\films\\x.torrent", "builtin/bt", "", "C:\\films\\x.torrent", "torrent", "", true},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.input + " " + cs.handler);
    // Taken anew for each row, so the checks measure this one call: a refused Add must leave told
    // unchanged and an accepted one must raise it by exactly one.
    const int before = told;
    auto t = c->Add(ctx, cs.input, cs.handler);
    if (!cs.code.empty()) {
      // This must stop the test on failure, since the next line reads t.error(), which exists only
      // when there is no value.
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(model::CodeOf(t.error()), cs.code);
      EXPECT_EQ(told, before);
      continue;
    }
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Name, cs.name);
    EXPECT_EQ(t->Kind, cs.kind);
    EXPECT_EQ(t->Source, cs.source);
    EXPECT_EQ(t->Trusted, cs.trusted);
    EXPECT_EQ(t->Status, "queued");
    EXPECT_EQ(t->Origin, "gui");
    // 320 × 1024 × 1024 bytes, the same for every row, so the size does not depend on the link.
    EXPECT_EQ(t->Size, 335'544'320);
    // The name is appended as it stands, which is why the row with backslashes expects them in the
    // path too.
    EXPECT_EQ(t->Path, "/home/demo/Downloads/" + cs.name);
    // Exact equality works because the fixture's clock does not advance between Add and this line.
    EXPECT_EQ(t->CreatedAt, clock.Now());
    // Segments appear once the task starts; the next test sees eight of them after a tick.
    EXPECT_TRUE(t->Segments.empty());
    // A new task goes to the end of the list.
    EXPECT_EQ(ids().back(), t->ID);
    EXPECT_EQ(told, before + 1);
  }
}

// Tasks and batches differ in their prefix but draw on one sequence. The batch takes its number
// before its tasks do, which gives t101, b102 and then t103.
TEST_F(DemoTest, TasksAndBatchesShareOneCounter) {
  auto t = c->Add(ctx, "https://example.com/a.zip", "builtin/direct");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->ID, "t101");
  model::BatchSubmission b{.Items = std::vector<model::Submission>{{.Input = "https://example.com/b.zip"}}};
  auto r = c->SubmitBatch(ctx, b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Batch.ID, "b102");
  ASSERT_TRUE(r->Tasks.has_value());
  EXPECT_EQ(r->Tasks->at(0).ID, "t103");
  // An added task is laid out when the clock starts it.
  c->PauseAll();
  // PauseAll has just stopped everything, so t101 is the task this test puts back in line before
  // the tick.
  ASSERT_FALSE(c->Resume("t101"));
  tick();
  auto started = task("t101");
  EXPECT_EQ(started.Status, "downloading");
  EXPECT_EQ(started.Segments.size(), 8u);
}

// The path column is the part after the download folder. It follows the link and not the chosen
// name: the mp3 row is named "talk.mp3", yet its path ends in "youtu.be · x".
TEST_F(DemoTest, SubmitAppliesItsChoices) {
  model::Submission mcp{.Input = "https://example.com/a.zip", .Origin = "mcp"};
  // Asking for mp3 replaces the suffix of a given name, so "talk.webm" becomes "talk.mp3".
  model::Submission mp3{.Input = "https://youtu.be/x", .Handler = "official.yt-dlp/video", .Name = "talk.webm"};
  mp3.Options.Set("quality", {"mp3"});
  // The options win over the older choice.
  model::Submission audio{.Input = "https://youtu.be/y",
                          .Name = "talk",
                          .Choice = model::Choice{.AudioOnly = true, .AudioFormat = "mp3"}};
  // The option "audio" yields .m4a, which tells it apart from the mp3 asked for in Choice.
  audio.Options.Set("quality", {"audio"});
  // AudioOnly without a format gives .m4a as well, here through the older choice alone.
  model::Submission choice{.Input = "https://youtu.be/z", .Choice = model::Choice{.AudioOnly = true}};
  // The dot in "dir.v2" stands before the slash, so it is not taken for a suffix and ".mp3" is
  // added to the full name.
  model::Submission dotted{.Input = "https://example.com/x", .Name = "dir.v2/talk"};
  dotted.Options.Set("quality", {"mp3"});
  // Input is not a link here, so the task can only succeed by taking its link and its name from
  // the resource.
  model::Submission resource{.Input = "ignored", .Resource = model::Resource{.URL = "https://example.com/r.bin"}};
  struct Case {
    model::Submission sub;
    std::string status, origin, name, handler, path;
  } cases[] = {
      {mcp, "pending_confirm", "mcp", "a.zip", "builtin/direct", "a.zip"},
      {mp3, "queued", "gui", "talk.mp3", "official.yt-dlp/video", "youtu.be · x"},
      {audio, "queued", "gui", "talk.m4a", "ext.yt/video", "youtu.be · y"},
      {choice, "queued", "gui", "youtu.m4a", "ext.yt/video", "youtu.be · z"},  // the last "." is the host's
      {dotted, "queued", "gui", "dir.v2/talk.mp3", "builtin/direct", "example.com · x"},
      {resource, "queued", "gui", "r.bin", "builtin/direct", "r.bin"},
      {{.Input = "https://example.com/c.zip", .Origin = "cli"}, "queued", "gui", "c.zip", "builtin/direct", "c.zip"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.sub.Input);
    auto t = c->Submit(ctx, cs.sub);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    EXPECT_EQ(t->Status, cs.status);
    EXPECT_EQ(t->Origin, cs.origin);
    EXPECT_EQ(t->Name, cs.name);
    EXPECT_EQ(t->HandlerID, cs.handler);
    EXPECT_EQ(t->Path, "/home/demo/Downloads/" + cs.path);
  }
}

// Cookies are filtered by the link's host and folded into one Cookie header. The domain
// example.com covers files.example.com, so sid is sent, while the cookie of elsewhere.org is
// dropped.
TEST_F(DemoTest, SubmitCarriesRequestDetails) {
  model::Submission sub{.Input = "https://files.example.com/a.zip",
                        .Header = {{"Referer", "https://example.com/"}},
                        .Cookies = {{.Name = "sid", .Value = "1", .Domain = "example.com"},
                                    {.Name = "other", .Value = "2", .Domain = "elsewhere.org"}},
                        .Proxy = model::Proxy{.Mode = "custom", .URL = "http://127.0.0.1:3128"}};
  auto t = c->Submit(ctx, sub);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->URL, "https://files.example.com/a.zip");
  EXPECT_EQ(t->Header, (std::map<std::string, std::string>{{"Cookie", "sid=1"}, {"Referer", "https://example.com/"}}));
  EXPECT_EQ(t->Proxy, sub.Proxy);
  // Without any of them the task keeps no link of its own.
  auto plain = c->Submit(ctx, {.Input = "https://files.example.com/b.zip"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->URL.empty());
  EXPECT_TRUE(plain->Header.empty());
}

// Submissions holds refused requests too, in the order they were sent: three calls give three
// entries though only one became a task.
TEST_F(DemoTest, EverySubmissionIsKept) {
  auto bad = c->Submit(ctx, {.Input = "not a link"});
  EXPECT_EQ(model::CodeOf(bad.error()), "handler.none");
  auto wrong = c->Submit(ctx, {.Input = "https://example.com/a.zip", .Handler = "builtin/bt"});
  EXPECT_EQ(model::CodeOf(wrong.error()), "handler.none");
  ASSERT_TRUE(c->Submit(ctx, {.Input = "https://example.com/b.zip"}).has_value());
  auto sent = c->Submissions();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Input, "not a link");
  EXPECT_EQ(sent[1].Handler, "builtin/bt");
  // Ten tasks from the start plus the one accepted; BatchWithoutTasks ends with ten because it
  // adds none.
  EXPECT_EQ(ids().size(), 11u);
}

TEST_F(DemoTest, BatchesPlaceTheirTasks) {
  // Ahead of the clock by more than the single tick below covers, so the tasks must still be
  // waiting afterwards.
  const base::Time at = clock.Now() + std::chrono::hours(1);
  model::BatchSubmission sub{.Items = std::vector<model::Submission>{{.Input = "https://example.com/1.zip"},
                                                                     {.Input = "nothing here"},
                                                                     {.Input = "https://example.com/2.zip"}},
                             .SaveDir = "/home/demo/Batch",
                             .Folder = "set",
                             .Paused = true,
                             .Origin = "cli",
                             .StartAt = at};
  auto r = c->SubmitBatch(ctx, sub);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->Tasks.has_value());
  // One of the three items is no link. It is reported under Failed and does not stop the other
  // two.
  ASSERT_EQ(r->Tasks->size(), 2u);
  for (const auto& t : *r->Tasks) {
    // StartAt takes precedence over Paused: with both set the tasks wait as queued, not as paused.
    EXPECT_EQ(t.Status, "queued");
    EXPECT_EQ(t.StartAt, at);
    EXPECT_EQ(t.BatchID, r->Batch.ID);
    // SaveDir and Folder are joined into one directory, while Path keeps pointing into the default
    // download folder.
    EXPECT_EQ(t.SaveDir, "/home/demo/Batch/set");
    EXPECT_EQ(t.Path, "/home/demo/Downloads/" + t.Name);
  }
  ASSERT_TRUE(r->Failed.has_value());
  ASSERT_EQ(r->Failed->size(), 1u);
  EXPECT_EQ(r->Failed->at(0).Input, "nothing here");
  EXPECT_EQ(r->Failed->at(0).Error->Code, "handler.none");
  EXPECT_EQ(r->Batch.Origin, "cli");
  EXPECT_EQ(r->Batch.SaveDir, "/home/demo/Batch/set");
  EXPECT_EQ(r->Batch.Total, 2);
  // Index 1 is the refused item, which shows that it was recorded and that it took over the
  // batch's origin.
  EXPECT_EQ(c->Submissions().at(1).Origin, "cli");
  // A scheduled start waits for its time, with room to spare.
  for (auto id : {"t1", "t2", "t3"}) ASSERT_FALSE(c->Pause(id));
  tick();
  // t5 starting proves that a slot was free, so the batch task stays queued because of its time
  // and not for lack of room.
  EXPECT_EQ(task("t5").Status, "downloading");
  EXPECT_EQ(task(r->Tasks->at(0).ID).Status, "queued");

  // Paused without a start time; items from AI tools still wait for confirmation.
  model::BatchSubmission paused{.Items = std::vector<model::Submission>{{.Input = "https://example.com/3.zip"}},
                                .Paused = true};
  auto p = c->SubmitBatch(ctx, paused);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Tasks->at(0).Status, "paused");
  EXPECT_EQ(p->Batch.Origin, "gui");
  EXPECT_EQ(p->Tasks->at(0).SaveDir, "/home/demo/Downloads");
  model::BatchSubmission mcp{.Items = std::vector<model::Submission>{{.Input = "https://example.com/4.zip"}},
                             .Paused = true,
                             .Origin = "mcp",
                             .StartAt = at};
  auto m = c->SubmitBatch(ctx, mcp);
  ASSERT_TRUE(m.has_value());
  // Confirmation outranks both Paused and StartAt, and the start time is not carried over to the
  // task.
  EXPECT_EQ(m->Tasks->at(0).Status, "pending_confirm");
  EXPECT_EQ(m->Tasks->at(0).BatchID, m->Batch.ID);
  EXPECT_FALSE(m->Tasks->at(0).StartAt.has_value());
  EXPECT_EQ(m->Batch.Pending, 1);

  std::vector<std::string> listed;
  for (const auto& b : c->Batches()) listed.push_back(b.ID);
  // Batches are listed in the order they were created.
  EXPECT_EQ(listed, (std::vector<std::string>{r->Batch.ID, p->Batch.ID, m->Batch.ID}));
  // A batch whose tasks are all gone is no longer listed.
  ASSERT_FALSE(c->Remove(p->Tasks->at(0).ID, false));
  EXPECT_FALSE(c->Batch(p->Batch.ID).has_value());
  ASSERT_TRUE(c->Batch(r->Batch.ID).has_value());
  EXPECT_EQ(c->Batch(r->Batch.ID)->Total, 2);
}

// Absent Items and an empty list are refused as a whole. Items that all fail still return a value:
// the batch has no ID, Tasks is absent rather than empty, and nothing is listed.
TEST_F(DemoTest, BatchWithoutTasks) {
  auto none = c->SubmitBatch(ctx, {});
  EXPECT_EQ(model::CodeOf(none.error()), "input.empty");
  auto empty = c->SubmitBatch(ctx, {.Items = std::vector<model::Submission>{}});
  EXPECT_EQ(model::CodeOf(empty.error()), "input.empty");
  auto failed = c->SubmitBatch(
      ctx, {.Items = std::vector<model::Submission>{{.Input = "  "}, {.Input = "plain words"}}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->Batch.ID.empty());
  EXPECT_FALSE(failed->Tasks.has_value());
  ASSERT_TRUE(failed->Failed.has_value());
  EXPECT_EQ(failed->Failed->at(0).Error->Code, "input.empty");
  EXPECT_EQ(failed->Failed->at(1).Error->Code, "handler.none");
  EXPECT_TRUE(c->Batches().empty());
  EXPECT_EQ(ids().size(), 10u);
}

TEST_F(DemoTest, CannedResolutions) {
  // A playlist link resolves to several resources, one for each part, whereas the single video
  // below gives one.
  auto list = c->ResolveOptions(ctx, "https://www.youtube.com/playlist?list=PL1", "official.yt-dlp/video", {});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->Resources->size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const auto& r = list->Resources->at(n - 1);
    EXPECT_EQ(r.Filename, "Part " + std::to_string(n) + ".mp4");
    EXPECT_EQ(r.URL, "https://www.youtube.com/watch?v=part" + std::to_string(n));
    EXPECT_EQ(r.Protocol, "ext:official.yt-dlp/video");
  }
  EXPECT_FALSE(list->Options.empty());

  // The outer spaces are trimmed before the link is copied into the resource's URL.
  auto one = c->ResolveOptions(ctx, " https://youtu.be/abc ", "official.yt-dlp/video", {});
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->Resources->size(), 1u);
  EXPECT_EQ(one->Resources->at(0).URL, "https://youtu.be/abc");
  EXPECT_EQ(one->Resources->at(0).Filename, "Big Buck Bunny.mp4");
  EXPECT_EQ(one->Resources->at(0).Media->Qualities, (std::vector<std::int64_t>{2160, 1080, 720, 480, 360}));
  EXPECT_EQ(one->Resources->at(0).Media->Duration, 596);

  // Resolve returns the resource list itself, while ResolveOptions wraps it together with the
  // options.
  auto direct = c->Resolve(ctx, "  https://example.com/a.zip ", "builtin/direct");
  ASSERT_TRUE(direct.has_value());
  ASSERT_EQ(direct->size(), 1u);
  EXPECT_EQ(direct->at(0).URL, "https://example.com/a.zip");
  EXPECT_EQ(direct->at(0).Protocol, "http");

  EXPECT_EQ(model::CodeOf(c->Resolve(ctx, "words", "builtin/direct").error()), "handler.none");
}

}  // namespace
}  // namespace wendloft::demo
