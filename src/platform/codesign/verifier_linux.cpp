// No trust verification of installer signatures exists on this system: every
// file is reported as one that could not be checked.
#include "platform/codesign/codesign.h"

namespace wendloft::codesign {
namespace {

class UnavailableVerifier final : public TrustVerifier {
 public:
  Trust Verify(const std::string&, bool) override {
    return Trust{.outcome = Trust::Outcome::kUnavailable, .Message = ErrNoTrustVerification.Text()};
  }
  std::string SignerName(const std::string&) override { return ""; }
};

}  // namespace

TrustVerifier& SystemVerifier() {
  static UnavailableVerifier verifier;
  return verifier;
}

}  // namespace wendloft::codesign
