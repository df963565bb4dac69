/*
 * Decides what a page may open, where it may navigate and which downloads stay with the web view.
 * The first two decisions work on the guards passed in and report through their callbacks,
 * skipping those that are not set. An allowance is stored with its deadline and removed by the
 * first take, in time or not; skipCapture spends it that way. The retry script starts such a
 * download again from inside the page.
 */
#include "gui/browserwin/guard.h"

#include <nlohmann/json.hpp>

namespace wendloft::browserwin {

std::string newWindow(const guards& g, const std::string& url, bool user) {
  // Without a pop-up list nothing can be blocked or counted, so every navigable address loads,
  // whoever asked for it.
  if (!g.Popups) return browser::Navigable(url) ? url : std::string();
  if (g.Popups->Decide(url, user)) return url;
  if (g.Changed) g.Changed();
  return {};
}

bool navigation(const guards& g, const std::string& url, bool user, bool mainFrame) {
  if (!browser::Navigable(url)) return false;
  if (!mainFrame) return true;
  if (g.Navigating) g.Navigating(url);
  if (user && g.Popups && g.Popups->Blocked() > 0) {
    g.Popups->Dismiss();
    if (g.Changed) g.Changed();
  }
  return true;
}

void allowances::allow(const std::string& url) {
  base::Clock& clock = Clock != nullptr ? *Clock : base::RealClock();
  std::lock_guard lock(mu_);
  const auto now = clock.Now();
  // Allowances that were never taken are dropped here, which keeps the map from growing.
  std::erase_if(at_, [now](const auto& e) { return e.second <= now; });
  at_[url] = now + kAllowance;
}

bool allowances::take(const std::string& url) {
  base::Clock& clock = Clock != nullptr ? *Clock : base::RealClock();
  std::lock_guard lock(mu_);
  auto it = at_.find(url);
  if (it == at_.end()) return false;
  const bool inTime = clock.Now() < it->second;
  at_.erase(it);
  return inTime;
}

bool skipCapture(allowances& a, const std::string& url) { return !browser::Downloadable(url) || a.take(url); }

std::string retryScript(const std::string& url) {
  // JSON quoting keeps quotes and backslashes in the address from ending the string literal. The
  // replace handler swaps invalid UTF-8 for a replacement character where dump would otherwise
  // throw.
  const std::string u = nlohmann::json(url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "(function (u) {"
         " var a = document.createElement('a');"
         " a.href = u; a.setAttribute('download', ''); a.rel = 'noopener'; a.style.display = 'none';"
         " (document.body || document.documentElement).appendChild(a);"
         " a.click(); a.remove();"
         " })(" +
         u + ")";
}

}  // namespace wendloft::browserwin
