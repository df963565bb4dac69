/*
 * Decides which proxy, if any, a request goes through, from a settings text or from environment
 * variables. The settings text becomes one proxy per protocol and a bypass list, the environment
 * two proxies and a list of matchers, and each form answers requests through its own For. The
 * system-wide part caches both in one snapshot, renews it when it is too old, and asks the
 * settings if they hold a proxy, else the environment. Its lock covers only choosing and replacing
 * the snapshot, so a slow read of the settings runs outside it.
 */
#include "platform/proxy.h"

#include <fnmatch.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/clock.h"
#include "platform/net_addr.h"

namespace wendloft::platform {
namespace {

using detail::IP;

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Empty pieces are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty piece, so
// callers skip them. The pieces point into s and must not outlive its text.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// An address of the proxy server text as an "http" or "socks5" proxy URL;
// none when it holds no usable host and port.
std::optional<base::URL> ProxyAt(std::string_view address, const char* scheme) {
  if (address.starts_with("http://")) address.remove_prefix(7);
  if (address.starts_with("https://")) address.remove_prefix(8);
  auto hp = detail::SplitHostPort(address);
  if (!hp || hp->first.empty() || hp->second.empty() || hp->second == "0") return std::nullopt;
  base::URL u;
  u.Scheme = scheme;
  u.Host = detail::JoinHostPort(hp->first, hp->second);
  return u;
}

// The pattern must match the whole host. Dots are ordinary characters to fnmatch, so "*.corp.lan"
// also matches "a.b.corp.lan".
bool MatchesPattern(const std::string& pattern, const std::string& host) {
  return fnmatch(pattern.c_str(), host.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace

Proxies ParseProxies(std::string_view server, std::string_view bypass) {
  Proxies p;
  server = Trim(server);
  if (server.find('=') == std::string_view::npos) {
    p.HTTP = ProxyAt(server, "http");
    p.HTTPS = p.HTTP;
  } else {
    for (std::string_view item : Split(server, ';')) {
      item = Trim(item);
      const size_t eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string protocol = base::ToLowerASCII(item.substr(0, eq));
      const std::string_view address = item.substr(eq + 1);
      if (protocol == "http") {
        // Each item overwrites the one before, even with none: "http=p1:80;http=p9" leaves HTTP
        // unset.
        p.HTTP = ProxyAt(address, "http");
      } else if (protocol == "https") {
        p.HTTPS = ProxyAt(address, "http");
      } else if (protocol == "socks") {
        p.SOCKS = ProxyAt(address, "socks5");
      }
    }
  }
  for (std::string_view entry : Split(bypass, ';')) {
    entry = Trim(entry);
    if (!entry.empty()) p.Bypass.emplace_back(entry);
  }
  return p;
}

bool Bypassed(std::string_view host_in, const std::vector<std::string>& bypass) {
  // Host and entries are both lowered, since fnmatch as called here tells upper from lower case.
  const std::string host = base::ToLowerASCII(host_in);
  const std::optional<IP> ip = detail::ParseIP(host);
  if (host == "localhost" || (ip && detail::IsLoopback(*ip))) return true;
  for (const std::string& raw : bypass) {
    const std::string entry = base::ToLowerASCII(Trim(raw));
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    if (entry.find('/') == std::string::npos) {
      if (MatchesPattern(entry, host)) return true;
      // Lets "*.corp.lan" cover "corp.lan" too, which the pattern misses because it wants a dot
      // before "corp". "xcorp.lan" still fails both tests.
      std::string_view bare = entry;
      if (bare.starts_with("*.")) bare.remove_prefix(2);
      if (bare == host) return true;
      continue;
    }
    // Host names are not looked up, so a range can match only a host written as an address.
    if (!ip) continue;
    if (auto net = detail::ParseCIDR(entry); net && detail::Contains(*net, *ip)) return true;
  }
  return false;
}

std::optional<base::URL> Proxies::For(const base::URL& request) const {
  if (Bypassed(request.Hostname(), Bypass)) return std::nullopt;
  const std::string scheme = base::ToLowerASCII(request.Scheme);
  if (scheme == "https" && HTTPS) return HTTPS;
  if (scheme == "http" && HTTP) return HTTP;
  if (SOCKS) return SOCKS;
  if (HTTPS) return HTTPS;
  return HTTP;
}

// One NO_PROXY entry: an address or range, or a domain with its subdomains.
struct EnvironmentProxy::Matcher {
  enum class Kind { kRange, kAddress, kDomain } kind = Kind::kDomain;
  detail::IPNet net{};       // kRange
  IP ip{};                   // kAddress
  std::string domain{};      // kDomain: with a leading "."
  bool match_bare = false;   // kDomain: the domain itself matches too
  std::string port{};        // kAddress, kDomain: "" for any port

  // Expects host in lower case, as domain is stored, and host_port with the scheme's default
  // already filled in. A range ignores the port.
  bool Match(const std::string& host, const std::string& host_port, const std::optional<IP>& host_ip) const {
    switch (kind) {
      case Kind::kRange:
        return host_ip && detail::Contains(net, *host_ip);
      case Kind::kAddress:
        return host_ip && host_ip->bytes == ip.bytes && (port.empty() || port == host_port);
      case Kind::kDomain:
        // The leading dot makes the suffix begin at a label: "a.example.com" ends with
        // ".example.com", "notexample.com" does not.
        if (host.ends_with(domain) || (match_bare && host == std::string_view(domain).substr(1))) {
          return port.empty() || port == host_port;
        }
        return false;
    }
    return false;
  }
};

namespace {

// A proxy variable's value: a URL with the scheme http, https or socks5, or
// "host[:port]" taken as http; none when it is empty or does not parse.
std::optional<base::URL> EnvProxyURL(const std::string& value) {
  if (value.empty()) return std::nullopt;
  auto u = base::ParseURL(value);
  if (u && (u->Scheme == "http" || u->Scheme == "https" || u->Scheme == "socks5")) return *u;
  // "proxy.corp:3128" may fail to parse or may be read with "proxy.corp" as its scheme; either way
  // it is tried again here as http.
  if (auto with_scheme = base::ParseURL("http://" + value)) return *with_scheme;
  return std::nullopt;
}

std::string FirstSet(const Getenv& env, const char* upper, const char* lower) {
  std::string v = env(upper);
  return v.empty() ? env(lower) : v;
}

}  // namespace

EnvironmentProxy::EnvironmentProxy(const Getenv& env) {
  http_ = EnvProxyURL(FirstSet(env, "HTTP_PROXY", "http_proxy"));
  https_ = EnvProxyURL(FirstSet(env, "HTTPS_PROXY", "https_proxy"));
  auto matchers = std::make_shared<std::vector<Matcher>>();
  const std::string no_proxy = FirstSet(env, "NO_PROXY", "no_proxy");
  for (std::string_view raw : Split(no_proxy, ',')) {
    const std::string entry = base::ToLowerASCII(Trim(raw));
    if (entry.empty()) continue;
    if (entry == "*") {
      no_proxy_all_ = true;
      break;
    }
    // Ranges come before the host and port split, as an entry like "fd00::/8" has colons of its
    // own.
    if (auto net = detail::ParseCIDR(entry)) {
      matchers->push_back(Matcher{.kind = Matcher::Kind::kRange, .net = *net});
      continue;
    }
    std::string host = entry, port;
    if (auto hp = detail::SplitHostPort(entry)) {
      // This skip also keeps host non-empty, which host.front() below relies on.
      if (hp->first.empty()) continue;
      host = hp->first;
      port = hp->second;
    }
    if (auto ip = detail::ParseIP(host)) {
      matchers->push_back(Matcher{.kind = Matcher::Kind::kAddress, .ip = *ip, .port = port});
      continue;
    }
    // "*.z.com" becomes ".z.com" and covers subdomains only; a plain "z.com" gets the dot below
    // together with match_bare.
    if (host.starts_with("*.")) host.erase(0, 1);
    Matcher m{.kind = Matcher::Kind::kDomain, .port = port};
    if (host.front() != '.') {
      m.match_bare = true;
      host.insert(0, ".");
    }
    m.domain = host;
    matchers->push_back(std::move(m));
  }
  no_proxy_ = std::move(matchers);
}

std::optional<base::URL> EnvironmentProxy::For(const base::URL& request) const {
  const std::string scheme = base::ToLowerASCII(request.Scheme);
  const std::optional<base::URL>* proxy = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (!proxy || !*proxy) return std::nullopt;
  const std::string host = base::ToLowerASCII(request.Hostname());
  std::string port = request.Port();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  const std::optional<IP> ip = detail::ParseIP(host);
  if (host == "localhost" || (ip && detail::IsLoopback(*ip))) return std::nullopt;
  if (no_proxy_all_) return std::nullopt;
  for (const Matcher& m : *no_proxy_) {
    if (m.Match(host, port, ip)) return std::nullopt;
  }
  return *proxy;
}

SystemProxies::SystemProxies(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = &base::RealClock();
  if (!options_.env) options_.env = ProcessEnv;
}

base::Result<std::optional<base::URL>> SystemProxies::Proxy(const base::URL& request) {
  std::shared_ptr<const Snapshot> snap;
  base::Time now;
  {
    std::lock_guard lock(mu_);
    // Taken before the settings are read, so the time the read takes counts towards the age of the
    // snapshot.
    now = options_.clock->Now();
    // A clock set back also renews the cache, so it cannot stick for long.
    const bool stale = !read_ || now - *read_ > kProxyCacheTime || now < *read_;
    snap = cached_;
    // One thread reads the settings; the others keep using the previous ones meanwhile.
    if (stale && !(refreshing_ && snap)) {
      // An empty snap sends this thread to the read below. Until a first snapshot is stored there
      // is nothing to serve meanwhile, so callers arriving by then read for themselves.
      refreshing_ = true;
      snap = nullptr;
    }
  }
  if (!snap) {
    // Reading the settings may run a program: never under the lock.
    auto fresh = std::make_shared<Snapshot>();
    if (auto settings = options_.source ? options_.source() : std::nullopt) {
      fresh->proxies = ParseProxies(settings->Server, settings->Bypass);
      fresh->usable = fresh->proxies.HTTP || fresh->proxies.HTTPS || fresh->proxies.SOCKS;
    }
    // The variables are read again at each renewal, even when the settings are usable.
    fresh->env.emplace(options_.env);
    std::lock_guard lock(mu_);
    // Threads still using the previous snapshot keep it alive through their own pointer.
    cached_ = fresh;
    read_ = now;
    refreshing_ = false;
    snap = std::move(fresh);
  }
  // Usable settings shut out the environment altogether: a host on their bypass list goes direct
  // even if a variable names a proxy.
  if (!snap->usable) return snap->env->For(request);
  return snap->proxies.For(request);
}

base::Result<std::optional<base::URL>> SystemProxy(const base::URL& request) {
  // Built once, by the first caller, and never deleted, so threads still running at process exit
  // can use it.
  static SystemProxies* system = new SystemProxies({.source = GnomeProxySource()});
  return system->Proxy(request);
}

}  // namespace wendloft::platform
