// Whether a downloaded installer carries a valid code signature, and who signed it.
//
// Which files are examined, the revocation fallback and the mapping of the
// system's answer to a verdict live here; the verification itself is a
// TrustVerifier of the operating system.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/task.h"

namespace wendloft::base {
class Context;
}

namespace wendloft::codesign {

// Verdict statuses.
inline constexpr std::string_view kValid = model::kSignatureValid;        // as its signer made it
inline constexpr std::string_view kUnsigned = model::kSignatureUnsigned;  // no signature
inline constexpr std::string_view kUnknown = model::kSignatureUnknown;    // it could not be checked
inline constexpr std::string_view kInvalid = model::kSignatureInvalid;    // changed, or signer not trusted
inline constexpr std::string_view kChecking = model::kSignatureChecking;  // runs in the background

// The verdict on one installer.
using Signature = model::Signature;

// The extensions of files that can carry a signature, in lower case.
inline constexpr std::array<std::string_view, 6> kInstallerExtensions = {
    ".exe", ".msi", ".msix", ".msixbundle", ".appx", ".appxbundle"};

// The text from the last "." after the last "/" or "\"; "" when there is none.
std::string_view Extension(std::string_view path);
// Whether the path's extension, in lower case, is an installer extension.
bool IsInstallerName(std::string_view path);

// What the system's trust verification answered for a file.
struct Trust {
  enum class Outcome {
    kTrusted,            // the signature holds and its chain is trusted
    kNoSignature,        // no signature, or content no signature provider knows
    kRevocationUnknown,  // revocation could not be checked
    kFailed,             // any other failure; Message holds the system's text
    kUnavailable,        // the file could not be handed to the system; Message says why
  };
  Outcome outcome = Outcome::kUnavailable;
  std::string Message{};
};

// The operating system's verification of embedded code signatures.
class TrustVerifier {
 public:
  virtual ~TrustVerifier() = default;
  // Verifies the file, checking revocation for the whole chain or not at all.
  virtual Trust Verify(const std::string& path, bool check_revocation) = 0;
  // The simple display name of the signing certificate's subject; "" when it
  // cannot be read.
  virtual std::string SignerName(const std::string& path) = 0;
};

// This system has no trust verification for installer signatures.
inline const base::Error ErrNoTrustVerification =
    base::New("codesign: this system cannot verify installer signatures");

// The system's verifier. Here it answers kUnavailable with the text of
// ErrNoTrustVerification for every file.
TrustVerifier& SystemVerifier();

// True when the path names an existing regular file (links followed) with an
// installer extension. Every failure gives false.
bool Checks(const std::string& path);

// The verdict on the file, or none when it is not an existing regular file,
// has no installer extension, or ctx has ended by the time the check is done
// (ctx is not consulted while the system verifies). A verification that fails
// only because revocation cannot be checked is repeated without revocation.
std::optional<Signature> Check(const base::Context& ctx, const std::string& path);
std::optional<Signature> Check(const base::Context& ctx, const std::string& path, TrustVerifier& verifier);

}  // namespace wendloft::codesign
