// Encrypted 7z through the 7-Zip program, run with an argument vector into a
// scratch folder; what it wrote then goes through the writer like any archive.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

// The program run for encrypted 7z (looked up in PATH).
inline constexpr const char* kSevenZipProgram = "7zz";
// Most bytes of the program's error output kept.
inline constexpr size_t kMaxToolOutput = 65536;

base::Error sevenZipTool(writer& w, const Set& set, const std::string& password);

// What one run of a program gave.
struct toolRun {
  int status = -1;      // exit code, or 128 + signal
  std::string err;      // its error output, at most kMaxToolOutput bytes
};

// Runs argv[0] (looked up in PATH) with input as its whole standard input (at most
// kMaxToolInput bytes; none: /dev/null); each complete line of its output goes to
// on_line when given (else the output is dropped). The context's end kills it. A
// program that cannot be started fails.
inline constexpr size_t kMaxToolInput = 4096;
base::Result<toolRun> runTool(const base::Context& ctx, const std::vector<std::string>& argv,
                              const std::function<void(std::string_view)>& on_line,
                              const std::optional<std::string>& input = std::nullopt);

}  // namespace wendloft::unpack
