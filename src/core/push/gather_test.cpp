// Gathering task events into messages on the fake clock, and the message texts.
#include <thread>

#include "core/push/push_test.h"
#include "i18n/i18n.h"
#include "testing/deadline.h"

namespace wendloft::push {
namespace {

using namespace std::chrono_literals;

// Every field other than ID, Name and Status keeps its default, so a size, error or input that a
// test depends on has to be set afterwards.
model::Task task(std::string id, std::string_view status, std::string name = "") {
  return model::Task{.ID = std::move(id), .Name = std::move(name), .Status = std::string(status)};
}
model::Task completed(std::string id, std::string name, std::int64_t size = 0) {
  auto t = task(std::move(id), model::kStatusCompleted, std::move(name));
  t.Size = size;
  return t;
}
// RetryAt separates the two kinds of failure: with it set another attempt is still ahead and the
// manager stays silent, without it the failure is final and is told. An hour past kStart lies
// beyond all the time that the test using it lets pass.
model::Task failed(std::string id, std::string name, bool retry = false) {
  auto t = task(std::move(id), model::kStatusFailed, std::move(name));
  t.Err = model::Error{.Code = "net.failed"};
  if (retry) t.RetryAt = wendloft::testing::FakeClock::kStart + 1h;
  return t;
}

// The channel's name is looked up when the message arrives, so a recorded entry keeps it even if
// the list changes later.
struct Sent {
  std::string channel;
  Message m;
};

class PushGatherTest : public ::testing::Test {
 protected:
  // Channels by name with their events; messages go to sent in place of the senders.
  void Open(const std::vector<std::pair<std::string, std::vector<std::string>>>& channels) {
    // The manager runs on the harness's fake clock, so gathered events move only when a test
    // advances h.clock.
    m = New(h.Opts());
    std::vector<model::PushChannel> list;
    for (const auto& [name, events] : channels) {
      auto c = telegramChannel(name);
      c.Events = events;
      list.push_back(c);
    }
    // SetChannels returns an error that tests false on success.
    ASSERT_FALSE(m->SetChannels(list));
    // The tap is given only a channel's ID, so the IDs are read back here to map them to names. A
    // test that adds channels later must extend the map itself, or names[id] yields an empty name.
    for (const auto& c : m->Channels()) names[c.ID] = c.Name;
    ManagerAccess::Tap(*m, [this](const std::string& id, const Message& msg) {
      std::lock_guard lock(mu);
      sent.push_back({names[id], msg});
    });
  }
  // Reading also empties the record, so each call returns only what was sent since the previous
  // one and successive expectations in a test stay independent.
  std::vector<Sent> Take() {
    std::lock_guard lock(mu);
    return std::exchange(sent, {});
  }
  // "channel: title | text" for each message.
  std::vector<std::string> Lines() {
    // This goes through Take and so uses the messages up: a Take right after Lines finds nothing.
    std::vector<std::string> out;
    for (const auto& s : Take()) out.push_back(s.channel + ": " + s.m.Title + " | " + s.m.Text);
    return out;
  }

  // Declared ahead of m so that it is destroyed after the manager built from its options.
  Harness h;
  std::unique_ptr<Manager> m;
  std::map<std::string, std::string> names;
  std::mutex mu;
  std::vector<Sent> sent;
};

TEST_F(PushGatherTest, OneCompletionGoesOutAfterThreeSeconds) {
  Open({{"both", {"completed", "all_done"}}, {"summary", {"all_done"}}});
  m->Seed({task("t1", model::kStatusDownloading, "film.mkv")});
  m->Observe(completed("t1", "film.mkv", 1536), false);
  // Stops one millisecond short of the three-second gathering time; the next step makes 2999 + 1 =
  // 3000 ms and must release the messages.
  h.clock.Advance(2999ms);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  h.clock.Advance(1ms);
  const auto got = Take();
  // Two messages, not three: "both" also asked for all_done, but its single completion message
  // already tells the whole story, so only "summary" gets the closing one.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, "both");
  EXPECT_EQ(got[0].m.Title, "Download Complete");
  // 1536 / 1024 = 1.5.
  EXPECT_EQ(got[0].m.Text, "film.mkv (1.5 KB)");
  EXPECT_EQ(got[0].m.Name, "film.mkv");
  EXPECT_EQ(got[0].m.Size, "1.5 KB");
  EXPECT_EQ(got[0].m.Count, 1);
  EXPECT_EQ(got[1].channel, "summary");
  EXPECT_EQ(got[1].m.Event, "all_done");
  EXPECT_EQ(got[1].m.Title, "All Downloads Finished");
  EXPECT_EQ(got[1].m.Text, "1 done, 0 failed");
}

TEST_F(PushGatherTest, FiveCompletionsMakeOneMessageAndTheSummary) {
  Open({{"both", {"completed", "all_done"}}});
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    m->Observe(task(id, model::kStatusQueued, id), true);
    // The name changes from "a" to "file-a" on completion, and the message must show the later
    // one.
    m->Observe(completed(id, std::string("file-") + id), false);
  }
  h.clock.Advance(3s);
  // Three names are listed and the rest counted, 5 - 3 = 2. With more than one completion told,
  // the summary adds something and follows on the same channel.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "both: 5 Downloads Complete | file-a\nfile-b\nfile-c\n… and 2 more",
                         "both: All Downloads Finished | 5 done, 0 failed",
                     }));
}

