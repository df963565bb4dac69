// What the stream engine needs of the tool manager: finding a program without
// downloading anything, and asking for it (which may download it first).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::stream {

// What Find reports about a tool.
struct Status {
  std::string Tool{};     // the tool's name
  std::string Path{};     // the program's path; empty when none was found
  std::string Version{};  // the managed version; empty for a copy found on the system
  bool Managed = false;   // the path is the manager's own copy
};

// Bytes done and total (-1 while unknown) of a tool's download.
using ToolProgress = std::function<void(std::int64_t done, std::int64_t total)>;

class Tools {
 public:
  virtual ~Tools() = default;
  // Looks the tool up without downloading anything; never fails.
  virtual Status Find(std::string_view tool) const = 0;
  // The program's path, fetching it first when needed; "tool.unavailable" with
  // the parameter Tool when it cannot be had, ctx's cause when ctx ends first.
  virtual base::Result<std::string> Ensure(const base::Context& ctx, std::string_view tool,
                                           const ToolProgress& progress) = 0;
};

}  // namespace wendloft::stream
