// The slots of later resolutions: at most 8 at once, 3 for one host.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"

namespace wendloft::core {

inline constexpr std::size_t kResolveSlots = 8;
inline constexpr std::size_t kResolveSlotsPerHost = 3;

// The host a link's resolution counts against: its host without port and "www.",
// else the whole text.
std::string resolveHost(std::string_view link);

class resolveLimit {
 public:
  // Waits for a slot of the link's host, then for a global one; the release gives
  // both back. A context that ends first gives its cause.
  base::Result<std::function<void()>> acquire(const base::Context& ctx, std::string_view link);

 private:
  base::Queue<char> all_{kResolveSlots};
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<base::Queue<char>>, std::less<>> hosts_;
};

}  // namespace wendloft::core
