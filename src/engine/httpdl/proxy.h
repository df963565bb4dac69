// The proxy choice for the requests of a task that carries its own proxy record.
#pragma once

#include "engine/httpdl/transport.h"
#include "model/resource.h"

namespace wendloft::httpdl {

// Mode "none": no proxy for any request. Mode "custom": the record's URL,
// parsed once; when it does not parse, every request fails with that parse
// error. Any other mode: `system`, by default the platform's system proxy.
ProxyFunc ProxyOfTask(const model::Proxy& proxy);
ProxyFunc ProxyOfTask(const model::Proxy& proxy, ProxyFunc system);

}  // namespace wendloft::httpdl
