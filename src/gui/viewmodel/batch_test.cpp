// Batch drafts and batches against the demo node, with a recording client around it where
// the exact submission or the handler lookups matter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "config/settings.h"
#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::viewmodel {
namespace {

constexpr std::string_view kDirect = "builtin/direct";
constexpr std::string_view kYT = "ext.yt/video";
const std::string kA = "https://example.com/a.zip";
const std::string kB = "https://example.com/b.zip";
const std::string kC = "https://example.com/c.zip";
const std::string kTube = "https://www.youtube.com/watch?v=abc";
const std::string kNobody = "https://exa%zzmple.com/a.zip";  // no method takes it

// The code is turned into an owned string so that it can be kept in a vector after the error is
// gone, as the removal test does. No error gives an empty text there.
std::string batchCode(const base::Error& err) { return std::string(model::CodeOf(err)); }

// Every link ends with a newline, the last one too: {kA, kB} gives two complete lines and no third
// one.
std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Sets TZ for the life of the object.
class LocalZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // then makes the C library take up the new zone. TZ belongs to the whole process, so objects
  // whose lives overlap must end in reverse order.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ is put back as unset, not as an empty string, because the C library reads an empty
  // TZ as UTC. That is why saved_ is optional.
  ~LocalZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the saved zone a second time at the end of its own life, perhaps over a
  // zone set in between.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The add dialog on the fake clock, opened.
struct Batching : Dialog {
  // The clock and the desktop are in place before the dialog opens, so nothing in OpenAdd runs
  // with the real time or without a desktop. The clock callback holds this, so the fixture must
  // stay where it was built.
  Batching() {
    m.Clock = [this] { return clock.Now(); };
    m.Desktop = desk;
    m.OpenAdd();
  }
  // The group with the key; fails the test when there is none.
  LinkGroup& group(std::string_view key) {
    // A fatal assertion cannot be used in a function that returns a value, so a miss records a
    // failure and the test runs on with this placeholder. It is static to keep the returned
    // reference valid, and it is shared by later misses, edits included.
    static LinkGroup none{};
    if (!m.Batch) {
      ADD_FAILURE() << "no batch draft";
      return none;
    }
    for (const auto& g : m.Batch->Groups) {
      if (g->Key == key) return *g;
    }
    ADD_FAILURE() << "no group " << key;
    return none;
  }
  std::vector<std::string> urls(const LinkGroup& g) const {
    std::vector<std::string> out;
    for (const auto& l : g.Links) out.push_back(l.URL + (l.On ? "" : " off") + (l.Exists ? " listed" : ""));
    return out;
  }
  // Without a draft the result is empty and no failure is recorded, unlike in group().
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    if (m.Batch)
      for (const auto& g : m.Batch->Groups) out.push_back(g->Key);
    return out;
  }
  // The batch submissions since the last clear.
  std::vector<model::BatchSubmission> batches() const {
    // Other recorded calls are passed over, so a test can count submissions whatever else the
    // model asked the client.
    std::vector<model::BatchSubmission> out;
    for (const auto& c : rec->Calls())
      if (c.op == "SubmitBatch") out.push_back(c.batch);
    return out;
  }

  // Shared with the model and kept here too, so that a test can read the questions put to the
  // desktop and answer them itself.
  std::shared_ptr<RecordingDesktop> desk = std::make_shared<RecordingDesktop>();
};

class BatchDraftTest : public ::testing::Test, public Batching {};

// --- the draft

