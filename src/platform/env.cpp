/*
 * Copies the value that getenv finds, mapping its null result to "".
 */
#include "platform/env.h"

#include <cstdlib>

namespace wendloft::platform {

std::string ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace wendloft::platform
