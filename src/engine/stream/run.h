// Running a program to its end under a context. Private to the package.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::stream {

// The most output kept of a run (its end).
inline constexpr std::size_t kMaxRunOutput = 64 * 1024;

// Runs argv[0] (a path; never through a shell) with stdin from /dev/null and
// stdout and stderr collected together into *output (its last kMaxRunOutput
// bytes). No error when it exits with 0; ctx's cause when ctx ended (the
// program is killed then); else a failure naming the exit status or signal.
base::Error runProgram(const base::Context& ctx, const std::vector<std::string>& argv, std::string* output);

}  // namespace wendloft::stream
