// The node's live settings: the copies it hands out, the record recovered at start,
// the speed limit in force and the proxy choosers of its connections.
#include <algorithm>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/httpdl/proxy.h"
#include "core/node.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "platform/env.h"
#include "platform/proxy.h"
#include "store/store.h"

namespace wendloft::core {

config::Settings Core::liveSettings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

config::Settings Core::Settings() { return vault_->MaskSettings(liveSettings()); }

namespace {

bool sameSchedule(const std::vector<config::SpeedPeriod>& a, const std::vector<config::SpeedPeriod>& b) {
  return std::ranges::equal(a, b, [](const config::SpeedPeriod& x, const config::SpeedPeriod& y) {
    return x.Days == y.Days && x.From == y.From && x.To == y.To && x.Limit == y.Limit && x.Off == y.Off;
  });
}

}  // namespace

base::Error Core::writeSettings(const config::Settings& cur, const config::Settings& next) {
  // The new passwords join the old ones in the secret store; the old ones go only
  // once the record that no longer needs them is stored.
  auto [sealed, err] = vault_->SealSettings(next, next);
  if (!err) err = store_->SetSetting(base::Background(), kSettingsKey, ToJSON(sealed));
  if (err) {
    // The stored record stays in force: its passwords are put back.
    if (auto rerr = vault_->SealSettings(next, cur).second)
      logx::Error("putting the proxies' passwords back", {logx::Err(rerr)});
    if (model::ErrorOf(err)) return err;
    return model::Errorf(model::code::kInternal, {}, err);
  }
  if (auto derr = vault_->SealSettings(cur, next).second)
    logx::Warn("deleting proxy passwords that the settings no longer hold", {logx::Err(derr)});
  return {};
}

base::Error Core::SetSettings(const config::Settings& in) {
  if (auto err = in.Validate()) return model::Errorf(model::code::kSettingsInvalid, {}, err);
  if (auto err = in.CheckNewSaveDir()) return model::Errorf(model::code::kSettingsInvalid, {}, err);
  std::lock_guard set(setMu_);
  const config::Settings cur = liveSettings();
  config::Settings next = vault_->RestoreMasked(in, cur);
  next.DisabledHandlers = cur.DisabledHandlers;
  next.Extensions = cur.Extensions;
  next.Schema = 2;
  if (auto err = writeSettings(cur, next)) return err;
  {
    std::lock_guard lock(mu_);
    if (!sameSchedule(next.SpeedSchedule, settings_.SpeedSchedule)) over_.reset();
    settings_ = next;
  }
  applyLimit();
  sched_->SetMaxActive(next.MaxActive);
  sched_->SetConnections(next.Connections);
  bus_.Publish(event::Event{.Kind = event::Kind::SettingsChanged});
  return {};
}

base::Error Core::mutateSettings(const std::function<void(config::Settings&)>& change) {
  std::lock_guard set(setMu_);
  const config::Settings cur = liveSettings();
  config::Settings next = cur;
  change(next);
  if (auto err = next.Validate()) return model::Errorf(model::code::kSettingsInvalid, {}, err);
  if (auto err = writeSettings(cur, next)) return err;
  std::lock_guard lock(mu_);
  settings_ = std::move(next);
  return {};
}

void Core::SetSpeedLimit(std::int64_t n) {
  if (n < 0) n = 0;
  bool overridden = false;
  {
    std::lock_guard lock(mu_);
    over_.reset();
    auto [_, until] = limit();
    if (until) {
      over_ = overrideLimit{.limit = n, .until = *until};
      overridden = true;
    }
  }
  if (overridden) {
    applyLimit();
    bus_.Publish(event::Event{.Kind = event::Kind::SettingsChanged});
    return;
  }
  config::Settings s = liveSettings();
  s.SpeedLimit = n;
  if (auto err = SetSettings(s)) logx::Error("setting the speed limit", {logx::Err(err)});
}

config::Settings Core::recoverSettings(const config::Settings& stored) {
  const base::Context ctx = base::Background();
  config::Settings sealed = stored;
  if (vault_->HoldsSettings(stored)) {
    auto [copy, err] = vault_->SealSettings(config::Settings{}, stored);
    if (!err) err = vault_->CheckSettings(stored);
    if (!err) err = store_->SetSetting(ctx, kSettingsKey, ToJSON(copy));
    if (err) {
      logx::Error("moving the proxies' passwords out of the settings; they stay there for now", {logx::Err(err)});
    } else {
      sealed = std::move(copy);
      // The old clear text leaves the file and its log.
      if (auto perr = store_->Purge(ctx)) logx::Warn("purging the database of secrets moved out of it", {logx::Err(perr)});
    }
  }
  return vault_->UnsealSettings(sealed);
}

std::pair<std::int64_t, std::optional<base::Time>> Core::limit() {
  const base::Time t = now_->Now();
  if (over_) {
    if (t < over_->until) return {over_->limit, over_->until};
    over_.reset();
  }
  auto [n, until] = settings_.Limit(t);
  if (base::IsZero(until)) return {n, std::nullopt};
  return {n, until};
}

void Core::applyLimit() {
  std::int64_t n;
  {
    std::lock_guard lock(mu_);
    n = limit().first;
  }
  if (n < 0) n = 0;
  if (n == limiter_->Limit()) return;
  limiter_->SetLimit(n);
  bus_.Publish(event::Event{.Kind = event::Kind::SettingsChanged});
}

base::Result<std::optional<base::URL>> Core::proxy(const base::URL& target) const {
  model::Proxy choice;
  {
    std::lock_guard lock(mu_);
    if (auto rule = settings_.ProxyFor(target.Hostname()))
      choice = rule->Proxy;
    else
      choice = settings_.Proxy;
  }
  return httpdl::ProxyOfTask(choice)(target);
}

base::Result<std::optional<base::URL>> Core::btProxy(const base::URL& target) const {
  std::optional<config::ProxyRule> rule;
  {
    std::lock_guard lock(mu_);
    rule = settings_.ProxyFor(target.Hostname());
  }
  if (rule) return httpdl::ProxyOfTask(rule->Proxy)(target);
  return platform::EnvironmentProxy(platform::ProcessEnv).For(target);
}

}  // namespace wendloft::core