TEST_F(BatchDraftTest, GroupsTheLinksByMethodAndSubmitsTheSwitchedOnOnes) {
  // The blanks around the stored input are there to show that they do not keep the typed link from
  // being recognised as listed.
  tweak("t5", [](model::Task& t) { t.Input = "  https://example.com/queued.zip "; });
  // The model compares links with its own task list, so the changed task has to be loaded before
  // the text is typed.
  m.Refresh();
  // Of these seven lines three links remain: a.zip, which counts once although it is typed twice,
  // the youtube link and queued.zip. The line starting with # is skipped altogether, while the
  // line without a link and the link no method takes end up in Invalid.
  type("https://example.com/a.zip\n"
       "# https://example.com/commented.zip\n"
       "see https://example.com/a.zip again\n"
       "https://www.youtube.com/watch?v=abc\n"
       "  no link here  \n"
       "https://exa%zzmple.com/a.zip\n"
       "https://example.com/queued.zip\n");
  ASSERT_TRUE(m.Batch);
  EXPECT_EQ(keys(), (std::vector<std::string>{std::string(kDirect), std::string(kYT)}));
  EXPECT_EQ(urls(group(kDirect)), (std::vector<std::string>{kA, "https://example.com/queued.zip off listed"}));
  EXPECT_EQ(urls(group(kYT)), std::vector<std::string>{kTube});
  EXPECT_EQ(m.Batch->Invalid, (std::vector<std::string>{"no link here", kNobody}));
  EXPECT_EQ(m.Batch->Existing, 1);
  // Count takes the links that are switched on and Total also those that are off: queued.zip makes
  // the difference between 2 and 3. The two invalid lines are in neither.
  EXPECT_EQ(m.Batch->Count(), 2);
  EXPECT_EQ(m.Batch->Total(), 3);
  EXPECT_EQ(group(kDirect).On(), 1);
  // The advanced method is offered for a single link only.
  EXPECT_EQ(handlerIDs(group(kYT).Choices),
            (std::vector<std::string>{"ext.yt/video", "ext.yt-list/video", "official.yt-dlp/video", "builtin/direct"}));

  rec->Clear();
  const std::size_t before = m.Tasks.size();
  Submitted r = m.Submit(base::Background());
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Count, 2);
  // The submission gives back one task to stand for the batch, the one of the first link sent.
  EXPECT_EQ(r.Task.Input, kA);
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].Items);
  std::vector<std::string> items;
  for (const auto& it : *sent[0].Items) items.push_back(it.Input + " " + it.Handler);
  EXPECT_EQ(items, (std::vector<std::string>{kA + " builtin/direct", kTube + " ext.yt/video"}));
  EXPECT_TRUE(sent[0].SaveDir.empty());
  EXPECT_TRUE(sent[0].Origin.empty());

  // The after-add reset, with the new batch's row expanded.
  EXPECT_EQ(m.Tasks.size(), before + 2);
  EXPECT_FALSE(m.Adding);
  EXPECT_FALSE(m.Batch);
  EXPECT_TRUE(m.Draft.empty());
  // The two lookups below use at(), which throws on a missing key, so an empty batch ID has to
  // stop the test here.
  ASSERT_FALSE(r.Task.BatchID.empty());
  EXPECT_TRUE(m.OpenBatches.at(r.Task.BatchID));
  EXPECT_EQ(m.Batches.at(r.Task.BatchID).Total, 2);
}

TEST_F(BatchDraftTest, ADraftWithEveryLinkOffAsksTheNodeNothing) {
  type(lines({kA, kB}));
  // The arguments are the group, the link within it and the new state. Both links share the direct
  // method, so they are links 0 and 1 of group 0.
  m.SetLink(0, 0, false);
  m.SetLink(0, 1, false);
  m.SetLink(0, 2, true);  // out of range: nothing
  m.SetLink(-1, 0, true);
  m.SetLink(1, 0, true);
  ASSERT_TRUE(m.Batch);
  EXPECT_EQ(m.Batch->Count(), 0);
  // Typing the links already caused handler lookups. They are cleared so that the empty record
  // below speaks for Submit alone.
  rec->Clear();
  Submitted r = m.Submit(base::Background());
  EXPECT_EQ(batchCode(r.Err), "input.empty");
  EXPECT_EQ(r.Count, 0);
  EXPECT_TRUE(rec->Calls().empty());
  // A refused submission leaves the dialog open with its draft.
  EXPECT_TRUE(m.Adding);

  // A pattern over the limit alone makes an empty batch, which submits nothing either.
  type("https://example.com/f[1-20000].bin");
  ASSERT_TRUE(m.Batch);
  // The pattern is kept as typed and is not expanded in part, so the draft exists but has no link
  // to send.
  EXPECT_EQ(m.Batch->TooMany, std::vector<std::string>{"https://example.com/f[1-20000].bin"});
  EXPECT_EQ(batchCode(m.Submit(base::Background()).Err), "input.empty");
  EXPECT_TRUE(rec->Calls().empty());
}

