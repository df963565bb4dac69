/*
 * Exercises the scheduler against its store, event bus and fake clock: queue order, intake, views,
 * counts, commands and close. Tests act through s and look at what it shows in memory; to see what
 * was written they call Shut before Stored, and Open or Reopen brings the queue back from the
 * store. Some tests seed records while the scheduler is down, to start from keys or statuses that
 * intake would not give. Bus traffic is gathered by a small collector whose list is read only
 * after its subscription has ended.
 */
#include "core/scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json_codec.h"
#include "core/scheduler/fixture.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::scheduler {
namespace {

using ::testing::ElementsAre;

std::vector<std::int64_t> Seqs(const std::vector<store::Record>& recs) {
  std::vector<std::int64_t> out;
  for (const auto& r : recs) out.push_back(r.Seq);
  return out;
}
std::vector<std::string> RecordIDs(const std::vector<store::Record>& recs) {
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(r.Task.ID);
  return out;
}

// Events published on the bus, in order.
class Events {
 public:
  // The callback holds this and runs on the bus's delivery thread, so got_ is touched under mu_
  // and the object has to stay where it was built until stop_ has run.
  explicit Events(event::Bus& bus) {
    stop_ = bus.Subscribe([this](const event::Event& e) {
      std::lock_guard lock(mu_);
      got_.push_back(e);
    });
  }
  // Unsubscribes before the members go, so no delivery can reach a destroyed list. After Take this
  // is a second call of stop_, so the cancel function must accept being called twice.
  ~Events() { stop_(); }
  // Every event published before the call, once delivered.
  std::vector<event::Event> Take() {
    // Called before mu_ is taken: the callback needs mu_ and stop_ waits for the delivery thread,
    // so holding the lock here could leave each waiting for the other.
    stop_();  // returns after the delivery thread has handed out what was queued
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::vector<event::Event> got_;
  event::Cancel stop_;
};

// Keys start at 1 here: t1, t2 and t3 get 1, 2 and 3, and moving t3 to the top gives it one less
// than the first key, 1 - 1 = 0. That leaves 0, 1, 2 in the store.
TEST_F(SchedulerTest, QueueOrderAndSequenceSurviveAReopen) {
  for (const char* id : {"t1", "t2", "t3"}) ASSERT_TRUE(Add(NewTask(id)));
  ASSERT_FALSE(s->MoveToTop("t3"));
  EXPECT_THAT(IDs(), ElementsAre("t3", "t1", "t2"));

  Reopen();
  EXPECT_THAT(IDs(), ElementsAre("t3", "t1", "t2"));
  Shut();
  const auto recs = Stored();
  EXPECT_THAT(RecordIDs(recs), ElementsAre("t3", "t1", "t2"));
  EXPECT_THAT(Seqs(recs), ElementsAre(0, 1, 2));

  // Keys go below zero and nothing is renumbered; a new task takes the last key plus 1.
  Open();
  // The first key is now 0, so t2 goes to -1. The last is then t1 with 1, so t4 gets 2, the key
  // that t2 has just given up.
  ASSERT_FALSE(s->MoveToTop("t2"));
  ASSERT_TRUE(Add(NewTask("t4")));
  Shut();
  EXPECT_THAT(RecordIDs(Stored()), ElementsAre("t2", "t3", "t1", "t4"));
  EXPECT_THAT(Seqs(Stored()), ElementsAre(-1, 0, 1, 2));
}

TEST_F(SchedulerTest, MovingTheFirstTaskWritesAndAnnouncesNothing) {
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Add(NewTask("t2")));
  // Subscribed after the two adds, so their announcements are not in the list and the single
  // expected event has to come from the moves.
  Events events(bus);
  ASSERT_FALSE(s->MoveToTop("t1"));
  ASSERT_FALSE(s->MoveToTop("t2"));
  EXPECT_THAT(events.Take(), ElementsAre(event::Event{event::Kind::TaskChanged, "t2"}));
  EXPECT_EQ(model::CodeOf(s->MoveToTop("t9")), model::code::kTaskNotFound);
}

// The seeds are in neither key nor creation order. The key decides first, so the record with key 4
// leads although it is the newest, created at second 3. The tie at key 5 goes to early, created at
// second 1 against second 2 for late.
TEST_F(SchedulerTest, EqualKeysComeBackInOrderOfCreation) {
  Shut();
  auto at = [](int s) { return testing::FakeClock::kStart + std::chrono::seconds(s); };
  store::Record late{.Task = NewTask("late"), .Seq = 5};
  late.Task.CreatedAt = at(2);
  store::Record early{.Task = NewTask("early"), .Seq = 5};
  early.Task.CreatedAt = at(1);
  store::Record first{.Task = NewTask("first"), .Seq = 4};
  first.Task.CreatedAt = at(3);
  Seed({late, early, first});
  Open();
  EXPECT_THAT(IDs(), ElementsAre("first", "early", "late"));
  // The new key is one past the highest, 5 + 1 = 6, even though two records share that 5.
  ASSERT_TRUE(Add(NewTask("next")));
  Shut();
  EXPECT_EQ(Stored().back().Seq, 6);
}

// Of the statuses in the table, pending_confirm and paused are kept as given and the others come
// out as queued. A start time survives with queued and pending_confirm but is dropped for paused,
// and kZeroTime counts as no start at all.
TEST_F(SchedulerTest, AddSetsStatusStartAndCreationTime) {
  const base::Time later = clock.Now() + std::chrono::hours(2);
  struct Case {
    std::string status;
    std::optional<base::Time> start;
    std::string wantStatus;
    std::optional<base::Time> wantStart;
  };
  const Case cases[] = {
      {"queued", later, "queued", later},
      {"downloading", std::nullopt, "queued", std::nullopt},
      {"completed", std::nullopt, "queued", std::nullopt},
      {"", std::nullopt, "queued", std::nullopt},
      {"pending_confirm", later, "pending_confirm", later},
      {"paused", later, "paused", std::nullopt},
      {"queued", base::kZeroTime, "queued", std::nullopt},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    // The number keeps the IDs apart, t1 to t7, since the status queued appears twice in the
    // table.
    model::Task t = NewTask("t" + std::to_string(++n), tc.status);
    t.StartAt = tc.start;
    auto got = Add(t);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Status, tc.wantStatus);
    EXPECT_EQ(got->StartAt, tc.wantStart);
    EXPECT_EQ(got->CreatedAt, clock.Now());
    EXPECT_FALSE(got->Unresolved);
  }
  // A creation time that is set stays.
  model::Task t = NewTask("old");
  t.CreatedAt = testing::FakeClock::kStart - std::chrono::hours(24);
  EXPECT_EQ(Add(t)->CreatedAt, t.CreatedAt);
}

