// Turning a verified download into the content of a version folder: a plain
// program moved into place, or an archive unpacked below the content folder,
// never outside it, without links, within limits on entries and bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "toolchain/program.h"

namespace wendloft::toolchain {

// The limits of one unpacking run; tests lower them.
struct UnpackLimits {
  std::int64_t entries = 50'000;
  std::int64_t fileBytes = std::int64_t{1} << 30;
  std::int64_t totalBytes = std::int64_t{2} << 30;
};

// The folder joined with a member name ("/" between its parts), or "unsafe
// path <quoted name>" when the name is empty, holds "\" or NUL, climbs out,
// is rooted, or is not local by the Windows rules (drive colons, devices).
base::Result<std::string> safeJoin(std::string_view folder, std::string_view name);

// Moves or unpacks the download into content; the program's relative path.
base::Result<std::string> unpackProgram(const std::string& download, const std::string& content, const Program& p,
                                        const UnpackLimits& limits = {});

}  // namespace wendloft::toolchain
