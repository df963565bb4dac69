// Plugin setting values kept in memory, for manager tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/plugins/manager.h"

namespace wendloft::plugins::testfakes {

// Each call takes the lock, and Get returns a copy, so callers never hold a reference into the
// map.
class MemoryValues final : public Values {
 public:
  std::map<std::string, std::string> Get(std::string_view plugin) override {
    std::lock_guard lock(mu);
    auto it = all.find(std::string(plugin));
    return it == all.end() ? std::map<std::string, std::string>{} : it->second;
  }
  base::Error Set(std::string_view plugin, const std::map<std::string, std::string>& values) override {
    std::lock_guard lock(mu);
    // Set replaces a plugin's whole map. An empty one removes the entry, so "all" holds no plugin
    // without values.
    if (values.empty()) {
      all.erase(std::string(plugin));
    } else {
      all[std::string(plugin)] = values;
    }
    return {};
  }
  // Public along with the map: code that reads the map directly while others may call in must take
  // this lock itself.
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> all;
};

}  // namespace wendloft::plugins::testfakes
