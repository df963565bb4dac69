// The checks every backend applies, and small encodings the package shares.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::secret {

base::Error checkKey(std::string_view key);
base::Error checkValue(std::string_view key, std::string_view value);

// n cryptographic random bytes.
base::Result<std::string> randomBytes(size_t n);

}  // namespace wendloft::secret
