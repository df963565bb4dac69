// What a page in the browser window may do: no new windows (allowed pop-ups load in the same
// page), navigations only to http, https and the blank page, and the short allowances that let
// the web view save a file itself after the node refused it, with the script that restarts
// such a download inside the page.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "browser/address.h"
#include "gui/browserwin/auth.h"
#include "gui/browserwin/certs.h"

namespace wendloft::browserwin {

// What guard installs on a page; never changes afterwards.
struct guards {
  std::shared_ptr<browser::Popups> Popups{};  // may be absent
  std::shared_ptr<browserwin::Auth> Auth{};   // may be absent: sign-in requests are refused
  std::shared_ptr<browserwin::Certs> Certs{};  // may be absent: certificate faults are refused
  std::function<void()> Changed{};             // asks the window to redraw
  std::function<void(const std::string&)> Navigating{};  // told of each top-frame navigation let through
};

// A request to open the address in a new window: the address to load in the same page
// instead, or empty for none. A blocked pop-up asks for a redraw.
std::string newWindow(const guards& g, const std::string& url, bool user);
// A navigation about to start: whether it may go on. One of the top frame that the user
// started dismisses the blocked pop-ups.
bool navigation(const guards& g, const std::string& url, bool user, bool mainFrame);

// How long the web view may download a URL itself after the node refused it.
inline constexpr std::chrono::seconds kAllowance{30};

// URLs the web view may download itself, each once and within kAllowance. Any thread.
class allowances {
 public:
  base::Clock* Clock = nullptr;  // null: the real clock

  void allow(const std::string& url);
  // Removes the URL's allowance; true when there was one still in time.
  bool take(const std::string& url);

 private:
  std::mutex mu_;
  std::map<std::string, std::chrono::system_clock::time_point> at_;  // URL to deadline
};

// The capture's skip rule: the web view keeps a download whose address the node cannot take,
// or one with an allowance (which it uses up).
bool skipCapture(allowances& a, const std::string& url);

// The script that starts a download of the URL inside the page, as a click on a hidden link.
std::string retryScript(const std::string& url);

}  // namespace wendloft::browserwin
