// Open with a chosen credential access, and a look at the probe threads (for tests).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "secret/credentials.h"
#include "secret/secret.h"

namespace wendloft::secret::detail {

// Open, with the Keyring over the given access.
base::Result<Opened> OpenWith(std::string_view service, std::string dir, bool fileOnly,
                              std::chrono::nanoseconds probeTimeout, std::shared_ptr<CredentialAccess> access);

// Waits up to timeout for every probe thread to end, and joins them; true when none is left.
bool WaitProbes(std::chrono::nanoseconds timeout);

}  // namespace wendloft::secret::detail
