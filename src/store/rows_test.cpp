/*
 * Drives a store through its own calls and checks the batch, progress and settings rows that come
 * back, in places with plain SQL on what Raw() gives. The fixture opens a store on a fake clock
 * before each test, and Reopen closes and opens it again within one. A base::Error counts as true
 * when it holds a failure, so ASSERT_FALSE around a write means that the write succeeded. Reads
 * return a result instead, where has_value() means success.
 */
#include <chrono>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "config/settings.h"
#include "store/test_support.h"
#include "testing/fake_clock.h"

namespace wendloft::store {
namespace {

using namespace std::chrono_literals;

// A whole number of milliseconds, because times are stored through UnixMilli and a finer part
// could not survive the comparison after reading back.
const base::Time kAt = base::FromUnixMilli(1'714'557'600'000);

// An empty batch serves the tests that need a task row just as the parent of a progress row.
Record TaskIn(std::string id, std::string batch) {
  Record r;
  r.Task.ID = std::move(id);
  r.Task.BatchID = std::move(batch);
  r.Task.CreatedAt = kAt;
  return r;
}

// Keeps the order of the input, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> IDs(const std::vector<model::Batch>& bs) {
  std::vector<std::string> out;
  for (const auto& b : bs) out.push_back(b.ID);
  return out;
}

class RowsTest : public StoreTest {
 protected:
  void SetUp() override {
    st_ = OpenStore(clock_);
    ASSERT_TRUE(st_);
  }
  // The old connection is closed first, so the new one starts from the saved data and runs the
  // start-up pruning. A failed ASSERT here leaves just this helper; the calling test goes on.
  void Reopen() {
    ASSERT_FALSE(st_->Close());
    st_ = OpenStore(clock_);
    ASSERT_TRUE(st_);
  }
  // Uses EXPECT because ASSERT needs a function returning void; after a failed read the caller
  // gets an empty list.
  std::vector<model::Batch> Batches() {
    auto bs = st_->Batches(ctx_);
    EXPECT_TRUE(bs.has_value());
    return bs.value_or(std::vector<model::Batch>{});
  }

