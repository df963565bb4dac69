/*
 * Tests opening a store against real database files: the schema, file modes, upgrades, error
 * texts, locking and closing. Most tests open the store, then look at the same file through a
 * second, raw connection, so that the store's own reading code is not what confirms its writes.
 * Blocks in braces close a store or connection before the next step opens the file again. The
 * expected version 10 is the number of the newest script and changes with each new one.
 */
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/format.h"
#include "model/task.h"
#include "store/migrate.h"
#include "store/test_support.h"

namespace wendloft::store {
namespace {

using namespace std::chrono_literals;

// A missing file gives 0, which differs from the expected 0600 and so fails the check too.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

Record SimpleTask(std::string id, std::int64_t seq = 0) {
  Record r;
  r.Task.ID = std::move(id);
  r.Task.Input = "https://example.com/" + r.Task.ID;
  r.Task.HandlerID = "builtin/http";
  r.Task.Status = "queued";
  r.Task.CreatedAt = base::FromUnixMilli(1'700'000'000'000);
  r.Seq = seq;
  r.Resources = {model::Resource{.URL = r.Task.Input, .Protocol = "http"}};
  return r;
}

class OpenTest : public StoreTest {};

TEST_F(OpenTest, FreshDatabaseHasTheWholeSchemaAndOwnerOnlyFiles) {
  // Even with nothing masked out, no file may be readable by others for a moment.
  const mode_t old = ::umask(0);
  auto st = OpenStore();
  ::umask(old);
  ASSERT_TRUE(st);
  // The write makes sure that the -wal and -shm files exist; the store stays open because SQLite
  // removes them when the last connection closes.
  ASSERT_FALSE(st->SaveTask(ctx_, SimpleTask("t1")));

  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(path_ + suffix), 0600u) << "wendloft.db" << suffix;
  }

  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 10);
  // WAL mode is stored in the database file, so this other connection sees what the store set.
  EXPECT_EQ(QueryText(raw, "PRAGMA journal_mode"), "wal");
  // The inner query sorts the names before group_concat joins them; the filter leaves out SQLite's
  // internal tables and indexes.
  EXPECT_EQ(QueryText(raw,
                      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                      "WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "batches cookie_audit cookie_audit_plugin cookie_grants progress settings tasks tasks_batch tasks_seq");
  // 25 columns in tasks, in the order the scripts add them.
  EXPECT_EQ(QueryText(raw, "SELECT group_concat(name, ',') FROM pragma_table_info('tasks')"),
            "id,seq,input,handler,origin,status,name,kind,source,trusted,resources,save_dir,path,size,downloaded,"
            "error,created_at,finished_at,batch_id,choice,speed_limit,start_at,signature,sealed,options");
}

TEST_F(OpenTest, ExistingFilesAreMadeOwnerOnly) {
  {
    auto st = OpenStore();
    ASSERT_TRUE(st);
  }
  // Widens the mode while the database is closed, so the next open has to narrow it again.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  auto st = OpenStore();
  ASSERT_TRUE(st);
  ASSERT_FALSE(st->SaveTask(ctx_, SimpleTask("t1")));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(ModeOf(path_ + suffix), 0600u) << "wendloft.db" << suffix;
  }
}

TEST_F(OpenTest, SecondOpenRunsNoMigration) {
  {
    auto st = OpenStore();
    ASSERT_TRUE(st);
    ASSERT_FALSE(st->SaveTask(ctx_, SimpleTask("t1")));
    ASSERT_FALSE(st->SaveProgress(ctx_, {Progress{"t1", "http", "state"}}));
  }
  {
    // Rows the last script would rewrite, had it run again.
    auto raw = Raw();
    // Puts old names back by hand while the version stays at 10. If the last script ran again, it
    // would turn them into the plugin's names, and the checks below would see it.
    Exec(raw, "UPDATE tasks SET handler = 'builtin/media', resources = '[{\"url\":\"u\",\"protocol\":\"media\"}]'");
    Exec(raw, "UPDATE progress SET engine = 'media'");
  }
  auto st = OpenStore();
  ASSERT_TRUE(st);
  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 10);
  EXPECT_EQ(QueryText(raw, "SELECT handler FROM tasks"), "builtin/media");
  EXPECT_EQ(QueryText(raw, "SELECT resources FROM tasks"), "[{\"url\":\"u\",\"protocol\":\"media\"}]");
  EXPECT_EQ(QueryText(raw, "SELECT engine FROM progress"), "media");
}

