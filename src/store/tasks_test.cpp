/*
 * Runs tasks through a real store and checks the result from two sides: as records read back by
 * the store, and as raw column values queried from the database. Records go in through the store's
 * own saves, while rows that those saves would not write are put in with plain SQL. The tests
 * cover the round trip of fields, queue order, saving in bulk, the older choice column, damaged
 * rows, and a walk longer than one read. Each test gets a newly opened store, which matters
 * because the store remembers which unreadable rows it has already logged.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "model/error.h"
#include "model/task.h"
#include "logx/capture.h"
#include "store/test_support.h"

namespace wendloft::store {
namespace {

using namespace std::chrono_literals;

// The 123 ms at the end make a time stored in whole seconds show up as a difference.
const base::Time kCreated = base::FromUnixMilli(1'714'557'600'123);

// Gives every stored column except choice a value that differs from its default, so that a column
// lost or swapped in saving or loading shows up in the round trip. Choice stays unset because
// options take its place when a row is read.
Record FullRecord() {
  Record r;
  model::Task& t = r.Task;
  t.ID = "t1";
  t.Input = "https://example.com/a.iso";
  t.Name = "a.iso";
  t.Kind = "archive";
  t.Source = "example.com";
  t.HandlerID = "builtin/http";
  t.Origin = "cli";
  t.Status = "failed";
  t.Size = 1 << 30;
  t.Downloaded = 12345;
  t.Trusted = true;
  t.SaveDir = "/home/u/Downloads";
  t.Path = "/home/u/Downloads/a.iso";
  t.CreatedAt = kCreated + 999us;  // below a millisecond: dropped
  t.FinishedAt = kCreated + 90s;
  t.Err = model::Error{.Code = "net.http_status", .Params = {{"Status", 503}, {"URL", "https://example.com/a.iso"}}};
  t.BatchID = "b1";
  // Deliberately out of alphabetical order: the stored JSON is expected with audio ahead of
  // quality.
  t.Options = {{"quality", {"1080"}}, {"audio", {"en", "de"}}};
  t.Limit = 65536;
  t.StartAt = kCreated + 1h;
  t.Signature = model::Signature{.Status = "valid", .Signer = "Example Ltd", .Reason = "ok"};
  // Live fields: never stored.
  t.Speed = 999;
  t.Connections = 4;
  t.Engine = "http";
  t.History = {1, 2, 3};
  t.Post = model::PostState{.Step = "extract", .Phase = "running"};
  r.Seq = 42;
  r.Sealed = true;
  model::Resource res;
  res.URL = "https://example.com/a.iso";
  res.Protocol = "http";
  res.Filename = "a.iso";
  res.Size = 1 << 30;
  res.Header = {{"Referer", "https://example.com/"}};
  res.Checksum = model::Checksum{"sha256", "abc"};
  res.Meta = {{"b", "2"}, {"a", "1"}};
  r.Resources = {res, model::Resource{.URL = "magnet:?xt=urn:btih:x", .Protocol = "magnet"}};
  return r;
}

class TasksTest : public StoreTest {
 protected:
  void SetUp() override {
    st_ = OpenStore();
    ASSERT_TRUE(st_);
  }

  // Uses EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
  // value. A failed read is recorded as a test failure and yields an empty list, so check the size
  // before indexing.
  std::vector<Record> Load() {
    auto tasks = st_->Tasks(ctx_);
    EXPECT_TRUE(tasks.has_value()) << (tasks ? "" : tasks.error().Text());
    return tasks ? *tasks : std::vector<Record>{};
  }

  // Inserts a row as an older program (or a damaged file) left it.
  void InsertRaw(const std::string& id, std::int64_t seq, std::optional<std::string> choice,
                 std::optional<std::string> options, std::string resources = "[]",
                 std::optional<std::string> error = std::nullopt, std::optional<std::string> signature = std::nullopt) {
    // Writing with SQL goes round the encoding in SaveTask, so text that is not valid JSON can
    // reach the columns.
    auto raw = Raw();
    auto st = sql::Stmt::Prepare(raw,
                                 "INSERT INTO tasks (id, seq, input, handler, origin, status, name, kind, source, "
                                 "resources, save_dir, created_at, choice, options, error, signature) VALUES "
                                 "(?, ?, 'in', 'builtin/http', 'gui', 'queued', 'n', 'doc', 's', ?, '/d', 0, ?, ?, ?, ?)");
    ASSERT_TRUE(st.has_value());
    // The values follow the order of the placeholders, not that of the parameters: resources comes
    // third, ahead of choice and options. An error converts to true when there is a failure, hence
    // ASSERT_FALSE. A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_FALSE(st->Bind(id, seq, resources, choice, options, error, signature).Run());
  }

  std::unique_ptr<Store> st_;
};

TEST_F(TasksTest, StoredFieldsRoundTripAndLiveOnesDoNot) {
  const Record in = FullRecord();
  ASSERT_FALSE(st_->SaveTask(ctx_, in));
  auto got = Load();
  ASSERT_EQ(got.size(), 1u);
  const Record& r = got[0];
  const model::Task& t = r.Task;
  const model::Task& w = in.Task;

  EXPECT_EQ(r.Seq, 42);
  EXPECT_TRUE(r.Sealed);
  EXPECT_EQ(t.ID, w.ID);
  EXPECT_EQ(t.Input, w.Input);
  EXPECT_EQ(t.Name, w.Name);
  EXPECT_EQ(t.Kind, w.Kind);
  EXPECT_EQ(t.Source, w.Source);
  EXPECT_EQ(t.HandlerID, w.HandlerID);
  EXPECT_EQ(t.Origin, w.Origin);
  EXPECT_EQ(t.Status, w.Status);
  EXPECT_EQ(t.Size, w.Size);
  EXPECT_EQ(t.Downloaded, w.Downloaded);
  EXPECT_TRUE(t.Trusted);
  EXPECT_EQ(t.SaveDir, w.SaveDir);
  EXPECT_EQ(t.Path, w.Path);
  // Compared with kCreated and not with the saved value: the column holds whole milliseconds, so
  // the extra 999 microseconds are gone. The finish and start times lie on whole milliseconds and
  // come back exactly.
  EXPECT_EQ(t.CreatedAt, kCreated);
  EXPECT_EQ(t.FinishedAt, w.FinishedAt);
  EXPECT_EQ(t.StartAt, w.StartAt);
  EXPECT_EQ(t.BatchID, "b1");
  EXPECT_EQ(t.Limit, 65536);
  EXPECT_EQ(t.Options, w.Options);
  EXPECT_FALSE(t.Choice.has_value());
  EXPECT_EQ(t.Signature, w.Signature);
  ASSERT_TRUE(t.Err.has_value());
  EXPECT_EQ(t.Err->Code, "net.http_status");
  EXPECT_EQ(t.Err->Params, w.Err->Params);
  // Only code and parameters are stored, so an error read back has no underlying cause.
  EXPECT_FALSE(t.Err->Err);

  ASSERT_EQ(r.Resources.size(), 2u);
  // Comparing the JSON covers the nested header, checksum and metadata in one go, as far as the
  // resource's JSON functions write them.
  EXPECT_EQ(base::DumpJSON(ToJSON(r.Resources[0])), base::DumpJSON(ToJSON(in.Resources[0])));
  EXPECT_EQ(r.Resources[1].Protocol, "magnet");

  EXPECT_EQ(t.Speed, 0);
  EXPECT_EQ(t.Connections, 0);
  EXPECT_EQ(t.Engine, "");
  EXPECT_TRUE(t.History.empty());
  EXPECT_FALSE(t.Post.has_value());

  // The JSON columns hold the compact form the video script's text replacement expects.
  auto raw = Raw();
  EXPECT_EQ(QueryText(raw, "SELECT error FROM tasks"),
            R"({"code":"net.http_status","params":{"Status":503,"URL":"https://example.com/a.iso"}})");
  EXPECT_EQ(QueryText(raw, "SELECT options FROM tasks"), R"({"audio":["en","de"],"quality":["1080"]})");
  // The first 80 characters end right after the "size" key, so the expected text stops before the
  // number.
  EXPECT_EQ(QueryText(raw, "SELECT substr(resources, 1, 80) FROM tasks"),
            R"([{"url":"https://example.com/a.iso","protocol":"http","filename":"a.iso","size":)");
  EXPECT_EQ(QueryInt(raw, "SELECT count(*) FROM tasks WHERE choice IS NULL"), 1);
  EXPECT_EQ(QueryInt(raw, "SELECT created_at FROM tasks"), 1'714'557'600'123);
}

TEST_F(TasksTest, EmptyFieldsAreStoredAsNull) {
  Record r;
  r.Task.ID = "bare";
  ASSERT_FALSE(st_->SaveTask(ctx_, r));
  auto raw = Raw();
  // All conditions sit in one query, so the count is 1 only if the single row meets every one of
  // them. An empty resource list is the exception to NULL: it is stored as '[]'. An unset creation
  // time becomes 0, which reads back as the zero time.
  EXPECT_EQ(QueryInt(raw,
                     "SELECT count(*) FROM tasks WHERE error IS NULL AND finished_at IS NULL AND choice IS NULL "
                     "AND start_at IS NULL AND signature IS NULL AND options IS NULL AND resources = '[]' "
                     "AND created_at = 0"),
            1);
  auto got = Load();
  ASSERT_EQ(got.size(), 1u);
  const model::Task& t = got[0].Task;
  EXPECT_TRUE(t.Options.Empty());
  EXPECT_FALSE(t.Err || t.FinishedAt || t.StartAt || t.Signature || t.Choice);
  EXPECT_TRUE(base::IsZero(t.CreatedAt));
  EXPECT_TRUE(got[0].Resources.empty());
}

TEST_F(TasksTest, SavingAgainReplacesTheRowAndTasksComeBySeqThenCreation) {
  auto task = [](std::string id, std::int64_t seq, base::Time created) {
    Record r;
    r.Task.ID = std::move(id);
    r.Task.CreatedAt = created;
    r.Seq = seq;
    return r;
  };
  // "a" starts at seq 5 and is saved again with seq 0. Had the second save kept the old seq, "a"
  // would come last instead of first. "late" goes in before "early" with the same seq, so only the
  // creation time can put them right.
  ASSERT_FALSE(st_->SaveTask(ctx_, task("a", 5, kCreated)));
  ASSERT_FALSE(st_->SaveTask(ctx_, task("late", 1, kCreated + 2s)));
  ASSERT_FALSE(st_->SaveTask(ctx_, task("early", 1, kCreated + 1s)));
  Record a = task("a", 0, kCreated);
  a.Task.Status = "paused";
  ASSERT_FALSE(st_->SaveTask(ctx_, a));

  auto got = Load();
  std::vector<std::string> ids;
  for (const auto& r : got) ids.push_back(r.Task.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "early", "late"}));
  EXPECT_EQ(got[0].Task.Status, "paused");
  EXPECT_EQ(got[0].Seq, 0);
}

TEST_F(TasksTest, SavingManyInOneGoWritesWhatSavingEachWrites) {
  auto raw = Raw();
  auto rows = [&] {
    // quote() turns NULL into the text NULL; without it one NULL column would make the whole
    // joined row NULL, and group_concat would drop it. Sorting by ID keeps the result independent
    // of the order in which rows were inserted.
    return QueryText(raw, "SELECT group_concat(r, '|') FROM (SELECT quote(id) || quote(seq) || quote(input) || "
                          "quote(status) || quote(resources) || quote(error) || quote(options) || quote(signature) || "
                          "quote(created_at) || quote(finished_at) || quote(start_at) || quote(sealed) AS r "
                          "FROM tasks ORDER BY id)");
  };
  Record a;
  a.Task.ID = "a";
  a.Seq = 5;
  Record paused = a;
  paused.Task.Status = "paused";
  // "a" appears twice, so the second one meets the row inserted earlier in the same transaction
  // and has to update it.
  const std::vector<Record> batch{FullRecord(), a, paused};

  for (const Record& r : batch) ASSERT_FALSE(st_->SaveTask(ctx_, r));
  const std::string each = rows();
  // Empties the table so that the bulk save has to insert its rows rather than update those just
  // written.
  ASSERT_FALSE(Raw().Exec("DELETE FROM tasks"));
  const std::vector<base::Error> errs = st_->SaveTasks(ctx_, batch);
  ASSERT_EQ(errs.size(), 3u);
  for (const auto& e : errs) EXPECT_FALSE(e) << e.Text();
  EXPECT_EQ(rows(), each);
  // "a" has seq 5 and the full record 42, so "a" is first; its status shows that the later
  // duplicate won.
  EXPECT_EQ(Load()[0].Task.Status, "paused");

  EXPECT_TRUE(st_->SaveTasks(ctx_, {}).empty());
  ASSERT_FALSE(st_->Close());
  // The operation fails as a whole here, so each of the three rows reports the same error.
  for (const auto& e : st_->SaveTasks(ctx_, batch)) EXPECT_TRUE(base::Is(e, ErrClosed));
}

TEST_F(TasksTest, OlderChoiceFormComesBackAsASelection) {
  InsertRaw("old", 1, R"({"quality":720,"subtitles":["en"]})", std::nullopt);
  // With both columns, the options win.
  InsertRaw("both", 2, R"({"quality":720})", R"({"quality":["480"]})");

  auto got = Load();
  ASSERT_EQ(got.size(), 2u);
  // The number 720 becomes the text "720", since a selection holds lists of strings.
  EXPECT_EQ(got[0].Task.Options, (model::Selection{{"quality", {"720"}}, {"subtitles", {"en"}}}));
  EXPECT_FALSE(got[0].Task.Choice.has_value());
  EXPECT_EQ(got[1].Task.Options, (model::Selection{{"quality", {"480"}}}));

  // The next save writes the picks in their current form.
  ASSERT_FALSE(st_->SaveTask(ctx_, got[0]));
  // The loaded record has options and no choice, so saving it clears the old column and fills the
  // new one.
  auto raw = Raw();
  EXPECT_EQ(QueryText(raw, "SELECT ifnull(choice, 'NULL') || ' ' || options FROM tasks WHERE id = 'old'"),
            R"(NULL {"quality":["720"],"subtitles":["en"]})");

  // A record that still carries a choice writes it; read back, it is a selection.
  Record r;
  r.Task.ID = "carrier";
  r.Seq = 3;
  r.Task.Choice = model::Choice{.AudioOnly = true, .AudioFormat = "mp3"};
  ASSERT_FALSE(st_->SaveTask(ctx_, r));
  EXPECT_EQ(QueryText(raw, "SELECT ifnull(choice, 'NULL') || ' ' || ifnull(options, 'NULL') FROM tasks "
                           "WHERE id = 'carrier'"),
            R"({"audio_only":true,"audio_format":"mp3"} NULL)");
  got = Load();
  ASSERT_EQ(got.size(), 3u);
  // An audio-only choice turns into its format under the quality key. Seq 3 puts this record
  // behind the two older rows.
  EXPECT_EQ(got[2].Task.Options, (model::Selection{{"quality", {"mp3"}}}));
}

TEST_F(TasksTest, UnreadableRowsAreSkippedAndLoggedOnce) {
  struct Bad {
    const char* id;
    const char* resources;
    const char* error;
    const char* options;
    const char* choice;
    const char* signature;
    const char* reason;  // the start of the logged error
  } bad[] = {
      {"d-error", "[]", "{", nullptr, nullptr, nullptr, "task d-error: error: "},
      {"d-options", "[]", nullptr, "[1]", nullptr, nullptr, "task d-options: options: "},
      {"d-choice", "[]", nullptr, nullptr, R"({"quality":"high"})", nullptr, "task d-choice: choice: "},
      {"d-signature", "[]", nullptr, nullptr, nullptr, "7", "task d-signature: signature: "},
      {"d-resources", "[{\"url\":", nullptr, nullptr, nullptr, nullptr, "task d-resources: resources: "},
      // Two damaged columns still make one line.
      {"d-two", "{", "{", nullptr, nullptr, nullptr, "task d-two: error: "},
  };
  // A null pointer stands for SQL NULL, which the decoder skips; an empty string would be parsed
  // as JSON and fail.
  auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  int seq = 0;
  InsertRaw("good1", seq++, std::nullopt, std::nullopt);
  // Rows are inserted in the order of the table above, and unreadable rows are logged in the order
  // they are stored, so line i belongs to entry i.
  for (const Bad& b : bad) InsertRaw(b.id, seq++, opt(b.choice), opt(b.options), b.resources, opt(b.error), opt(b.signature));
  InsertRaw("good2", seq++, std::nullopt, std::nullopt);
  auto raw = Raw();
  const std::string before = QueryText(raw, "SELECT group_concat(quote(resources) || quote(error) || "
                                            "quote(options) || quote(choice) || quote(signature)) FROM tasks");

  // Has to be in place before the first load: the store logs an ID once, so a load before this
  // point would leave nothing to capture.
  logx::CaptureDefault log;
  auto got = Load();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Task.ID, "good1");
  EXPECT_EQ(got[1].Task.ID, "good2");

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), std::size(bad));
  for (size_t i = 0; i < std::size(bad); i++) {
    SCOPED_TRACE(bad[i].id);
    EXPECT_NE(lines[i].find("level=ERROR"), std::string::npos) << lines[i];
    // The space after the ID makes sure that the whole ID matches and not just the start of a
    // longer one.
    EXPECT_NE(lines[i].find(std::string("id=") + bad[i].id + " "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(std::string("err=\"") + bad[i].reason), std::string::npos) << lines[i];
  }

  // A second load skips them again without a second line, and every row is as it was.
  EXPECT_EQ(Load().size(), 2u);
  // The capture still holds the lines of the first load, so an unchanged count means that the
  // second load added none.
  EXPECT_EQ(log.Lines().size(), std::size(bad));
  EXPECT_EQ(QueryInt(raw, "SELECT count(*) FROM tasks"), static_cast<std::int64_t>(std::size(bad) + 2));
  EXPECT_EQ(QueryText(raw, "SELECT group_concat(quote(resources) || quote(error) || "
                           "quote(options) || quote(choice) || quote(signature)) FROM tasks"),
            before);
}

}  // namespace
}  // namespace wendloft::store

namespace wendloft::store {
namespace {

// More rows than one read takes at a time, saved out of queue order: every one comes back
// once, by seq then creation in Tasks and in the table's order in EachTask, whose callback
// may write to the store as it goes; a row that cannot be read deep inside is skipped.
TEST_F(TasksTest, ManyRowsComeBackWholeAndInOrder) {
  // With the broken row there are 2501 rows, read in chunks of 1024, 1024 and 453, so the walk has
  // to join three chunks in the right order.
  constexpr int kRows = 2500;
  std::vector<Record> rs;
  for (int i = 0; i < kRows; ++i) {
    Record r;
    r.Task.ID = "t" + std::to_string(i);
    r.Task.Input = "https://example.com/" + std::to_string(i);
    // The creation time cycles through seven values while a seq spans at most three rows, so rows
    // sharing a seq differ in time and the second sort key is put to use.
    r.Task.CreatedAt = kCreated + std::chrono::milliseconds(i % 7);
    r.Seq = (kRows - i) / 3;  // descending, three rows to a seq
    r.Resources = {model::Resource{.URL = r.Task.Input, .Protocol = "http"}};
    rs.push_back(std::move(r));
  }
  for (const base::Error& err : st_->SaveTasks(ctx_, rs)) ASSERT_FALSE(err);
  InsertRaw("broken", 1, std::nullopt, std::nullopt, "[{");

  std::vector<std::string> walked;
  logx::CaptureDefault log;
  ASSERT_FALSE(st_->EachTask(ctx_, [&](Record& r) {
    walked.push_back(r.Task.ID);
    // Saves at the 1000th and 2000th record, while later chunks may still be being read. The save
    // updates the existing row, which keeps its rowid, so the walk does not meet it a second time.
    if (walked.size() % 1000 == 0) {
      r.Task.Status = "paused";
      ASSERT_FALSE(st_->SaveTask(ctx_, r));
    }
  }));
  ASSERT_EQ(walked.size(), static_cast<std::size_t>(kRows));
  // The walk follows insertion order, t0 first, although seq runs the other way.
  for (int i = 0; i < kRows; ++i) EXPECT_EQ(walked[static_cast<std::size_t>(i)], "t" + std::to_string(i));
  EXPECT_EQ(log.Lines().size(), 1u);

  auto got = Load();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kRows));
  for (std::size_t i = 1; i < got.size(); ++i) {
    const Record &a = got[i - 1], &b = got[i];
    ASSERT_TRUE(a.Seq < b.Seq || (a.Seq == b.Seq && a.Task.CreatedAt <= b.Task.CreatedAt)) << a.Task.ID << " " << b.Task.ID;
  }
  // Rows 2498 and 2499 both get seq 0, from 2 / 3 and 1 / 3. Their times are 6 ms and 0 ms past
  // kCreated (2498 % 7 and 2499 % 7), so t2499 leads.
  EXPECT_EQ(got.front().Task.ID, "t2499");
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Record& r) { return r.Task.Status == "paused"; }), 2);
}

}  // namespace
}  // namespace wendloft::store
