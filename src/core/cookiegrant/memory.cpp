// Grant and audit rows held in memory.
#include <algorithm>

#include "core/cookiegrant/cookiegrant.h"

namespace wendloft::cookiegrant {

base::Error Memory::AppendUse(const Use& use, std::int64_t keep) {
  std::lock_guard lock(mu_);
  uses_.push_back(use);
  // A keep of zero or less means no limit. With keep 3 and 5 uses, the erase drops the 2 at the
  // front, which are the oldest since new ones go to the back.
  if (keep > 0 && uses_.size() > static_cast<std::size_t>(keep)) {
    uses_.erase(uses_.begin(), uses_.end() - keep);
  }
  return {};
}

base::Error Memory::DeleteGrants(std::string_view plugin) {
  std::lock_guard lock(mu_);
  std::erase_if(rows_, [&](const auto& kv) { return kv.first.first == plugin; });
  return {};
}

base::Result<std::vector<Row>> Memory::Grants() {
  std::lock_guard lock(mu_);
  std::vector<Row> out;
  out.reserve(rows_.size());
  for (const auto& [key, row] : rows_) out.push_back(row);
  return out;
}

base::Error Memory::SaveGrant(const Row& row) {
  std::lock_guard lock(mu_);
  // Plugin and domain form the key, so saving the same pair again replaces the earlier row.
  rows_[{row.Plugin, row.Domain}] = row;
  return {};
}

base::Result<std::vector<Use>> Memory::Uses(std::string_view plugin, std::int64_t count) {
  std::lock_guard lock(mu_);
  std::vector<Use> out;
  // Walks from the back, so the newest use comes first; a count of zero or less gives an empty
  // list.
  for (auto it = uses_.rbegin(); it != uses_.rend() && static_cast<std::int64_t>(out.size()) < count; ++it) {
    if (plugin.empty() || it->Plugin == plugin) out.push_back(*it);
  }
  return out;
}

}  // namespace wendloft::cookiegrant
