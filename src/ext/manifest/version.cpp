/*
 * Parses semantic versions and puts them in order. parseSemver cuts the text into parts with
 * Dotted, reads the numbers with ParseUint and fills a Version; compareSemver orders two of those
 * and leaves pre-release identifiers to comparePre. CompareVersions joins both steps after trimV,
 * and turns an empty parse result into its false flag.
 */
#include "ext/manifest/version.h"

#include <limits>

#include "base/utf8.h"

namespace wendloft::manifest {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A decimal number of 64 bits; leading zeros are the caller's business.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so that v * 10 + d cannot wrap. With v = 1844674407370955161 the
    // digit 5 still fits and gives the largest 64-bit value; for the digit 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return !s.empty();
}

// Splits on "." into parts, none of which may be empty.
std::optional<std::vector<std::string_view>> Dotted(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty text and a leading, doubled or trailing dot. After "1." start equals the
    // length, where substr gives an empty part instead of throwing.
    if (part.empty()) return std::nullopt;
    parts.push_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Version> parseSemver(std::string_view text) {
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // Build metadata is cut off first because it may hold hyphens: 1.2.3+a-b has no pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto nums = Dotted(core);
  if (!nums || nums->size() != 3) return std::nullopt;
  Version v;
  std::uint64_t* slots[] = {&v.Major, &v.Minor, &v.Patch};
  for (size_t i = 0; i < 3; i++) {
    std::string_view n = (*nums)[i];
    if (n.size() > 1 && n[0] == '0') return std::nullopt;
    auto value = ParseUint(n);
    if (!value) return std::nullopt;
    *slots[i] = *value;
  }
  // The flag, not an empty pre, decides here: "1.2.3-" must reach Dotted and be refused, while
  // "1.2.3" has nothing to check.
  if (has_pre) {
    auto ids = Dotted(pre);
    if (!ids) return std::nullopt;
    for (std::string_view id : *ids) {
      for (char c : id)
        if (!IsIdentChar(c)) return std::nullopt;
      if (AllDigits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.Pre.emplace_back(id);
    }
  }
  if (has_build) {
    auto ids = Dotted(build);
    if (!ids) return std::nullopt;
    for (std::string_view id : *ids)
      for (char c : id)
        if (!IsIdentChar(c)) return std::nullopt;
  }
  return v;
}

int comparePre(std::string_view a, std::string_view b) {
  // Digits that overflow 64 bits give no number, so such an identifier is compared as a word.
  const auto na = AllDigits(a) ? ParseUint(a) : std::nullopt;
  const auto nb = AllDigits(b) ? ParseUint(b) : std::nullopt;
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;
  if (nb) return 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compareSemver(const Version& a, const Version& b) {
  const std::uint64_t av[] = {a.Major, a.Minor, a.Patch};
  const std::uint64_t bv[] = {b.Major, b.Minor, b.Patch};
  for (size_t i = 0; i < 3; i++)
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  if (a.Pre.empty() && b.Pre.empty()) return 0;
  if (a.Pre.empty()) return 1;
  if (b.Pre.empty()) return -1;
  for (size_t i = 0; i < a.Pre.size() && i < b.Pre.size(); i++)
    if (int c = comparePre(a.Pre[i], b.Pre[i])) return c;
  if (a.Pre.size() == b.Pre.size()) return 0;
  // Shared identifiers are equal, so the longer list ranks higher: alpha comes before alpha.1.
  return a.Pre.size() < b.Pre.size() ? -1 : 1;
}

std::string_view trimV(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::pair<int, bool> CompareVersions(std::string_view a, std::string_view b) {
  auto va = parseSemver(trimV(a));
  auto vb = parseSemver(trimV(b));
  if (!va || !vb) return {0, false};
  return {compareSemver(*va, *vb), true};
}

}  // namespace wendloft::manifest