TEST_F(BatchDraftTest, EditsKeepTheChoicesOfTheLinksAndGroupsThatRemain) {
  tweak("t5", [](model::Task& t) { t.Input = kC; });
  m.Refresh();
  type(lines({kTube, kA, kNobody, kB, kC}));
  ASSERT_TRUE(m.Batch);
  // Groups stand in the order of their first links: youtube is group 0 and the direct download
  // group 1, which is what the SetLink calls below rely on. c.zip starts switched off because t5
  // already has it.
  EXPECT_EQ(urls(group(kDirect)), (std::vector<std::string>{kA, kB, kC + " off listed"}));
  m.SetLink(1, 0, false);  // a.zip
  m.SetLink(1, 2, true);   // the listed c.zip
  // This reference is used only up to the next edit. After that the group is looked up again,
  // since typing works the groups out anew.
  LinkGroup& tube = group(kYT);
  // The method is set before the pick, because changing the method clears the group's picks.
  tube.SetMethod(2);
  tube.Pick("quality", {"720"});
  tube.Closed = true;

  // b.zip goes, d.zip comes: only the new link is looked up (the first line is asked for the
  // dialog's own method list on every edit).
  rec->Clear();
  const std::string kD = "https://example.com/d.zip";
  type(lines({kTube, kA, kNobody, kC, kD}));
  // The links that stayed are answered from what earlier lookups gave. That holds for kNobody as
  // well: having found no method is remembered too.
  EXPECT_EQ(rec->Asked(), (std::vector<std::string>{kD, kTube}));
  // Both switches set by hand survive the edit: a.zip stays off, and c.zip stays on although it is
  // listed. d.zip is new and not listed, so it starts switched on.
  EXPECT_EQ(urls(group(kDirect)), (std::vector<std::string>{kA + " off", kC + " listed", kD}));
  EXPECT_EQ(m.Batch->Existing, 1);
  EXPECT_EQ(group(kYT).Chosen, 2);
  EXPECT_EQ(group(kYT).Picked("quality"), std::vector<std::string>{"720"});
  EXPECT_TRUE(group(kYT).Closed);

  // b.zip comes back: switched on as new, and still not looked up again.
  rec->Clear();
  type(lines({kTube, kA, kNobody, kC, kD, kB}));
  EXPECT_EQ(rec->Asked(), std::vector<std::string>{kTube});
  EXPECT_EQ(urls(group(kDirect)), (std::vector<std::string>{kA + " off", kC + " listed", kD, kB}));

  // A text that stops being a batch drops the draft: the next batch starts fresh.
  type(kA);
  // A single link is no batch, so the choices made above are gone with the draft.
  EXPECT_FALSE(m.Batch);
  type(lines({kTube, kA}));
  EXPECT_EQ(urls(group(kDirect)), std::vector<std::string>{kA});
  EXPECT_EQ(group(kYT).Chosen, 0);
  EXPECT_TRUE(group(kYT).Picks.empty());
}

TEST_F(BatchDraftTest, AGroupTakesItsFirstLinksMethods) {
  // youtu.be remembers the direct download, so its best method is that of example.com.
  store([](config::Settings& s) { s.Methods["youtu.be"] = std::string(kDirect); });
  type(lines({kA, "https://youtu.be/xyz"}));
  EXPECT_EQ(keys(), std::vector<std::string>{std::string(kDirect)});
  // The choices are those of a.zip, which opened the group and offers only the direct download. A
  // link that joins later adds none.
  EXPECT_EQ(handlerIDs(group(kDirect).Choices), std::vector<std::string>{std::string(kDirect)});
  EXPECT_EQ(group(kDirect).Links.size(), 2u);
}

TEST_F(BatchDraftTest, NewGroupsStartFromTheRememberedPicksThatStillFit) {
  store([](config::Settings& s) {
    // The choices are stored per method and host. "nonsense" is not a value the option offers, so
    // the new group below starts with "video" only.
    s.Choices[config::ChoiceKey("builtin/bt", "example.com")] = model::Selection{{"kinds", {"video", "nonsense"}}};
  });
  type(lines({"https://example.com/x.torrent", "https://other.example/y.torrent", kA}));
  LinkGroup& bt = group("builtin/bt");
  EXPECT_EQ(bt.Picks, (model::Selection{{"kinds", {"video"}}}));
  EXPECT_TRUE(group(kDirect).Picks.empty());

  // The picks of a group that was there already win over the remembered ones.
  bt.Pick("kinds", {"audio"});
  type(lines({"https://example.com/x.torrent", kA, kB}));
  // x.torrent stayed in the text, so its group counts as the same one and keeps "audio" instead of
  // going back to the stored "video".
  EXPECT_EQ(group("builtin/bt").Picks, (model::Selection{{"kinds", {"audio"}}}));
}

