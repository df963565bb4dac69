#include "engine/httpdl/proxy.h"

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/url.h"
#include "platform/proxy.h"

namespace wendloft::httpdl {

ProxyFunc ProxyOfTask(const model::Proxy& proxy) {
  return ProxyOfTask(proxy, [](const base::URL& u) { return platform::SystemProxy(u); });
}

namespace {

// The raw URL text with the password of its user information replaced, for errors.
std::string redactPassword(std::string_view text) {
  const std::size_t scheme = text.find("://");
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t slash = text.find_first_of("/?#", from);
  const std::string_view authority = text.substr(from, slash == std::string_view::npos ? slash : slash - from);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, from + colon + 1));
  out += "xxxxx";
  out += text.substr(from + at);
  return out;
}

// The parse error of a proxy URL without its password.
base::Error parseError(const std::string& url) {
  const std::string shown = redactPassword(url);
  if (shown == url) return base::ParseURL(url).error();
  auto again = base::ParseURL(shown);
  if (!again) return again.error();
  return base::Errorf("parse %q: invalid user information", shown);
}

}  // namespace

ProxyFunc ProxyOfTask(const model::Proxy& proxy, ProxyFunc system) {
  using Answer = base::Result<std::optional<base::URL>>;
  if (proxy.Mode == model::kProxyNone) return [](const base::URL&) -> Answer { return std::nullopt; };
  if (proxy.Mode == model::kProxyCustom) {
    auto parsed = base::ParseURL(proxy.URL);
    // The error never carries the proxy's password.
    if (!parsed) return [err = parseError(proxy.URL)](const base::URL&) -> Answer { return base::Fail(err); };
    return [u = *parsed](const base::URL&) -> Answer { return u; };
  }
  return system;
}

}  // namespace wendloft::httpdl
