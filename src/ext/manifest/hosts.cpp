// Host names, typed addresses and the network permission.
#include "ext/manifest/hosts.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <netinet/in.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"
#include "ext/manifest/manifest.h"

namespace wendloft::manifest {

namespace {

// True for empty text. Without the cast, a byte from 0x80 up would be negative where char is
// signed and would pass as ASCII.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The full stops that count as ".": ideographic, full-width, half-width ideographic.
constexpr std::string_view kFullStops[] = {"\u3002", "\uFF0E", "\uFF61"};

}  // namespace

// ASCII text takes the short way; the rest goes through UTF-16 for ICU's full case mapping. If an
// ICU step fails, only the ASCII letters are lowered, so the caller gets a text in every case.
std::string lowerText(std::string_view s) {
  if (isASCII(s)) return base::ToLowerASCII(s);
  UErrorCode err = U_ZERO_ERROR;
  // UTF-8 never needs more UTF-16 units than it has bytes, so the byte count is room enough.
  std::u16string wide(s.size(), u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return base::ToLowerASCII(s);
  wide.resize(static_cast<size_t>(wide_len));
  // Lowering can lengthen a text: U+0130 becomes "i" and a combining dot. The 8 spare units
  // usually save a second pass.
  std::u16string lower(wide.size() + 8, u'\0');
  for (;;) {
    err = U_ZERO_ERROR;
    // The empty locale is ICU's root; the process's locale could map letters differently, as
    // Turkish does with "I".
    const int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                   static_cast<int32_t>(wide.size()), "", &err);
    // On overflow ICU returns the length it needs, so the next pass fits.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return base::ToLowerASCII(s);
    lower.resize(static_cast<size_t>(n));
    break;
  }
  // A UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two units.
  std::string out(lower.size() * 3, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(),
              static_cast<int32_t>(lower.size()), &err);
  if (U_FAILURE(err)) return base::ToLowerASCII(s);
  out.resize(static_cast<size_t>(out_len));
  return out;
}

std::vector<std::string> lowerAll(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& s : list) out.push_back(lowerText(s));
  return out;
}

// RFC 3492 with its parameters for IDNA.
std::optional<std::string> punycode(std::string_view label) {
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint64_t kInitialBias = 72, kInitialN = 128;
  // The limit is that of 32 bits while the arithmetic runs in 64, so a sum can pass the limit and
  // be noticed before it wraps.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::vector<char32_t> input;
  for (std::string_view rest = label; !rest.empty();) {
    auto [r, width] = base::DecodeRune(rest);
    input.push_back(r);
    rest.remove_prefix(width);
  }
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  // The next bias follows from the size of the last delta; the first one is damped much more, by
  // 700 instead of 2.
  auto adapt = [&](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  // The hyphen separates the copied ASCII characters from the digits; a label without any ASCII
  // gets none.
  if (basic > 0) out += '-';
  std::uint64_t n = kInitialN, delta = 0, bias = kInitialBias;
  // Each round takes the smallest code point not yet written and encodes all its occurrences. For
  // "bücher", out is "bcher-", m is 252 and delta becomes (252 - 128) * 6 = 744; the "b" before
  // the "ü" makes it 745.
  while (handled < input.size()) {
    std::uint64_t m = kMax + 1;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Dividing the room that is left tests the product and the sum below before they are computed.
    if ((m - n) > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMax) return std::nullopt;
      if (c != n) continue;
      // Writes delta as digits of varying base, the lowest first. With 745 and bias 72, t is 1
      // twice, giving 10 ("k") and 21 ("v"); then t is 26 and the remaining 0 ends it as "a", so
      // the result is "bcher-kva".
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

// The form in which names are compared: lower case, "." for every full stop, one trailing dot
// dropped, labels outside ASCII in Punycode. "Bücher.Example." becomes "xn--bcher-kva.example".
std::string normHost(std::string_view host) {
  std::string s = lowerText(host);
  if (!isASCII(s)) {
    for (std::string_view stop : kFullStops) {
      for (size_t at = s.find(stop); at != std::string::npos; at = s.find(stop, at + 1)) s.replace(at, stop.size(), ".");
    }
  }
  if (s.ends_with('.')) s.pop_back();
  // Tested again because the full stops may have been the only characters outside ASCII.
  if (isASCII(s)) return s;
  std::string out;
  out.reserve(s.size() + 8);
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    const std::string_view label =
        std::string_view(s).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::optional<std::string> encoded;
    // ASCII labels, those already starting with "xn--" included, stay as they are. So does a label
    // on which punycode overflows.
    if (!isASCII(label)) encoded = punycode(label);
    if (encoded) out.append("xn--").append(*encoded);
    else out.append(label);
    if (dot == std::string::npos) return out;
    out += '.';
    start = dot + 1;
  }
}

// Gives equal addresses one spelling, so that they can be compared as text: "0:0:0:0:0:0:0:1"
// becomes "::1". None for anything but an IP address.
std::optional<std::string> canonicalIP(std::string_view host) {
  const std::string text(host);
  in_addr v4;
  char buf[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4));
    return inet_ntop(AF_INET, &v4, buf, sizeof buf);
  }
  return inet_ntop(AF_INET6, &v6, buf, sizeof buf);
}