TEST_F(BatchDraftTest, AResolutionOfSeveralResourcesChoosesItsMethodWhereOffered) {
  // Three resources of three hosts. The first two can be taken by the chosen video method, the
  // plain file cannot.
  const std::vector<std::string> found = {kTube, "https://www.bilibili.com/video/BV1", kA};
  rec->OnResolve([&](const base::Context&) -> std::optional<base::Result<model::Resolution>> {
    model::Resolution r;
    r.Resources.emplace();
    for (const auto& u : found) r.Resources->push_back({.URL = u, .Protocol = "http"});
    return r;
  });
  m.Draft = "https://www.youtube.com/playlist?list=PL1";
  // Draft was written directly, so the model has to be told before a method can be selected for
  // the new link.
  m.DraftChanged();
  ASSERT_TRUE(select(kVideoMethod));
  // The resolution gives several resources, so the dialog goes on with a batch of them instead of
  // one resolved link.
  m.Choose();
  ASSERT_TRUE(m.Batch);
  EXPECT_EQ(m.Batch->Total(), 3);
  std::vector<std::string> chosen;
  // The key and the chosen method can differ. The key remains the method the links were grouped
  // by, while the method used for the resolution is chosen in each group that offers it. The group
  // of a.zip does not, so it keeps the direct download.
  for (const auto& g : m.Batch->Groups) chosen.push_back(g->Key + " " + (g->Handler() ? g->Handler()->ID : "none"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"ext.yt/video official.yt-dlp/video",
                                              "ext.bili/video official.yt-dlp/video",
                                              "builtin/direct builtin/direct"}));

  rec->Clear();
  ASSERT_FALSE(m.Submit(base::Background()).Err);
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> handlers;
  // What is sent is the group's chosen method and not its key: for the youtube link that is
  // kVideoMethod, not ext.yt/video.
  for (const auto& it : *sent[0].Items) handlers.push_back(it.Handler);
  EXPECT_EQ(handlers, (std::vector<std::string>{std::string(kVideoMethod), std::string(kVideoMethod),
                                                std::string(kDirect)}));
}

// --- a group's method and picks

TEST(LinkGroupTest, PicksBelongToTheChosenMethod) {
  const model::Option quality{.Key = "quality", .Kind = "single", .Values = {{.Value = "best"}, {.Value = "720"}},
                              .Default = {"best"}};
  const model::Option subs{.Key = "subs", .Kind = "multi", .Values = {{.Value = "en"}}, .Default = {"en"},
                           .HideWhen = {{"quality", {"audio"}}}};
  // A group works without a model, so it is built by hand here. Chosen is left at its default,
  // which makes "a" the method in use.
  LinkGroup g{.Key = "a", .Choices = {{.ID = "a", .Options = {quality, subs}}, {.ID = "b"}},
              .Links = {{.URL = "x", .On = true}, {.URL = "y"}}};
  EXPECT_EQ(g.On(), 1);
  EXPECT_EQ(g.Picked("quality"), std::vector<std::string>{"best"});
  // No value at all means that the method has no such option. This differs from an empty list,
  // which is a pick of nothing.
  EXPECT_EQ(g.Picked("other"), std::nullopt);
  g.Pick("quality", {"720"});
  EXPECT_EQ(g.Picked("quality"), std::vector<std::string>{"720"});
  g.PickToggle("subs", "en");  // out of the default: an explicit empty pick
  // The empty list is stored as a pick. If it were dropped, the default "en" would come back and
  // the user could not switch it off.
  EXPECT_EQ(g.Picked("subs"), std::vector<std::string>{});
  EXPECT_TRUE(g.OptionShown(subs));
  // A switch is stored as text in the same picks as the other options.
  g.PickSwitch("quality", true);
  EXPECT_EQ(g.Picked("quality"), std::vector<std::string>{"true"});
  // "audio" is not among the values of quality, yet Pick stores it as given, and that is enough to
  // meet the HideWhen rule of subs.
  g.Pick("quality", {"audio"});
  EXPECT_FALSE(g.OptionShown(subs));
  // For a single option an empty pick takes the stored one away, so the default "best" shows
  // again.
  g.Pick("quality", {});
  EXPECT_EQ(g.Picked("quality"), std::vector<std::string>{"best"});

  g.Pick("quality", {"720"});
  g.SetMethod(0);  // the same one keeps the picks
  // The two are quality with "720" and subs with its explicit empty list.
  EXPECT_EQ(g.Picks.size(), 2u);
  g.SetMethod(1);
  EXPECT_TRUE(g.Picks.empty());
  ASSERT_TRUE(g.Handler());
  EXPECT_EQ(g.Handler()->ID, "b");
  EXPECT_TRUE(g.Options().empty());
  // An index past the choices is kept and leaves the group without a method. Handler() then gives
  // null, and the options and picks read as absent instead of reaching outside the list.
  g.SetMethod(5);
  EXPECT_EQ(g.Handler(), nullptr);
  EXPECT_TRUE(g.Options().empty());
  EXPECT_EQ(g.Picked("quality"), std::nullopt);
}

