// A credential store in memory for tests, with a log of calls and injected faults.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "secret/credentials.h"

namespace wendloft::secret {

class FakeCredentials final : public CredentialAccess {
 public:
  struct Item {
    std::string user;
    std::string secret;
  };

  // Every call waits until the context ends (or Release), then fails with its cause.
  bool hang = false;
  // Hanging calls do not see their context end either; only Release lets them go.
  bool ignoreContext = false;
  // A failure for the call ("read", "write", "remove" and the target, or "list" and the
  // prefix), or none.
  std::function<base::Error(const std::string& op, const std::string& target)> fail;
  // Changes what Read gives back.
  std::function<std::string(std::string)> alter;
  // What Ready answers (none: the store can be used).
  base::Error notReady;

  // Lets calls that hang return (with an error) although their context never ends.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    for (auto& cancel : waiting_) cancel(base::New("released"));
  }

  base::Result<std::string> Read(const base::Context& ctx, const std::string& target) override {
    if (auto err = enter(ctx, "read", target)) return base::Fail(err);
    std::lock_guard lock(mu_);
    auto it = items_.find(target);
    if (it == items_.end()) return base::Fail(ErrCredentialMissing);
    return alter ? alter(it->second.secret) : it->second.secret;
  }

  base::Error Write(const base::Context& ctx, const std::string& target, const std::string& user,
                    const std::string& secret) override {
    if (auto err = enter(ctx, "write", target)) return err;
    std::lock_guard lock(mu_);
    items_[target] = Item{user, secret};
    return {};
  }

  base::Error Remove(const base::Context& ctx, const std::string& target) override {
    if (auto err = enter(ctx, "remove", target)) return err;
    std::lock_guard lock(mu_);
    if (items_.erase(target) == 0) return ErrCredentialMissing;
    return {};
  }

  base::Error Ready(const base::Context& ctx) override {
    if (auto err = enter(ctx, "ready", "")) return err;
    return notReady;
  }

  base::Result<std::vector<std::string>> Targets(const base::Context& ctx, const std::string& prefix) override {
    if (auto err = enter(ctx, "list", prefix)) return base::Fail(err);
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [target, item] : items_)
      if (target.starts_with(prefix)) out.push_back(target);
    return out;
  }

  std::map<std::string, Item> Items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  base::Error enter(const base::Context& ctx, const std::string& op, const std::string& target) {
    auto [wait, cancel] = base::WithCancelCause(ignoreContext ? base::Background() : ctx);
    {
      std::lock_guard lock(mu_);
      calls_.push_back(op + " " + target);
      if (released_) cancel(base::New("released"));
      waiting_.push_back(cancel);
    }
    if (hang) {
      wait.Done().Wait();
      return wait.Cause();
    }
    if (fail) return fail(op, target);
    return {};
  }

  mutable std::mutex mu_;
  std::map<std::string, Item> items_;
  std::vector<std::string> calls_;
  bool released_ = false;
  std::vector<base::CancelFunc> waiting_;
};

}  // namespace wendloft::secret