  // Declared before st_ and so destroyed after it, since the store reads the time from this clock.
  testing::FakeClock clock_;
  std::unique_ptr<Store> st_;
};

TEST_F(RowsTest, BatchesKeepTheirCreationTimeAndComeInOrder) {
  auto batch = [](std::string id, base::Time at, std::string dir) {
    model::Batch b;
    b.ID = std::move(id);
    b.Origin = "gui";
    b.SaveDir = std::move(dir);
    b.CreatedAt = at;
    b.Total = 7;  // a sum, never stored
    return b;
  };
  // Saved out of order on purpose: "b" is a second later than the others, while "c" and "a" share
  // a time and can be told apart by ID alone. The expected order is therefore a, c, b.
  ASSERT_FALSE(st_->SaveBatch(ctx_, batch("b", kAt + 1s, "/one")));
  ASSERT_FALSE(st_->SaveBatch(ctx_, batch("c", kAt, "/two")));
  ASSERT_FALSE(st_->SaveBatch(ctx_, batch("a", kAt, "/three")));
  // An hour earlier than the rest: if saving again replaced the creation time, "b" would move to
  // the front instead of staying last.
  model::Batch again = batch("b", kAt - 1h, "/moved");
  again.Origin = "cli";
  ASSERT_FALSE(st_->SaveBatch(ctx_, again));

  auto got = Batches();
  EXPECT_EQ(IDs(got), (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].CreatedAt, kAt + 1s);
  EXPECT_EQ(got[2].Origin, "cli");
  EXPECT_EQ(got[2].SaveDir, "/moved");
  EXPECT_EQ(got[2].Total, 0);

  ASSERT_FALSE(st_->DeleteBatch(ctx_, "c"));
  EXPECT_EQ(IDs(Batches()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RowsTest, BatchesThatNoTaskNamesGoWhenTheStoreOpens) {
  model::Batch b;
  b.CreatedAt = kAt;
  // "ahead" never gets a task, "kept" keeps one, and "emptied" loses its single task again. All
  // share one creation time, so they are listed by ID.
  for (const char* id : {"ahead", "kept", "emptied"}) {
    b.ID = id;
    ASSERT_FALSE(st_->SaveBatch(ctx_, b));
  }
  ASSERT_FALSE(st_->SaveTask(ctx_, TaskIn("t1", "kept")));
  ASSERT_FALSE(st_->SaveTask(ctx_, TaskIn("t2", "emptied")));
  ASSERT_FALSE(st_->DeleteTask(ctx_, "t2"));

  // While the node runs, a batch whose tasks are still on their way stays listed.
  EXPECT_EQ(IDs(Batches()), (std::vector<std::string>{"ahead", "emptied", "kept"}));
  // Listed a second time to show that reading the batches does not itself prune them.
  EXPECT_EQ(IDs(Batches()), (std::vector<std::string>{"ahead", "emptied", "kept"}));

  Reopen();
  EXPECT_EQ(IDs(Batches()), (std::vector<std::string>{"kept"}));
  auto raw = Raw();
  // Counts the table itself, so a row that is merely left out of the listing would still be
  // noticed.
  EXPECT_EQ(QueryInt(raw, "SELECT count(*) FROM batches"), 1);
}

TEST_F(RowsTest, ProgressRowsShareTheirTimeAndGoWithTheirTask) {
  // The progress rows refer to these tasks by foreign key, so the tasks have to exist first.
  for (const char* id : {"t1", "t2"}) ASSERT_FALSE(st_->SaveTask(ctx_, TaskIn(id, "")));
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The eight bytes are 00, ff, the five letters of "state" and the newline.
  const std::string binary("\x00\xffstate\n", 8);
  ASSERT_FALSE(st_->SaveProgress(ctx_, {Progress{"t1", "http", binary}, Progress{"t2", "bt", ""}}));

  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "SELECT count(DISTINCT updated_at) FROM progress"), 1);
  EXPECT_EQ(QueryInt(raw, "SELECT updated_at FROM progress LIMIT 1"), base::UnixMilli(clock_.Now()));
  // The empty state of "t2" must be a blob too, not NULL or text.
  EXPECT_EQ(QueryText(raw, "SELECT group_concat(typeof(state)) FROM progress"), "blob,blob");

  auto p = st_->LoadProgress(ctx_, "t1");
  // There are two layers: the outer value says that the query worked, the inner one that a row was
  // found.
  ASSERT_TRUE(p.has_value() && p->has_value());
  EXPECT_EQ((*p)->TaskID, "t1");
  EXPECT_EQ((*p)->Engine, "http");
  EXPECT_EQ((*p)->State, binary);

  // A later write replaces engine, state and time.
  clock_.Advance(5s);
  ASSERT_FALSE(st_->SaveProgress(ctx_, {Progress{"t1", "stream", "v2"}}));
  p = st_->LoadProgress(ctx_, "t1");
  ASSERT_TRUE(p.has_value() && p->has_value());
  EXPECT_EQ((*p)->Engine, "stream");
  EXPECT_EQ((*p)->State, "v2");
  EXPECT_EQ(QueryInt(raw, "SELECT updated_at FROM progress WHERE task_id = 't1'"), base::UnixMilli(clock_.Now()));

  ASSERT_FALSE(st_->DeleteTask(ctx_, "t1"));
  p = st_->LoadProgress(ctx_, "t1");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->has_value());
  // Task "t2" still exists, so its progress row goes by this call, while the row of "t1" went with
  // its task. The count of 0 covers both.
  ASSERT_FALSE(st_->DeleteProgress(ctx_, "t2"));
  EXPECT_EQ(QueryInt(raw, "SELECT count(*) FROM progress"), 0);
  EXPECT_FALSE(st_->SaveProgress(ctx_, std::span<const Progress>()));
}

TEST_F(RowsTest, AFailingProgressRowRollsTheWholeWriteBack) {
  ASSERT_FALSE(st_->SaveTask(ctx_, TaskIn("t1", "")));
  // No task "ghost": the foreign key refuses its row.
  auto err = st_->SaveProgress(ctx_, {Progress{"t1", "http", "s"}, Progress{"ghost", "http", "s"}});
  EXPECT_EQ(sql::PrimaryCode(err), 19) << err.Text();  // SQLITE_CONSTRAINT
  // "t1" comes before "ghost" in the same call, so its missing row shows that the earlier insert
  // was undone too.
  auto p = st_->LoadProgress(ctx_, "t1");
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->has_value());
  // The connection is usable afterwards.
  EXPECT_FALSE(st_->SaveProgress(ctx_, {Progress{"t1", "http", "s"}}));
}

