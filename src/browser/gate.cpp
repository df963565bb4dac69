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

// Whether a download's address is the one entered: the same site, path and query (a fragment
// is never sent; a bare host is its "/").
bool sameAddress(std::string_view entered, std::string_view download) {
  auto a = base::ParseURL(entered);
  auto b = base::ParseURL(download);
  if (!a || !b) return entered == download;
  auto uri = [](const base::URL& u) {
    std::string r = u.RequestURI();
    return r.empty() ? std::string("/") : r;
  };
  return siteOf(entered) == siteOf(download) && uri(*a) == uri(*b);
}

}  // namespace

DownloadGate::DownloadGate(base::Clock& clock) : clock_(clock) {}

void DownloadGate::Gesture() {
  std::lock_guard lock(mu_);
  gesture_ = clock_.Steady();
  address_.clear();
}

void DownloadGate::AddressGesture(std::string url) {
  std::lock_guard lock(mu_);
  gesture_ = clock_.Steady();
  address_ = std::move(url);
  if (address_.empty()) gesture_.reset();
}

void DownloadGate::PageLoaded() {
  std::lock_guard lock(mu_);
  if (address_.empty()) return;
  gesture_.reset();
  address_.clear();
}

bool DownloadGate::Take(std::string_view url) {
  std::lock_guard lock(mu_);
  const std::string address = std::exchange(address_, {});
  if (!gesture_) return false;
  const bool fresh = clock_.Steady() - *gesture_ < kGestureLife;
  gesture_.reset();
  return fresh && (address.empty() || sameAddress(address, url));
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
  if (site == site_) return;
  site_ = site;
  held_.clear();
}

}  // namespace wendloft::browser
