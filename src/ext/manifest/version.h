// Semantic versions of plugins, programs and the plugin index: one parser and one order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendloft::manifest {

struct Version {
  std::uint64_t Major = 0;
  std::uint64_t Minor = 0;
  std::uint64_t Patch = 0;
  std::vector<std::string> Pre{};  // pre-release identifiers; build metadata is dropped

  bool operator==(const Version&) const = default;
};

// The text as a semantic version, exactly as written: no leading "v", no blanks.
std::optional<Version> parseSemver(std::string_view text);
// -1, 0 or 1.
int compareSemver(const Version& a, const Version& b);
// The order of two pre-release identifiers: numbers by value and below words, words by bytes.
int comparePre(std::string_view a, std::string_view b);
// The text trimmed, then one leading "v" removed.
std::string_view trimV(std::string_view text);

// The order of two versions (-1, 0, 1), each may carry a leading "v"; (0, false) when either
// is not a semantic version.
std::pair<int, bool> CompareVersions(std::string_view a, std::string_view b);

}  // namespace wendloft::manifest
