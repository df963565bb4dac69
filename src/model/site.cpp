#include "model/site.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <libpsl.h>

#include "base/utf8.h"
#include "model/text.h"

namespace wendloft::model {

namespace {

bool IsLDH(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Whether an IDNA result is a host name by the STD3 rules: labels of letters, digits and
// hyphens, not beginning or ending with a hyphen, and "--" at the third place only for "xn--".
// (libidn2 accepts or silently rewrites some names that these rules refuse.)
bool ValidASCIIHost(std::string_view host) {
  while (true) {
    auto dot = host.find('.');
    std::string_view label = host.substr(0, dot);
    if (!label.empty()) {
      for (char c : label)
        if (!IsLDH(c)) return false;
      if (label.front() == '-' || label.back() == '-') return false;
      if (label.size() >= 4 && label.substr(2, 2) == "--" && !label.starts_with("xn--")) return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool IsASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The IDNA lookup form of a non-ASCII name, or none when it is refused.
std::optional<std::string> ToASCII(const std::string& name) {
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                          reinterpret_cast<uint8_t**>(&out), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  if (!ValidASCIIHost(ascii)) return std::nullopt;
  return ascii;
}

const psl_ctx_t* PublicSuffixes() {
  static const psl_ctx_t* ctx = [] {
    if (const psl_ctx_t* latest = psl_latest(nullptr)) return latest;
    return psl_builtin();
  }();
  return ctx;
}

bool IsIPv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

std::string SiteOf(std::string_view link) {
  std::string_view s = base::TrimSpace(link);
  auto sep = s.find("://");
  if (sep == std::string_view::npos) return {};
  s.remove_prefix(sep + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (s.find(':') != std::string_view::npos && !s.ends_with("]")) s = s.substr(0, s.rfind(':'));
  std::string host = ToLower(s);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

namespace {

// Whether s holds a C0 or C1 control character or DEL (NUL included).
bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

std::string SiteHostOnce(std::string_view text) {
  std::string s = ToLower(base::TrimSpace(text));
  if (s.starts_with('.')) s.erase(0, 1);
  if (s.ends_with('.')) s.pop_back();
  if (s.empty() || ContainsAny(s, " /\\:@?#[]") || HasControl(s)) return {};
  if (IsASCII(s)) return s;  // the lookup form of an ASCII name is the name itself
  if (auto ascii = ToASCII(s)) return *ascii;
  return s;
}

}  // namespace

std::string SiteHost(std::string_view text) {
  std::string s = SiteHostOnce(text);
  // A name that a second pass would change further ("..a", a leading space inside) is no
  // host name: the normal form of a normal form is itself.
  if (!s.empty() && SiteHostOnce(s) != s) return {};
  return s;
}

std::optional<std::string> Registrable(std::string_view text) {
  std::string host = SiteHost(text);
  if (host.empty() || IsIPv4(host)) return std::nullopt;
  const psl_ctx_t* psl = PublicSuffixes();
  if (!psl) return std::nullopt;
  const char* reg = psl_registrable_domain(psl, host.c_str());
  if (!reg || !*reg) return std::nullopt;
  std::string out(reg);
  // The registrable domain of a registrable domain is itself.
  if (SiteHost(out) != out) return std::nullopt;
  const char* again = psl_registrable_domain(psl, out.c_str());
  if (!again || out != again) return std::nullopt;
  return out;
}

}  // namespace wendloft::model
