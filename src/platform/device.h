// The device's name and free disk space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::platform {

// The name under which the node presents itself: the host name with a
// trailing ".local" dropped and every "-" turned into a blank; "Wendloft"
// when the system has no host name.
std::string DeviceName();
// DeviceName's rule applied to a host name.
std::string DeviceNameOf(std::string_view host_name);

// The bytes available to the current user on the volume that holds the folder
// (the figure that quotas and reserved blocks already reduce). A folder that
// does not exist fails with base::ErrNotExist; callers then ask for its parent.
base::Result<std::uint64_t> FreeSpace(const std::string& folder);

}  // namespace wendloft::platform