// Without an enabled channel nothing is kept for later: a channel switched on afterwards
// hears only of what comes after it.
TEST_F(PushGatherTest, EventsBeforeAnyChannelIsOnAreNotKept) {
  Open({});
  m->Seed({task("t1", model::kStatusDownloading, "one"), task("t2", model::kStatusDownloading, "two")});
  m->Observe(task("n1", model::kStatusQueued, "new"), true);
  m->Observe(completed("t1", "one"), false);
  auto c = telegramChannel("late");
  c.Events = std::vector<model::PushEvent>{"added", "completed"};
  ASSERT_FALSE(m->SetChannels({c}));
  // Open filled the map while the list was empty, so the new channel's name has to be added for
  // the tap.
  for (const auto& ch : m->Channels()) names[ch.ID] = ch.Name;
  // Waiting out a full gathering time shows that the earlier addition and completion were dropped,
  // not merely delayed.
  h.clock.Advance(3s);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  m->Observe(completed("t2", "two"), false);
  h.clock.Advance(3s);
  EXPECT_EQ(Lines(), std::vector<std::string>{"late: Download Complete | two"});
}

TEST_F(PushGatherTest, FlushesAreTwentySecondsApart) {
  Open({{"done", {"completed"}}});
  m->Seed({task("t1", model::kStatusDownloading), task("t2", model::kStatusDownloading)});
  m->Observe(completed("t1", "one"), false);
  h.clock.Advance(3s);
  EXPECT_EQ(Lines().size(), 1u);
  h.clock.Advance(5s);
  // The first flush was at 3 s and it is now 8 s. Gathering alone would release this at 11 s, but
  // the spacing holds it until 3 + 20 = 23 s.
  m->Observe(completed("t2", "two"), false);
  h.clock.Advance(14999ms);  // 19.999 s after the flush
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  h.clock.Advance(1ms);
  EXPECT_EQ(Lines(), std::vector<std::string>{"done: Download Complete | two"});
}

TEST_F(PushGatherTest, OnlyFinalFailuresAreToldOnce) {
  Open({{"failures", {"failed"}}});
  // Failed before the node started: never told.
  m->Seed({failed("old", "old"), task("t1", model::kStatusDownloading, "one"), task("t2", model::kStatusDownloading, "two")});
  m->Observe(failed("old", "old"), false);
  // Failing with a retry ahead: silent.
  m->Observe(failed("t1", "one", true), false);
  // A minute exceeds both the gathering time and the spacing between flushes, so silence here
  // means the failures were dropped rather than held back.
  h.clock.Advance(1min);
  EXPECT_EQ(Lines(), std::vector<std::string>{});

  // The status is failed as before, but RetryAt is now gone; that alone turns the silent failure
  // into one to tell.
  m->Observe(failed("t1", "one"), false);
  m->Observe(failed("t1", "one"), false);  // the same failure again
  m->Observe(failed("t2", "two"), false);
  h.clock.Advance(3s);
  // Two failures still get a message each, with the reason worded from the error's code. The
  // repeated t1 adds no third.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "failures: Download Failed | one\nReason: Could not connect; check the network and try again",
                         "failures: Download Failed | two\nReason: Could not connect; check the network and try again",
                     }));

  // Resumed and failed for good again: told again; three at once are grouped.
  m->Observe(task("t1", model::kStatusQueued, "one"), false);
  // t3 and t4 were never seen before, and a task first met in a failed state is told like one that
  // was known.
  for (const char* id : {"t1", "t3", "t4"}) m->Observe(failed(id, id), false);
  // The previous flush was just now, so the whole spacing of 20 s has to pass before the next one.
  h.clock.Advance(20s);
  const auto got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].m.Title, "3 Downloads Failed");
  EXPECT_EQ(got[0].m.Text,
            "t1 · Could not connect; check the network and try again\n"
            "t3 · Could not connect; check the network and try again\n"
            "t4 · Could not connect; check the network and try again");
}

