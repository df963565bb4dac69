/*
 * Derives a readable device name from the host name and reads the free space of a volume.
 * DeviceName only fetches the host name; DeviceNameOf holds the rule, so that it can be tested
 * with fixed input.
 */
#include "platform/device.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/file.h"

namespace wendloft::platform {

std::string DeviceNameOf(std::string_view host_name) {
  std::string name(host_name);
  if (name.empty()) return "Wendloft";
  if (name.ends_with(".local")) name.resize(name.size() - 6);
  for (char& c : name) {
    if (c == '-') c = ' ';
  }
  return name;
}

std::string DeviceName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is never handed out, so even a cut-off name stays
  // terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) return DeviceNameOf("");
  return DeviceNameOf(buf);
}

base::Result<std::uint64_t> FreeSpace(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return base::Fail(base::PathError("statvfs", folder, EINVAL));
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return base::Fail(base::PathError("statvfs", folder, errno));
  // Both factors are widened first, so the product is not computed in a narrower type.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace wendloft::platform
