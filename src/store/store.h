// The task database: tasks with their resources, engine resume states, batches,
// settings by key, plugins' cookie grants and the audit of cookie hand-outs, in one
// SQLite file whose schema is brought up to date by numbered scripts built into the
// program.
//
// One connection serves every caller: operations run one after another, and a caller
// waits while another holds the connection (also for the length of its transaction).
// The store keeps no cache; each operation is one statement or one transaction.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "model/batch.h"
#include "model/resource.h"
#include "model/task.h"

namespace wendloft::store {

namespace sql {
class Conn;
}

class Store;

// Opens or creates the database file (owner-only from its first byte, its "-wal" and
// "-shm" companions too), applies the pending migrations and deletes batches that no
// task names. clock stamps the resume states.
base::Result<std::unique_ptr<Store>> Open(const std::string& path, base::Clock& clock = base::RealClock());

// Returned by every operation after Close.
inline const base::Error ErrClosed = base::New("store: closed");

// The busy time-out of the connection: how long a statement waits for a lock another
// process holds.
inline constexpr int kBusyTimeoutMillis = 5000;

// A stored task. Of the task only the fields with a column are kept: ID, input, handler
// ID, origin, status, name, kind, source, trusted, save folder, path, size, downloaded,
// error (code and parameters), created and finished times, batch ID, choice, own speed
// limit, start time, signature and options.
struct Record {
  model::Task Task{};
  std::int64_t Seq = 0;  // place in the queue, lowest first
  std::vector<model::Resource> Resources{};
  bool Sealed = false;  // the task's secrets are in the secret store
};

// Where an unfinished transfer stands: its engine's resume state.
struct Progress {
  std::string TaskID{};
  std::string Engine{};
  std::string State{};  // bytes, laid out by the engine
};

// A plugin's grant ("granted") or revocation ("revoked") for a cookie domain, made after install.
struct CookieGrant {
  std::string Plugin{};
  std::string Domain{};
  std::string State{};
  base::Time At{};
};

// One hand-out of cookies to a plugin.
struct CookieUse {
  std::int64_t ID = 0;  // given by the database; ignored by AppendCookieUse
  base::Time At{};
  std::string Plugin{};
  std::string Domain{};
  std::string Purpose{};
  std::string Source{};
  std::string Task{};
};

// Fills a setting's destination from its stored JSON; the failure when it does not fit.
using SettingDecoder = std::function<base::Error(const base::Json& value)>;

class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the database. Later operations fail with ErrClosed; a second Close does nothing.
  base::Error Close();

  // Inserts the task's row, or replaces every column of the row with its ID.
  base::Error SaveTask(const base::Context& ctx, const Record& r);
  // Saves each record as SaveTask does, all in one transaction: a row's failure is its
  // own; when the transaction cannot begin or commit, every row has that failure.
  std::vector<base::Error> SaveTasks(const base::Context& ctx, std::span<const Record> rs);
  // Every task that can be read, by seq and then created_at. A row that cannot be decoded
  // is left out and logged once (with its ID and the reason); its row stays as it is.
  base::Result<std::vector<Record>> Tasks(const base::Context& ctx);
  // Every task that can be read, as Tasks reads them but in the table's own order (rows
  // equal in seq and created_at keep it in Tasks too), each handed to fn on the caller's
  // thread, which may take it over and may use the store. The rows are read a chunk at a
  // time, the next one on a thread of its own while fn works through the last. A read that
  // fails ends the walk with its error; the records handed over until then stay handed over.
  base::Error EachTask(const base::Context& ctx, const std::function<void(Record&)>& fn);
  // Deletes the task's row; its progress row goes with it.
  base::Error DeleteTask(const base::Context& ctx, std::string_view id);

  // Inserts the batch (ID, origin, save folder, creation time), or replaces origin and
  // save folder of the row with its ID (its creation time stays).
  base::Error SaveBatch(const base::Context& ctx, const model::Batch& b);
  // The stored batches by creation time and then ID, identity fields only. Batches that no
  // task names are deleted when the store opens, not here, so that a batch saved ahead of
  // its tasks stays.
  base::Result<std::vector<model::Batch>> Batches(const base::Context& ctx);
  base::Error DeleteBatch(const base::Context& ctx, std::string_view id);

  // In one transaction inserts each row or replaces its engine, state and time, all with
  // the same time (now); the first failing row rolls the whole batch back. None does nothing.
  base::Error SaveProgress(const base::Context& ctx, std::span<const Progress> rows);
  base::Error SaveProgress(const base::Context& ctx, std::initializer_list<Progress> rows) {
    return SaveProgress(ctx, std::span<const Progress>(rows.begin(), rows.size()));
  }
  // The stored resume state of the task; none when there is no row.
  base::Result<std::optional<Progress>> LoadProgress(const base::Context& ctx, std::string_view task_id);
  base::Error DeleteProgress(const base::Context& ctx, std::string_view task_id);

  // Hands the JSON stored under the key to decode. False (and decode is not called) when the
  // key is absent; true with the failure when the stored value does not parse or decode.
  base::Result<bool> Setting(const base::Context& ctx, std::string_view key, const SettingDecoder& decode);
  // As above into a record with JSON functions (WL_JSON_DECLARE); it changes only on success.
  template <class T>
    requires requires(const base::Json& j, T& v) {
      { FromJSON(j, v) } -> std::same_as<base::Error>;
    }
  base::Result<bool> Setting(const base::Context& ctx, std::string_view key, T& dest) {
    return Setting(ctx, key, SettingDecoder([&dest](const base::Json& j) { return FromJSON(j, dest); }));
  }
  // Stores the value's compact JSON under the key, replacing an earlier value.
  base::Error SetSetting(const base::Context& ctx, std::string_view key, const base::Json& value);

  // Compacts the database ("VACUUM"), then empties the write-ahead log, so that deleted
  // values leave the file and its log.
  base::Error Purge(const base::Context& ctx);

  // Every grant row, in no set order.
  base::Result<std::vector<CookieGrant>> CookieGrants(const base::Context& ctx);
  // Inserts the row, or replaces state and time of the row with its plugin and domain.
  base::Error SaveCookieGrant(const base::Context& ctx, const CookieGrant& g);
  base::Error DeleteCookieGrants(const base::Context& ctx, std::string_view plugin);
  // Appends the hand-out and, when keep is above 0, deletes every row but the newest keep.
  base::Error AppendCookieUse(const base::Context& ctx, const CookieUse& use, std::int64_t keep);
  // The newest hand-outs first, at most count (a negative count has no limit); only the
  // plugin's rows unless plugin is empty.
  base::Result<std::vector<CookieUse>> CookieUses(const base::Context& ctx, std::string_view plugin,
                                                  std::int64_t count);

 private:
  friend base::Result<std::unique_ptr<Store>> Open(const std::string& path, base::Clock& clock);
  Store(std::unique_ptr<sql::Conn> conn, base::Clock& clock);

  // Runs one operation on the connection: ErrClosed after Close, the context's cause
  // when it has ended before the operation could start; otherwise fn's result.
  base::Error Run(const base::Context& ctx, const std::function<base::Error(const sql::Conn&)>& fn);

  std::mutex mu_;
  std::unique_ptr<sql::Conn> conn_;  // null once closed
  base::Clock& clock_;
  std::set<std::string, std::less<>> reported_;  // task IDs whose unreadable rows were logged
};

}  // namespace wendloft::store
