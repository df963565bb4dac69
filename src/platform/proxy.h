// The system proxy: the user's proxy settings, read at most every 30 seconds,
// with the proxy environment variables when no setting is usable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "platform/env.h"

namespace wendloft::base {
class Clock;
}

namespace wendloft::platform {

// The proxy settings as the program uses them.
struct Proxies {
  std::optional<base::URL> HTTP;   // for "http" requests
  std::optional<base::URL> HTTPS;  // for "https" requests (spoken to as an HTTP proxy)
  std::optional<base::URL> SOCKS;  // SOCKS5 proxy
  std::vector<std::string> Bypass;  // trimmed entries, empty ones left out, in order

  // The proxy for a request, or none for a direct connection: none when the
  // request's host is bypassed; else HTTPS for "https" and HTTP for "http"
  // when set; else SOCKS, HTTPS, HTTP, the first that is set.
  std::optional<base::URL> For(const base::URL& request) const;

  bool operator==(const Proxies&) const = default;
};

// Parses a proxy server text ("host:port" for everything, or
// "http=host:port;https=host:port;socks=host:port") and a ";"-separated
// bypass list. Items that name no usable host and port give no proxy.
Proxies ParseProxies(std::string_view server, std::string_view bypass);

// Whether a host (no port) goes direct: "localhost" and loopback addresses
// always; otherwise when an entry matches: "<local>" a host without "."; a
// shell pattern matching the whole host, or the entry less a leading "*."
// equal to it; an address range ("10.0.0.0/8") holding the host's address.
bool Bypassed(std::string_view host, const std::vector<std::string>& bypass);

// The user's proxy settings as texts, as ParseProxies reads them.
struct ProxySettings {
  std::string Server;
  std::string Bypass;
};

// Reads the user's proxy settings; nullopt when they cannot be read or the
// proxy is switched off.
using ProxySource = std::function<std::optional<ProxySettings>()>;

struct GnomeProxyOptions {
  std::string program = "gsettings";
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> env{};
  // How long one read of the settings may take; a child still running then is killed.
  std::chrono::milliseconds timeout{2000};
};

// The desktop's proxy settings (org.gnome.system.proxy) read through the
// gsettings program: nullopt unless the mode is 'manual'; the server text
// holds the http, https and socks hosts that are set, the bypass text the
// ignore-hosts list. A missing program or schema reads as nullopt.
ProxySource GnomeProxySource(GnomeProxyOptions options = {});

// The proxy that the environment names (HTTP_PROXY, HTTPS_PROXY, NO_PROXY and
// their lower-case forms; the upper-case form wins when both are set).
class EnvironmentProxy {
 public:
  explicit EnvironmentProxy(const Getenv& env);
  // HTTPS_PROXY for "https" requests and HTTP_PROXY for "http" requests,
  // unless NO_PROXY covers the request's host and port; none for other
  // schemes, for "localhost" and for loopback addresses.
  std::optional<base::URL> For(const base::URL& request) const;

 private:
  struct Matcher;
  std::optional<base::URL> http_;
  std::optional<base::URL> https_;
  std::shared_ptr<const std::vector<Matcher>> no_proxy_;  // shared by copies
  bool no_proxy_all_ = false;
};

// How long a read of the user's settings stands.
inline constexpr std::chrono::seconds kProxyCacheTime{30};

// The proxy function for the "system" proxy mode, over a cache of the user's
// settings that is read again by the first request more than kProxyCacheTime
// after the last read. Safe for concurrent use.
class SystemProxies {
 public:
  struct Options {
    ProxySource source{};          // empty: no settings (the environment only)
    base::Clock* clock = nullptr;  // null: the real clock
    Getenv env{};                  // empty: the process environment
  };
  explicit SystemProxies(Options options);

  // The proxy for the request (none: direct), by the cached settings when they
  // are usable, else by the environment.
  base::Result<std::optional<base::URL>> Proxy(const base::URL& request);

 private:
  struct Snapshot {
    Proxies proxies;
    bool usable = false;
    std::optional<EnvironmentProxy> env;
  };

  Options options_;
  std::mutex mu_;
  std::shared_ptr<const Snapshot> cached_;  // guarded by mu_
  std::optional<base::Time> read_;  // guarded by mu_; none until the first read
  bool refreshing_ = false;         // guarded by mu_; a thread is reading the settings
};

// The process-wide system proxy (the desktop's settings, the real clock, the
// process environment).
base::Result<std::optional<base::URL>> SystemProxy(const base::URL& request);

}  // namespace wendloft::platform
