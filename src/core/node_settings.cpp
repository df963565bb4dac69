// The node's live settings: the copies it hands out, the record recovered at start,
// the speed limit in force and the proxy choosers of its connections.
#include <utility>

#include <nlohmann/json.hpp>

#include "core/engine/httpdl/proxy.h"
#include "core/node.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "platform/env.h"
#include "platform/proxy.h"
#include "store/store.h"

namespace wendloft::core {

config::Settings Core::liveSettings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

config::Settings Core::Settings() const { return vault_->MaskSettings(liveSettings()); }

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