bool isIP(std::string_view host) { return canonicalIP(host).has_value(); }

// Whether host is domain or lies below it; both must already be normalised, which HostIn does
// first.
bool hostIn(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (isIP(host)) return false;
  // The character before the suffix must be a dot, which keeps "notexample.com" out of
  // "example.com". The size test comes first, as it makes the index valid.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool HostIn(std::string_view host, std::string_view domain) { return hostIn(normHost(host), normHost(domain)); }

std::string NormHost(std::string_view host) { return normHost(host); }

namespace {

// Letters, decimal digits, combining marks and the three full stops outside ASCII.
bool nonASCIIHostChars(std::string_view s) {
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    s.remove_prefix(width);
    if (r < 0x80) continue;
    if (r == 0x3002 || r == 0xFF0E || r == 0xFF61) continue;
    if (width == 1 && r == base::kRuneError) return false;  // an invalid byte
    // The general category decides, so symbols, punctuation and emoji are refused.
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(r));
    if ((mask & (U_GC_L_MASK | U_GC_ND_MASK | U_GC_M_MASK)) == 0) return false;
  }
  return true;
}

// The label rules on a normalised name.
bool validLabels(std::string_view name, size_t min_labels) {
  if (name.empty() || base::RuneCount(name) > 253) return false;
  size_t labels = 0;
  std::string_view last;
  size_t start = 0;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const size_t len = base::RuneCount(label);
    // The length test runs first because front and back need a label that is not empty; "a..b"
    // fails here.
    if (len < 1 || len > 63 || label.front() == '-' || label.back() == '-') return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return labels >= min_labels;
}

bool asciiIn(char c, bool upper, bool underscore) {
  return (c >= 'a' && c <= 'z') || (upper && c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || (underscore && c == '_');
}

// The loop judges the ASCII characters and leaves the others to nonASCIIHostChars.
bool hostChars(std::string_view s, bool upper, bool underscore) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80 && !asciiIn(c, upper, underscore)) return false;
  return nonASCIIHostChars(s);
}

}  // namespace

bool validHostname(std::string_view host) {
  // The characters are tested before normHost, since Punycode would turn a refused symbol into
  // plain ASCII.
  if (host.empty() || !hostChars(host, true, true)) return false;
  return validLabels(normHost(host), 1);
}

// Stricter than validHostname: no underscore and at least two labels, so "localhost" fails. Upper
// case passes because the text is lowered first.
bool validDomain(std::string_view domain) {
  const std::string lower = lowerText(domain);
  if (lower.empty() || !hostChars(lower, false, false)) return false;
  return validLabels(normHost(lower), 2);
}

// A "*" is accepted alone or as the whole first label; elsewhere validDomain refuses the
// character.
bool validNetworkGlob(std::string_view entry) {
  if (entry == "*") return true;
  if (entry.starts_with("*.")) return validDomain(entry.substr(2));
  return validDomain(entry);
}

// The list compiled into the library, its ICANN and private sections; without
// PSL_TYPE_NO_STAR_RULE an unlisted top-level name counts as a suffix.
bool publicSuffix(std::string_view domain) {
  const std::string name = normHost(domain);
  return psl_is_public_suffix2(psl_builtin(), name.c_str(), PSL_TYPE_ANY) != 0;
}

// ---- permissions and typed addresses ----

bool Permissions::AllowsHost(std::string_view host) const {
  std::string_view part = host;
  // Cuts off a port: "[::1]:8080" leaves "[::1]" and "nas.local:8080" leaves "nas.local". Several
  // colons without brackets are an IPv6 address and stay whole.
  if (part.starts_with('[') && part.find(']', 1) != std::string_view::npos) {
    part = part.substr(0, part.find(']', 1) + 1);
  } else if (std::count(part.begin(), part.end(), ':') == 1) {
    part = part.substr(0, part.find(':'));
  }
  if (part.starts_with('[')) part.remove_prefix(1);
  if (part.ends_with(']')) part.remove_suffix(1);
  const std::string name = normHost(part);
  for (const std::string& entry : Network) {
    if (entry == "*") return true;
    if (entry.starts_with("*.")) {
      // The dot stays in the suffix, so "*.example.com" covers "a.example.com" but not
      // "example.com" itself.
      if (name.ends_with(normHost(std::string_view(entry).substr(1)))) return true;
    } else if (name == normHost(entry)) {
      return true;
    }
  }
  return false;
}