TEST_F(BatchDraftTest, AGroupSendsItsVisiblePicksWithEveryLink) {
  store([](config::Settings& s) { s.Methods["youtube.com"] = std::string(kVideoMethod); });
  type(lines({kTube, "https://www.youtube.com/watch?v=def"}));
  LinkGroup& g = group(kVideoMethod);
  g.Pick("quality", {"audio"});
  g.Pick("subtitles", {"en"});  // hidden by audio
  rec->Clear();
  ASSERT_FALSE(m.Submit(base::Background()).Err);
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].Items->size(), 2u);
  // The subtitles pick stays in the group but is left out of the submission, because its option is
  // hidden while the quality is "audio".
  for (const auto& it : *sent[0].Items) EXPECT_EQ(it.Options, (model::Selection{{"quality", {"audio"}}})) << it.Input;
}

TEST_F(BatchDraftTest, AGroupWithoutAMethodSendsNothing) {
  type(lines({kA, kB}));
  // Chosen is set directly to an index the group does not have, so Handler() is null. Submit finds
  // this before it calls the node, and the whole batch is held back.
  m.Batch->Groups[0]->Chosen = 7;
  rec->Clear();
  EXPECT_EQ(batchCode(m.Submit(base::Background()).Err), "handler.none");
  EXPECT_TRUE(rec->Calls().empty());
}

// --- the batch options

TEST(BatchFolderNameTest, NamesTheFolderByTheLocalTime) {
  // The zone must be set before the cases are built, since FromLocal reads their numbers as local
  // time. The same zone then turns them back into the name: 3:04:05 comes out as 03.04.05, padded
  // to two digits.
  LocalZone zone("Asia/Shanghai");
  struct Case {
    const char* lang;
    base::Time at;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"en", base::FromLocal(2026, 3, 5, 14, 7, 9), "Batch 2026-03-05 14.07.09"},
           {"en", base::FromLocal(2026, 1, 2, 3, 4, 5), "Batch 2026-01-02 03.04.05"},
           {"zh-CN", base::FromLocal(2026, 12, 31, 23, 59, 59), "批量任务 2026-12-31 23.59.59"}}) {
    i18n::SetLanguage(c.lang);
    EXPECT_EQ(BatchFolderName(c.at), c.want);
  }
  // The language is shared by the whole program, so the last case's must not stay for the tests
  // that follow.
  i18n::SetLanguage("");
}

struct OptionsCase {
  std::string name{};
  bool folder = false, paused = false, scheduled = false;
  // Only the hour and the minute vary, since these are the only parts of BatchAt that count.
  int hour = 0, minute = 0;  // of BatchAt
  std::string wantFolder{};
  bool wantPaused = false;
  std::optional<base::Time> wantStart{};
  std::string wantStatus{};
};

class BatchOptionsTest : public ::testing::TestWithParam<OptionsCase>, public Batching {};

// kStart is 09:00 UTC.
const base::Time kTomorrow0830 = kStart + std::chrono::hours(23) + std::chrono::minutes(30);
// 09:00 and 12:15 make 21:15 on the same day. The 23:30 added above pass midnight and end at 08:30
// of the next day.
const base::Time kToday2115 = kStart + std::chrono::hours(12) + std::chrono::minutes(15);

TEST_P(BatchOptionsTest, SendsTheBatchOptions) {
  const OptionsCase& c = GetParam();
  // kStart is given in UTC, so the local times typed into BatchAt must be UTC as well for the
  // expected starts to match.
  LocalZone zone("UTC");
  i18n::SetLanguage("en");
  m.BatchFolder = c.folder;
  m.BatchPaused = c.paused;
  m.BatchScheduled = c.scheduled;
  // The date and the 42 seconds are there to be ignored. The start is the next time the clock
  // shows this hour and minute, with zero seconds: 8:30 becomes kTomorrow0830, not a day in 2001.
  m.BatchAt = base::FromLocal(2001, 7, 7, c.hour, c.minute, 42);
  type(lines({kA, kB}));
  rec->Clear();
  Submitted r = m.Submit(base::Background());
  // Reset before the first assertion that can leave the test, so that a failure does not pass the
  // language on to other tests.
  i18n::SetLanguage("");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Folder, c.wantFolder);
  EXPECT_EQ(sent[0].Paused, c.wantPaused);
  EXPECT_EQ(sent[0].StartAt, c.wantStart);
  // Looks past the submission at the tasks the node made of it, so that an option that is sent but
  // has no effect would be noticed.
  for (const auto& t : m.BatchTasks(r.Task.BatchID)) {
    EXPECT_EQ(t.Status, c.wantStatus) << t.ID;
    EXPECT_EQ(t.StartAt, c.wantStart) << t.ID;
    // The batch's folder lies below the node's own save directory. Without one the files go
    // straight into that directory.
    std::string dir = std::string(demo::kDemoSaveDir) + (c.wantFolder.empty() ? "" : "/" + c.wantFolder);
    EXPECT_EQ(t.SaveDir, dir) << t.ID;
  }
}

