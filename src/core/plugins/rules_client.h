// The plugin HTTP client as the client of rules runs, so that their fetches obey the
// plugin network rules and cookie grants.
#pragma once

#include <memory>

#include "core/plugins/net.h"
#include "ext/rules/rules.h"

namespace wendloft::plugins {

std::shared_ptr<rules::Client> RulesClient(std::shared_ptr<Client> c);

}  // namespace wendloft::plugins
