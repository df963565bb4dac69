/*
 * Decides whether a declared program is valid and derives the names the store files it under, so
 * that the name, digest and inner path are settled before they become part of a path.
 */
#include "toolchain/program.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "base/path.h"
#include "toolchain/manager.h"

namespace wendloft::toolchain {
namespace {

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool validName(std::string_view n) {
  if (n.empty() || n.size() > kMaxProgramName || n.front() == '-' || n.back() == '-') return false;
  for (std::size_t i = 0; i < n.size(); i++) {
    if (n[i] == '-') {
      // i is at least 1 here, because a leading hyphen was turned down above.
      if (n[i - 1] == '-') return false;
    } else if (!lowerOrDigit(n[i])) {
      return false;
    }
  }
  return true;
}

// True for an empty string, so check() tests the length of 64 first. Both cases pass, which is why
// the digest is lowered before it goes into a path.
bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

bool Unpinned(std::string_view sha256) {
  return sha256.size() == 64 && sha256.find_first_not_of('0') == std::string_view::npos;
}

base::Error check(const Program& p) {
  if (!validName(p.Name)) return base::Errorf("%q is not a program name", p.Name);
  if (p.SHA256.size() != 64 || !isHex(p.SHA256)) return base::Errorf("%s: the digest is not a SHA-256", p.Name);
  if (p.URL.empty()) return base::Errorf("%s: no URL", p.Name);
  if (!p.Archive.empty() && p.Archive != "zip" && p.Archive != "tar.gz" && p.Archive != "tar.xz")
    return base::Errorf("%s: unknown archive %q", p.Name, p.Archive);
  return {};
}

std::string Key(const Program& p) { return p.Name + "/" + base::ToLowerASCII(p.SHA256).substr(0, 16); }

std::string rel(const Program& p) {
  if (p.Archive.empty()) return p.Name + std::string(kExe);
  std::string_view in = p.PathInArchive;
  // "./bin/tool" and "bin/tool" name the same file and must give the same path, since Path
  // compares it with the stored record.
  if (in.starts_with("./")) in.remove_prefix(2);
  return base::Clean(in);
}

}  // namespace wendloft::toolchain