TEST_F(RowsTest, SettingsByKey) {
  config::Settings want;
  want.SaveDir = "/dl";
  want.MaxActive = 3;
  want.Proxy = model::Proxy{"custom", "http://proxy.example:8080"};
  ASSERT_FALSE(st_->SetSetting(ctx_, "core", ToJSON(want)));
  config::Settings got;
  auto found = st_->Setting(ctx_, "core", got);
  ASSERT_TRUE(found.has_value()) << found.error().Text();
  EXPECT_TRUE(*found);
  // Compared as dumped JSON, so a field that ToJSON leaves out would not be checked here.
  EXPECT_EQ(base::DumpJSON(ToJSON(got)), base::DumpJSON(ToJSON(want)));

  // Absent: not found, destination untouched.
  config::Settings untouched;
  untouched.SaveDir = "/keep";
  found = st_->Setting(ctx_, "missing", untouched);
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(*found);
  EXPECT_EQ(untouched.SaveDir, "/keep");

  // A value of another shape is the decoder's failure, and the destination stays.
  ASSERT_FALSE(st_->SetSetting(ctx_, "core", base::Json::array({1, 2})));
  found = st_->Setting(ctx_, "core", untouched);
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().Text().find("cannot unmarshal array"), std::string::npos) << found.error().Text();
  EXPECT_EQ(untouched.SaveDir, "/keep");

  // Any value through a decoder of the caller's; stored compact.
  ASSERT_FALSE(st_->SetSetting(ctx_, "migrated.video-plugin", true));
  bool migrated = false;
  found = st_->Setting(ctx_, "migrated.video-plugin",
                       [&](const base::Json& j) { return base::DecodeJSON(j, migrated); });
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found);
  EXPECT_TRUE(migrated);
  auto raw = Raw();
  EXPECT_EQ(QueryText(raw, "SELECT value FROM settings WHERE key = 'migrated.video-plugin'"), "true");
  // "core" still holds the array from the step above, written without a space after the comma.
  EXPECT_EQ(QueryText(raw, "SELECT value FROM settings WHERE key = 'core'"), "[1,2]");
}

TEST_F(RowsTest, PurgeLeavesNoTraceOfDeletedValues) {
  const std::string secret = "hunter2-correct-horse-battery";
  Record r = TaskIn("t1", "");
  r.Task.Input = "https://user:" + secret + "@example.com/file";
  ASSERT_FALSE(st_->SaveTask(ctx_, r));
  ASSERT_FALSE(st_->SetSetting(ctx_, "core", base::Json::object({{"proxy", "http://u:" + secret + "@p:1"}})));
  // One value goes by deleting its row, the other by being overwritten, since both ways can leave
  // old bytes behind in the files.
  ASSERT_FALSE(st_->DeleteTask(ctx_, "t1"));
  ASSERT_FALSE(st_->SetSetting(ctx_, "core", base::Json::object({{"proxy", "http://u@p:1"}})));

  auto contains = [&](const std::string& suffix) {
    auto bytes = testing::ReadFile(path_ + suffix);
    EXPECT_TRUE(bytes.has_value()) << suffix;
    return bytes && bytes->find(secret) != std::string::npos;
  };
  ASSERT_TRUE(contains("") || contains("-wal"));  // the test would prove nothing otherwise

  ASSERT_FALSE(st_->Purge(ctx_));
  EXPECT_FALSE(contains(""));
  // The log must still be readable, as contains() also expects the file to exist; truncating
  // empties it without removing it.
  EXPECT_FALSE(contains("-wal"));
  auto raw = Raw();
  EXPECT_EQ(QueryText(raw, "SELECT value FROM settings WHERE key = 'core'"), R"({"proxy":"http://u@p:1"})");
}

}  // namespace
}  // namespace wendloft::store
