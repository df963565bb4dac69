// Environment lookups, passed in so that tests can supply their own.
#pragma once

#include <functional>
#include <string>

namespace wendloft::platform {

// The value of an environment variable; "" when it is unset or empty.
using Getenv = std::function<std::string(const std::string& name)>;

// The lookup in the process environment.
std::string ProcessEnv(const std::string& name);

}  // namespace wendloft::platform