// The clock stands at 09:00, so 08:30 is over for today and moves to tomorrow, while 21:15 is
// still to come. With both switches on the schedule wins: Paused is sent as false and the tasks
// wait as queued.
INSTANTIATE_TEST_SUITE_P(
    Options, BatchOptionsTest,
    ::testing::Values(
        OptionsCase{.name = "none", .wantStatus = "queued"},
        OptionsCase{.name = "paused", .paused = true, .wantPaused = true, .wantStatus = "paused"},
        OptionsCase{.name = "scheduled before now starts tomorrow", .scheduled = true, .hour = 8, .minute = 30,
                    .wantStart = kTomorrow0830, .wantStatus = "queued"},
        OptionsCase{.name = "scheduled and paused is never paused", .paused = true, .scheduled = true, .hour = 21,
                    .minute = 15, .wantStart = kToday2115, .wantStatus = "queued"},
        OptionsCase{.name = "own folder", .folder = true, .wantFolder = "Batch 2026-03-02 09.00.00",
                    .wantStatus = "queued"}),
    [](const auto& info) { return TestName(info.param.name); });

TEST_F(BatchDraftTest, TheCarriedHeaderAndCookiesGoWithEveryLink) {
  const model::Cookie sid{.Name = "sid", .Value = "v", .Domain = "example.com", .Path = "/"};
  m.OpenBatchCarrying({kA, kB, kTube}, {{"Referer", "https://example.com/"}}, {sid});
  rec->Clear();
  ASSERT_FALSE(m.Submit(base::Background()).Err);
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].Items->size(), 3u);
  for (const auto& it : *sent[0].Items) {
    EXPECT_EQ(it.Header, (std::map<std::string, std::string>{{"Referer", "https://example.com/"}})) << it.Input;
    ASSERT_EQ(it.Cookies.size(), 1u) << it.Input;
    EXPECT_EQ(it.Cookies[0].Name, "sid");
  }

  // Without carried data nothing is added, and the handler cache is gone after the add (the
  // links, now listed, start switched off).
  rec->Clear();
  m.OpenAddWith(lines({kA, kB, kC}));
  // b.zip is counted because the first line is also asked for the dialog's own method list, which
  // would blur the count for a.zip. Had the cache outlived the add, the count would be 0.
  EXPECT_EQ(std::ranges::count(rec->Asked(), kB), 1);
  // Only c.zip is switched on, so it is the one link the next submission carries.
  EXPECT_EQ(urls(group(kDirect)), (std::vector<std::string>{kA + " off listed", kB + " off listed", kC}));
  rec->Clear();
  ASSERT_FALSE(m.Submit(base::Background()).Err);
  auto plain = batches();
  ASSERT_EQ(plain.size(), 1u);
  for (const auto& it : *plain[0].Items) {
    EXPECT_TRUE(it.Header.empty());
    EXPECT_TRUE(it.Cookies.empty());
  }
}

// --- what the node answers

struct AnswerCase {
  std::string name{};
  // Gives the node's answer to the submission of a.zip and b.zip.
  std::function<base::Result<model::BatchResult>(demo::Client& demo, const model::BatchSubmission& sub)> answer{};
  std::string code{};
  std::int64_t count = 0;
};

class BatchAnswerTest : public ::testing::TestWithParam<AnswerCase>, public Batching {};

TEST_P(BatchAnswerTest, GivesWhatWasAddedAndTheFirstFailure) {
  const AnswerCase& c = GetParam();
  // The case gets the demo client itself, so it can add part of the batch for real without passing
  // through this hook again.
  rec->OnSubmitBatch([&](const model::BatchSubmission& sub) -> std::optional<base::Result<model::BatchResult>> {
    return c.answer(*demo, sub);
  });
  type(lines({kA, kB}));
  // A copy, taken to show that a submission that added nothing leaves the expanded rows as they
  // were.
  const auto open = m.OpenBatches;
  Submitted r = m.Submit(base::Background());
  EXPECT_EQ(batchCode(r.Err), c.code);
  EXPECT_EQ(r.Count, c.count);
  // One added task is enough to count as an add: the dialog closes and the batch's row opens, even
  // though the error of the failed input is reported along with it.
  if (c.count > 0) {
    EXPECT_EQ(r.Task.Input, kA);
    EXPECT_FALSE(m.Adding);
    EXPECT_TRUE(m.OpenBatches.at(r.Task.BatchID));
  } else {
    EXPECT_TRUE(r.Task.ID.empty());
    EXPECT_TRUE(m.Adding);  // the draft stays for another try
    ASSERT_TRUE(m.Batch);
    EXPECT_EQ(m.Batch->Count(), 2);
    EXPECT_EQ(m.OpenBatches, open);
  }
}