// Two outcomes for a task that comes with no resources. Without a resolver it is refused and
// leaves nothing in the queue. With a resolver that yields no resources it is accepted and marked
// Unresolved; the transfer thread resolves it later, before the engine starts.
TEST_F(SchedulerTest, AddWithoutResources) {
  auto refused = s->Add(NewTask("t1"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(model::CodeOf(refused.error()), model::code::kHandlerNone);
  EXPECT_TRUE(s->Tasks().empty());

  Shut();
  tune = [](Options& o) {
    o.Resolve = [](const base::Context&, const model::Task& t) -> base::Result<Resolved> { return Resolved{.Task = t}; };
  };
  Open();
  auto added = s->Add(NewTask("t1"), {});
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_TRUE(added->Unresolved);
  EXPECT_TRUE(added->URL.empty());
  Reopen();
  // The mark is read back from the store here, so it must be part of the written record.
  EXPECT_TRUE(s->Task("t1")->Unresolved);
}

// After Close, Add reports the shutdown: the error has the code kInternal and still matches
// errShuttingDown through base::Is. A command on an existing task returns no error although its
// change is not stored, so its success is no proof of a write.
TEST_F(SchedulerTest, AddAfterCloseIsRefusedAndLaterChangesAreDropped) {
  ASSERT_TRUE(Add(NewTask("t1")));
  ASSERT_TRUE(Add(NewTask("t2")));
  s->Close();
  auto got = Add(NewTask("t3"));
  ASSERT_FALSE(got);
  EXPECT_EQ(model::CodeOf(got.error()), model::code::kInternal);
  EXPECT_TRUE(base::Is(got.error(), errShuttingDown));
  // Changed in memory; its write is dropped without an error.
  EXPECT_FALSE(s->MoveToTop("t2"));
  Shut();
  EXPECT_THAT(RecordIDs(Stored()), ElementsAre("t1", "t2"));
}

TEST_F(SchedulerTest, CloseWritesEverythingQueuedBefore) {
  // More changes than the writer's queue holds: the callers wait for room.
  const int n = static_cast<int>(kWrites) + 200;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(Add(NewTask("t" + std::to_string(i))));
  // Shut has to drain the queue before it returns; records still waiting at this moment would be
  // missing from the count below.
  Shut();
  EXPECT_EQ(Stored().size(), static_cast<size_t>(n));
}

// AddAll gives one result per input at the same index, so a refusal in the middle neither shifts
// nor stops the others. The refused task must also be absent from the queue, which is why want
// skips it.
TEST_F(SchedulerTest, AddingManyKeepsTheirOrderAndEachOnesRefusal) {
  Events events(bus);
  std::vector<std::pair<model::Task, std::vector<model::Resource>>> many;
  const int n = static_cast<int>(kSaveGroup) * 2 + 5;
  for (int i = 0; i < n; ++i) {
    // Odd numbers go in as paused and even ones as queued, so t4 is queued and the Pause further
    // down really changes it.
    model::Task t = NewTask("t" + std::to_string(i), i % 2 ? model::kStatusPaused : model::kStatusQueued);
    auto res = Res(t);
    if (i == 7) res.clear();  // no resources and no resolver
    many.emplace_back(std::move(t), std::move(res));
  }
  auto got = s->AddAll(std::move(many));
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  std::vector<std::string> want;
  for (int i = 0; i < n; ++i) {
    if (i == 7) {
      ASSERT_FALSE(got[i]);
      EXPECT_EQ(model::CodeOf(got[i].error()), model::code::kHandlerNone);
      continue;
    }
    ASSERT_TRUE(got[i]) << got[i].error().Text();
    EXPECT_EQ(got[i]->ID, "t" + std::to_string(i));
    want.push_back(got[i]->ID);
  }
  EXPECT_EQ(IDs(), want);
  // Each task is announced, in order; a subscriber that fell behind the burst lost some
  // announcements and was told so with a Resync.
  std::vector<std::string> announced;
  bool resync = false;
  for (const auto& e : events.Take()) {
    if (e.Kind == event::Kind::Resync) {
      resync = true;
      continue;
    }
    EXPECT_EQ(e.Kind, event::Kind::TaskAdded);
    announced.push_back(e.TaskID);
  }
  // With losses, the IDs can only be checked as a subsequence of want: each search begins where
  // the last one stopped, so an ID that lies further back is not found. For example, t5 followed
  // by t2 fails, and once next is the end it stays there.
  if (resync) {
    auto next = want.begin();
    for (const auto& id : announced) next = std::find(next, want.end(), id);
    EXPECT_NE(next, want.end()) << "announcements out of order";
  } else {
    EXPECT_EQ(announced, want);
  }

  // Other writes queued among the records keep their place: the removal comes after
  // the record it removes, the pause after the record it changes.
  ASSERT_FALSE(s->Remove("t3", false));
  ASSERT_FALSE(s->Pause("t4"));
  Shut();
  const auto stored = Stored();
  std::vector<std::string> ids = RecordIDs(stored);
  // t3 leaves the expected list only now, because the checks above needed it as announced and
  // queued.
  std::erase(want, "t3");
  EXPECT_EQ(ids, want);
  for (const auto& r : stored) {
    if (r.Task.ID == "t4") EXPECT_EQ(r.Task.Status, model::kStatusPaused);
  }

  Open();
  s->Close();
  // A closed scheduler still answers for the item it was given: one result comes back for the one
  // task, and it holds the error.
  auto refused = s->AddAll({{NewTask("late"), Res(NewTask("late"))}});
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_FALSE(refused[0]);
  EXPECT_TRUE(base::Is(refused[0].error(), errShuttingDown));
}

TEST_F(SchedulerTest, AddAnnouncesTheTask) {
  Events events(bus);
  ASSERT_TRUE(Add(NewTask("t1")));
  EXPECT_THAT(events.Take(), ElementsAre(event::Event{event::Kind::TaskAdded, "t1"}));
}

// A resource with every part a view shows: header, cookie, proxy, engine, route and remote.
model::Resource Rich(std::string url) {
  model::Resource r{.URL = std::move(url), .Protocol = "http"};
  r.Header = {{"Referer", "https://127.0.0.1/a/"}};
  r.Cookies = {model::Cookie{.Name = "sid", .Value = "v1", .Domain = "127.0.0.1", .Path = "/"}};
  r.Proxy = model::Proxy{.Mode = "custom", .URL = "http://127.0.0.1:3128"};
  r.Engine = "ext:acme.tools/fetch";
  r.Route = "rule-1";
  r.Remote = "job-7";
  return r;
}

TEST_F(SchedulerTest, ViewsAreDeepCopiesWithTheFirstResourcesRequest) {
  model::Task t = NewTask("t1");
  model::Resource r = Rich("https://127.0.0.1/a/file.bin");
  model::Resource second = HTTP("https://127.0.0.1/b");
  // The request shown in a view comes from the first resource, so nothing of the second link, /b,
  // may appear in it.
  ASSERT_TRUE(s->Add(t, {r, second}));

  model::Task v = *s->Task("t1");
  EXPECT_EQ(v.URL, r.URL);
  EXPECT_EQ(v.Engine, r.Engine);
  EXPECT_EQ(v.Route, r.Route);
  EXPECT_EQ(v.Remote, r.Remote);
  // The cookie sid with value v1 is folded into a Cookie header as sid=v1, so the view has two
  // header entries where the resource had one.
  EXPECT_EQ(v.Header, (std::map<std::string, std::string>{{"Referer", "https://127.0.0.1/a/"}, {"Cookie", "sid=v1"}}));
  ASSERT_TRUE(v.Proxy);
  EXPECT_EQ(v.Proxy->URL, "http://127.0.0.1:3128");

  // A caller's copy is its own.
  v.Header.clear();
  v.Status = "failed";
  v.Options["quality"] = {"720"};
  // A fresh view has to be untouched by the three edits above, which cover a map, a plain field
  // and the options.
  const model::Task again = s->Tasks().front();
  EXPECT_EQ(again.Header.size(), 2u);
  EXPECT_EQ(again.Status, "queued");
  EXPECT_TRUE(again.Options.Empty());

  // A Cookie header that was given is kept; a torrent shows no link or header.
  model::Resource withCookie = r;
  // The given name is in lower case, so the look-up for an existing Cookie header has to ignore
  // case; otherwise sid=v1 would be added beside it.
  withCookie.Header = {{"cookie", "given=1"}};
  ASSERT_TRUE(s->Add(NewTask("t2"), {withCookie}));
  EXPECT_EQ(s->Task("t2")->Header, (std::map<std::string, std::string>{{"cookie", "given=1"}}));
  model::Resource magnet{.URL = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", .Protocol = "magnet"};
  magnet.Header = {{"Referer", "x"}};
  ASSERT_TRUE(s->Add(NewTask("t3"), {magnet}));
  const model::Task m = *s->Task("t3");
  EXPECT_TRUE(m.URL.empty());
  EXPECT_TRUE(m.Header.empty());
  // An unknown ID gives an empty result, so callers must test it before they dereference it.
  EXPECT_FALSE(s->Task("t9"));
}

TEST_F(SchedulerTest, ListedViewsAreTheViewsTasksGives) {
  // One record is reused from task to task: nothing of a task with a rich resource may stay
  // in the next one's view, and what the caller changes in it reaches no task.
  model::Resource rich = Rich("https://127.0.0.1/a/file.bin");
  model::Task big = NewTask("t1");
  big.Name = "a much longer name than any other task here has.bin";
  big.Options["quality"] = {"720"};
  big.Err = model::Error{.Code = "net.failed"};
  model::Resource magnet{.URL = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", .Protocol = "magnet"};
  // The tasks differ in what they have to show: t1 is rich, t2 is a magnet without link or header,
  // t3 is plain, and t4 has options again but a plain resource. A field not reset between two
  // tasks would surface in the view that follows.
  ASSERT_TRUE(s->Add(big, {rich}));
  ASSERT_TRUE(s->Add(NewTask("t2"), {magnet}));
  ASSERT_TRUE(s->Add(NewTask("t3"), {HTTP("https://127.0.0.1/c")}));
  big.ID = "t4";
  ASSERT_TRUE(s->Add(big, {HTTP("https://127.0.0.1/d")}));

  // Flattens a view to text so that two walks can be compared. Header and proxy are appended by
  // hand, which covers them whatever the JSON encoding holds.
  auto shown = [](const model::Task& t) {
    std::string out = base::DumpJSON(base::EncodeJSON(t));
    for (const auto& [k, v] : t.Header) out += "|" + k + "=" + v;
    if (t.Proxy) out += "|proxy=" + t.Proxy->URL;
    return out;
  };
  std::vector<std::string> want;
  for (const model::Task& t : s->Tasks()) want.push_back(shown(t));
  std::vector<std::string> got;
  // The callback records the view before it changes it, so anything left over from those changes
  // would show up in the next entry of got.
  s->EachView([&](model::Task& t) {
    got.push_back(shown(t));
    t.Header["X-Changed"] = "1";
    t.Name.clear();
    t.Options = {};
  });
  EXPECT_EQ(got, want);
  std::vector<std::string> after;
  for (const model::Task& t : s->Tasks()) after.push_back(shown(t));
  EXPECT_EQ(after, want);
}

TEST_F(SchedulerTest, CountsLeaveOutTasksScheduledAhead) {
  model::Task tomorrow = NewTask("tomorrow");
  tomorrow.StartAt = clock.Now() + std::chrono::hours(24);
  model::Task past = NewTask("past");
  past.StartAt = clock.Now() - std::chrono::minutes(1);
  ASSERT_TRUE(Add(tomorrow));
  ASSERT_TRUE(Add(past));
  ASSERT_TRUE(Add(NewTask("now")));
  ASSERT_TRUE(Add(NewTask("paused", model::kStatusPaused)));
  ASSERT_TRUE(Add(NewTask("asking", model::kStatusPendingConfirm)));
  // past and now count as Running, since both are queued and due. tomorrow is ahead of its time,
  // asking waits for confirmation, and paused has a count of its own. Running does not mean that a
  // transfer is under way: Active is 0 at the same moment.
  const Counts n = s->Counts();
  EXPECT_EQ(n.Running, 2);
  EXPECT_EQ(n.Active, 0);
  EXPECT_EQ(n.Paused, 1);
  EXPECT_EQ(n.Speed, 0);
  // Its time comes.
  clock.Advance(std::chrono::hours(25));
  // After 25 hours tomorrow is due, as its start lay 24 hours ahead, so 2 becomes 3 with no
  // command in between.
  EXPECT_EQ(s->Counts().Running, 3);
}

// What the commands do in each status a stored task can come back in.
TEST_F(SchedulerTest, CommandsFollowTheStateTable) {
  // Add would turn completed into queued, so the records are seeded while the scheduler is down.
  Shut();
  const base::Time later = clock.Now() + std::chrono::hours(1);
  enum Cmd { pause, resume, scheduleAt, unschedule, limit };
  struct Case {
    const char* name;
    Cmd cmd;
    std::string from;
    std::string want;         // the status after, when accepted
    const char* refusedTo;    // the To of "task.bad_state", or null
  };
  // A row with refusedTo set expects an error and an unchanged status; its want is not read.
  // Completed tasks are the uneven case: resume puts one back in the queue, scheduling or limiting
  // one is refused, and withdrawing its start time is accepted without a change of status.
  const Case cases[] = {
      {"pause queued", pause, "queued", "paused", nullptr},
      {"pause paused", pause, "paused", "paused", nullptr},
      {"pause pending", pause, "pending_confirm", "", "paused"},
      {"pause completed", pause, "completed", "", "paused"},
      {"pause failed", pause, "failed", "", "paused"},
      {"resume paused", resume, "paused", "queued", nullptr},
      {"resume failed", resume, "failed", "queued", nullptr},
      {"resume completed", resume, "completed", "queued", nullptr},
      {"resume pending", resume, "pending_confirm", "queued", nullptr},
      {"resume queued", resume, "queued", "queued", nullptr},
      {"schedule queued", scheduleAt, "queued", "queued", nullptr},
      {"schedule paused", scheduleAt, "paused", "queued", nullptr},
      {"schedule failed", scheduleAt, "failed", "queued", nullptr},
      {"schedule completed", scheduleAt, "completed", "", "scheduled"},
      {"schedule pending", scheduleAt, "pending_confirm", "", "scheduled"},
      {"unschedule completed", unschedule, "completed", "completed", nullptr},
      {"limit failed", limit, "failed", "failed", nullptr},
      {"limit completed", limit, "completed", "", "limited"},
  };
  std::vector<store::Record> recs;
  for (const auto& tc : cases) {
    // The row's name doubles as the task ID, so the loop below finds each task by tc.name.
    store::Record r{.Task = NewTask(tc.name, tc.from), .Seq = static_cast<std::int64_t>(recs.size())};
    // These fields are filled so that the checks for cleared values below cannot pass on fields
    // that were empty all along.
    r.Task.Path = "/downloads/file";
    r.Task.Downloaded = 10;
    r.Task.FinishedAt = clock.Now();
    r.Task.Err = model::ErrorOf(model::Errorf(model::code::kHTTPNotFound));
    r.Task.Signature = model::Signature{.Status = "valid"};
    r.Resources = Res(r.Task);
    recs.push_back(r);
  }
  Seed(recs);
  Open();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    base::Error err;
    switch (tc.cmd) {
      case pause: err = s->Pause(tc.name); break;
      case resume: err = s->Resume(tc.name); break;
      case scheduleAt: err = s->ScheduleStart(tc.name, later); break;
      // The zero time withdraws a start through the same method that sets one.
      case unschedule: err = s->ScheduleStart(tc.name, base::kZeroTime); break;
      case limit: err = s->SetLimit(tc.name, 1000); break;
    }
    const model::Task t = *s->Task(tc.name);
    if (tc.refusedTo) {
      auto coded = model::ErrorOf(err);
      ASSERT_TRUE(coded);
      EXPECT_EQ(coded->Code, model::code::kTaskBadState);
      // The error names both ends of the refused step: From is the status the task had, To is what
      // was asked for. For a start or a limit, To is scheduled or limited, words that no row uses
      // as a status.
      EXPECT_EQ(coded->Params.at("From").Text(), tc.from);
      EXPECT_EQ(coded->Params.at("To").Text(), tc.refusedTo);
      EXPECT_EQ(t.Status, tc.from);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(t.Status, tc.want);
    // Entering the queue from another status drops the old error and signature result. Rows that
    // were queued already are left out, as their status does not change.
    if (tc.want == "queued" && tc.from != "queued") {
      EXPECT_FALSE(t.Err);
      EXPECT_FALSE(t.Signature);
    }
  }
  // Fetched again from the start; waits for its time; takes its limit.
  EXPECT_FALSE(s->Task("resume completed")->FinishedAt);
  // A resumed failed task keeps its finish time, while the completed one above loses it together
  // with its path and byte count.
  EXPECT_TRUE(s->Task("resume failed")->FinishedAt);
  EXPECT_EQ(s->Task("resume completed")->Path, "");
  EXPECT_EQ(s->Task("resume completed")->Downloaded, 0);
  EXPECT_EQ(s->Task("schedule failed")->StartAt, later);
  EXPECT_EQ(s->Task("limit failed")->Limit, 1000);
  // The four commands run while the list is built, before the first check.
  for (auto cmd : {s->Pause("nope"), s->Resume("nope"), s->ScheduleStart("nope", later), s->SetLimit("nope", 1)})
    EXPECT_EQ(model::CodeOf(cmd), model::code::kTaskNotFound);

  // What was accepted is stored.
  Reopen();
  EXPECT_EQ(s->Task("pause queued")->Status, "paused");
  EXPECT_EQ(s->Task("schedule paused")->StartAt, later);
  EXPECT_EQ(s->Task("limit failed")->Limit, 1000);
}

TEST_F(SchedulerTest, PauseAllAndResumeAll) {
  model::Task tomorrow = NewTask("tomorrow");
  tomorrow.StartAt = clock.Now() + std::chrono::hours(24);
  ASSERT_TRUE(Add(tomorrow));
  ASSERT_TRUE(Add(NewTask("due")));
  ASSERT_TRUE(Add(NewTask("asking", model::kStatusPendingConfirm)));
  // Of the three tasks only due is paused: the one scheduled ahead and the one awaiting
  // confirmation are passed over. ResumeAll must then leave the start time of tomorrow alone, or
  // it would begin a day early.
  s->PauseAll();
  EXPECT_EQ(s->Task("tomorrow")->Status, "queued");
  EXPECT_EQ(s->Task("due")->Status, "paused");
  EXPECT_EQ(s->Task("asking")->Status, "pending_confirm");
  s->ResumeAll();
  EXPECT_EQ(s->Task("due")->Status, "queued");
  EXPECT_EQ(s->Task("tomorrow")->StartAt, tomorrow.StartAt);
}

TEST_F(SchedulerTest, PausingTheTasksOfEnginesThatWentAway) {
  model::Resource gone = HTTP("https://127.0.0.1/a");
  gone.Engine = "ext:acme.tools/fetch";
  model::Resource own{.URL = "ext://x", .Protocol = "ext:acme.tools/other"};
  ASSERT_TRUE(s->Add(NewTask("routed"), {gone}));
  ASSERT_TRUE(s->Add(NewTask("own"), {own}));
  ASSERT_TRUE(Add(NewTask("plain")));
  ASSERT_TRUE(s->Add(NewTask("paused", model::kStatusPaused), {gone}));
  // routed has a plain link but names the engine, while own carries the engine in its protocol.
  // The predicate must therefore be given the name the task would run with, not the protocol field
  // alone.
  s->PauseProtocols([](std::string_view p) { return p.starts_with("ext:acme.tools/"); });
  for (const char* id : {"routed", "own"}) {
    const model::Task t = *s->Task(id);
    EXPECT_EQ(t.Status, "paused") << id;
    ASSERT_TRUE(t.Err) << id;
    EXPECT_EQ(t.Err->Code, model::code::kExtEngineOff);
    // Cut from ext:acme.tools/fetch: the part between the prefix and the slash.
    EXPECT_EQ(t.Err->Params.at("Plugin").Text(), "acme.tools");
  }
  EXPECT_EQ(s->Task("plain")->Status, "queued");
  // This task names the same engine but was paused already, so it gains no error.
  EXPECT_FALSE(s->Task("paused")->Err);
}

// Intake, views and commands from several threads at once (run under tsan).
TEST_F(SchedulerTest, ConcurrentUse) {
  // Four threads with 50 tasks each make 200. In each thread the move runs for j = 0, 5 up to 45,
  // ten times, and the pause for 0, 7 up to 49, eight times. The interleaving is open, so views
  // and store are compared with each other and not with a fixed order.
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i] {
      for (int j = 0; j < kEach; ++j) {
        const std::string id = "t" + std::to_string(i) + "-" + std::to_string(j);
        // A failed ASSERT in here leaves only this thread's lambda; the other threads and the test
        // body go on.
        ASSERT_TRUE(Add(NewTask(id)));
        if (j % 5 == 0) {
          ASSERT_FALSE(s->MoveToTop(id));
        }
        if (j % 7 == 0) {
          ASSERT_FALSE(s->Pause(id));
        }
        (void)s->Tasks();
        s->Each([](const model::Task& t) { EXPECT_FALSE(t.ID.empty()); });
        (void)s->Counts();
      }
    });
  }
  // Destroying a jthread joins it, so the commands have all returned before the snapshot;
  // otherwise the queue could change between the two walks.
  threads.clear();
  const auto before = s->Tasks();
  // The walk without copies sees the same queue, in the same order.
  std::vector<std::string> walked;
  s->Each([&walked](const model::Task& t) { walked.push_back(t.ID); });
  ASSERT_EQ(walked.size(), before.size());
  for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], before[i].ID);
  Shut();
  const auto recs = Stored();
  ASSERT_EQ(recs.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].Task.ID, before[i].ID);
    EXPECT_EQ(recs[i].Task.Status, before[i].Status);
  }
}

}  // namespace
}  // namespace wendloft::scheduler
