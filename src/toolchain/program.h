// One program that a plugin declares: where its build comes from, its digest
// and, for an archive, where the program lies inside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::toolchain {

// The rule for finding newer releases of a program.
struct ProgramUpdate {
  std::string Kind{};  // "github-release" or "codeberg-release"
  std::string Repo{};
  std::string Sums{};
  bool operator==(const ProgramUpdate&) const = default;
};

// One declared program build; a plain value.
struct Program {
  std::string Name{};
  std::string Version{};
  std::string URL{};
  std::string SHA256{};
  std::string Archive{};  // "", "zip", "tar.gz" or "tar.xz"
  std::string PathInArchive{};
  bool Official = false;
  std::optional<ProgramUpdate> Update{};
  bool operator==(const Program&) const = default;
};

inline constexpr std::size_t kMaxProgramName = 40;

// Whether a digest pins nothing: all 64 of its digits are zero, as plugin manifests write for a
// build only the system's copy serves. Such a build is never downloaded.
bool Unpinned(std::string_view sha256);

// Whether the program is valid: the first problem, else none.
base::Error check(const Program& p);
// Name, "/" and the first 16 digits of the lower-case digest.
std::string Key(const Program& p);
// The program file's path inside its version folder, with "/".
std::string rel(const Program& p);

}  // namespace wendloft::toolchain
