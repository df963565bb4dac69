// Certificate faults of the window's page: a fault of the host the window is going to turns
// into a warning in place of the page; continuing trusts exactly that certificate for that
// host, in this window only, until it closes or changes identity. Faults of other hosts are
// refused without a word.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace wendloft::browserwin {

// The fault shown to the user.
struct CertProblem {
  std::string Host{};         // lower case
  std::string URL{};          // of the request that failed
  std::string Page{};         // the address the window was going to
  std::string Error{};        // the web view's short description of the fault
  std::string Fingerprint{};  // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits
  bool Overridable = true;    // false: the web view refuses it whatever the user says

  bool operator==(const CertProblem&) const = default;
};

// SHA-256 of the DER bytes in lower-case hexadecimal.
std::string Fingerprint(std::string_view der);
// The address's host in lower case without its port; empty when it does not parse.
std::string hostOf(std::string_view address);
// The fingerprint in pairs of digits separated by blanks, sixteen pairs to a line.
std::string fingerprintLines(std::string_view fingerprint);

// One per browser window. Handle runs where the web view reports faults, Going where
// navigations are reported; the rest on the UI thread. One lock guards the state; the
// callbacks run after it is released.
class Certs {
 public:
  std::function<void()> Changed{};                   // asks the window to redraw
  std::function<void(const std::string&)> Retry{};  // loads the address in the window's page

  // Whether the web view may go on with the certificate.
  bool Handle(const std::string& host, const std::string& url, const std::string& error, std::string_view der,
              bool overridable = true);
  // The window is about to navigate to the address.
  void Going(const std::string& address);
  std::optional<CertProblem> Problem() const;
  // Trusts the problem's certificate for its host and loads its page again.
  void Continue();
  void Dismiss();
  // Drops the target, every allowance and the problem, without a redraw.
  void Forget();

 private:
  mutable std::mutex mu_;
  std::string target_;
  std::map<std::string, std::string> allowed_;  // host to fingerprint
  std::optional<CertProblem> problem_;
};

}  // namespace wendloft::browserwin
