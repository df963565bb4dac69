// Task rows: the columns a record is written to and read from.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/sync.h"
#include "logx/log.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace wendloft::store {

namespace {

// Rows read under one hold of the connection, and the most threads that decode them.
constexpr int kReadChunk = 1024;
constexpr int kDecoders = 4;
// A chunk ends early once its texts hold this many bytes.
constexpr std::size_t kChunkBytes = std::size_t{64} << 20;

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

// The rowid's place behind the columns above.
constexpr int kRowidColumn = 25;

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

// A chunk of rows as read: their texts side by side in one buffer, so that the reading
// only copies bytes and the strings are made where the rows are decoded.
class RawRows {
 public:
  void Read(const sql::Stmt& st) {
    if (rows_.empty()) {
      rows_.reserve(kReadChunk);
      bytes_.reserve(256 << 10);
    }
    Raw r;
    r.id = text(st, 0);
    r.seq = st.Int(1);
    r.input = text(st, 2);
    r.handler = text(st, 3);
    r.origin = text(st, 4);
    r.status = text(st, 5);
    r.name = text(st, 6);
    r.kind = text(st, 7);
    r.source = text(st, 8);
    r.trusted = st.Int(9) != 0;
    r.resources = text(st, 10);
    r.save_dir = text(st, 11);
    r.path = text(st, 12);
    r.size = st.Int(13);
    r.downloaded = st.Int(14);
    r.error = optText(st, 15);
    r.created_at = st.Int(16);
    r.finished_at = st.OptInt(17);
    r.batch_id = text(st, 18);
    r.choice = optText(st, 19);
    r.speed_limit = st.Int(20);
    r.start_at = st.OptInt(21);
    r.signature = optText(st, 22);
    r.sealed = st.Int(23) != 0;
    r.options = optText(st, 24);
    rows_.push_back(r);
  }

  std::size_t Size() const { return rows_.size(); }
  // Whether the texts have grown so far that offsets into them may soon not fit.
  bool Full() const { return bytes_.size() >= kChunkBytes; }
  // Empty again, keeping the room taken.
  void Clear() {
    rows_.clear();
    bytes_.clear();
  }

  // Row i, each text a string of its own.
  Row At(std::size_t i) const {
    const Raw& r = rows_[i];
    Row out;
    out.id = str(r.id);
    out.seq = r.seq;
    out.input = str(r.input);
    out.handler = str(r.handler);
    out.origin = str(r.origin);
    out.status = str(r.status);
    out.name = str(r.name);
    out.kind = str(r.kind);
    out.source = str(r.source);
    out.trusted = r.trusted;
    out.resources = str(r.resources);
    out.save_dir = str(r.save_dir);
    out.path = str(r.path);
    out.size = r.size;
    out.downloaded = r.downloaded;
    out.error = opt(r.error);
    out.created_at = r.created_at;
    out.finished_at = r.finished_at;
    out.batch_id = str(r.batch_id);
    out.choice = opt(r.choice);
    out.speed_limit = r.speed_limit;
    out.start_at = r.start_at;
    out.signature = opt(r.signature);
    out.sealed = r.sealed;
    out.options = opt(r.options);
    return out;
  }

 private:
  struct Span {
    std::uint32_t at = 0, size = 0;
    bool null = false;
  };
  struct Raw {
    Span id, input, handler, origin, status, name, kind, source, resources, save_dir, path, error, batch_id, choice,
        signature, options;
    std::int64_t seq = 0, size = 0, downloaded = 0, created_at = 0, speed_limit = 0;
    std::optional<std::int64_t> finished_at, start_at;
    bool trusted = false, sealed = false;
  };

  Span text(const sql::Stmt& st, int col) {
    std::string_view v = st.TextView(col);
    Span s{.at = static_cast<std::uint32_t>(bytes_.size()), .size = static_cast<std::uint32_t>(v.size())};
    bytes_.append(v);
    return s;
  }
  Span optText(const sql::Stmt& st, int col) {
    if (st.IsNull(col)) return {.null = true};
    return text(st, col);
  }
  std::string str(const Span& s) const { return bytes_.substr(s.at, s.size); }
  std::optional<std::string> opt(const Span& s) const {
    if (s.null) return std::nullopt;
    return str(s);
  }

