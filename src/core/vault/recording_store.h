// A memory store for tests that logs every call and can fail chosen ones.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "secret/secret.h"

namespace wendloft::vault {

class RecordingStore final : public secret::Store {
 public:
  // A failure for the call ("set", "get" or "delete" and the key), or none.
  std::function<base::Error(const std::string& op, const std::string& key)> fail;

  base::Error Delete(std::string_view key) override {
    if (auto err = enter("delete", key)) return err;
    return inner_->Delete(key);
  }
  base::Result<std::string> Get(std::string_view key) override {
    if (auto err = enter("get", key)) return base::Fail(err);
    return inner_->Get(key);
  }
  base::Error Set(std::string_view key, std::string_view value) override {
    if (auto err = enter("set", key)) return err;
    return inner_->Set(key, value);
  }

  // The calls that change the store, as "set K" and "delete K".
  std::vector<std::string> Writes() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (!c.starts_with("get ")) out.push_back(c);
    }
    return out;
  }
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // The store underneath, without logging.
  secret::Store& Inner() { return *inner_; }

 private:
  base::Error enter(const std::string& op, std::string_view key) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(op + " " + std::string(key));
    }
    return fail ? fail(op, std::string(key)) : base::Error{};
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::unique_ptr<secret::Store> inner_ = secret::NewMemory();
};

}  // namespace wendloft::vault