TEST_F(PushGatherTest, AdditionsAndTheirNames) {
  Open({{"adds", {"added", "completed"}}});
  auto noName = task("t1", model::kStatusQueued);
  // With no name set, the message falls back on the task's input.
  noName.Input = "https://files.example/a.iso";
  m->Observe(noName, true);
  m->Observe(completed("t2", "already"), true);  // first seen complete: no addition
  m->Observe(task("t3", model::kStatusQueued, "resynced"), false);  // a resync adds nothing
  h.clock.Advance(3s);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"adds: Download Added | https://files.example/a.iso",
                                               "adds: Download Complete | already"}));
}

TEST_F(PushGatherTest, RunningOutOfWorkSendsTheSummary) {
  Open({{"summary", {"all_done"}}, {"off", {"completed", "all_done"}}, {"deaf", {}}});
  auto list = m->Channels();
  // The channel named "off" would want both events, so its absence from the results below shows
  // that Enabled outranks the event list. "deaf" is the opposite case: switched on, but asking for
  // nothing.
  list[1].Enabled = false;
  ASSERT_FALSE(m->SetChannels(list));
  m->Seed({task("t1", model::kStatusDownloading), task("t2", model::kStatusDownloading)});
  m->Observe(completed("t1", "one"), false);
  h.clock.Advance(3s);
  EXPECT_EQ(Lines(), std::vector<std::string>{});  // t2 still holds work
  // A paused task no longer counts as work, so pausing the last active one ends the run just as a
  // completion would.
  m->Observe(task("t2", model::kStatusPaused), false);
  h.clock.Advance(20s);
  // The completion of t1 was counted when it happened, although no message went out then.
  EXPECT_EQ(Lines(), std::vector<std::string>{"summary: All Downloads Finished | 1 done, 0 failed"});

  // Removing the last task that holds work ends it too.
  m->Observe(task("t3", model::kStatusDownloading), true);
  // This failure is counted but not told, as no channel that is on asks for it, and t3 keeps the
  // summary back.
  m->Observe(failed("t4", "four"), false);
  h.clock.Advance(20s);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  m->Forget("t3");
  h.clock.Advance(20s);
  // The count shows 0 done: the earlier summary closed its run, and t1 is not counted again.
  EXPECT_EQ(Lines(), std::vector<std::string>{"summary: All Downloads Finished | 0 done, 1 failed"});
}

TEST_F(PushGatherTest, NothingFlushesAfterClose) {
  Open({{"done", {"completed"}}});
  m->Seed({task("t1", model::kStatusDownloading)});
  m->Observe(completed("t1", "one"), false);
  // Closes inside the three-second gathering time, with a completion still waiting. That event is
  // discarded; Close does not send it early.
  m->Close();
  h.clock.Advance(1min);
  EXPECT_EQ(Lines(), std::vector<std::string>{});
}

