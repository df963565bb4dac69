// Task rows, batch rows and their menus over the demo node on a fixed clock.
#include "gui/tasklist/tasklist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"

namespace wendloft::tasklist {
namespace {

using viewmodel::RecordingDesktop;

constexpr std::int64_t MiB = 1'048'576;

// The demo node with a recording desktop, and the toasts shown.
struct Lists : viewmodel::Fixture, ::testing::Test {
  Lists() {
    i18n::SetLanguage("en");
    m.Desktop = desktop;
    m.Clock = [this] { return clock.Now(); };
  }
  ~Lists() override { i18n::SetLanguage(""); }

  model::Task task(std::string_view id) {
    m.Refresh();
    auto [t, ok] = m.Task(id);
    EXPECT_TRUE(ok) << id;
    return t;
  }
  // The labels of a menu, "-" for a separator and "name>" for a submenu.
  std::vector<std::string> labels(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& i : items) {
      if (i.Kind == MenuItem::kSeparator) {
        out.push_back("-");
      } else {
        out.push_back(i.Label + (i.Kind == MenuItem::kSubmenu ? ">" : ""));
      }
    }
    return out;
  }
  std::vector<std::string> menu(std::string_view id) { return labels(Menu(m, task(id), clock.Now())); }
  const MenuItem* submenu(const std::vector<MenuItem>& items, std::string_view label) {
    auto it = std::ranges::find(items, label, &MenuItem::Label);
    return it == items.end() ? nullptr : &*it;
  }
  Toast toaster() {
    return [this](const std::string& text) { toasts.push_back(text); };
  }

  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::vector<std::string> toasts;
};

// --- the figures column

struct FiguresCase {
  std::string name;
  std::string id;
  std::function<void(model::Task&)> change;  // may be empty
  bool hovered;
  Figures want;
};

TEST_F(Lists, FiguresFollowTheStatusAndTheHover) {
  const Button pause{"toggle", "Pause", "action.pause"};
  const std::vector<FiguresCase> cases = {
      {"completed shows its size", "t6", nullptr, false, {.Text = "640 MB"}},
      {"completed hovered opens and reveals",
       "t6",
       nullptr,
       true,
       {.Buttons = {{"open", "External", "action.open"}, {"reveal", "Folder", "action.reveal"}}}},
      {"downloading cuts toward zero", "t1", [](model::Task& t) { t.Downloaded = t.Size * 999 / 1000; }, false,
       {.Text = "99%"}},
      {"downloading hovered pauses", "t1", nullptr, true, {.Buttons = {pause}}},
      {"queued hovered pauses", "t5", nullptr, true, {.Buttons = {pause}}},
      {"size not known is 0%", "t5", [](model::Task& t) { t.Size = 0; }, false, {.Text = "0%"}},
      {"more than the size is 100%", "t5", [](model::Task& t) { t.Downloaded = t.Size * 2; }, false,
       {.Text = "100%"}},
      {"failed retries without hover", "t10", nullptr, false,
       {.Buttons = {{"toggle", "Retry", "action.retry", true}}}},
      {"paused resumes without hover", "t4", nullptr, false, {.Buttons = {{"toggle", "Play", "action.resume", true}}}},
      {"awaiting confirmation starts or rejects",
       "t5",
       [](model::Task& t) { t.Status = "pending_confirm"; },
       false,
       {.Buttons = {{"start", "Play", "action.start", true}, {"reject", "Cross", "action.reject"}}}},
      {"a password question shows the padlock without hover",
       "t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Step = "extract", .Phase = "password"};
       },
       false,
       {.Buttons = {{"password", "Lock", "action.enter_password", true}}}},
      {"extracting with no total is 100%",
       "t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Step = "extract", .Phase = "extract", .Done = 5, .Total = 0};
       },
       true,
       {.Text = "100%"}},
      {"extracting counts its own steps",
       "t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Step = "extract", .Phase = "extract", .Done = 1, .Total = 3};
       },
       false,
       {.Text = "33%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewmodel::Fixture fresh;
    if (c.change) ASSERT_FALSE(fresh.demo->Tweak(c.id, c.change));
    fresh.m.Refresh();
    auto [t, ok] = fresh.m.Task(c.id);
    ASSERT_TRUE(ok);
    EXPECT_EQ(RowFigures(t, c.hovered), c.want);
  }
}

