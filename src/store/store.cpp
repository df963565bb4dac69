/*
 * Opens the database and keeps batches, progress and settings in it. Open goes through fixed
 * steps: file modes, connection settings, migrations, then pruning, and a failure in one of them
 * ends the opening. Afterwards the methods reach the single connection through Run, which holds
 * the lock while their function works. Statements are local to those functions, so they are
 * finalised before the lock is released and Close can find none open. Times are stored as Unix
 * milliseconds.
 */
#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "store/migrate.h"
#include "store/sqlite.h"

namespace wendloft::store {

namespace {

constexpr mode_t kFileMode = 0600;

// Makes the database file owner-only before SQLite sees it. SQLite gives the "-wal" and
// "-shm" files it creates the mode of the database file, so they are owner-only from their
// first byte too, without touching the process-wide umask. Companions left by an older
// program are tightened here as well; a failure to change a mode is ignored.
base::Error PrepareFiles(const std::string& path) {
  // The mode given here counts just for a newly created file. The descriptor is closed again
  // before SQLite opens the file, because closing any descriptor of a file drops the POSIX locks
  // that the process holds on it.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return base::PathError("open", path, errno);
  struct stat st {};
  // Tightens a file that was already there: with 0644 the masked mode differs from 0600 and is
  // changed through the open descriptor.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != kFileMode) (void)::fchmod(fd, kFileMode);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string companion = path + suffix;
    // lstat does not follow a symbolic link, and S_ISREG then skips it, so the mode of a link's
    // target is left alone. A companion that does not exist is skipped too.
    if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != kFileMode) {
      (void)::chmod(companion.c_str(), kFileMode);
    }
  }
  return {};
}

// The page cache's bound, in KiB.
constexpr int kCacheKiB = 512;

// The connection settings every connection runs with.
base::Error Configure(const sql::Conn& conn) {
  // Set first, so that the statements after it can wait for a lock held by another process instead
  // of failing at once.
  if (auto err = conn.Exec(base::Sprintf("PRAGMA busy_timeout = %d", kBusyTimeoutMillis))) return err;
  auto mode = conn.QueryText("PRAGMA journal_mode = WAL");
  if (!mode) return mode.error();
  if (*mode != "wal") return base::Errorf("journal mode %q instead of \"wal\"", *mode);
  // In WAL mode this does not sync at each commit: a power cut may lose the latest commits but
  // does not corrupt the file.
  if (auto err = conn.Exec("PRAGMA synchronous = NORMAL")) return err;
  // SQLite normally starts a connection with foreign keys off. Without this line SaveProgress
  // would accept a row for a task that does not exist.
  if (auto err = conn.Exec("PRAGMA foreign_keys = ON")) return err;
  // The rows are read whole at start and written a few at a time: a small page cache does,
  // where the default would keep 2 MB of the file in the heap.
  if (auto err = conn.Exec(base::Sprintf("PRAGMA cache_size = -%d", kCacheKiB))) return err;
  return {};
}

}  // namespace

// The clock is read again by later writes, so it must outlive the returned store.
base::Result<std::unique_ptr<Store>> Open(const std::string& path, base::Clock& clock) {
  if (auto err = PrepareFiles(path)) return base::Fail(base::Errorf("store: opening %s: %w", path, err));
  auto conn = sql::Conn::Open(path);
  if (!conn) return base::Fail(base::Errorf("store: opening %s: %w", path, conn.error()));
  if (auto err = Configure(*conn)) {
    (void)conn->Close();
    return base::Fail(base::Errorf("store: opening %s: %w", path, err));
  }
  // Runs before the pruning below, which needs both the batches and the tasks table.
  if (auto err = Migrate(*conn, Migrations())) {
    (void)conn->Close();
    return base::Fail(base::Errorf("store: migrating %s: %w", path, err));
  }
  // Nothing is on its way to the database yet, so a batch that no task names is left over.
  if (auto err = conn->Exec("DELETE FROM batches WHERE id NOT IN (SELECT batch_id FROM tasks)")) {
    (void)conn->Close();
    return base::Fail(base::Errorf("store: pruning batches: %w", err));
  }
  return std::unique_ptr<Store>(new Store(std::make_unique<sql::Conn>(std::move(*conn)), clock));
}

Store::Store(std::unique_ptr<sql::Conn> conn, base::Clock& clock) : conn_(std::move(conn)), clock_(clock) {}

Store::~Store() { (void)Close(); }

// Waits for a running operation through the lock. The connection is dropped even when closing it
// fails, so a second call returns no error and later operations get ErrClosed.
base::Error Store::Close() {
  std::lock_guard lock(mu_);
  if (!conn_) return {};
  base::Error err = conn_->Close();
  conn_.reset();
  return err;
}

// The context is checked once, after the lock is won: a caller cancelled while waiting does not
// touch the database, but nothing here interrupts fn once it has started. A closed store is
// reported ahead of a cancelled context.
base::Error Store::Run(const base::Context& ctx, const std::function<base::Error(const sql::Conn&)>& fn) {
  std::lock_guard lock(mu_);
  if (!conn_) return ErrClosed;
  if (ctx.Err()) return ctx.Cause();
  return fn(*conn_);
}

// Batches