// Calls Compose directly, without manager or clock. The done and bad totals are passed apart from
// the notes, so a case can claim more completions than it has notes for.
TEST(PushCompose, SummaryRules) {
  const std::vector<Note> one = {{.Event = "completed", .Name = "a"}};
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<Note> notes;
    std::int64_t done, bad;
    std::vector<std::string> titles;
  };
  // The summary is left out when the one completion told is also the only one counted. With one
  // note but a total of 3, two completions went out before, so the summary is still news.
  const Case cases[] = {
      {"single completion told, no summary", {"completed", "all_done"}, one, 1, 0, {"Download Complete"}},
      {"summary only", {"all_done"}, one, 1, 0, {"All Downloads Finished"}},
      {"two told, summary too", {"completed", "all_done"}, {one[0], one[0]}, 2, 0,
       {"Download Complete", "Download Complete", "All Downloads Finished"}},
      {"earlier completions counted", {"completed", "all_done"}, one, 3, 0, {"Download Complete", "All Downloads Finished"}},
      {"no events", {}, one, 1, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> titles;
    for (const auto& msg : Compose("en", c.events, c.notes, true, c.done, c.bad)) titles.push_back(msg.Title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

TEST(PushCompose, ChineseTexts) {
  const auto msgs = Compose("zh-CN", {"completed", "failed", "all_done"},
                            {{.Event = "completed", .Name = "a", .Size = 2048}, {.Event = "failed", .Name = "b"}}, true, 1, 1);
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].Title, "下载完成");
  EXPECT_EQ(msgs[0].Text, "a (" + i18n::Bytes(2048) + ")");
  // The failed note carries no error, so the reason falls back on a general text.
  EXPECT_EQ(msgs[1].Text, "b\n原因：出了点问题，请重试");
  EXPECT_EQ(msgs[2].Text, "完成 1 个，失败 1 个");
  EXPECT_EQ(words{"zh-CN"}.test("通道").Text, "推送通道“通道”可以正常使用。");
  // The line feed in the name becomes a space, which keeps the text on one line.
  EXPECT_EQ(words{"en"}.test("my\nbot").Text, "The push channel “my bot” works.");
}

// The ellipsis counts towards the limit: 100 characters cut to 80 keep 79 and the mark, while
// exactly 80 stay untouched. The limit of 4 on the Chinese name keeps three characters and the
// mark, which a count of bytes would not. Wide Unicode spaces are trimmed and collapsed like plain
// ones.
TEST(PushClip, CollapsesSpaceAndCutsByCharacters) {
  const struct {
    std::string in;
    size_t n;
    std::string want;
  } cases[] = {
      {"  a \n\t b  ", 80, "a b"},
      {std::string(80, 'x'), 80, std::string(80, 'x')},
      {std::string(100, 'x'), 80, std::string(79, 'x') + "…"},
      {"名字名字名字", 4, "名字名…"},
      {"\xe2\x80\x83wide\xe3\x80\x80space\xe2\x80\x83", 80, "wide space"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip(c.in, c.n), c.want) << c.in;
}

// Observations, list changes and flushes from three threads at once (run under tsan).
TEST_F(PushGatherTest, ObserveSetChannelsAndFlushesRunTogether) {
  // A deadlock would leave one of the joins below waiting for good; this bounds the wait.
  wendloft::testing::Deadline deadline(60s, "the three threads");
  Open({{"a", {"completed", "all_done", "failed", "added"}}, {"b", {"completed"}}});
  const auto list = m->Channels();
  std::atomic<bool> stop{false};
  std::thread observer([&] {
    for (int i = 0; i < 300; i++) {
      // Seven IDs are reused while every third round fails and every fifth forgets the task. As 3,
      // 5 and 7 share no factor, 105 rounds cover every combination, and 300 run.
      const std::string id = "t" + std::to_string(i % 7);
      m->Observe(task(id, model::kStatusQueued, id), true);
      m->Observe(i % 3 ? completed(id, id) : failed(id, id), false);
      if (i % 5 == 0) m->Forget(id);
    }
  });
  std::thread lists([&] {
    for (int i = 0; i < 50; i++) {
      // Each round edits a fresh copy of the list read before the threads began, so the IDs stay
      // the same and the channels are renamed, not replaced.
      auto l = list;
      l[i % 2].Name = "n" + std::to_string(i);
      ASSERT_FALSE(m->SetChannels(l));
      (void)m->Channels();
    }
  });
  std::thread ticks([&] {
    while (!stop.load()) h.clock.Advance(7s);
  });
  // The ticking thread ends only through stop, so the two bounded threads are joined first; this
  // keeps flushes running for as long as they work.
  observer.join();
  lists.join();
  stop = true;
  ticks.join();
  // Longer than the gathering time and the spacing together, so events still waiting go out before
  // Close would discard them.
  h.clock.Advance(1min);
  m->Close();
  // Which messages appear depends on how the threads interleave, so only their presence can be
  // checked.
  EXPECT_FALSE(Take().empty());
}

}  // namespace
}  // namespace wendloft::push