TEST_F(OpenTest, VersionNineIsUpgradedToThePlugin) {
  // The length is given because the string starts with a NUL: 1 + 1 + 7 + 1 = 10 bytes.
  const std::string kState("\x00\x01partial\xff", 10);
  {
    auto raw = Raw();
    auto all = Migrations();
    ASSERT_EQ(all.size(), 10u);
    // Stops one script short, which leaves a database as it was at version 9.
    ASSERT_FALSE(Migrate(raw, all.first(9)));
    ASSERT_EQ(QueryInt(raw, "PRAGMA user_version"), 9);
    // SQLite keeps this setting per connection, so the raw one has to ask for it itself.
    Exec(raw, "PRAGMA foreign_keys = ON");
    const char* insert =
        "INSERT INTO tasks (id, seq, input, handler, origin, status, name, kind, source, resources, save_dir, "
        "created_at) VALUES (?, ?, ?, ?, 'gui', 'paused', ?, 'video', 'example.com', ?, '/dl', 1700000000000)";
    // One row for each old handler and one that must stay as it is. The first also holds a nested
    // "protocol" member and a second resource with another protocol.
    struct Row {
      const char* id;
      const char* handler;
      const char* resources;
    } rows[] = {
        {"media", "builtin/media",
         R"([{"url":"https://v.example/1","protocol":"media","meta":{"protocol":"media"}},{"url":"https://v.example/s","protocol":"http"}])"},
        {"ytdlp", "builtin/yt-dlp", R"([{"url":"https://v.example/2","protocol":"media"}])"},
        // Plain text replacement: only the compact member is rewritten.
        {"other", "builtin/http", R"([{"url":"https://x.example/media","protocol": "media","filename":"protocol"}])"},
    };
    int seq = 0;
    for (const Row& r : rows) {
      auto st = sql::Stmt::Prepare(raw, insert);
      ASSERT_TRUE(st.has_value());
      // seq counts 0, 1, 2 and so fixes the order in which the tasks are read back below.
      ASSERT_FALSE(st->Bind(r.id, seq++, std::string("in-") + r.id, r.handler, std::string("name-") + r.id,
                            r.resources)
                       .Run());
    }
    auto st = sql::Stmt::Prepare(raw, "INSERT INTO progress (task_id, engine, state, updated_at) VALUES (?, ?, ?, 1)");
    ASSERT_TRUE(st.has_value());
    ASSERT_FALSE(st->Bind("media", "media", sql::BlobView{kState}).Run());
    // A statement that has run must be reset before SQLite takes new values for it.
    st->Reset();
    ASSERT_FALSE(st->Bind("other", "http", sql::BlobView{kState}).Run());
  }

  // This open runs the one script still due.
  auto st = OpenStore();
  ASSERT_TRUE(st);
  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 10);
  // Both old handlers end up as the same plugin handler.
  EXPECT_EQ(QueryText(raw, "SELECT group_concat(id || '=' || handler, ' ') FROM (SELECT * FROM tasks ORDER BY seq)"),
            "media=official.yt-dlp/video ytdlp=official.yt-dlp/video other=builtin/http");
  // The member inside meta is rewritten as well, the http resource is not.
  EXPECT_EQ(QueryText(raw, "SELECT resources FROM tasks WHERE id = 'media'"),
            R"([{"url":"https://v.example/1","protocol":"ext:official.yt-dlp/video","meta":{"protocol":"ext:official.yt-dlp/video"}},{"url":"https://v.example/s","protocol":"http"}])");
  EXPECT_EQ(QueryText(raw, "SELECT resources FROM tasks WHERE id = 'other'"),
            R"([{"url":"https://x.example/media","protocol": "media","filename":"protocol"}])");

  // The same rows read through the store, to show that upgraded data still loads as records.
  auto tasks = st->Tasks(ctx_);
  ASSERT_TRUE(tasks.has_value()) << tasks.error().Text();
  ASSERT_EQ(tasks->size(), 3u);
  const Record& media = (*tasks)[0];
  EXPECT_EQ(media.Task.ID, "media");
  EXPECT_EQ(media.Task.Name, "name-media");
  EXPECT_EQ(media.Task.Input, "in-media");
  EXPECT_EQ(media.Task.Status, "paused");
  ASSERT_EQ(media.Resources.size(), 2u);
  EXPECT_EQ(media.Resources[0].Protocol, "ext:official.yt-dlp/video");
  EXPECT_EQ(media.Resources[1].Protocol, "http");

  auto p = st->LoadProgress(ctx_, "media");
  // The outer check is for an error, the inner one for a row that may be missing.
  ASSERT_TRUE(p.has_value() && p->has_value());
  EXPECT_EQ((*p)->Engine, "ext:official.yt-dlp/video");
  // Only the engine's name changes; the saved state keeps its bytes, the NUL and the 0xff
  // included.
  EXPECT_EQ((*p)->State, kState);
  auto q = st->LoadProgress(ctx_, "other");
  ASSERT_TRUE(q.has_value() && q->has_value());
  EXPECT_EQ((*q)->Engine, "http");
}

TEST_F(OpenTest, NewerDatabaseIsUsedWithoutChange) {
  {
    auto st = OpenStore();
    ASSERT_TRUE(st);
  }
  {
    auto raw = Raw();
    // Above the newest script, so Migrate skips all of them and leaves the number alone.
    Exec(raw, "PRAGMA user_version = 12");
  }
  auto st = OpenStore();
  ASSERT_TRUE(st);
  ASSERT_FALSE(st->SaveTask(ctx_, SimpleTask("t1")));
  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 12);
}

TEST_F(OpenTest, FailuresNameTheFile) {
  struct Case {
    const char* name;
    std::string setup;  // SQL run on a fresh file first; empty writes bytes that are no database
    std::string want;   // after the path
  } cases[] = {
      {"a failing script", "CREATE TABLE tasks (x)",
       ": migrations/0001_init.sql: table tasks already exists"},
      {"no database", "", ": file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string path = dir.Join("wendloft.db").string();
    if (c.setup.empty()) {
      // Bytes without SQLite's file header, so the failure comes in opening, before any script
      // runs.
      dir.WriteFile("wendloft.db", std::string(4096, 'x'));
    } else {
      // The table is made while user_version is still 0, so the first script runs and collides
      // with it. The connection closes at the end of this block, before the store opens the file.
      auto raw = sql::Conn::Open(path);
      ASSERT_TRUE(raw.has_value());
      ASSERT_FALSE(raw->Exec(c.setup));
    }
    auto st = Open(path);
    ASSERT_FALSE(st.has_value());
    // The verb tells the two stages apart: a file that cannot be read as a database, and a script
    // that fails.
    const char* verb = c.setup.empty() ? "store: opening " : "store: migrating ";
    EXPECT_EQ(st.error().Text(), verb + path + c.want);
  }
}

TEST_F(OpenTest, MigrateRunsEachScriptWhollyOrNotAtAll) {
  auto raw = Raw();
  // Listed out of order to show the sorting. The second script makes b and then fails on a, which
  // the first one made. README has no number but is dropped before versions are read.
  const embed::File scripts[] = {
      {"migrations/0002_b.sql", "CREATE TABLE b (x); CREATE TABLE a (x);"},
      {"migrations/README", "not sql"},
      {"migrations/0001_a.sql", "CREATE TABLE a (x);"},
      {"migrations/0003_c.sql", "CREATE TABLE c (x);"},
  };
  auto err = Migrate(raw, scripts);
  EXPECT_EQ(err.Text(), "migrations/0002_b.sql: table a already exists");
  // The first script stays applied. The second leaves neither its table b nor its number, and the
  // third is not reached.
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 1);
  EXPECT_EQ(QueryText(raw, "SELECT group_concat(name, ' ') FROM sqlite_master WHERE type = 'table'"), "a");

  const embed::File unnumbered[] = {{"migrations/init.sql", "CREATE TABLE z (x);"}};
  EXPECT_EQ(Migrate(raw, unnumbered).Text(), "migrations/init.sql: no version");

  // Scripts at or below the current version are skipped; later ones run.
  const embed::File fixed[] = {{"migrations/0001_a.sql", "CREATE TABLE a (x);"},
                               {"migrations/0002_b.sql", "CREATE TABLE b (x);"}};
  // The first script would fail if it ran again, as table a exists, so success shows that it was
  // skipped.
  ASSERT_FALSE(Migrate(raw, fixed));
  EXPECT_EQ(QueryInt(raw, "PRAGMA user_version"), 2);
}

TEST_F(OpenTest, EightWritersLoseNoRow) {
  auto st = OpenStore();
  ASSERT_TRUE(st);
  constexpr int kThreads = 8, kWrites = 500;
  // Each thread writes only its own slot, so the arrays need no lock.
  std::array<base::Error, kThreads> first{};
  std::array<int, kThreads> failures{};
  {
    // The jthreads join when this block ends, so the results are read only after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      // t is captured by value, as the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; i++) {
          base::Error err;
          // Even steps save a task, odd steps the progress of the one before: 250 of each per
          // thread, 8 * 500 / 2 = 2000 rows in each table.
          if (i % 2 == 0) {
            err = st->SaveTask(ctx_, SimpleTask(base::Sprintf("t%d-%d", t, i), i));
          } else {
            // The resume state of the task this thread saved just before.
            err = st->SaveProgress(ctx_, {Progress{base::Sprintf("t%d-%d", t, i - 1), "http", "s"}});
          }
          if (err) {
            failures[t]++;
            if (!first[t]) first[t] = err;
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(failures[t], 0) << "thread " << t << ": " << first[t].Text();
  }
  auto tasks = st->Tasks(ctx_);
  ASSERT_TRUE(tasks.has_value());
  EXPECT_EQ(tasks->size(), size_t{kThreads * kWrites / 2});
  auto raw = Raw();
  EXPECT_EQ(QueryInt(raw, "SELECT count(*) FROM progress"), kThreads * kWrites / 2);
}

TEST_F(OpenTest, WaitsForAWriterOfAnotherConnection) {
  auto st = OpenStore();
  ASSERT_TRUE(st);
  auto other = Raw();
  // IMMEDIATE takes the write lock at once, before the store tries to write.
  Exec(other, "BEGIN IMMEDIATE");
  Exec(other, "INSERT INTO settings (key, value) VALUES ('other', '1')");
  std::atomic<bool> released{false};
  // Declared after other and released, so it is destroyed and joined before them.
  std::jthread holder([&] {
    // Holds the write lock for a moment, far below the busy time-out.
    std::this_thread::sleep_for(150ms);
    // Set before COMMIT: a save that gets the lock must then find it true. Set afterwards, it
    // could still be false although the save had waited.
    released = true;
    (void)other.Exec("COMMIT");
  });
  auto err = st->SaveTask(ctx_, SimpleTask("t1"));
  EXPECT_FALSE(err) << err.Text() << " (code " << sql::PrimaryCode(err) << ")";
  // Shows that the save waited for the other writer and did not slip in before it.
  EXPECT_TRUE(released.load());
}

TEST_F(OpenTest, ClosedStoreAndEndedContext) {
  auto st = OpenStore();
  ASSERT_TRUE(st);
  // The context is cancelled while the store is still open, so the error can only come from the
  // context, and it must carry the cause given to cancel.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error why = base::New("shutting down");
  cancel(why);
  EXPECT_TRUE(base::Is(st->SaveTask(ctx, SimpleTask("t1")), why));
  auto tasks = st->Tasks(ctx);
  ASSERT_FALSE(tasks.has_value());
  EXPECT_TRUE(base::Is(tasks.error(), why));

  EXPECT_FALSE(st->Close());
  // Closing twice is allowed and reports no error.
  EXPECT_FALSE(st->Close());
  // Uses the live ctx_ again, so ErrClosed here comes from the closed store and not from a
  // context.
  EXPECT_TRUE(base::Is(st->SaveTask(ctx_, SimpleTask("t1")), ErrClosed));
  auto uses = st->CookieUses(ctx_, "", 10);
  ASSERT_FALSE(uses.has_value());
  EXPECT_TRUE(base::Is(uses.error(), ErrClosed));
}

}  // namespace
}  // namespace wendloft::store