// Only the input and the code are filled in, which is all the model needs to report a failure.
model::Failure failed(std::string input, std::string_view code) {
  return {.Input = std::move(input), .Error = model::Error{.Code = std::string(code)}};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BatchAnswerTest,
    ::testing::Values(
        AnswerCase{"the node refuses the batch",
                   [](demo::Client&, const model::BatchSubmission&) -> base::Result<model::BatchResult> {
                     return base::Fail(model::Errorf(model::code::kNetFailed));
                   },
                   "net.failed", 0},
        AnswerCase{"one input fails",
                   [](demo::Client& demo, const model::BatchSubmission& sub) -> base::Result<model::BatchResult> {
                     // The submission is const, so a copy is cut down to a.zip and really added.
                     // The failure of b.zip is then put into that result, which gives one task and
                     // one error.
                     model::BatchSubmission first = sub;
                     first.Items->resize(1);
                     auto r = demo.SubmitBatch(base::Background(), first);
                     if (r) r->Failed = std::vector<model::Failure>{failed(kB, model::code::kInputDuplicate)};
                     return r;
                   },
                   "input.duplicate", 1},
        AnswerCase{"every input fails",
                   [](demo::Client&, const model::BatchSubmission&) -> base::Result<model::BatchResult> {
                     // The two failures have different codes to show which one is reported: the
                     // first, handler.none.
                     return model::BatchResult{
                         .Failed = std::vector{failed(kA, model::code::kHandlerNone), failed(kB, "input.duplicate")}};
                   },
                   "handler.none", 0},
        AnswerCase{"a failure without its error",
                   [](demo::Client&, const model::BatchSubmission&) -> base::Result<model::BatchResult> {
                     // The failure names an input but carries no error. It must still not pass for
                     // a success, so the model reports it as internal.
                     return model::BatchResult{.Failed = std::vector{model::Failure{.Input = kA}}};
                   },
                   "internal", 0}),
    [](const auto& info) { return TestName(info.param.name); });

// --- batches in the list

struct Listed : Batching {
  // A batch of four links: downloading, queued, paused and failed; and a batch apart.
  Listed() {
    // The order matters: statuses below are matched by index, and tests use ids[3] as the failed
    // youtube task.
    ids = batch({kA, kB, kC, kTube});
    other = batch({"https://example.com/other.zip"});
    const std::vector<std::string_view> statuses = {model::kStatusDownloading, model::kStatusQueued,
                                                    model::kStatusPaused, model::kStatusFailed};
    for (std::size_t i = 0; i < ids.size(); ++i)
      tweak(ids[i], [&](model::Task& t) { t.Status = std::string(statuses[i]); });
    // Failed as well, so that a retry reaching beyond its own batch would show.
    tweak(other[0], [](model::Task& t) { t.Status = std::string(model::kStatusFailed); });
    // The changes were made at the node. The model has to load them before the batch ID is read
    // from its list and before its batch actions can tell the states apart.
    m.Refresh();
    id = m.Task(ids[0]).first.BatchID;
    rec->Clear();
  }
  // Gives each call as the operation, the task and, if there is one, the handler. Listing the
  // tasks does not appear here but is counted by Lists().
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& c : rec->Calls()) out.push_back(c.op + " " + c.task + (c.handler.empty() ? "" : " " + c.handler));
    return out;
  }
  std::vector<std::string> ids{};
  std::vector<std::string> other{};
  std::string id{};
};

class BatchListTest : public ::testing::Test, public Listed {};

