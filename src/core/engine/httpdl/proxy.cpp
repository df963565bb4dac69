/*
 * Turns a task's proxy setting into a function that answers per URL: no proxy, one fixed proxy,
 * or, for any other mode, whatever the system lookup says.
 */
#include "core/engine/httpdl/proxy.h"

#include "base/url.h"
#include "platform/proxy.h"

namespace wendloft::httpdl {

ProxyFunc ProxyOfTask(const model::Proxy& proxy) {
  return ProxyOfTask(proxy, [](const base::URL& u) { return platform::SystemProxy(u); });
}

ProxyFunc ProxyOfTask(const model::Proxy& proxy, ProxyFunc system) {
  using Answer = base::Result<std::optional<base::URL>>;
  if (proxy.Mode == model::kProxyNone) return [](const base::URL&) -> Answer { return std::nullopt; };
  if (proxy.Mode == model::kProxyCustom) {
    auto parsed = base::ParseURL(proxy.URL);
    // The parse error is kept and returned by each lookup, since this call cannot fail itself.
    if (!parsed) return [err = parsed.error()](const base::URL&) -> Answer { return base::Fail(err); };
    return [u = *parsed](const base::URL&) -> Answer { return u; };
  }
  return system;
}

}  // namespace wendloft::httpdl
