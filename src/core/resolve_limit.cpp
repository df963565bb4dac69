/*
 * Bounds how many resolutions run at once by using bounded queues as semaphores: a push takes a
 * slot, waiting while the queue is full, and a pop gives one back.
 */
#include "core/resolve_limit.h"

#include "base/url.h"

namespace wendloft::core {

std::string resolveHost(std::string_view link) {
  auto u = base::ParseURL(link);
  if (!u || u->Hostname().empty()) return std::string(link);
  std::string host = u->Hostname();
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

base::Result<std::function<void()>> resolveLimit::acquire(const base::Context& ctx, std::string_view link) {
  std::shared_ptr<base::Queue<char>> host;
  {
    std::lock_guard lock(mu_);
    const std::string key = resolveHost(link);
    auto it = hosts_.find(key);
    if (it == hosts_.end()) it = hosts_.emplace(key, std::make_shared<base::Queue<char>>(kResolveSlotsPerHost)).first;
    host = it->second;
  }
  // Host first, so that callers queued for a busy host hold no global slot that other hosts could
  // use.
  if (auto err = host->Push(ctx, 0)) return base::Fail(err);
  // The host slot is already held here; a failed global wait must return it, or the host would
  // have one slot fewer from then on.
  if (auto err = all_.Push(ctx, 0)) {
    (void)host->TryPop();
    return base::Fail(err);
  }
  // To be called exactly once, while the limiter lives: dropping it frees nothing, and a second
  // call would pop another holder's slot.
  return std::function<void()>([this, host] {
    (void)all_.TryPop();
    (void)host->TryPop();
  });
}

}  // namespace wendloft::core
