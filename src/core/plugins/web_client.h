// The plugin HTTP client as the one-hop client of script plugins' fetch, so that their
// requests obey the plugin network rules and cookie grants.
#pragma once

#include <memory>

#include "core/plugins/net.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::plugins {

std::shared_ptr<web::Client> WebClient(std::shared_ptr<Client> c);

}  // namespace wendloft::plugins
