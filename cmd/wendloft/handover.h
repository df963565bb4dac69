// What a later start of the desktop program hands to the running one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::desktop {

// The most a hand-over may hold.
inline constexpr size_t kMaxHandOver = 1 << 20;

struct HandOver {
  std::vector<std::string> args;  // without the program path
  std::string cwd;
};

// The wire form: one JSON line, ended by a line feed.
std::string EncodeHandOver(const HandOver& h);
// The line without its line feed.
base::Result<HandOver> DecodeHandOver(std::string_view line);

}  // namespace wendloft::desktop
