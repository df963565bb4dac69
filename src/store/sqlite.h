// A thin RAII layer over the SQLite C API: one connection, prepared statements with
// every value bound, and transactions that roll back unless committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/boxed_string.h"
#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wendloft::store::sql {

// The SQLite result code of a failure, carried as its payload.
struct Code : base::Payload {
  explicit Code(int c) : code(c) {}
  int code;  // the extended result code
};

// The failure of the last call on db that returned rc: SQLite's message, with the code as payload.
base::Error ErrorOf(sqlite3* db, int rc);
// The primary result code of the first SQLite failure in err's chain; 0 when none.
int PrimaryCode(const base::Error& err);

class Conn {
 public:
  Conn() = default;
  ~Conn();
  Conn(Conn&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens (or creates) the database file read-write.
  static base::Result<Conn> Open(const std::string& path);

  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // Runs SQL text of our own (one or more statements, no values from outside).
  base::Error Exec(std::string_view sql) const;
  // The first column of the first row of a query of our own, as an integer.
  base::Result<std::int64_t> QueryInt(std::string_view sql) const;
  // The same, as text.
  base::Result<std::string> QueryText(std::string_view sql) const;
  // The row ID of the last insert.
  std::int64_t LastInsertRowID() const;

  base::Error Close();

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A NULL parameter.
struct Null {};
// Bytes bound as a BLOB rather than text.
struct BlobView {
  std::string_view bytes;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), st_(std::exchange(o.st_, nullptr)), err_(std::move(o.err_)) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  static base::Result<Stmt> Prepare(const Conn& conn, std::string_view sql);

  // Binds parameters 1, 2, ... in order. A failure is kept and returned by the next Step.
  template <class... A>
  Stmt& Bind(const A&... args) {
    int i = 1;
    (BindOne(i++, args), ...);
    return *this;
  }

  // Runs the statement to its next row: true with a row, false when done.
  base::Result<bool> Step();
  // Runs the statement to its end.
  base::Error Run();
  // Makes the statement ready to run again with new values.
  void Reset();

  bool IsNull(int col) const;
  std::int64_t Int(int col) const;
  std::string Text(int col) const;
  // The text as Text gives it, without a copy: valid until the next Step or Reset.
  std::string_view TextView(int col) const;
  std::string Blob(int col) const;
  std::optional<std::int64_t> OptInt(int col) const;
  std::optional<std::string> OptText(int col) const;

 private:
  void BindOne(int i, std::string_view v);
  void BindOne(int i, const std::string& v) { BindOne(i, std::string_view(v)); }
  void BindOne(int i, const char* v) { BindOne(i, std::string_view(v)); }
  void BindOne(int i, const base::BoxedString& v) { BindOne(i, v.view()); }
  void BindOne(int i, std::int64_t v);
  void BindOne(int i, int v) { BindOne(i, static_cast<std::int64_t>(v)); }
  void BindOne(int i, bool v) { BindOne(i, static_cast<std::int64_t>(v ? 1 : 0)); }
  void BindOne(int i, Null);
  void BindOne(int i, BlobView v);
  void BindOne(int i, const std::optional<std::int64_t>& v);
  void BindOne(int i, const std::optional<std::string>& v);
  void Check(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  base::Error err_;
};

// A write transaction (BEGIN IMMEDIATE), rolled back on destruction unless committed.
class Tx {
 public:
  static base::Result<Tx> Begin(const Conn& conn);
  Tx(Tx&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  base::Error Commit();
  // Rolls back now; a transaction already ended is left alone.
  void Rollback();

 private:
  explicit Tx(const Conn* conn) : conn_(conn) {}
  const Conn* conn_ = nullptr;
};

}  // namespace wendloft::store::sql