namespace {

constexpr int kMaxPort = 65535;

base::Error NotAnAddress() {
  return base::New("not an address: a host and a port, as 192.168.1.5:6800, nas.local:8080 or http://nas.local:8080");
}

// What a typed address may not hold anywhere.
constexpr std::string_view kRefused{" \t\r\n\0*\\", 7};

// A decimal port of 1 to 65535 (leading zeros allowed).
std::optional<int> parsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v from overflowing on long input; it never passes 655359.
    if (v > kMaxPort) return std::nullopt;
  }
  if (v < 1) return std::nullopt;
  return v;
}

// An IP address in its canonical form or a valid host name, normalised.
std::optional<std::string> addressHost(std::string_view host) {
  // The address goes first, because validHostname refuses a last label of digits.
  if (auto ip = canonicalIP(host)) return ip;
  if (host.find('%') != std::string_view::npos) return std::nullopt;  // an address with a zone
  if (!validHostname(host)) return std::nullopt;
  return normHost(host);
}

}  // namespace

std::string Address::String() const {
  // Brackets keep the colons of an IPv6 host apart from the one before the port: "[::1]:80".
  if (Host.find(':') != std::string::npos) return base::Sprintf("[%s]:%d", Host, Port);
  return base::Sprintf("%s:%d", Host, Port);
}

// Reduces what a user typed to a normalised host and a port. The scheme sets the default port, a
// typed port replaces it, and path, query and fragment are dropped.
base::Result<Address> ParseAddress(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  // The ends are trimmed, so this refuses blanks inside. NUL must go too: canonicalIP reads a C
  // string, which would end there.
  if (t.empty() || t.find_first_of(kRefused) != std::string_view::npos)
    return base::Fail(NotAnAddress());
  int port = 80;
  if (const size_t sep = t.find("://"); sep != std::string_view::npos) {
    const std::string scheme = base::ToLowerASCII(t.substr(0, sep));
    if (scheme == "https") port = 443;
    else if (scheme != "http") return base::Fail(NotAnAddress());
    t = t.substr(sep + 3);
  }
  // Cut after the scheme, whose "://" holds slashes, and before the tests below, so that "@" and
  // ":" in a path do not count.
  t = t.substr(0, t.find_first_of("/?#"));
  if (t.find('@') != std::string_view::npos) return base::Fail(NotAnAddress());
  std::string_view host;
  if (t.starts_with('[')) {
    // For "[::1]:8080" close is 4, host is "::1" and after is ":8080". Anything after the bracket
    // must be a colon and a valid port.
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return base::Fail(NotAnAddress());
    host = t.substr(1, close - 1);
    const std::string_view after = t.substr(close + 1);
    if (!after.empty()) {
      auto p = after.starts_with(':') ? parsePort(after.substr(1)) : std::nullopt;
      if (!p) return base::Fail(NotAnAddress());
      port = *p;
    }
  } else if (const auto colons = std::count(t.begin(), t.end(), ':'); colons == 1) {
    const size_t colon = t.find(':');
    auto p = parsePort(t.substr(colon + 1));
    if (!p) return base::Fail(NotAnAddress());
    host = t.substr(0, colon);
    port = *p;
  } else if (colons >= 2) {
    // Two or more colons without brackets must form an IPv6 address and carry no port:
    // "fe80::1:8080" is all address, with the default port.
    if (!canonicalIP(t)) return base::Fail(NotAnAddress());
    host = t;
  } else {
    host = t;
  }
  auto name = addressHost(host);
  if (!name) return base::Fail(NotAnAddress());
  return Address{.Host = std::move(*name), .Port = port};
}

bool MatchAddress(const std::vector<Address>& list, std::string_view host, int port) {
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  // Brings host to the form ParseAddress stores, so plain equality suffices. The list must hold
  // hosts in that form.
  const std::string name = canonicalIP(host).value_or(normHost(host));
  return std::any_of(list.begin(), list.end(), [&](const Address& a) { return a.Host == name && a.Port == port; });
}

// Reads the addresses from the settings named in NetworkFrom, in that order. A missing setting or
// a value that does not parse adds nothing, and so grants nothing.
std::vector<Address> Permissions::Addresses(const std::map<std::string, std::string>& values) const {
  std::vector<Address> out;
  for (const std::string& key : NetworkFrom) {
    auto value = values.find(key);
    if (value == values.end()) continue;
    if (auto a = ParseAddress(value->second)) out.push_back(std::move(*a));
  }
  return out;
}

bool Permissions::AllowsAddress(const std::map<std::string, std::string>& values, std::string_view host,
                                int port) const {
  // The settings are parsed anew on each call, so a changed value counts at once. The Network
  // entries play no part here.
  return MatchAddress(Addresses(values), host, port);
}

}  // namespace wendloft::manifest
