/*
 * Wraps SQLite's handles so that failures come back as base::Error values carrying the result
 * code. A Conn opens the handle, Stmt::Prepare compiles a text against it, Bind fills the
 * parameters, and Step or Run executes and reports what went wrong, including an earlier failed
 * bind. Tx brackets several statements into one transaction. Stmt and Tx hold plain pointers to
 * the connection they came from, so they must end before it is closed or moved.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace wendloft::store::sql {

// SQLite keeps the message of its latest call on db, so this has to run before another call
// replaces it. With no connection the text comes from rc alone.
base::Error ErrorOf(sqlite3* db, int rc) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (text.empty()) text = sqlite3_errstr(rc);
  return base::WithPayload(std::move(text), std::make_shared<Code>(rc));
}

// The low byte of an extended code is its primary code: a foreign key failure is 787, and 787 &
// 0xff gives 19, SQLITE_CONSTRAINT.
int PrimaryCode(const base::Error& err) {
  const Code* c = base::As<Code>(err);
  return c != nullptr ? (c->code & 0xff) : 0;
}

namespace {

// Texts longer than SQLite's int lengths cannot be bound; such a value is refused.
bool TooLong(size_t n) { return n > static_cast<size_t>(INT_MAX); }

}  // namespace

// Conn

Conn::~Conn() { (void)Close(); }

// Closes the handle held so far before taking the new one, or it would leak; the self check keeps
// an object from closing its own handle.
Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    (void)Close();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

base::Result<Conn> Conn::Open(const std::string& path) {
  sqlite3* db = nullptr;
  // The store serialises every use of its one connection itself.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. The message is read from it first,
  // and then it still has to be closed.
  if (rc != SQLITE_OK) {
    base::Error err = ErrorOf(db, rc);
    sqlite3_close_v2(db);
    return base::Fail(err);
  }
  return Conn(db);
}

base::Error Conn::Exec(std::string_view sql) const {
  // sqlite3_exec needs a terminated text.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return ErrorOf(db_, rc);
  return {};
}

// A query without rows gives 0, and so does a NULL, so a caller cannot tell these from a stored 0.
base::Result<std::int64_t> Conn::QueryInt(std::string_view sql) const {
  auto st = Stmt::Prepare(*this, sql);
  if (!st) return base::Fail(st.error());
  auto row = st->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return 0;
  return st->Int(0);
}

base::Result<std::string> Conn::QueryText(std::string_view sql) const {
  auto st = Stmt::Prepare(*this, sql);
  if (!st) return base::Fail(st.error());
  auto row = st->Step();
  if (!row) return base::Fail(row.error());
  if (!*row) return std::string();
  return st->Text(0);
}

std::int64_t Conn::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

base::Error Conn::Close() {
  if (db_ == nullptr) return {};
  // Every statement is finalised by its owner before the connection closes.
  int rc = sqlite3_close(db_);
  // sqlite3_close refuses while a statement is still open. The message is taken before
  // sqlite3_close_v2, which gives up the handle and lets SQLite free it once the last statement is
  // finalised.
  if (rc != SQLITE_OK) {
    base::Error err = ErrorOf(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return err;
  }
  db_ = nullptr;
  return {};
}

// Stmt

Stmt::~Stmt() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

base::Result<Stmt> Stmt::Prepare(const Conn& conn, std::string_view sql) {
  Stmt s;
  s.db_ = conn.get();
  if (TooLong(sql.size())) return base::Fail(base::New("store: statement too long"));
  // The length is passed, so sql needs no terminator. Just the first statement of the text is
  // compiled; several at once are for Exec.
  int rc = sqlite3_prepare_v2(s.db_, sql.data(), static_cast<int>(sql.size()), &s.st_, nullptr);
  if (rc != SQLITE_OK) return base::Fail(ErrorOf(s.db_, rc));
  // Blank text or a lone comment compiles without an error but yields no statement.
  if (s.st_ == nullptr) return base::Fail(base::New("store: empty statement"));
  return s;
}

// Keeps the first failure; later binds do not overwrite it.
void Stmt::Check(int rc) {
  if (rc != SQLITE_OK && !err_) err_ = ErrorOf(db_, rc);
}

void Stmt::BindOne(int i, std::string_view v) {
  if (TooLong(v.size())) {
    // SQLite was never called, so the connection's own message would belong to something else; the
    // text comes from the code instead.
    if (!err_) err_ = ErrorOf(nullptr, SQLITE_TOOBIG);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not live until Step.
  Check(sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
}

void Stmt::BindOne(int i, BlobView v) {
  if (TooLong(v.bytes.size())) {
    if (!err_) err_ = ErrorOf(nullptr, SQLITE_TOOBIG);
    return;
  }
  // A zero-length blob, not NULL, for empty bytes (the column is NOT NULL).
  if (v.bytes.empty()) {
    Check(sqlite3_bind_zeroblob(st_, i, 0));
    return;
  }
  Check(sqlite3_bind_blob(st_, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT));
}

void Stmt::BindOne(int i, std::int64_t v) { Check(sqlite3_bind_int64(st_, i, v)); }

void Stmt::BindOne(int i, Null) { Check(sqlite3_bind_null(st_, i)); }

void Stmt::BindOne(int i, const std::optional<std::int64_t>& v) {
  if (v) BindOne(i, *v);
  else BindOne(i, Null{});
}

void Stmt::BindOne(int i, const std::optional<std::string>& v) {
  if (v) BindOne(i, std::string_view(*v));
  else BindOne(i, Null{});
}

// After a failed bind or step, each further call returns that same error without running anything,
// until Reset clears it.
base::Result<bool> Stmt::Step() {
  if (err_) return base::Fail(err_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  err_ = ErrorOf(db_, rc);
  return base::Fail(err_);
}

base::Error Stmt::Run() {
  for (;;) {
    auto row = Step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

// SQLite refuses new values on a statement that has been stepped and not reset, and it keeps old
// ones across a reset, hence both calls. The return code is ignored because it just repeats the
// failure of the last step.
void Stmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  err_ = {};
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string Stmt::Text(int col) const { return std::string(TextView(col)); }

// The text is fetched before its length, since fetching may convert the value and change its size.
// NULL gives an empty view; use IsNull or OptText to tell them apart.
std::string_view Stmt::TextView(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr || n <= 0) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// Built from the length, so zero bytes inside the value are kept. SQLite returns a null pointer
// for a zero-length blob, which becomes an empty string.
std::string Stmt::Blob(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

// The NULL check comes first because SQLite leaves a column's type undefined once its value has
// been converted.
std::optional<std::int64_t> Stmt::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

// Tx

base::Result<Tx> Tx::Begin(const Conn& conn) {
  // IMMEDIATE takes the write lock at once, so the busy time-out applies to it; a deferred
  // transaction that reads first could not wait for a writer of another process.
  if (auto err = conn.Exec("BEGIN IMMEDIATE")) return base::Fail(err);
  return Tx(&conn);
}

Tx::~Tx() { Rollback(); }

// A failed COMMIT can leave the transaction open, so it is rolled back here; err already holds its
// message by then. Calling this after either ending is an error.
base::Error Tx::Commit() {
  if (conn_ == nullptr) return base::New("store: transaction already ended");
  base::Error err = conn_->Exec("COMMIT");
  if (err) {
    Rollback();
    return err;
  }
  conn_ = nullptr;
  return {};
}

void Tx::Rollback() {
  if (conn_ == nullptr) return;
  // Some failures end the transaction by themselves; roll back only one still open.
  if (sqlite3_get_autocommit(conn_->get()) == 0) (void)conn_->Exec("ROLLBACK");
  // Cleared even if ROLLBACK failed, so the destructor does not try again.
  conn_ = nullptr;
}

}  // namespace wendloft::store::sql
