/*
 * Decides whether a file is an installer worth examining and turns the verifier's answer into a
 * verdict. Check first filters by file type and extension, then Verdict asks the verifier once or
 * twice, and the context is looked at last. No state is kept between calls; the verifier is the
 * caller's or the system's.
 */
#include "platform/codesign/codesign.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/context.h"

namespace wendloft::codesign {
namespace {

bool IsRegularFile(const std::string& path) {
  // stat stops at the first NUL while the extension is taken from the whole string, so an embedded
  // NUL would let the two tests look at different names.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

Signature Verdict(TrustVerifier& verifier, const std::string& path) {
  Trust t = verifier.Verify(path, true);
  // Only an unknown revocation state earns a second try, and the second answer replaces the first
  // entirely.
  if (t.outcome == Trust::Outcome::kRevocationUnknown) t = verifier.Verify(path, false);
  switch (t.outcome) {
    case Trust::Outcome::kTrusted:
      return Signature{.Status = std::string(kValid), .Signer = verifier.SignerName(path)};
    case Trust::Outcome::kNoSignature:
      return Signature{.Status = std::string(kUnsigned)};
    case Trust::Outcome::kUnavailable:
      return Signature{.Status = std::string(kUnknown), .Reason = t.Message};
    case Trust::Outcome::kRevocationUnknown:  // still unknown without revocation checks
    case Trust::Outcome::kFailed:
      break;
  }
  // System texts may end in a line break; trimming keeps the reason to one clean phrase, as in "
  // The digital signature is invalid.\r\n".
  return Signature{.Status = std::string(kInvalid), .Reason = Trim(t.Message)};
}

}  // namespace

std::string_view Extension(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder: in "setup.exe/readme" the dot is at 5 and
  // the slash at 9, so there is no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return path.substr(dot);
}

bool IsInstallerName(std::string_view path) {
  std::string ext = base::ToLowerASCII(Extension(path));
  return std::find(kInstallerExtensions.begin(), kInstallerExtensions.end(), ext) != kInstallerExtensions.end();
}

bool Checks(const std::string& path) { return IsRegularFile(path) && IsInstallerName(path); }

std::optional<Signature> Check(const base::Context& ctx, const std::string& path) {
  return Check(ctx, path, SystemVerifier());
}

std::optional<Signature> Check(const base::Context& ctx, const std::string& path, TrustVerifier& verifier) {
  if (!Checks(path)) return std::nullopt;
  Signature verdict = Verdict(verifier, path);
  // The verification cannot be interrupted from here, so a verdict that arrives after the context
  // ended is dropped.
  if (ctx.Err()) return std::nullopt;
  return verdict;
}

}  // namespace wendloft::codesign
