// The zip writer of plugin packages: single-disk archives without ZIP64, entries stored or
// raw Deflate at one fixed level, no times, no extra fields, no data descriptors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace wendloft::pkg {

// The fixed Deflate level of every package.
inline constexpr int kDeflateLevel = 6;

// "Made by" Unix, version 2.0; the external attributes of a regular file 0644.
inline constexpr std::uint16_t kMadeByUnix = (3 << 8) | 20;
inline constexpr std::uint32_t kRegularFileAttrs = 0100644u << 16;

// One entry as it is written. The lower layer takes names, attributes and flags as they
// are, so odd archives can be made on purpose.
struct RawEntry {
  std::string Name{};
  std::string Data{};  // uncompressed
  bool Deflate = true;
  std::uint16_t Flags = 0;
  std::uint16_t MadeBy = kMadeByUnix;
  std::uint32_t ExternalAttrs = kRegularFileAttrs;
  std::optional<std::uint64_t> DeclaredSize{};  // written instead of the real size
  std::optional<std::uint32_t> CRC{};           // written instead of the real CRC-32
};

// The archive of the entries in the order given. Flag 0x800 (UTF-8 names) is added for a
// name that is not ASCII.
base::Result<std::string> WriteZip(const std::vector<RawEntry>& entries);

}  // namespace wendloft::pkg
