// The window's identity operations over the kit's identity list, as the session does them,
// without web sessions: switches take effect at once and clearing is recorded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/profiles.h"
#include "gui/browserwin/window.h"

namespace wendloft::browserwin::fake {

// An identity list joined to the name of the active identity. The mutex covers the active name and
// both records and is not recursive, so methods that call Active, Switch or the list do so without
// holding it.
class KitProfiles final : public ProfileHost {
 public:
  // The callback given to the list takes the mutex itself, notes the identity and returns
  // wipeError. Left at its default that means success; a test sets it to make clearing fail.
  KitProfiles()
      : list(browser::NewProfiles({}, nullptr, [this](const std::string& id) -> base::Error {
          std::lock_guard lock(mu_);
          wiped_.push_back(id);
          return wipeError;
        })) {}

  std::shared_ptr<browser::Profiles> list;
  std::string active{browser::kDefaultProfile};
  base::Error wipeError{};

  std::vector<std::string> wiped() const {
    std::lock_guard lock(mu_);
    return wiped_;
  }
  std::vector<std::string> switches() const {
    std::lock_guard lock(mu_);
    return switches_;
  }

  std::string Active() const override {
    std::lock_guard lock(mu_);
    return active;
  }
  // Only an identity the list accepted becomes active; on an error the active one stays and no
  // switch is recorded.
  base::Error Add(const std::string& name) override {
    auto p = list->Add(name);
    if (!p) return p.error();
    Switch(p->ID);
    return {};
  }
  base::Error Clear(const std::string& id) override { return list->Clear(id); }
  // The default identity is refused before anything changes. Deleting the active one first
  // switches to the default, so the window is not left on an identity that is gone; deleting
  // another records no switch.
  base::Error Delete(const std::string& id) override {
    if (id == browser::kDefaultProfile) return browser::ErrDefaultProfileKept;
    if (Active() == id) Switch(std::string(browser::kDefaultProfile));
    return list->Delete(id);
  }
  base::Error Rename(const std::string& id, const std::string& name) override { return list->Rename(id, name); }
  std::string Label(const std::string& id) const override { return list->Label(id); }
  std::vector<browser::Profile> List() const override { return list->List(); }
  void Switch(const std::string& id) override {
    std::lock_guard lock(mu_);
    switches_.push_back(id);
    active = id;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> wiped_;
  std::vector<std::string> switches_;
};

}  // namespace wendloft::browserwin::fake
