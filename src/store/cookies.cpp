// Plugins' cookie grants and the audit of cookie hand-outs.
#include "store/sqlite.h"
#include "store/store.h"

namespace wendloft::store {

// The rows come in no promised order, as the query has no ORDER BY. When a step fails, the rows
// read so far are dropped and only the error is returned.
base::Result<std::vector<CookieGrant>> Store::CookieGrants(const base::Context& ctx) {
  std::vector<CookieGrant> out;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "SELECT plugin, domain, state, updated_at FROM cookie_grants");
    if (!st) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row) return row.error();
      // Step has three outcomes: an error, false after the last row, and true with a row to read.
      if (!*row) return {};
      out.push_back(CookieGrant{st->Text(0), st->Text(1), st->Text(2), base::FromUnixMilli(st->Int(3))});
    }
  });
  if (err) return base::Fail(err);
  return out;
}

// The pair of plugin and domain is the key: saving it again overwrites state and time in place.
// SQLite accepts this ON CONFLICT clause only while a unique index or primary key covers exactly
// these two columns.
base::Error Store::SaveCookieGrant(const base::Context& ctx, const CookieGrant& g) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn,
                                 "INSERT INTO cookie_grants (plugin, domain, state, updated_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (plugin, domain) DO UPDATE SET state = excluded.state, "
                                 "updated_at = excluded.updated_at");
    if (!st) return st.error();
    return st->Bind(g.Plugin, g.Domain, g.State, base::UnixMilli(g.At)).Run();
  });
}

base::Error Store::DeleteCookieGrants(const base::Context& ctx, std::string_view plugin) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "DELETE FROM cookie_grants WHERE plugin = ?");
    if (!st) return st.error();
    return st->Bind(plugin).Run();
  });
}

base::Error Store::AppendCookieUse(const base::Context& ctx, const CookieUse& use, std::int64_t keep) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    // The insert and the trimming share one transaction; a return before Commit keeps neither.
    auto tx = sql::Tx::Begin(conn);
    if (!tx) return tx.error();
    auto ins = sql::Stmt::Prepare(
        conn, "INSERT INTO cookie_audit (at, plugin, domain, purpose, source, task) VALUES (?, ?, ?, ?, ?, ?)");
    if (!ins) return ins.error();
    // use.ID is not bound: the database numbers the row.
    if (auto err = ins->Bind(base::UnixMilli(use.At), use.Plugin, use.Domain, use.Purpose, use.Source, use.Task).Run()) {
      return err;
    }
    // Must be read before another insert on this connection, which would replace the value.
    const std::int64_t id = conn.LastInsertRowID();
    // With id 5 and keep 3 the limit is 2, so rows 3, 4 and 5 stay. The count runs over all
    // plugins together. A keep of 0 or less trims nothing.
    if (keep > 0 && id > 0) {
      // IDs rise, so the rows at or below id - keep are all but the newest keep.
      auto del = sql::Stmt::Prepare(conn, "DELETE FROM cookie_audit WHERE id <= ?");
      if (!del) return del.error();
      if (auto err = del->Bind(id - keep).Run()) return err;
    }
    return tx->Commit();
  });
}

// Newest first. An empty plugin means all of them. The count goes to LIMIT, so 0 gives no rows and
// a negative number, by SQLite's rules, sets no limit.
base::Result<std::vector<CookieUse>> Store::CookieUses(const base::Context& ctx, std::string_view plugin,
                                                       std::int64_t count) {
  std::vector<CookieUse> out;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    constexpr std::string_view kAll =
        "SELECT id, at, plugin, domain, purpose, source, task FROM cookie_audit ORDER BY id DESC LIMIT ?";
    constexpr std::string_view kOne =
        "SELECT id, at, plugin, domain, purpose, source, task FROM cookie_audit WHERE plugin = ? "
        "ORDER BY id DESC LIMIT ?";
    // Both queries select the same columns in the same order, because the one loop below reads
    // them by position.
    auto st = sql::Stmt::Prepare(conn, plugin.empty() ? kAll : kOne);
    if (!st) return st.error();
    if (plugin.empty()) st->Bind(count);
    else st->Bind(plugin, count);
    for (;;) {
      auto row = st->Step();
      if (!row) return row.error();
      if (!*row) return {};
      out.push_back(CookieUse{st->Int(0), base::FromUnixMilli(st->Int(1)), st->Text(2), st->Text(3), st->Text(4),
                              st->Text(5), st->Text(6)});
    }
  });
  if (err) return base::Fail(err);
  return out;
}

}  // namespace wendloft::store