TEST(BatchActions, ReachOnlyTheBatchsTasksOfTheirState) {
  struct Case {
    std::string name;
    std::function<std::int64_t(Model&, const std::string&)> act;
    // The task IDs are only known once a Listed exists, so a case names its tasks by index and
    // they are looked up when it runs.
    std::vector<int> touched;  // indexes into ids
    std::string op;
    std::int64_t result;
  };
  for (const Case& c : std::vector<Case>{
           {"pause", [](Model& m, const std::string& id) { m.PauseBatch(id); return std::int64_t{0}; }, {0, 1},
            "Pause", 0},
           {"resume", [](Model& m, const std::string& id) { m.ResumeBatch(id); return std::int64_t{0}; }, {2},
            "Resume", 0},
           {"retry failed", [](Model& m, const std::string& id) { return m.RetryFailed(id); }, {3}, "Resume", 1},
           {"an unknown batch", [](Model& m, const std::string&) { return m.RetryFailed("nope"); }, {}, "", 0}}) {
    SCOPED_TRACE(c.name);
    // Each case needs its own batch, since an action changes the states the next one would select
    // by.
    Listed fresh;
    const std::int64_t got = c.act(fresh.m, fresh.id);
    std::vector<std::string> want;
    // Pausing reaches the downloading and the queued task, resuming only the paused one. The
    // failed task is left to RetryFailed, which sends the same Resume call for it.
    for (int i : c.touched) want.push_back(c.op + " " + fresh.ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fresh.sent(), want);
    EXPECT_EQ(got, c.result);
    // The list is loaded once per action and not once per task, also when the batch is unknown and
    // there was nothing to do.
    EXPECT_EQ(fresh.rec->Lists(), 1);  // one refresh
  }
}

TEST_F(BatchListTest, BatchTasksKeepTheListOrder) {
  EXPECT_EQ(IDs(m.BatchTasks(id)), ids);
  EXPECT_TRUE(m.BatchTasks("").empty());
}

TEST_F(BatchListTest, RetryingFailedTasksWithAnotherMethod) {
  // The failed youtube task used the direct download.
  EXPECT_EQ(handlerIDs(m.FailedAlternatives(id)),
            (std::vector<std::string>{"ext.yt/video", "ext.yt-list/video", "official.yt-dlp/video"}));
  EXPECT_EQ(m.Batches.at(id).Failed, 1);

  // The direct download is not among the alternatives, so no task is retried and the node is not
  // called.
  EXPECT_EQ(m.RetryFailedWith(id, kDirect), 0);
  EXPECT_TRUE(sent().empty());

  EXPECT_EQ(m.RetryFailedWith(id, kVideoMethod), 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"RetryWith " + ids[3] + " " + std::string(kVideoMethod)});
  EXPECT_EQ(m.Task(ids[3]).first.HandlerID, kVideoMethod);
  // The counts follow at once, because the retried task is queued again and the model has reloaded
  // its list.
  EXPECT_EQ(m.Batches.at(id).Failed, 0);
  EXPECT_TRUE(m.FailedAlternatives(id).empty());  // none failed

  // The other batch's failed task was left alone.
  EXPECT_EQ(m.Task(other[0]).first.Status, model::kStatusFailed);
}

TEST_F(BatchListTest, RetryWithRetriesOneTask) {
  EXPECT_FALSE(m.RetryWith(ids[3], kYT));
  EXPECT_EQ(m.Task(ids[3]).first.HandlerID, kYT);
  EXPECT_EQ(m.Task(ids[3]).first.Status, model::kStatusQueued);
  // The node's error for an unknown task is handed back to the caller.
  EXPECT_EQ(batchCode(m.RetryWith("t999", kYT)), "task.not_found");
}

TEST_F(BatchListTest, RemovingABatchAsksFirst) {
  const std::string otherID = m.Task(other[0]).first.BatchID;
  m.OpenBatches[id] = true;
  m.OpenBatches[otherID] = true;
  std::vector<std::string> done;
  // RemoveBatch only puts the question to the desktop and returns. The removal and the callback
  // wait for the answer, so until then the record and done stay empty.
  m.RemoveBatch(id, [&](base::Error err) { done.push_back(batchCode(err)); });
  ASSERT_EQ(desk->removals.size(), 1u);
  EXPECT_EQ(desk->removals[0].ids, ids);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(done.empty());

  // Answering false does not call the removal off: each task of the batch is removed, in list
  // order.
  desk->removals[0].answer(false);
  std::vector<std::string> want;
  for (const auto& t : ids) want.push_back("Remove " + t);
  EXPECT_EQ(sent(), want);
  // The callback comes once for the whole batch, not once per task, and its empty code means no
  // error.
  EXPECT_EQ(done, std::vector<std::string>{""});
  // The expanded state goes with the batch, while the other batch keeps its own.
  EXPECT_FALSE(m.OpenBatches.contains(id));
  EXPECT_TRUE(m.OpenBatches.contains(otherID));
  EXPECT_FALSE(m.Batches.contains(id));

  // A batch without listed tasks asks nothing and calls nothing back.
  m.RemoveBatch(id, [&](base::Error) { done.push_back("again"); });
  // No callback is needed here, since a batch without tasks ends before there is a question or a
  // result.
  m.RemoveBatch("nope", nullptr);
  EXPECT_EQ(desk->removals.size(), 1u);
  EXPECT_EQ(done.size(), 1u);
}

}  // namespace
}  // namespace wendloft::viewmodel
