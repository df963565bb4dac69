// The downloads page's list, texts and section buttons over the demo node on a fixed clock.
#include "gui/pages/downloads/downloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/fixture_test.h"
#include "i18n/i18n.h"

namespace wendloft::downloads {
namespace {

using viewmodel::RecordingDesktop;

constexpr std::string_view kActive = "section:downloads.section.active";
constexpr std::string_view kFailed = "section:downloads.section.failed";
constexpr std::string_view kCompleted = "section:downloads.section.completed";

struct PageTest : viewmodel::Fixture, ::testing::Test {
  PageTest() {
    i18n::SetLanguage("en");
    m.Desktop = desktop;
  }
  ~PageTest() override { i18n::SetLanguage(""); }

  // The keys of the entries after a fresh layout; sections as "section:…=count", batch
  // members as ">ID", the last entry of a group with a trailing ".".
  std::vector<std::string> keys() {
    m.Refresh();
    page.layout(m);
    std::vector<std::string> out;
    for (const entry& e : page.entries) {
      std::string k = (e.inside ? ">" : "") + e.key;
      if (!e.title.empty()) k += "=" + std::to_string(e.count);
      if (e.last) k += ".";
      out.push_back(k);
    }
    return out;
  }
  const entry* find(std::string_view key) {
    auto it = std::ranges::find(page.entries, key, &entry::key);
    return it == page.entries.end() ? nullptr : &*it;
  }
  // The three tasks of a new batch: two downloading, one completed.
  std::vector<std::string> mixedBatch() {
    auto ids = batch({"https://example.com/a.zip", "https://example.com/b.iso", "https://example.com/c.mp4"});
    EXPECT_EQ(ids.size(), 3u);
    if (ids.size() != 3) return ids;
    tweak(ids[0], [](model::Task& t) { t.Status = "downloading"; });
    tweak(ids[1], [](model::Task& t) {
      t.Status = "downloading";
      t.Kind = "app";
    });
    tweak(ids[2], [](model::Task& t) {
      t.Status = "completed";
      t.Downloaded = t.Size;
      t.Kind = "video";
    });
    return ids;
  }
  std::vector<std::string> tasklistToasts;
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  Page page;
};

TEST_F(PageTest, DemoSections) {
  EXPECT_EQ(keys(), std::vector<std::string>({"header", std::string(kActive) + "=5", "t1", "t2", "t3", "t4", "t5.",
                                              std::string(kFailed) + "=1", "t10.", std::string(kCompleted) + "=4",
                                              "t6", "t7", "t8", "t9."}));
  EXPECT_EQ(find(kActive)->sec, 2);
  EXPECT_EQ(find("t10")->sec, 3);
  EXPECT_EQ(find(kActive)->tasks.size(), 5u);
  EXPECT_EQ(find("header")->sec, 0);
}

TEST_F(PageTest, FiltersAndKindsGiveFlatLists) {
  struct Case {
    int filter;
    std::string kind;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {viewmodel::kFilterCompleted, "", {"header", "t6", "t7", "t8", "t9."}},
      {viewmodel::kFilterFailed, "", {"header", "t10."}},
      {viewmodel::kFilterActive, "", {"header", "t1", "t2", "t3", "t4", "t5."}},
      {viewmodel::kFilterCompleted, "app", {"header", "t6", "t8."}},
      {viewmodel::kFilterAll, "app", {"header", std::string(kActive) + "=2", "t1", "t5.",
                                      std::string(kCompleted) + "=2", "t6", "t8."}},
      {viewmodel::kFilterFailed, "video", {"header"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.filter) + " " + c.kind);
    m.Filter = c.filter;
    m.Kind = c.kind;
    EXPECT_EQ(keys(), c.want);
    if (c.filter != viewmodel::kFilterAll) {
      for (const entry& e : page.entries) EXPECT_EQ(e.sec, 0);
    }
  }
}

TEST_F(PageTest, OnlyCompletedTasksShowOneSection) {
  for (const char* id : {"t1", "t2", "t3", "t4", "t5", "t10"}) {
    tweak(id, [](model::Task& t) { t.Status = "completed"; });
  }
  auto k = keys();
  EXPECT_EQ(k[1], std::string(kCompleted) + "=10");
  EXPECT_EQ(std::ranges::count_if(k, [](const std::string& s) { return s.starts_with("section:"); }), 1);
}

TEST_F(PageTest, EmptyTexts) {
  m.Filter = viewmodel::kFilterFailed;
  m.Kind = "video";
  EXPECT_EQ(keys(), std::vector<std::string>({"header"}));
  EXPECT_EQ(empty(m).title, "No tasks match");
  EXPECT_EQ(empty(m).hint, "");

  for (const auto& t : demo->Tasks()) ASSERT_FALSE(demo->Remove(t.ID, false));
  m.Filter = viewmodel::kFilterAll;
  m.Kind = "";
  EXPECT_EQ(keys(), std::vector<std::string>({"header"}));
  EXPECT_EQ(empty(m).title, "No Tasks");
  EXPECT_EQ(empty(m).hint, "Click + above or press Ctrl+N to start a download");
}

TEST_F(PageTest, Summary) {
  model::Overview o{.Speed = 31 * 1'048'576, .Active = 3, .FreeSpace = demo::kDemoFreeSpace};
  EXPECT_EQ(summary(o), "3 downloading · ↓ 31.0 MB/s · 412 GB free");
  o.Active = 0;
  EXPECT_EQ(summary(o), "Nothing downloading · 412 GB free");
}

TEST_F(PageTest, ABatchIsOneRowInItsStatusSection) {
  auto ids = mixedBatch();
  ASSERT_EQ(ids.size(), 3u);
  m.Refresh();
  const std::string bid = m.Task(ids[0]).first.BatchID;
  const std::string row = "batch:" + bid;
  auto k = keys();
  EXPECT_EQ(k[1], std::string(kActive) + "=8");
  EXPECT_EQ(k[2], row);
  for (const auto& id : ids) EXPECT_EQ(std::ranges::count(k, id), 0) << id;
  EXPECT_EQ(find(row)->batch->Total, 3);
  EXPECT_EQ(find(std::string(kCompleted))->count, 4);

  // Expanded, all its tasks follow indented, in the model's order.
  m.OpenBatches[bid] = true;
  k = keys();
  ASSERT_GE(k.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(k.begin() + 2, k.begin() + 6),
            std::vector<std::string>({row, ">" + ids[0], ">" + ids[1], ">" + ids[2]}));

  // With a kind that keeps one of its tasks, that task is a plain row and no batch row shows.
  m.Kind = "video";
  k = keys();
  EXPECT_EQ(std::ranges::count(k, row), 0);
  EXPECT_EQ(std::ranges::count(k, ids[2] + "."), 1) << ::testing::PrintToString(k);

  // Expanded with a kind that keeps two, the members follow regardless of the kind.
  m.Kind = "app";
  tweak(ids[2], [](model::Task& t) { t.Kind = "app"; });
  k = keys();
  auto at = std::ranges::find(k, row);
  ASSERT_NE(at, k.end());
  EXPECT_EQ(std::ranges::count_if(k, [](const std::string& s) { return s.starts_with(">"); }), 3);
}

TEST_F(PageTest, AFinishedBatchWithAFailureSitsInFailed) {
  auto ids = batch({"https://example.com/a.zip", "https://example.com/b.zip", "https://example.com/c.zip"});
  ASSERT_EQ(ids.size(), 3u);
  tweak(ids[0], [](model::Task& t) { t.Status = "failed"; });
  for (int i = 1; i < 3; ++i) tweak(ids[i], [](model::Task& t) { t.Status = "completed"; });
  m.Refresh();
  const std::string row = "batch:" + m.Task(ids[0]).first.BatchID;
  auto k = keys();
  auto failed = std::ranges::find(k, std::string(kFailed) + "=4");
  ASSERT_NE(failed, k.end());
  EXPECT_EQ(*(failed + 1), row);
  EXPECT_EQ(find(row)->sec, 3);

  // Once nothing of it is in "Failed", it stands in the first section that lists it.
  tweak(ids[0], [](model::Task& t) { t.Status = "paused"; });
  k = keys();
  EXPECT_EQ(find(row)->sec, 2);
}

TEST_F(PageTest, SectionButtons) {
  auto buttons = [&](std::string_view key) {
    std::vector<std::string> out;
    if (const entry* e = find(key)) {
      for (const auto& b : sectionButtons(*e)) out.push_back(b.Key + (b.Danger ? "!" : ""));
    }
    return out;
  };
  keys();
  EXPECT_EQ(buttons(kActive), std::vector<std::string>({"pause", "remove!"}));
  EXPECT_EQ(buttons(kFailed), std::vector<std::string>({"retry", "remove!"}));
  EXPECT_EQ(buttons(kCompleted), std::vector<std::string>({"remove!"}));

  // Only paused tasks in progress: Resume All.
  ASSERT_FALSE(m.PauseTasks({"t1", "t2", "t3", "t5"}));
  keys();
  EXPECT_EQ(buttons(kActive), std::vector<std::string>({"resume", "remove!"}));
  sectionAction(m, *find(kActive), "resume", [](const std::string&) {});
  keys();
  EXPECT_EQ(buttons(kActive), std::vector<std::string>({"pause", "remove!"}));

  // Awaiting confirmation: Start All and Reject All, no Remove All.
  tweak("t4", [](model::Task& t) { t.Status = "pending_confirm"; });
  tweak("t5", [](model::Task& t) { t.Status = "pending_confirm"; });
  auto k = keys();
  EXPECT_EQ(k[1], "section:downloads.section.pending=2");
  EXPECT_EQ(buttons("section:downloads.section.pending"), std::vector<std::string>({"start", "reject"}));
  sectionAction(m, *find("section:downloads.section.pending"), "reject", [](const std::string&) {});
  EXPECT_FALSE(m.Task("t4").second);
  EXPECT_FALSE(m.Task("t5").second);
}

TEST_F(PageTest, RemoveAllWaitsForTheConfirmation) {
  std::vector<std::string> toasts;
  keys();
  rec->Clear();
  sectionAction(m, *find(kFailed), "remove", [&](const std::string& s) { toasts.push_back(s); });
  EXPECT_EQ(std::ranges::count(rec->Ops(), "Remove"), 0);
  ASSERT_EQ(desktop->removals.size(), 1u);
  EXPECT_EQ(desktop->removals[0].ids, std::vector<std::string>({"t10"}));
  desktop->removals[0].answer(false);
  EXPECT_EQ(std::ranges::count(rec->Ops(), "Remove"), 1);
  EXPECT_FALSE(m.Task("t10").second);

  // A button the section does not offer does nothing.
  keys();
  rec->Clear();
  sectionAction(m, *find(kCompleted), "retry", [&](const std::string& s) { toasts.push_back(s); });
  sectionAction(m, *find(kCompleted), "start", [&](const std::string& s) { toasts.push_back(s); });
  EXPECT_EQ(std::ranges::count(rec->Ops(), "Resume"), 0);
  EXPECT_EQ(std::ranges::count(rec->Ops(), "Confirm"), 0);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(PageTest, KindMenu) {
  auto items = kindItems(m);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0], (KindItem{"", "All Types", true}));
  EXPECT_EQ(items[2], (KindItem{"video", "Videos", false}));
  EXPECT_EQ(kindLabel(m), "All Types");
  m.Kind = "video";
  items = kindItems(m);
  EXPECT_FALSE(items[0].Checked);
  EXPECT_TRUE(items[2].Checked);
  EXPECT_EQ(std::ranges::count_if(items, &KindItem::Checked), 1);
  EXPECT_EQ(kindLabel(m), "Videos");
}

}  // namespace
}  // namespace wendloft::downloads