  std::string bytes_;
  std::vector<Raw> rows_;
};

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

base::Error Store::EachTask(const base::Context& ctx, const std::function<void(Record&)>& fn) {
  // Three stages side by side: one thread reads the rows a chunk at a time, a few decode
  // the chunks (their JSON columns take the longest), and the caller hands the records to
  // fn in the table's order.
  struct Chunk {
    std::size_t n = 0;  // its place in the order
    RawRows rows;
  };
  struct Decoded {
    std::vector<Record> records;
    std::vector<std::pair<std::string, base::Error>> unreadable;
  };
  const int decoders = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, kDecoders);
  base::Queue<Chunk> chunks(static_cast<std::size_t>(decoders) + 1);
  // Chunks decoded, handed back to the reader to be filled again: their room is reused.
  base::Queue<RawRows> spare(static_cast<std::size_t>(decoders) + 2);
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::size_t, Decoded> ready;      // guarded by mu
  std::optional<std::size_t> total;          // guarded by mu: the chunks read, once the reading ended
  base::Error readErr;                       // set before total

  // Rows by rowid, from after the last one read: a row saved meanwhile keeps its rowid.
  const std::string query =
      base::Sprintf("SELECT %s, rowid FROM tasks WHERE rowid > ?1 ORDER BY rowid LIMIT %d", kColumns, kReadChunk);
  std::jthread reader([&] {
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::size_t n = 0;
    base::Error err;
    for (;;) {
      Chunk c{.n = n, .rows = spare.TryPop().value_or(RawRows{})};
      bool end = false;  // no row is left after these
      err = Run(ctx, [&](const sql::Conn& conn) -> base::Error {
        auto st = sql::Stmt::Prepare(conn, query);
        if (!st) return st.error();
        st->Bind(after);
        while (!c.rows.Full()) {
          auto row = st->Step();
          if (!row) return row.error();
          if (!*row) {
            end = c.rows.Size() < static_cast<std::size_t>(kReadChunk);
            return {};
          }
          c.rows.Read(*st);
          after = st->Int(kRowidColumn);
        }
        return {};
      });
      const bool last = err || end;
      if (c.rows.Size() > 0) {
        if (base::Error perr = chunks.Push(ctx, std::move(c))) {
          if (!err) err = perr;
          break;
        }
        ++n;
      }
      if (last) break;
    }
    chunks.Close();
    std::lock_guard lock(mu);
    readErr = err;
    total = n;
    cv.notify_all();
  });
  std::vector<std::jthread> decoding;
  for (int i = 0; i < decoders; ++i) {
    decoding.emplace_back([&] {
      for (;;) {
        auto c = chunks.Pop(base::Background());  // ends once the reader has closed it
        if (!c) return;
        Decoded d;
        d.records.reserve(c->rows.Size());
        for (std::size_t i = 0; i < c->rows.Size(); ++i) {
          Row row = c->rows.At(i);
          auto rec = DecodeRow(std::move(row));  // leaves row.id as it is
          if (rec) d.records.push_back(std::move(*rec));
          else d.unreadable.emplace_back(std::move(row.id), rec.error());
        }
        c->rows.Clear();
        (void)spare.TryPush(std::move(c->rows));
        std::lock_guard lock(mu);
        ready.emplace(c->n, std::move(d));
        cv.notify_all();
      }
    });
  }

  std::vector<std::pair<std::string, base::Error>> unreadable;
  for (std::size_t n = 0;; ++n) {
    Decoded d;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return ready.contains(n) || (total && n >= *total); });
      auto it = ready.find(n);
      if (it == ready.end()) break;
      d = std::move(it->second);
      ready.erase(it);
    }
    for (Record& r : d.records) fn(r);
    // One unreadable row must not hide every other task; it stays stored as it is.
    for (auto& [id, e] : d.unreadable) {
      std::lock_guard lock(mu_);
      if (reported_.insert(id).second) unreadable.emplace_back(std::move(id), std::move(e));
    }
  }
  reader.join();
  decoding.clear();
  for (const auto& [id, e] : unreadable) {
    logx::Error("store: skipping a stored task that cannot be read", {{"id", id}, logx::Err(e)});
  }
  return readErr;
}

base::Result<std::vector<Record>> Store::Tasks(const base::Context& ctx) {
  std::vector<Record> read;
  if (auto err = EachTask(ctx, [&read](Record& r) { read.push_back(std::move(r)); })) return base::Fail(err);
  // By seq, then created_at; records equal in both keep the table's order.
  auto before = [](const Record& a, const Record& b) {
    return a.Seq != b.Seq ? a.Seq < b.Seq : a.Task.CreatedAt < b.Task.CreatedAt;
  };
  if (std::is_sorted(read.begin(), read.end(), before)) return read;
  std::vector<std::uint32_t> order(read.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return before(read[a], read[b]); });
  std::vector<Record> out;
  out.reserve(read.size());
  for (std::uint32_t i : order) out.push_back(std::move(read[i]));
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
