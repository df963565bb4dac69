// Task rows: the columns a record is written to and read from.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json_codec.h"
#include "logx/log.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace wendloft::store {

namespace {

constexpr std::string_view kColumns =
    "id, seq, input, handler, origin, status, name, kind, source, trusted, resources, save_dir, path, size, "
    "downloaded, error, created_at, finished_at, batch_id, choice, speed_limit, start_at, signature, sealed, options";

std::optional<std::int64_t> MillisOf(const std::optional<base::Time>& t) {
  if (!t) return std::nullopt;
  return base::UnixMilli(*t);
}

std::optional<base::Time> TimeOf(const std::optional<std::int64_t>& ms) {
  if (!ms) return std::nullopt;
  return base::FromUnixMilli(*ms);
}

// An optional part as its stored JSON text (std::optional or base::Boxed).
template <class O>
std::optional<std::string> JSONOf(const O& v) {
  if (!v) return std::nullopt;
  return base::DumpJSON(ToJSON(*v));
}

// A row as it is stored, read under the connection's lock and decoded after it.
struct Row {
  std::string id;
  std::int64_t seq = 0;
  std::string input, handler, origin, status, name, kind, source;
  bool trusted = false;
  std::string resources, save_dir, path;
  std::int64_t size = 0, downloaded = 0;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string batch_id;
  std::optional<std::string> choice;
  std::int64_t speed_limit = 0;
  std::optional<std::int64_t> start_at;
  std::optional<std::string> signature;
  bool sealed = false;
  std::optional<std::string> options;
};

Row ReadRow(const sql::Stmt& st) {
  Row r;
  r.id = st.Text(0);
  r.seq = st.Int(1);
  r.input = st.Text(2);
  r.handler = st.Text(3);
  r.origin = st.Text(4);
  r.status = st.Text(5);
  r.name = st.Text(6);
  r.kind = st.Text(7);
  r.source = st.Text(8);
  r.trusted = st.Int(9) != 0;
  r.resources = st.Text(10);
  r.save_dir = st.Text(11);
  r.path = st.Text(12);
  r.size = st.Int(13);
  r.downloaded = st.Int(14);
  r.error = st.OptText(15);
  r.created_at = st.Int(16);
  r.finished_at = st.OptInt(17);
  r.batch_id = st.Text(18);
  r.choice = st.OptText(19);
  r.speed_limit = st.Int(20);
  r.start_at = st.OptInt(21);
  r.signature = st.OptText(22);
  r.sealed = st.Int(23) != 0;
  r.options = st.OptText(24);
  return r;
}

// Parses the text and decodes it into v with the record's own JSON functions.
template <class T>
base::Error Decode(std::string_view text, T& v) {
  auto j = base::ParseJSON(text);
  if (!j) return j.error();
  return base::DecodeJSON(*j, v);
}

base::Result<Record> DecodeRow(Row&& row) {
  Record rec;
  model::Task& t = rec.Task;
  t.ID = row.id;
  t.Input = std::move(row.input);
  t.HandlerID = std::move(row.handler);
  t.Origin = std::move(row.origin);
  t.Status = std::move(row.status);
  t.Name = std::move(row.name);
  t.Kind = std::move(row.kind);
  t.Source = std::move(row.source);
  t.Trusted = row.trusted;
  t.SaveDir = std::move(row.save_dir);
  t.Path = std::move(row.path);
  t.Size = row.size;
  t.Downloaded = row.downloaded;
  t.CreatedAt = base::FromUnixMilli(row.created_at);
  t.FinishedAt = TimeOf(row.finished_at);
  t.StartAt = TimeOf(row.start_at);
  t.BatchID = std::move(row.batch_id);
  t.Limit = row.speed_limit;
  rec.Seq = row.seq;
  rec.Sealed = row.sealed;

  if (row.error) {
    // The stored form has the code and parameters only, so the error has no cause.
    model::Error e;
    if (auto err = Decode(*row.error, e)) return base::Fail(base::Errorf("task %s: error: %w", row.id, err));
    t.Err = std::move(e);
  }
  if (row.options) {
    if (auto err = Decode(*row.options, t.Options)) {
      return base::Fail(base::Errorf("task %s: options: %w", row.id, err));
    }
  } else if (row.choice) {
    // The older form becomes a selection; the next save writes it as options.
    model::Choice c;
    if (auto err = Decode(*row.choice, c)) return base::Fail(base::Errorf("task %s: choice: %w", row.id, err));
    t.Options = c.Selection();
  }
  if (row.signature) {
    model::Signature s;
    if (auto err = Decode(*row.signature, s)) {
      return base::Fail(base::Errorf("task %s: signature: %w", row.id, err));
    }
    t.Signature = std::move(s);
  }
  if (auto err = Decode(row.resources, rec.Resources)) {
    return base::Fail(base::Errorf("task %s: resources: %w", row.id, err));
  }
  return rec;
}

}  // namespace

