// The grant table, the audit and the gate.
#include "core/cookiegrant/cookiegrant.h"

#include <algorithm>
#include <set>

#include "ext/manifest/manifest.h"
#include "logx/log.h"

namespace wendloft::cookiegrant {

std::vector<model::Cookie> TaskSource::Cookies(std::string_view host) const {
  std::vector<model::Cookie> out;
  for (const model::Cookie& c : cookies_) {
    if (c.AppliesTo(host)) out.push_back(c);
  }
  return out;
}

std::string TaskSource::Name() const { return "task"; }

// The constructor is private and open to this friend only, so the object is made with a plain new,
// which std::make_unique could not do. The rows are read before the backend pointer is moved into
// the table. The clock is kept by reference and must outlive the table.
base::Result<std::unique_ptr<Grants>> NewGrants(std::shared_ptr<Backend> b, base::Clock& clock) {
  if (!b) b = std::make_shared<Memory>();
  auto rows = b->Grants();
  if (!rows) return base::Fail(rows.error());
  std::unique_ptr<Grants> g(new Grants(std::move(b), clock));
  for (Row& r : *rows) {
    // Copies for the two map keys, since the row itself is moved into the map on the next line.
    std::string plugin = r.Plugin, domain = r.Domain;
    g->rows_[std::move(plugin)][std::move(domain)] = std::move(r);
  }
  return g;
}

base::Error Grants::set(std::string_view plugin, std::string_view domain, std::string_view state) {
  Row row{std::string(plugin), manifest::NormHost(domain), std::string(state), clock_.Now()};
  // Held across the backend write as well as the map change, so two changes to one row reach
  // storage and memory in the same order. If the write fails, the map is untouched.
  std::unique_lock lock(mu_);
  if (base::Error err = b_->SaveGrant(row)) return err;
  std::string d = row.Domain;
  rows_[row.Plugin][std::move(d)] = std::move(row);
  return {};
}

base::Error Grants::Grant(std::string_view plugin, std::string_view domain) { return set(plugin, domain, kGranted); }

base::Error Grants::Revoke(std::string_view plugin, std::string_view domain) { return set(plugin, domain, kRevoked); }

base::Error Grants::Forget(std::string_view plugin) {
  std::unique_lock lock(mu_);
  // Storage goes first here too: on failure the plugin keeps its rows in memory, matching what a
  // later reload would find.
  if (base::Error err = b_->DeleteGrants(plugin)) return err;
  if (auto it = rows_.find(plugin); it != rows_.end()) rows_.erase(it);
  return {};
}

std::vector<Row> Grants::Rows() const {
  std::shared_lock lock(mu_);
  std::vector<Row> out;
  for (const auto& [plugin, domains] : rows_) {
    for (const auto& [domain, row] : domains) out.push_back(row);
  }
  return out;
}

std::vector<std::string> Grants::Revoked(std::string_view plugin) const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  if (auto it = rows_.find(plugin); it != rows_.end()) {
    for (const auto& [domain, row] : it->second) {
      if (row.State == kRevoked) out.push_back(domain);
    }
  }
  return out;
}

std::pair<std::string, bool> Grants::Allowed(std::string_view plugin, const std::vector<std::string>& installed,
                                             std::string_view host) const {
  const std::string h = manifest::NormHost(host);
  if (h.empty()) return {"", false};

  std::shared_lock lock(mu_);
  const std::map<std::string, Row, std::less<>>* rows = nullptr;
  if (auto it = rows_.find(plugin); it != rows_.end()) rows = &it->second;

  std::string best;
  auto consider = [&](std::string_view candidate) {
    std::string d = manifest::NormHost(candidate);
    // Keeps a candidate only when it covers the host and is strictly longer than the best so far,
    // so the order of candidates does not matter. For host "cdn.video.site.test",
    // "video.site.test" replaces "site.test", and never the reverse.
    if (d.empty() || d.size() <= best.size() || !manifest::HostIn(h, d)) return;
    if (rows) {
      // A revoked row rules out just this one domain; a shorter domain that also covers the host
      // can still win.
      if (auto it = rows->find(d); it != rows->end() && it->second.State == kRevoked) return;
    }
    best = std::move(d);
  };
  for (const std::string& d : installed) consider(d);
  if (rows) {
    for (const auto& [domain, row] : *rows) {
      if (row.State == kGranted) consider(domain);
    }
  }
  if (best.empty()) return {"", false};
  return {std::move(best), true};
}

