// Cookie grants: which plugin may receive the cookies of which domains, the audit of
// every hand-out, and the gate through which plugins get cookies at all.
//
// Plugins never read a cookie store themselves. The gate decides by the plugin's grants,
// gathers cookies from its sources, keeps those that suit the purpose and records the
// hand-out (never a cookie value) before handing anything out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "model/cookie.h"

namespace wendloft::cookiegrant {

// Why cookies are wanted: "fetch", "render", "exec", or "import" (audit rows only).
inline constexpr std::string_view kFetch = model::kPurposeFetch;
inline constexpr std::string_view kRender = model::kPurposeRender;
inline constexpr std::string_view kExec = model::kPurposeExec;
inline constexpr std::string_view kImport = model::kPurposeImport;

// The state of a grant row.
inline constexpr std::string_view kGranted = model::kGrantGranted;
inline constexpr std::string_view kRevoked = model::kGrantRevoked;

// How many audit rows the storage keeps wherever the system builds an audit.
inline constexpr std::int64_t kKeep = 10000;
// Equal uses within this time are recorded once.
inline constexpr std::chrono::seconds kWindow{60};
// The size of the audit's memory of recent uses at which old entries are dropped.
inline constexpr std::size_t kSeenPrune = 4096;
// The rows Uses gives when asked for none, and the most it gives.
inline constexpr std::int64_t kDefaultUses = 100;
inline constexpr std::int64_t kMaxUses = 10000;

// One grant row.
struct Row {
  std::string Plugin{};
  std::string Domain{};  // normalised
  std::string State{};   // kGranted or kRevoked
  base::Time At{};       // of the last change

  bool operator==(const Row&) const = default;
};

// One audit row.
struct Use {
  base::Time Time{};
  std::string Plugin{};   // empty for an import
  std::string Domain{};   // the grant domain that allowed the hand-out, or the imported domain
  std::string Purpose{};
  std::string Source{};   // contributing source names joined by ","; "import:" + browser for an import
  std::string Task{};     // may be empty

  bool operator==(const Use&) const = default;
};

// A named supplier of cookies. Asked outside every lock of this package, from many threads.
class Source {
 public:
  virtual ~Source() = default;
  // The cookies that apply to the host.
  virtual std::vector<model::Cookie> Cookies(std::string_view host) const = 0;
  // The name written into audit rows.
  virtual std::string Name() const = 0;
};

// The cookies submitted with a task.
class TaskSource final : public Source {
 public:
  explicit TaskSource(std::vector<model::Cookie> cookies) : cookies_(std::move(cookies)) {}
  // In list order, those that apply to the host.
  std::vector<model::Cookie> Cookies(std::string_view host) const override;
  // "task".
  std::string Name() const override;

 private:
  std::vector<model::Cookie> cookies_;
};

// Storage of grant rows and audit rows.
class Backend {
 public:
  virtual ~Backend() = default;
  // Appends the row; when keep is above 0, only the newest keep rows stay.
  virtual base::Error AppendUse(const Use& use, std::int64_t keep) = 0;
  // Removes every grant row of the plugin.
  virtual base::Error DeleteGrants(std::string_view plugin) = 0;
  // Every stored grant row, in any order.
  virtual base::Result<std::vector<Row>> Grants() = 0;
  // Stores the row in place of the one with the same plugin and domain.
  virtual base::Error SaveGrant(const Row& row) = 0;
  // At most count rows, newest first; only the plugin's when plugin is not empty.
  virtual base::Result<std::vector<Use>> Uses(std::string_view plugin, std::int64_t count) = 0;
};

// A Backend in memory; it never fails.
class Memory final : public Backend {
 public:
  base::Error AppendUse(const Use& use, std::int64_t keep) override;
  base::Error DeleteGrants(std::string_view plugin) override;
  base::Result<std::vector<Row>> Grants() override;
  base::Error SaveGrant(const Row& row) override;
  base::Result<std::vector<Use>> Uses(std::string_view plugin, std::int64_t count) override;

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Row> rows_;
  std::vector<Use> uses_;  // oldest first
};

// The grant table: a copy in memory of every stored row, changed in the backend first.
class Grants {
 public:
  Grants(const Grants&) = delete;
  Grants& operator=(const Grants&) = delete;

