// Proxy choices: the check of one proxy, proxy rules by domain, the normal form of a domain.
#include "base/ascii.h"
#include "base/format.h"
#include "base/url.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "model/text.h"

namespace wendloft::config {

namespace {

// The text with everything before the last "@" of its authority part replaced by "redacted",
// so that neither a user name nor a password shows, even in a text that does not parse.
std::string RedactUserInfo(std::string_view text) {
  size_t start = 0;
  if (auto sep = text.find("://"); sep != std::string_view::npos) start = sep + 3;
  auto at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  std::string out(text.substr(0, start));
  out += "redacted";
  out += text.substr(at);
  return out;
}

bool ProxyScheme(std::string_view scheme) {
  std::string s = base::ToLowerASCII(scheme);
  return s == "http" || s == "https" || s == "socks5" || s == "socks5h";
}

// Splits "host:port" or "[host]:port" as the network library does; none when it is not that form.
std::optional<std::string> HostOfHostPort(std::string_view hp) {
  auto i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (hp.front() == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

std::string_view Trim(std::string_view s, std::string_view cut) {
  auto b = s.find_first_not_of(cut);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(cut);
  return s.substr(b, e - b + 1);
}

}  // namespace

base::Error CheckProxy(std::string_view mode, std::string_view url) {
  if (mode == model::kProxyNone || mode == model::kProxySystem) return {};
  if (mode != model::kProxyCustom) return base::Errorf("config: proxy mode %q", mode);
  auto u = base::ParseURL(url);
  if (u && !u->Host.empty() && ProxyScheme(u->Scheme)) return {};
  return base::Errorf("config: proxy %q is no http, https or socks5 URL", RedactUserInfo(url));
}

namespace {

std::string DomainOnce(std::string_view text) {
  std::string s = model::ToLower(base::TrimSpace(text));
  std::string_view v = s;
  if (auto p = v.find("://"); p != std::string_view::npos) v.remove_prefix(p + 3);
  v = v.substr(0, v.find_first_of("/?#"));
  // The host follows the last "@", as in a URL's authority.
  if (auto at = v.rfind('@'); at != std::string_view::npos) v.remove_prefix(at + 1);
  std::string host;
  if (auto h = HostOfHostPort(v)) host = *h;
  else host = std::string(v);
  std::string_view rest = host;
  // Every leading "*." goes ("*.*.example.com" is example.com).
  while (rest.starts_with('*') || rest.starts_with('.') || rest.starts_with('[')) rest.remove_prefix(1);
  return std::string(Trim(rest, ".[]"));
}

}  // namespace

std::string Domain(std::string_view text) {
  // The normal form of a normal form is itself; a text that still changes after a few
  // passes is no domain.
  std::string s = DomainOnce(text);
  for (int i = 0; i < 4; i++) {
    std::string next = DomainOnce(s);
    if (next == s) return s;
    s = std::move(next);
  }
  return {};
}

base::Error ProxyRule::Check() const {
  if (Domain.empty() || Domain.size() > 253 || Domain != config::Domain(Domain) ||
      model::ContainsAny(Domain, " \t*:/") || Domain.find("..") != std::string::npos)
    return base::Errorf("config: proxy rule of domain %q", Domain);
  return CheckProxy(Proxy.Mode, Proxy.URL);
}

std::optional<ProxyRule> Settings::ProxyFor(std::string_view host) const {
  std::string h = model::ToLower(host);
  if (h.ends_with('.')) h.pop_back();
  const ProxyRule* best = nullptr;
  for (const auto& r : ProxyRules) {
    const std::string& d = r.Domain;
    bool match = h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
    if (match && (!best || d.size() > best->Domain.size())) best = &r;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace wendloft::config