base::Error Store::SaveBatch(const base::Context& ctx, const model::Batch& b) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    // The update part leaves created_at out, so saving a known ID again changes its origin and
    // directory but keeps the first time: saved at 12:00 and again with 11:00, the batch stays at
    // 12:00.
    auto st = sql::Stmt::Prepare(conn,
                                 "INSERT INTO batches (id, origin, save_dir, created_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (id) DO UPDATE SET origin = excluded.origin, save_dir = excluded.save_dir");
    if (!st) return st.error();
    return st->Bind(b.ID, b.Origin, b.SaveDir, base::UnixMilli(b.CreatedAt)).Run();
  });
}

base::Result<std::vector<model::Batch>> Store::Batches(const base::Context& ctx) {
  std::vector<model::Batch> out;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    // Ordering by id as well gives batches of the same millisecond a fixed order.
    auto st = sql::Stmt::Prepare(conn, "SELECT id, origin, save_dir, created_at FROM batches ORDER BY created_at, id");
    if (!st) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row) return row.error();
      if (!*row) return {};
      model::Batch b;
      // Result columns count from 0, whereas bound parameters count from 1.
      b.ID = st->Text(0);
      b.Origin = st->Text(1);
      b.SaveDir = st->Text(2);
      b.CreatedAt = base::FromUnixMilli(st->Int(3));
      out.push_back(std::move(b));
    }
  });
  // Rows read before a failure are discarded; the caller gets the whole list or an error.
  if (err) return base::Fail(err);
  return out;
}

// An ID without a row is no error, since the number of deleted rows is not looked at.
base::Error Store::DeleteBatch(const base::Context& ctx, std::string_view id) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "DELETE FROM batches WHERE id = ?");
    if (!st) return st.error();
    return st->Bind(id).Run();
  });
}

// Progress

base::Error Store::SaveProgress(const base::Context& ctx, std::span<const Progress> rows) {
  // Returns before the lock, the context check and the transaction, as there is nothing to write.
  if (rows.empty()) return {};
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    // Read once, so all rows of one call carry the same time.
    const std::int64_t now = base::UnixMilli(clock_.Now());
    auto tx = sql::Tx::Begin(conn);
    if (!tx) return tx.error();
    // Declared after tx and so destroyed before it: on an early return the statement is finalised
    // first, and then the transaction rolls back.
    auto st = sql::Stmt::Prepare(conn,
                                 "INSERT INTO progress (task_id, engine, state, updated_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (task_id) DO UPDATE SET engine = excluded.engine, "
                                 "state = excluded.state, updated_at = excluded.updated_at");
    if (!st) return st.error();
    for (const Progress& p : rows) {
      // With rows for "t1" and an unknown task "ghost", the first is written, the second fails,
      // and leaving here undoes both. The BlobView keeps the state as raw bytes, zero bytes
      // included.
      if (auto err = st->Bind(p.TaskID, p.Engine, sql::BlobView{p.State}, now).Run()) return err;
      // Needed before the next Bind, which SQLite would otherwise refuse on a statement that has
      // already run.
      st->Reset();
    }
    return tx->Commit();
  });
}

base::Result<std::optional<Progress>> Store::LoadProgress(const base::Context& ctx, std::string_view task_id) {
  std::optional<Progress> out;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "SELECT engine, state FROM progress WHERE task_id = ?");
    if (!st) return st.error();
    auto row = st->Bind(task_id).Step();
    if (!row) return row.error();
    // Without a row, out stays empty and the call still succeeds, so "no progress" and "query
    // failed" remain distinct.
    if (*row) out = Progress{std::string(task_id), st->Text(0), st->Blob(1)};
    return {};
  });
  if (err) return base::Fail(err);
  return out;
}

base::Error Store::DeleteProgress(const base::Context& ctx, std::string_view task_id) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "DELETE FROM progress WHERE task_id = ?");
    if (!st) return st.error();
    return st->Bind(task_id).Run();
  });
}

// Settings

base::Result<bool> Store::Setting(const base::Context& ctx, std::string_view key, const SettingDecoder& decode) {
  // Filled under the lock and parsed after it, so a slow decoder does not hold up other users of
  // the connection.
  std::optional<std::string> text;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "SELECT value FROM settings WHERE key = ?");
    if (!st) return st.error();
    auto row = st->Bind(key).Step();
    if (!row) return row.error();
    if (*row) text = st->Text(0);
    return {};
  });
  if (err) return base::Fail(err);
  // A missing key returns before decode is called, which is why the caller's destination stays as
  // it was.
  if (!text) return false;
  // Decoded outside the connection's lock.
  auto j = base::ParseJSON(*text);
  if (!j) return base::Fail(j.error());
  if (auto derr = decode(*j)) return base::Fail(derr);
  return true;
}

base::Error Store::SetSetting(const base::Context& ctx, std::string_view key, const base::Json& value) {
  // Turned into text before Run, so the lock is held just for the write.
  std::string text = base::DumpJSON(value);
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(
        conn, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!st) return st.error();
    return st->Bind(key, text).Run();
  });
}

// Purge

base::Error Store::Purge(const base::Context& ctx) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    // Rebuilds the database from its live rows, leaving out freed pages that may still hold
    // deleted values. SQLite refuses this inside a transaction or while another statement is
    // running; the lock keeps other users of this connection away.
    if (auto err = conn.Exec("VACUUM")) return base::Errorf("store: vacuum: %w", err);
    // In WAL mode the rebuilt pages land in the log first, while the main file still has the old
    // ones. So this comes second: it asks SQLite to copy the pages over and cut the log to zero
    // bytes.
    if (auto err = conn.Exec("PRAGMA wal_checkpoint(TRUNCATE)")) return base::Errorf("store: checkpoint: %w", err);
    return {};
  });
}

}  // namespace wendloft::store
