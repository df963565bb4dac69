#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "base/url.h"
#include "core/vault/internal.h"
#include "core/vault/vault.h"
#include "logx/log.h"

namespace wendloft::vault {

namespace {

constexpr std::string_view kGlobalKey = "proxy/global/password";

std::string ruleKey(std::string_view domain) {
  std::string key = "proxy/rule/" + std::string(domain) + "/password";
  if (key.size() <= secret::kMaxKeyBytes) return key;
  return "proxy/rule/h-" + base::Sprintf("%x", sha256(domain).substr(0, 16)) + "/password";
}

// Key -> proxy URL: the global one (also when empty) and each rule's, a later rule
// of the same domain replacing an earlier one.
std::map<std::string, std::string> proxyURLs(const config::Settings& s) {
  std::map<std::string, std::string> out;
  out[std::string(kGlobalKey)] = s.Proxy.URL;
  for (const auto& r : s.ProxyRules) out[ruleKey(r.Domain)] = r.Proxy.URL;
  return out;
}

// Calls fn(key, url) for the global proxy URL and then each rule's, in order.
template <class F>
void eachProxy(config::Settings& s, F fn) {
  fn(std::string(kGlobalKey), s.Proxy.URL);
  for (auto& r : s.ProxyRules) fn(ruleKey(r.Domain), r.Proxy.URL);
}

// Both URLs name the same proxy: scheme, host and port. Texts that do not parse never do.
bool sameProxy(std::string_view a, std::string_view b) {
  auto ua = base::ParseURL(a);
  auto ub = base::ParseURL(b);
  if (!ua || !ub || ua->Host.empty()) return false;
  return ua->Scheme == ub->Scheme && base::EqualFoldASCII(ua->Hostname(), ub->Hostname()) &&
         ua->Port() == ub->Port();
}

// The new URL with a masked password turned back into the previous URL's password.
std::string restore(const std::string& next, const std::string& prev) {
  auto [bare, pw] = splitPassword(next);
  if (pw != kMask) return next;
  const std::string prevPassword = splitPassword(prev).second;
  if (prevPassword.empty()) return bare;
  // Only for the same user on the same proxy: a changed URL must not carry the
  // stored password to another host.
  if (userOf(prev) != userOf(next) || !sameProxy(prev, next)) return bare;
  return joinPassword(bare, prevPassword);
}

}  // namespace

bool Vault::HoldsSettings(const config::Settings& s) const {
  if (hasPassword(s.Proxy.URL)) return true;
  return std::any_of(s.ProxyRules.begin(), s.ProxyRules.end(),
                     [](const config::ProxyRule& r) { return hasPassword(r.Proxy.URL); });
}

std::pair<config::Settings, base::Error> Vault::SealSettings(const config::Settings& prev,
                                                             const config::Settings& next) {
  config::Settings out = next;
  std::vector<base::Error> errs;
  eachProxy(out, [&](const std::string& key, std::string& url) {
    auto [bare, pw] = splitPassword(url);
    if (pw.empty()) return;
    if (auto err = s_->Set(key, pw)) errs.push_back(base::Errorf("vault: storing a proxy password: %w", err));
    url = std::move(bare);
  });
  const auto now = proxyURLs(next);
  for (const auto& [key, url] : proxyURLs(prev)) {
    if (!hasPassword(url)) continue;
    auto it = now.find(key);
    if (it != now.end() && hasPassword(it->second)) continue;
    if (auto err = s_->Delete(key)) errs.push_back(base::Errorf("vault: deleting a proxy password: %w", err));
  }
  return {std::move(out), base::Join(std::move(errs))};
}

config::Settings Vault::UnsealSettings(const config::Settings& s) {
  config::Settings out = s;
  eachProxy(out, [&](const std::string& key, std::string& url) {
    if (!hasUser(url) || hasPassword(url)) return;
    auto got = s_->Get(key);
    if (got) {
      url = joinPassword(url, *got);
    } else if (base::Is(got.error(), secret::ErrNotFound)) {
      logx::Warn("a proxy has a user but its password is not in the credential store; it must be entered again",
                 {{"key", key}});
    } else {
      logx::Warn("reading a proxy password", {{"key", key}, logx::Err(got.error())});
    }
  });
  return out;
}

base::Error Vault::CheckSettings(const config::Settings& s) {
  for (const auto& [key, url] : proxyURLs(s)) {
    auto [bare, pw] = splitPassword(url);
    if (pw.empty()) continue;
    auto got = s_->Get(key);
    if (!got) return base::Errorf("vault: reading a proxy password back: %w", got.error());
    if (*got != pw) return base::New("vault: a proxy password read back differs");
  }
  return {};
}

config::Settings Vault::MaskSettings(const config::Settings& s) const {
  config::Settings out = s;
  eachProxy(out, [](const std::string&, std::string& url) { url = maskPassword(url); });
  return out;
}

config::Settings Vault::RestoreMasked(const config::Settings& next, const config::Settings& prev) const {
  config::Settings out = next;
  out.Proxy.URL = restore(next.Proxy.URL, prev.Proxy.URL);
  std::map<std::string, std::string, std::less<>> prevRules;
  for (const auto& r : prev.ProxyRules) prevRules[r.Domain] = r.Proxy.URL;
  for (auto& r : out.ProxyRules) {
    auto it = prevRules.find(r.Domain);
    r.Proxy.URL = restore(r.Proxy.URL, it != prevRules.end() ? it->second : "");
  }
  return out;
}

std::vector<std::string> Vault::ProxySecrets(const config::Settings& s) {
  std::vector<std::string> out;
  for (const auto& [key, url] : proxyURLs(s)) {
    const std::string pw = splitPassword(url).second;
    if (!pw.empty() && pw != kMask) {
      out.push_back(pw);
    } else if (hasUser(url)) {
      if (auto got = s_->Get(key)) out.push_back(std::move(*got));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace wendloft::vault