  base::Error Grant(std::string_view plugin, std::string_view domain);
  base::Error Revoke(std::string_view plugin, std::string_view domain);
  // Drops every row of the plugin.
  base::Error Forget(std::string_view plugin);
  // Every row, by plugin, then domain.
  std::vector<Row> Rows() const;
  // The plugin's revoked domains, sorted.
  std::vector<std::string> Revoked(std::string_view plugin) const;
  // The grant domain that lets the plugin receive the host's cookies, and whether there is
  // one: the longest domain covering the host among the install-time domains and the
  // "granted" rows that has no "revoked" row. Reads memory only.
  std::pair<std::string, bool> Allowed(std::string_view plugin, const std::vector<std::string>& installed,
                                       std::string_view host) const;

 private:
  Grants(std::shared_ptr<Backend> b, base::Clock& clock) : b_(std::move(b)), clock_(clock) {}
  friend base::Result<std::unique_ptr<Grants>> NewGrants(std::shared_ptr<Backend> b, base::Clock& clock);

  base::Error set(std::string_view plugin, std::string_view domain, std::string_view state);

  std::shared_ptr<Backend> b_;
  base::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::map<std::string, Row, std::less<>>, std::less<>> rows_;
};

// Loads the table from the backend (a new Memory when none is given); fails with the
// backend's error when its rows cannot be read.
base::Result<std::unique_ptr<Grants>> NewGrants(std::shared_ptr<Backend> b = nullptr,
                                                base::Clock& clock = base::RealClock());

// The audit log of hand-outs; equal uses within the window are recorded once.
class Audit {
 public:
  Audit(std::shared_ptr<Backend> b, std::int64_t keep = kKeep, std::chrono::nanoseconds window = kWindow,
        base::Clock& clock = base::RealClock());
  Audit(const Audit&) = delete;
  Audit& operator=(const Audit&) = delete;

  // Stamps the use with the current time and appends it, unless an equal use was recorded
  // less than the window ago. Whether it was recorded, and the backend's error.
  std::pair<bool, base::Error> Record(Use use);
  // Newest first; a count of 0 or less gives kDefaultUses, more than kMaxUses gives kMaxUses.
  base::Result<std::vector<Use>> Uses(std::string_view plugin, std::int64_t count) const;

 private:
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;

  std::shared_ptr<Backend> b_;
  std::int64_t keep_;
  std::chrono::nanoseconds window_;
  base::Clock& clock_;
  std::mutex mu_;
  std::map<Key, base::Time> seen_;
};

// One request to the gate.
struct Request {
  std::string Plugin{};
  std::vector<std::string> Installed{};  // cookie domains granted at install
  std::optional<base::URL> URL{};
  std::string Purpose{};
  std::string Task{};
  std::vector<std::shared_ptr<const Source>> Extra{};  // asked before the gate's own sources
};

// The one place where plugins get cookies.
class Gate {
 public:
  // Either may be null: without grants nothing is handed out, without an audit nothing is
  // recorded.
  Gate(std::shared_ptr<Grants> grants, std::shared_ptr<Audit> audit, base::Clock& clock = base::RealClock());
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void AddSource(std::shared_ptr<const Source> s);
  // The cookies the request may have, by source, then in each source's order; empty when
  // none may or can be handed out, or when the hand-out could not be recorded.
  std::vector<model::Cookie> Cookies(const Request& r) const;

 private:
  std::shared_ptr<Grants> grants_;
  std::shared_ptr<Audit> audit_;
  base::Clock& clock_;
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<const Source>> sources_;
};

}  // namespace wendloft::cookiegrant