Audit::Audit(std::shared_ptr<Backend> b, std::int64_t keep, std::chrono::nanoseconds window, base::Clock& clock)
    : b_(b ? std::move(b) : std::make_shared<Memory>()), keep_(keep), window_(window), clock_(clock) {}

std::pair<bool, base::Error> Audit::Record(Use use) {
  const base::Time now = clock_.Now();
  use.Time = now;
  // Time is left out of the key, as it would make every use differ from the last.
  Key key{use.Plugin, use.Domain, use.Purpose, use.Source, use.Task};

  // Covers the check, the append and the note in seen_, so equal uses arriving together from
  // several threads give one row.
  std::lock_guard lock(mu_);
  // With the default window a repeat after 59 s is skipped and one after exactly 60 s is recorded.
  // A skipped repeat does not refresh the stored time, so steady use still gives a new row once
  // per window.
  if (auto it = seen_.find(key); it != seen_.end() && now - it->second < window_) return {false, {}};
  // Returns before seen_ is touched, so a use that failed to be stored is tried again at the next
  // call.
  if (base::Error err = b_->AppendUse(use, keep_)) return {false, err};
  if (seen_.size() >= kSeenPrune) {
    // Drops just those entries that could no longer suppress a repeat. If all are still inside the
    // window, the map grows past kSeenPrune.
    std::erase_if(seen_, [&](const auto& kv) { return now - kv.second >= window_; });
  }
  seen_[std::move(key)] = now;
  return {true, {}};
}

base::Result<std::vector<Use>> Audit::Uses(std::string_view plugin, std::int64_t count) const {
  if (count <= 0) count = kDefaultUses;
  if (count > kMaxUses) count = kMaxUses;
  return b_->Uses(plugin, count);
}

Gate::Gate(std::shared_ptr<Grants> grants, std::shared_ptr<Audit> audit, base::Clock& clock)
    : grants_(std::move(grants)), audit_(std::move(audit)), clock_(clock) {}

void Gate::AddSource(std::shared_ptr<const Source> s) {
  if (!s) return;
  std::unique_lock lock(mu_);
  sources_.push_back(std::move(s));
}

std::vector<model::Cookie> Gate::Cookies(const Request& r) const {
  if (!r.URL || !grants_) return {};
  auto [domain, allowed] = grants_->Allowed(r.Plugin, r.Installed, r.URL->Hostname());
  if (!allowed) return {};

  std::vector<std::shared_ptr<const Source>> sources;
  for (const auto& s : r.Extra) {
    if (s) sources.push_back(s);
  }
  {
    // The list is copied under the lock and asked after its release, so a slow source does not
    // hold up AddSource.
    std::shared_lock lock(mu_);
    sources.insert(sources.end(), sources_.begin(), sources_.end());
  }

  const std::int64_t now = base::UnixSeconds(clock_.Now());
  // For these two purposes the full URL decides, through its path and scheme; for others only the
  // host and the expiry time count.
  const bool byURL = r.Purpose == kFetch || r.Purpose == kRender;
  const std::string url = byURL ? r.URL->String() : std::string();
  const std::string host = r.URL->Hostname();

  std::vector<model::Cookie> out;
  std::set<std::tuple<std::string, std::string, std::string>> taken;
  std::string names;
  for (const auto& s : sources) {
    std::vector<model::Cookie> kept = s->Cookies(host);
    if (byURL) {
      kept = model::MatchCookies(url, kept, now);
    } else {
      std::erase_if(kept, [&](const model::Cookie& c) { return c.Expired(now); });
    }
    bool added = false;
    for (model::Cookie& c : kept) {
      // A cookie is identified by name, domain and path, and the first source to offer it wins.
      // The request's own sources come first in the list, so they override the gate's.
      if (!taken.emplace(c.Name, c.Domain, c.Path).second) continue;
      out.push_back(std::move(c));
      added = true;
    }
    if (added) {
      if (!names.empty()) names += ',';
      names += s->Name();
    }
  }
  if (out.empty() || !audit_) return out;

  Use use{{}, r.Plugin, domain, r.Purpose, names, r.Task};
  // Only the error matters: a repeat inside the window is not recorded again but still gets its
  // cookies.
  if (auto [recorded, err] = audit_->Record(std::move(use)); err) {
    logx::Warn("recording a cookie hand-out", {{"plugin", r.Plugin}, {"task", r.Task}, logx::Err(err)});
    // The cookies already gathered are dropped, so none go out without an audit row to account for
    // them.
    return {};
  }
  return out;
}

}  // namespace wendloft::cookiegrant
