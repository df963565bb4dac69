/*
 * Decides whether a download may start at once or has to wait. Gesture and Entered record what the
 * user did, and Take spends one such record to let one download through. Captures given to Hold
 * wait until Allow hands them over, or Dismiss or a move to another site drops them. One mutex
 * guards this state.
 */
#include "browser/gate.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/url.h"

namespace wendloft::browser {

namespace {

// The site of an address as the list knows it: scheme, host and port; the address itself when
// it does not parse.
std::string siteOf(std::string_view url) {
  auto u = base::ParseURL(url);
  if (!u) return std::string(url);
  return base::ToLowerASCII(u->Scheme) + "://" + base::ToLowerASCII(u->Hostname()) + ":" + u->Port();
}

}  // namespace

DownloadGate::DownloadGate(base::Clock& clock) : clock_(clock) {}

void DownloadGate::Gesture() {
  std::lock_guard lock(mu_);
  gesture_ = clock_.Steady();
}

void DownloadGate::Entered(std::string_view url) {
  std::lock_guard lock(mu_);
  entered_ = url;
  enteredAt_ = clock_.Steady();
}

bool DownloadGate::Take(std::string_view url) {
  std::lock_guard lock(mu_);
  // A match is spent even when it is too old; the gesture may then still let the address through.
  if (!url.empty() && url == entered_) {
    entered_.clear();
    if (clock_.Steady() - enteredAt_ < kGestureLife) return true;
  }
  if (!gesture_) return false;
  const bool fresh = clock_.Steady() - *gesture_ < kGestureLife;
  // Spent whether fresh or not, so one gesture never admits two downloads.
  gesture_.reset();
  return fresh;
}

bool DownloadGate::Hold(Capture c) {
  const std::string from = siteOf(c.Referer);
  std::lock_guard lock(mu_);
  if (held_.size() >= kMaxHeldDownloads) return false;
  if (!site_.empty() && from != site_) return false;  // asked for by a page that has gone
  if (std::any_of(held_.begin(), held_.end(), [&](const Capture& h) { return h.URL == c.URL; })) return false;
  held_.push_back(std::move(c));
  return true;
}

std::size_t DownloadGate::Held() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

std::vector<Capture> DownloadGate::Allow() {
  std::lock_guard lock(mu_);
  return std::exchange(held_, {});
}

void DownloadGate::Dismiss() {
  std::lock_guard lock(mu_);
  held_.clear();
}

void DownloadGate::Navigated(std::string_view url) {
  const std::string site = siteOf(url);
  std::lock_guard lock(mu_);
  // Moving within a site keeps the held downloads.
  if (site == site_) return;
  site_ = site;
  held_.clear();
}

}  // namespace wendloft::browser
