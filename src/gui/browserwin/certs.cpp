/*
 * Decides whether a page with a certificate error may load. Going records the address being
 * opened; Handle admits a certificate already accepted for its host, or refuses it and keeps a
 * problem to show. Continue turns that problem into an allowance and retries the page. One mutex
 * guards this state, and callbacks run after its release, so they may call back in.
 */
#include "gui/browserwin/certs.h"

#include <openssl/sha.h>

#include <utility>

#include "base/ascii.h"
#include "base/url.h"

namespace wendloft::browserwin {

std::string Fingerprint(std::string_view der) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), sum);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof sum);
  // High half first: the byte 0xaf gives "af", and the 32 bytes give 64 digits.
  for (unsigned char b : sum) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string hostOf(std::string_view address) {
  auto u = base::ParseURL(address);
  if (!u) return {};
  return base::ToLowerASCII(u->Hostname());
}

std::string fingerprintLines(std::string_view fingerprint) {
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); i += 2) {
    // A line break after every 16 pairs, spaces between the others: 64 digits make two lines.
    if (i > 0) out += i % 32 == 0 ? '\n' : ' ';
    out += fingerprint.substr(i, 2);
  }
  return out;
}

bool Certs::Handle(const std::string& host, const std::string& url, const std::string& error, std::string_view der,
                   bool overridable) {
  const std::string print = Fingerprint(der);
  const std::string h = base::ToLowerASCII(host);
  bool shown = false;
  {
    std::lock_guard lock(mu_);
    if (auto it = allowed_.find(h); overridable && !der.empty() && it != allowed_.end() && it->second == print)
      return true;
    // Only the host being opened gets a warning; an error from another host the page uses is
    // refused silently.
    if (!target_.empty() && hostOf(target_) == h) {
      problem_ = CertProblem{
          .Host = h, .URL = url, .Page = target_, .Error = error, .Fingerprint = print, .Overridable = overridable};
      shown = true;
    }
  }
  if (shown && Changed) Changed();
  return false;
}

void Certs::Going(const std::string& address) {
  bool dropped = false;
  {
    std::lock_guard lock(mu_);
    target_ = address;
    // A move within the same host keeps the warning; another host drops it.
    if (problem_ && hostOf(problem_->Page) != hostOf(address)) {
      problem_.reset();
      dropped = true;
    }
  }
  if (dropped && Changed) Changed();
}

std::optional<CertProblem> Certs::Problem() const {
  std::lock_guard lock(mu_);
  return problem_;
}

void Certs::Continue() {
  std::optional<CertProblem> was;
  {
    std::lock_guard lock(mu_);
    // The web view would refuse it anyway: nothing to continue to.
    if (problem_ && !problem_->Overridable) return;
    was = std::exchange(problem_, std::nullopt);
    // One certificate per host: accepting another replaces the earlier one.
    if (was) allowed_[was->Host] = was->Fingerprint;
  }
  if (Changed) Changed();
  // Comes after the allowance is stored, so the Handle call of the new attempt finds it.
  if (was && Retry) Retry(was->Page);
}

void Certs::Dismiss() {
  {
    std::lock_guard lock(mu_);
    problem_.reset();
  }
  if (Changed) Changed();
}

void Certs::Forget() {
  std::lock_guard lock(mu_);
  target_.clear();
  allowed_.clear();
  problem_.reset();
}

}  // namespace wendloft::browserwin