TEST_F(Lists, StatusLineTone) {
  using components::Tone;
  struct Case {
    std::string id;
    std::function<void(model::Task&)> change;
    Tone want;
  };
  const std::vector<Case> cases = {
      {"t1", nullptr, Tone::kMuted},
      {"t10", nullptr, Tone::kDanger},
      {"t6", [](model::Task& t) { t.Signature->Status = "invalid"; }, Tone::kDanger},
      {"t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Phase = "password"};
       },
       Tone::kWarning},
      {"t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Phase = "extract"};
       },
       Tone::kMuted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.change) tweak(c.id, c.change);
    EXPECT_EQ(MetaTone(task(c.id)), c.want);
  }
}

TEST_F(Lists, TooltipNamesSourceMethodAndOrigin) {
  EXPECT_EQ(Tooltip(task("t3")), "Magnet link · BT / magnet download · From the CLI");
}

// --- the row menu

TEST_F(Lists, MenuItemsByState) {
  const std::string limit = "Speed Limit>";
  struct Case {
    std::string name;
    std::string id;
    std::function<void(model::Task&)> change;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"queued", "t5", nullptr,
       {"Pause", "Show in Folder", "Copy Link", "Download Next", "Schedule Start…", limit, "-", "Remove Task…"}},
      {"a torrent has no limit", "t3", nullptr, {"Pause", "Show in Folder", "Copy Link", "-", "Remove Task…"}},
      {"scheduled",
       "t5",
       [this](model::Task& t) { t.StartAt = clock.Now() + std::chrono::hours(2); },
       {"Pause", "Show in Folder", "Copy Link", "Change Start Time…", "Cancel Schedule", limit, "-", "Remove Task…"}},
      {"a start time gone by is not scheduled",
       "t5",
       [this](model::Task& t) { t.StartAt = clock.Now() - std::chrono::minutes(1); },
       {"Pause", "Show in Folder", "Copy Link", "Download Next", "Schedule Start…", limit, "-", "Remove Task…"}},
      {"paused", "t4", nullptr, {"Resume", "Show in Folder", "Copy Link", "Schedule Start…", limit, "-", "Remove Task…"}},
      {"completed", "t6", nullptr, {"Open", "Show in Folder", "Copy Link", "Download Again", "-", "Remove Task…"}},
      {"failed without another way", "t10", nullptr,
       {"Retry", "Show in Folder", "Copy Link", "Schedule Start…", limit, "-", "Remove Task…"}},
      {"failed with another way",
       "t7",
       [](model::Task& t) { t.Status = "failed"; },
       {"Retry", "Retry Another Way>", "Show in Folder", "Copy Link", "Schedule Start…", limit, "-", "Remove Task…"}},
      {"awaiting confirmation",
       "t5",
       [](model::Task& t) { t.Status = "pending_confirm"; },
       {"Start Download", "Reject", "-", "Show in Folder", "Copy Link", limit, "-", "Remove Task…"}},
      {"waiting for a password",
       "t9",
       [](model::Task& t) {
         t.Status = "post_processing";
         t.Post = model::PostState{.Phase = "password"};
       },
       {"Enter Password", "Show in Folder", "Copy Link", limit, "-", "Remove Task…"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewmodel::Fixture fresh;
    fresh.m.Clock = [&] { return fresh.clock.Now(); };
    if (c.change) ASSERT_FALSE(fresh.demo->Tweak(c.id, c.change));
    fresh.m.Refresh();
    auto [t, ok] = fresh.m.Task(c.id);
    ASSERT_TRUE(ok);
    EXPECT_EQ(labels(Menu(fresh.m, t, fresh.clock.Now())), c.want);
  }
}

TEST_F(Lists, AlternativesAreAskedForFailedTasksOnly) {
  auto asked = [&] { return static_cast<int>(rec->Asked().size()); };
  rec->Clear();
  (void)Menu(m, task("t5"), clock.Now());
  (void)Menu(m, task("t6"), clock.Now());
  EXPECT_EQ(asked(), 0);
  (void)Menu(m, task("t10"), clock.Now());
  EXPECT_EQ(asked(), 1);

  // Each opening asks again; the submenu lists the other methods by name.
  tweak("t7", [](model::Task& t) { t.Status = "failed"; });
  auto items = Menu(m, task("t7"), clock.Now());
  EXPECT_EQ(asked(), 2);
  const MenuItem* other = submenu(items, "Retry Another Way");
  ASSERT_NE(other, nullptr);
  ASSERT_FALSE(other->Items.empty());
  for (const MenuItem& i : other->Items) {
    EXPECT_TRUE(i.ID.starts_with("retry_with:")) << i.ID;
    EXPECT_NE(i.ID, "retry_with:official.yt-dlp/video");  // the one it used
    EXPECT_NE(i.ID, "retry_with:builtin/advanced");
    EXPECT_FALSE(i.Label.empty());
  }

  rec->Clear();
  Choose(m, "t7", other->Items.front().ID, toaster());
  EXPECT_EQ(rec->Ops(), std::vector<std::string>({"RetryWith"}));
  EXPECT_TRUE(toasts.empty());
}

TEST_F(Lists, SpeedLimitSubmenuChecksTheTasksLimit) {
  auto checked = [&](std::string_view id) {
    auto items = Menu(m, task(id), clock.Now());
    const MenuItem* limits = submenu(items, "Speed Limit");
    std::vector<std::string> out;
    if (limits == nullptr) return out;
    for (const MenuItem& i : limits->Items) {
      EXPECT_EQ(i.Kind, MenuItem::kCheck);
      if (i.Checked) out.push_back(i.Label);
    }
    return out;
  };
  auto items = Menu(m, task("t5"), clock.Now());
  const MenuItem* limits = submenu(items, "Speed Limit");
  ASSERT_NE(limits, nullptr);
  EXPECT_EQ(labels(limits->Items),
            std::vector<std::string>({"No limit", "512 KB/s", "1.0 MB/s", "2.0 MB/s", "5.0 MB/s", "10.0 MB/s"}));
  EXPECT_EQ(checked("t5"), std::vector<std::string>({"No limit"}));

  Choose(m, "t5", "limit:2097152", toaster());
  EXPECT_EQ(task("t5").Limit, 2 * MiB);
  EXPECT_EQ(checked("t5"), std::vector<std::string>({"2.0 MB/s"}));
  // A limit outside the list checks nothing.
  tweak("t5", [](model::Task& t) { t.Limit = 3 * MiB; });
  EXPECT_TRUE(checked("t5").empty());
  // A malformed item does nothing.
  rec->Clear();
  Choose(m, "t5", "limit:2x", toaster());
  Choose(m, "t5", "limit:-1", toaster());
  EXPECT_TRUE(rec->Ops().empty());
  EXPECT_TRUE(toasts.empty());
}

TEST_F(Lists, ChoosingItems) {
  // Copy Link copies the input and says so.
  Choose(m, "t6", "copy_link", toaster());
  ASSERT_EQ(desktop->asked.size(), 1u);
  EXPECT_EQ(desktop->asked[0], (RecordingDesktop::Asked{"CopyText", task("t6").Input}));
  EXPECT_EQ(toasts, std::vector<std::string>({"Link copied"}));

  // Reveal goes to the file manager; the partial file while unfinished.
  Choose(m, "t6", "reveal", toaster());
  EXPECT_EQ(desktop->asked.back(), (RecordingDesktop::Asked{"ShowInFolder", task("t6").Path}));
  Choose(m, "t1", "reveal", toaster());
  EXPECT_EQ(desktop->asked.back().arg, task("t1").Path + ".wendpart");

  // Pause, then the row's own button resumes.
  Choose(m, "t1", "pause", toaster());
  EXPECT_EQ(task("t1").Status, "paused");
  Choose(m, "t1", "toggle", toaster());
  EXPECT_NE(task("t1").Status, "paused");

  // Scheduling opens the dialog; cancelling the schedule clears the start time.
  Choose(m, "t5", "schedule", toaster());
  EXPECT_EQ(m.Scheduling, "t5");
  tweak("t5", [this](model::Task& t) { t.StartAt = clock.Now() + std::chrono::hours(1); });
  Choose(m, "t5", "unschedule", toaster());
  EXPECT_FALSE(task("t5").StartAt);

  // The password dialog opens on an empty text.
  m.Password = "left over";
  Choose(m, "t9", "password", toaster());
  EXPECT_EQ(m.Passwording, "t9");
  EXPECT_EQ(m.Password, "");

  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(Lists, ActionsOnATaskThatIsGone) {
  desktop->asked.clear();
  rec->Clear();
  for (const char* item : {"open", "reveal", "copy_link", "remove", "schedule"}) Choose(m, "gone", item, toaster());
  EXPECT_TRUE(desktop->asked.empty());
  EXPECT_TRUE(desktop->removals.empty());
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(m.Scheduling, "");

  // Toggling reports the coded error as a toast.
  Choose(m, "gone", "toggle", toaster());
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts.back(), i18n::ErrorMessage("task.not_found", {{"ID", "gone"}}));
}

TEST_F(Lists, RemoveWaitsForTheConfirmation) {
  Choose(m, "t6", "remove", toaster());
  ASSERT_EQ(desktop->removals.size(), 1u);
  EXPECT_EQ(desktop->removals[0].ids, std::vector<std::string>({"t6"}));
  EXPECT_TRUE(m.Task("t6").second);
  desktop->removals[0].answer(false);
  EXPECT_FALSE(m.Task("t6").second);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(Lists, ClicksOnARow) {
  Click(m, "t1");
  EXPECT_EQ(m.Detail, "t1");
  Click(m, "t2");
  EXPECT_EQ(m.Detail, "t2");
  Click(m, "t2");
  EXPECT_EQ(m.Detail, "");

  // A double click opens a completed task's file only.
  EXPECT_EQ(DoubleClick(m, "t1"), Opened::kNothing);
  EXPECT_TRUE(desktop->asked.empty());
  EXPECT_EQ(DoubleClick(m, "t6"), Opened::kOpened);
  EXPECT_EQ(m.Detail, "t6");
  ASSERT_EQ(desktop->asked.size(), 1u);
  EXPECT_EQ(desktop->asked[0], (RecordingDesktop::Asked{"OpenFile", task("t6").Path}));
}

TEST_F(Lists, InvalidSignatureAsksBeforeOpening) {
  tweak("t8", [](model::Task& t) { t.Signature->Status = "invalid"; });
  m.Refresh();
  EXPECT_EQ(DoubleClick(m, "t8"), Opened::kAsk);
  EXPECT_EQ(m.Detail, "t8");
  EXPECT_TRUE(desktop->asked.empty());
  OpenAnyway(m, "t8");
  ASSERT_EQ(desktop->asked.size(), 1u);
  EXPECT_EQ(desktop->asked[0].op, "OpenFile");
}

// --- batches

model::Batch sums(std::int64_t completed, std::int64_t failed, std::int64_t running, std::int64_t paused,
                  std::int64_t pending) {
  return model::Batch{.ID = "b1",
                      .Total = completed + failed + running + paused + pending,
                      .Completed = completed,
                      .Failed = failed,
                      .Running = running,
                      .Paused = paused,
                      .Pending = pending,
                      .Size = 3 * MiB,
                      .Progress = 0.4567};
}

TEST_F(Lists, BatchStatusAndFigures) {
  const Button retry{"retry", "Retry", "batch.retry_failed", true};
  const Button pause{"pause", "Pause", "batch.pause"};
  const Button resume{"resume", "Play", "batch.resume", true};
  struct Case {
    std::string name;
    model::Batch batch;
    std::string status;
    Figures still;
    Figures hovered;
    components::Tone tone;
  };
  using components::Tone;
  const std::vector<Case> cases = {
      {"running", sums(1, 0, 2, 0, 0), "downloading", {.Text = "45%"}, {.Buttons = {pause}}, Tone::kMuted},
      {"running with a failure", sums(0, 1, 1, 0, 0), "downloading", {.Text = "45%"}, {.Buttons = {pause}},
       Tone::kDanger},
      {"3 completed, 1 failed", sums(3, 1, 0, 0, 0), "failed", {.Buttons = {retry}}, {.Buttons = {retry}},
       Tone::kDanger},
      {"all completed", sums(3, 0, 0, 0, 0), "completed", {.Text = "3.0 MB"}, {}, Tone::kMuted},
      {"paused", sums(1, 0, 0, 2, 0), "paused", {.Text = "45%"}, {.Buttons = {resume}}, Tone::kMuted},
      {"awaiting confirmation", sums(0, 0, 0, 0, 2), "pending_confirm", {.Text = "45%"}, {}, Tone::kMuted},
      {"a failure among paused", sums(0, 1, 0, 1, 0), "paused", {.Buttons = {retry}}, {.Buttons = {retry}},
       Tone::kDanger},
      {"empty", sums(0, 0, 0, 0, 0), "paused", {.Text = "45%"}, {}, Tone::kMuted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status(c.batch), c.status);
    EXPECT_EQ(BatchFigures(c.batch, false), c.still);
    EXPECT_EQ(BatchFigures(c.batch, true), c.hovered);
    EXPECT_EQ(BatchTone(c.batch), c.tone);
    model::Task bar = BarTask(c.batch);
    EXPECT_EQ(bar.Status, c.status);
    EXPECT_EQ(bar.Size, 10000);
    EXPECT_EQ(bar.Downloaded, 4567);
  }
}

TEST_F(Lists, BatchRetryToastsWhatTheNodeAccepted) {
  auto ids = batch({"https://example.com/a.zip", "https://example.com/b.zip", "https://example.com/c.zip",
                    "https://example.com/d.zip"});
  ASSERT_EQ(ids.size(), 4u);
  for (int i = 0; i < 3; ++i) tweak(ids[i], [](model::Task& t) { t.Status = "completed"; });
  tweak(ids[3], [](model::Task& t) { t.Status = "failed"; });
  m.Refresh();
  const std::string bid = task(ids[0]).BatchID;
  ASSERT_EQ(Status(m.Batches.at(bid)), "failed");

  auto items = BatchMenu(m, m.Batches.at(bid));
  EXPECT_EQ(labels(items).front(), "Retry Failed Tasks");
  EXPECT_EQ(labels(items).back(), "Remove Batch");

  ChooseBatch(m, bid, "retry", toaster());
  EXPECT_EQ(toasts, std::vector<std::string>({"Retried 1 failed task"}));
  // Nothing left to retry: no toast.
  ChooseBatch(m, bid, "retry", toaster());
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(Lists, BatchMenuAndRows) {
  auto ids = batch({"https://example.com/a.zip", "https://example.com/b.zip"});
  ASSERT_EQ(ids.size(), 2u);
  tweak(ids[1], [](model::Task& t) { t.Status = "failed"; });
  m.Refresh();
  const std::string bid = task(ids[0]).BatchID;
  const model::Batch& b = m.Batches.at(bid);
  ASSERT_GT(b.Running, 0);
  auto menu = labels(BatchMenu(m, b));
  EXPECT_EQ(menu.front(), "Pause All");
  EXPECT_NE(std::ranges::find(menu, "Retry Failed Tasks"), menu.end());
  EXPECT_EQ(std::ranges::find(menu, "Resume All"), menu.end());
  EXPECT_EQ(BatchFigures(b, true).Buttons.front().Key, "pause");

  ChooseBatch(m, bid, "pause", toaster());
  EXPECT_EQ(task(ids[0]).Status, "paused");
  EXPECT_EQ(labels(BatchMenu(m, m.Batches.at(bid))).front(), "Resume All");

  // Expanding and collapsing.
  EXPECT_FALSE(IsOpen(m, bid));
  EXPECT_NE(BatchName(m.Batches.at(bid), false, clock.Now()).find("Expand batch"), std::string::npos);
  ToggleBatch(m, bid);
  EXPECT_TRUE(IsOpen(m, bid));
  ToggleBatch(m, bid);
  EXPECT_FALSE(IsOpen(m, bid));

  // Removing asks first, then forgets the open row.
  ToggleBatch(m, bid);
  ChooseBatch(m, bid, "remove", toaster());
  ASSERT_EQ(desktop->removals.size(), 1u);
  EXPECT_EQ(desktop->removals[0].ids, ids);
  desktop->removals[0].answer(true);
  EXPECT_FALSE(IsOpen(m, bid));
  EXPECT_FALSE(m.Task(ids[0]).second);
  EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace wendloft::tasklist