namespace {

// The columns of a record, encoded before the connection is taken.
struct Encoded {
  std::string resources;
  std::optional<std::string> error, choice, signature, options;
};

Encoded EncodeRecord(const Record& r) {
  const model::Task& t = r.Task;
  Encoded e{.resources = base::DumpJSON(base::EncodeJSON(r.Resources)),
            .error = JSONOf(t.Err),
            .choice = JSONOf(t.Choice),
            .signature = JSONOf(t.Signature),
            .options = std::nullopt};
  if (!t.Options.Empty()) e.options = base::DumpJSON(ToJSON(t.Options));
  return e;
}

base::Result<sql::Stmt> PrepareSave(const sql::Conn& conn) {
  return sql::Stmt::Prepare(
      conn, base::Sprintf("INSERT INTO tasks (%s) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                          "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25) "
                          "ON CONFLICT (id) DO UPDATE SET seq = ?2, input = ?3, handler = ?4, origin = ?5, "
                          "status = ?6, name = ?7, kind = ?8, source = ?9, trusted = ?10, resources = ?11, "
                          "save_dir = ?12, path = ?13, size = ?14, downloaded = ?15, error = ?16, "
                          "created_at = ?17, finished_at = ?18, batch_id = ?19, choice = ?20, "
                          "speed_limit = ?21, start_at = ?22, signature = ?23, sealed = ?24, options = ?25",
                          kColumns));
}

base::Error RunSave(sql::Stmt& st, const Record& r, const Encoded& e) {
  const model::Task& t = r.Task;
  return st
      .Bind(t.ID, r.Seq, t.Input, t.HandlerID, t.Origin, t.Status, t.Name, t.Kind, t.Source, t.Trusted, e.resources,
            t.SaveDir, t.Path, t.Size, t.Downloaded, e.error, base::UnixMilli(t.CreatedAt), MillisOf(t.FinishedAt),
            t.BatchID, e.choice, t.Limit, MillisOf(t.StartAt), e.signature, r.Sealed, e.options)
      .Run();
}

}  // namespace

base::Error Store::SaveTask(const base::Context& ctx, const Record& r) {
  const Encoded e = EncodeRecord(r);
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = PrepareSave(conn);
    if (!st) return st.error();
    return RunSave(*st, r, e);
  });
}

std::vector<base::Error> Store::SaveTasks(const base::Context& ctx, std::span<const Record> rs) {
  std::vector<base::Error> out(rs.size());
  if (rs.empty()) return out;
  std::vector<Encoded> enc;
  enc.reserve(rs.size());
  for (const Record& r : rs) enc.push_back(EncodeRecord(r));
  base::Error all = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto tx = sql::Tx::Begin(conn);
    if (!tx) return tx.error();
    auto st = PrepareSave(conn);
    if (!st) return st.error();
    for (size_t i = 0; i < rs.size(); ++i) {
      st->Reset();
      out[i] = RunSave(*st, rs[i], enc[i]);
    }
    return tx->Commit();
  });
  if (all) {
    for (auto& e : out) e = all;
  }
  return out;
}

base::Result<std::vector<Record>> Store::Tasks(const base::Context& ctx) {
  std::vector<Row> rows;
  base::Error err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    if (auto count = sql::Stmt::Prepare(conn, "SELECT COUNT(*) FROM tasks")) {
      if (auto row = count->Step(); row && *row) rows.reserve(static_cast<size_t>(count->Int(0)));
    }
    auto st = sql::Stmt::Prepare(conn, base::Sprintf("SELECT %s FROM tasks ORDER BY seq, created_at", kColumns));
    if (!st) return st.error();
    for (;;) {
      auto row = st->Step();
      if (!row) return row.error();
      if (!*row) return {};
      rows.push_back(ReadRow(*st));
    }
  });
  if (err) return base::Fail(err);

  std::vector<Record> out;
  out.reserve(rows.size());
  std::vector<std::pair<std::string, base::Error>> unreadable;
  for (Row& row : rows) {
    auto rec = DecodeRow(std::move(row));  // leaves row.id as it is
    if (rec) {
      out.push_back(std::move(*rec));
      continue;
    }
    // One unreadable row must not hide every other task; it stays stored as it is.
    std::lock_guard lock(mu_);
    if (reported_.insert(row.id).second) unreadable.emplace_back(row.id, rec.error());
  }
  for (const auto& [id, e] : unreadable) {
    logx::Error("store: skipping a stored task that cannot be read", {{"id", id}, logx::Err(e)});
  }
  return out;
}

base::Error Store::DeleteTask(const base::Context& ctx, std::string_view id) {
  return Run(ctx, [&](const sql::Conn& conn) -> base::Error {
    auto st = sql::Stmt::Prepare(conn, "DELETE FROM tasks WHERE id = ?");
    if (!st) return st.error();
    return st->Bind(id).Run();
  });
}

}  // namespace wendloft::store
