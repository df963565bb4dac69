#include "base/url.h"

#include <array>
#include <cstdint>
#include <memory>

#include "base/ascii.h"
#include "base/format.h"

namespace wendloft::base {
namespace {

// The parts of a URL, each with its own set of characters left unescaped.
enum Encoding : std::uint8_t {
  kEncodePath = 1 << 0,
  kEncodePathSegment = 1 << 1,
  kEncodeHost = 1 << 2,
  kEncodeZone = 1 << 3,
  kEncodeUserPassword = 1 << 4,
  kEncodeQueryComponent = 1 << 5,
  kEncodeFragment = 1 << 6,
};

constexpr Encoding kAllEncodings[] = {kEncodePath,         kEncodePathSegment,    kEncodeHost,
                                      kEncodeZone,         kEncodeUserPassword,   kEncodeQueryComponent,
                                      kEncodeFragment};

// Whether c must be escaped in the given part (RFC 3986, with the
// exceptions the rest of the code relies on).
constexpr bool shouldEscapeSlow(unsigned char c, Encoding mode) {
  // Section 2.3, unreserved characters (alphanumerics).
  if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9')) return false;

  if (mode == kEncodeHost || mode == kEncodeZone) {
    // Section 3.2.2: sub-delims belong to reg-name; ":" because the port is
    // part of Host, "[" "]" for IPv6 literals; < > " are left alone because
    // hosts cannot hold %-escapes of ASCII bytes.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }

  switch (c) {
    case '-': case '_': case '.': case '~':  // unreserved marks
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':  // reserved
      switch (mode) {
        case kEncodePath:
          // The path is handled as a whole, so "/" ";" "," stay; only "?" is escaped.
          return c == '?';
        case kEncodePathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case kEncodeUserPassword:
          // ":" separates the password, so it is escaped too.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case kEncodeQueryComponent:
          return true;
        case kEncodeFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }

  if (mode == kEncodeFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// For each byte, one bit per part in which it stays unescaped.
constexpr std::array<std::uint8_t, 256> kTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; c++) {
    for (Encoding e : kAllEncodings) {
      if (!shouldEscapeSlow(static_cast<unsigned char>(c), e)) t[c] |= e;
    }
  }
  return t;
}();

bool shouldEscape(unsigned char c, Encoding mode) { return (kTable[c] & mode) == 0; }

bool ishex(char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

unsigned char unhex(char c) {
  if ('0' <= c && c <= '9') return static_cast<unsigned char>(c - '0');
  if ('a' <= c && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

Error escapeError(std::string_view s) { return Errorf("invalid URL escape %q", s); }
Error invalidHostError(std::string_view s) { return Errorf("invalid character %q in host name", s); }

Result<std::string> unescape(std::string_view s, Encoding mode) {
  // Check every escape first and count them.
  size_t n = 0;
  bool hasPlus = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      n++;
      if (i + 2 >= s.size() || !ishex(s[i + 1]) || !ishex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, 3)));
      }
      // In a host, %-escapes may only stand for non-ASCII bytes, except %25
      // (RFC 6874) that introduces an IPv6 zone.
      std::string_view esc = s.substr(i, 3);
      if (mode == kEncodeHost && unhex(s[i + 1]) < 8 && esc != "%25") return Fail(escapeError(esc));
      if (mode == kEncodeZone) {
        // A zone may escape anything, but only to bytes that a host could
        // hold as they are; spaces are allowed since some systems use them.
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && shouldEscape(v, kEncodeHost)) return Fail(escapeError(esc));
      }
      i += 3;
    } else if (c == '+') {
      hasPlus = mode == kEncodeQueryComponent;
      i++;
    } else {
      if ((mode == kEncodeHost || mode == kEncodeZone) && c < 0x80 && shouldEscape(c, mode)) {
        return Fail(invalidHostError(s.substr(i, 1)));
      }
      i++;
    }
  }
  if (n == 0 && !hasPlus) return std::string(s);

  std::string t;
  t.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      t.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+') {
      t.push_back(mode == kEncodeQueryComponent ? ' ' : '+');
    } else {
      t.push_back(c);
    }
  }
  return t;
}

std::string escape(std::string_view s, Encoding mode) {
  size_t spaceCount = 0, hexCount = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (shouldEscape(c, mode)) {
      if (c == ' ' && mode == kEncodeQueryComponent) {
        spaceCount++;
      } else {
        hexCount++;
      }
    }
  }
  if (spaceCount == 0 && hexCount == 0) return std::string(s);

  std::string t;
  t.reserve(s.size() + 2 * hexCount);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == kEncodeQueryComponent) {
      t.push_back('+');
    } else if (shouldEscape(c, mode)) {
      t.push_back('%');
      t.push_back(kUpperHex[c >> 4]);
      t.push_back(kUpperHex[c & 15]);
    } else {
      t.push_back(ch);
    }
  }
  return t;
}

// The text before the first sep, and after it; (s, "", false) without sep.
struct Cut {
  std::string_view before, after;
  bool found;
};
Cut cut(std::string_view s, std::string_view sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, i), s.substr(i + sep.size()), true};
}

// ---- IP literals, checked as an address parser would (messages included).

Error parseAddrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  std::string text = "ParseAddr(" + Quote(in) + "): " + std::string(msg);
  if (!at.empty()) text += " (at " + Quote(at) + ")";
  return New(std::move(text));
}

// Reads the dotted quad in[off:end] into fields; errors name the whole input.
Error parseIPv4Fields(std::string_view in, size_t off, size_t end, unsigned char* fields) {
  int val = 0, pos = 0, digLen = 0;
  std::string_view s = in.substr(off, end - off);
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digLen == 1 && val == 0) return parseAddrError(in, "IPv4 field has octet with leading zero");
      val = val * 10 + (c - '0');
      digLen++;
      if (val > 255) return parseAddrError(in, "IPv4 field has value >255");
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return parseAddrError(in, "IPv4 field must have at least one digit", s.substr(i));
      }
      if (pos == 3) return parseAddrError(in, "IPv4 address too long");
      fields[pos++] = static_cast<unsigned char>(val);
      val = 0;
      digLen = 0;
    } else {
      return parseAddrError(in, "unexpected character", s.substr(i));
    }
  }
  if (pos < 3) return parseAddrError(in, "IPv4 address too short");
  fields[3] = static_cast<unsigned char>(val);
  return {};
}

Error parseIPv6(std::string_view in) {
  std::string_view s = in;
  std::string_view zone;
  if (size_t p = s.find('%'); p != std::string_view::npos) {
    zone = s.substr(p + 1);
    s = s.substr(0, p);
    if (zone.empty()) return parseAddrError(in, "zone must be a non-empty string");
  }

  unsigned char ip[16] = {};
  int ellipsis = -1;  // position of "::" in ip
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return {};  // "::"
  }

  int i = 0;
  while (i < 16) {
    size_t off = 0;
    std::uint32_t acc = 0;
    for (; off < s.size(); off++) {
      char c = s[off];
      if (c >= '0' && c <= '9') {
        acc = (acc << 4) + static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        acc = (acc << 4) + static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        acc = (acc << 4) + static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      if (off > 3) return parseAddrError(in, "each colon-separated field must have at most 4 hex digits", s);
      if (acc > 0xFFFF) return parseAddrError(in, "IPv6 field has value >=2^16", s);
    }
    if (off == 0) return parseAddrError(in, "each colon-separated field must have at least one digit", s);

    // A dot after the digits: an IPv4 address in the last 32 bits.
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12) {
        return parseAddrError(in, "embedded IPv4 address must replace the final 2 fields of the address", s);
      }
      if (i + 4 > 16) {
        return parseAddrError(in, "too many hex fields to fit an embedded IPv4 at the end of the address", s);
      }
      size_t end = in.size();
      if (!zone.empty()) end -= zone.size() + 1;
      if (Error err = parseIPv4Fields(in, end - s.size(), end, ip + i)) return err;
      s = {};
      i += 4;
      break;
    }

    ip[i] = static_cast<unsigned char>(acc >> 8);
    ip[i + 1] = static_cast<unsigned char>(acc);
    i += 2;

    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return parseAddrError(in, "unexpected character, want colon", s);
    if (s.size() == 1) return parseAddrError(in, "colon must be followed by more characters", s);
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return parseAddrError(in, "multiple :: in address", s);
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }

  if (!s.empty()) return parseAddrError(in, "trailing garbage after address", s);
  if (i < 16) {
    if (ellipsis < 0) return parseAddrError(in, "address string too short");
  } else if (ellipsis >= 0) {
    return parseAddrError(in, "the :: must expand to at least one field of zeros");
  }
  return {};
}

// Whether s is an IPv4 address (true) or an IPv6 one (false), or why it is neither.
Result<bool> parseAddr(std::string_view s) {
  for (char c : s) {
    if (c == '.') {
      unsigned char fields[4];
      if (Error err = parseIPv4Fields(s, 0, s.size(), fields)) return Fail(err);
      return true;
    }
    if (c == ':') {
      if (Error err = parseIPv6(s)) return Fail(err);
      return false;
    }
    if (c == '%') return Fail(parseAddrError(s, "missing IPv6 address"));
  }
  return Fail(parseAddrError(s, "unable to parse IP"));
}

// ---- Parsing.

// Whether port is "" or ":" followed by digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool stringContainsCTLByte(std::string_view s) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b < ' ' || b == 0x7f) return true;
  }
  return false;
}

// RFC 3986 section 3.2.1 userinfo, plus "@" that some URLs hold unescaped.
bool validUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

struct SchemeSplit {
  std::string_view scheme, rest;
};

// A leading "scheme:" ([a-zA-Z][a-zA-Z0-9+.-]*) and the rest; no scheme when
// the text does not start with one.
Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) continue;
    if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(New("missing protocol scheme"));
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

// host[:port] of an authority, unescaped.
Result<std::string> parseHost(std::string_view scheme, std::string_view host) {
  size_t open = host.rfind('[');
  if (open != std::string_view::npos && open > 0) return Fail(New("invalid IP-literal"));
  if (open == 0) {
    // An IP literal (RFC 3986, zones as in RFC 6874): "[fe80::1]", "[fe80::1%25en0]:80".
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(New("missing ']' in host"));
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
    auto port = unescape(colonPort, kEncodeHost);
    if (!port) return Fail(port.error());

    std::string_view hostname = host.substr(1, close - 1);
    std::string unescaped;
    // "%25" starts the zone, which may use escapes the address may not.
    if (size_t zone = hostname.find("%25"); zone != std::string_view::npos) {
      auto addr = unescape(hostname.substr(0, zone), kEncodeHost);
      if (!addr) return Fail(addr.error());
      auto zonePart = unescape(hostname.substr(zone), kEncodeZone);
      if (!zonePart) return Fail(zonePart.error());
      unescaped = *addr + *zonePart;
    } else {
      auto addr = unescape(hostname, kEncodeHost);
      if (!addr) return Fail(addr.error());
      unescaped = std::move(*addr);
    }
    // Only an IPv6 address may stand in brackets (IPv4-mapped ones included).
    auto is4 = parseAddr(unescaped);
    if (!is4) {
      const Error& cause = is4.error();
      return Fail(Errorf("invalid host: %w", cause));
    }
    if (*is4) return Fail(New("invalid IP-literal"));
    return "[" + unescaped + "]" + *port;
  }
  if (size_t i = host.find(':'); i != std::string_view::npos) {
    // RFC 3986 allows no colon in a host; lists of hosts ("a:1,b:2") are
    // common in other schemes, so only http and https are strict.
    size_t last = host.rfind(':');
    if (last != i && scheme != "http" && scheme != "https") i = last;
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
  }
  return unescape(host, kEncodeHost);
}

Error parseAuthority(std::string_view scheme, std::string_view authority, URL& url) {
  size_t at = authority.rfind('@');
  auto host = parseHost(scheme, at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.Host = std::move(*host);
  if (at == std::string_view::npos) return {};

  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return New("net/url: invalid userinfo");
  if (userinfo.find(':') == std::string_view::npos) {
    auto name = unescape(userinfo, kEncodeUserPassword);
    if (!name) return name.error();
    url.User = Userinfo::User(std::move(*name));
    return {};
  }
  Cut parts = cut(userinfo, ":");
  auto name = unescape(parts.before, kEncodeUserPassword);
  if (!name) return name.error();
  auto password = unescape(parts.after, kEncodeUserPassword);
  if (!password) return password.error();
  url.User = Userinfo::UserPassword(std::move(*name), std::move(*password));
  return {};
}

// Sets Path from the escaped path p, and RawPath to p when p is not the
// default encoding of Path.
Error setPath(URL& url, std::string_view p) {
  auto path = unescape(p, kEncodePath);
  if (!path) return path.error();
  url.Path = std::move(*path);
  if (escape(url.Path, kEncodePath) == p) {
    url.RawPath.clear();
  } else {
    url.RawPath = std::string(p);
  }
  return {};
}

Error setFragment(URL& url, std::string_view f) {
  auto frag = unescape(f, kEncodeFragment);
  if (!frag) return frag.error();
  url.Fragment = std::move(*frag);
  if (escape(url.Fragment, kEncodeFragment) == f) {
    url.RawFragment.clear();
  } else {
    url.RawFragment = std::string(f);
  }
  return {};
}

// Parses a URL without its fragment. viaRequest: the text came in a request
// line, so only absolute URLs and absolute paths are allowed.
Result<URL> parse(std::string_view raw, bool viaRequest) {
  if (stringContainsCTLByte(raw)) return Fail(New("net/url: invalid control character in URL"));
  if (raw.empty() && viaRequest) return Fail(New("empty url"));
  URL url;
  if (raw == "*") {
    url.Path = "*";
    return url;
  }

  auto split = getScheme(raw);
  if (!split) return Fail(split.error());
  url.Scheme = ToLowerASCII(split->scheme);
  std::string_view rest = split->rest;

  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.ForceQuery = true;
    rest.remove_suffix(1);
  } else {
    Cut q = cut(rest, "?");
    rest = q.before;
    url.RawQuery = std::string(q.after);
  }

  if (!rest.starts_with('/')) {
    if (!url.Scheme.empty()) {
      // A rootless path after a scheme is opaque.
      url.Opaque = std::string(rest);
      return url;
    }
    if (viaRequest) return Fail(New("invalid URI for request"));
    // RFC 3986 section 3.3: the first segment of a relative-path reference
    // cannot hold a colon (it would read as a scheme, e.g. "cache_object:foo/bar").
    if (cut(rest, "/").before.find(':') != std::string_view::npos) {
      return Fail(New("first path segment in URL cannot contain colon"));
    }
  }

  if ((!url.Scheme.empty() || (!viaRequest && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (Error err = parseAuthority(url.Scheme, authority, url)) return Fail(err);
  } else if (!url.Scheme.empty() && rest.starts_with('/')) {
    url.OmitHost = true;
  }

  if (Error err = setPath(url, rest)) return Fail(err);
  return url;
}

Error urlError(std::string_view op, std::string_view text, const Error& cause) {
  auto payload = std::make_shared<URLError>();
  payload->Op = std::string(op);
  payload->URL = std::string(text);
  return WithPayload(Sprintf("%s %q: %s", op, text, cause.Text()), std::move(payload), cause);
}

// Whether s is a valid encoded path or fragment: nothing in it needs escaping
// except the sub-delims, ":" "@" "[" "]" and "%" that may stand as they are.
bool validEncoded(std::string_view s, Encoding mode) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Host and port of a Host field; the whole text is the host when the port is not numeric.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {host, port};
}

// Applies the dot segments of ref to base (RFC 3986 section 5.2.4); the
// result starts with "/" unless both are empty.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(i == std::string_view::npos ? std::string_view{} : base.substr(0, i + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  std::string_view elem;
  std::string_view remaining = full;
  bool found = true;
  bool first = true;
  while (found) {
    Cut c = cut(remaining, "/");
    elem = c.before;
    remaining = c.after;
    found = c.found;
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Drop the last segment written (dst[1:] is searched, as dst starts with "/").
      size_t i = std::string_view(dst).substr(1).rfind('/');
      if (i != std::string_view::npos) {
        dst.resize(i + 1);
      } else {
        dst.resize(1);
      }
      first = dst.size() == 1;
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');

  // An initial "/" was written; do not keep two.
  if (dst.size() > 1 && dst[1] == '/') return dst.substr(1);
  return dst;
}

Error parseQueryInto(Values& m, std::string_view query) {
  size_t params = 1;
  for (char c : query) params += c == '&';
  if (params > kMaxQueryParams) return New("number of URL query parameters exceeded limit");

  Error err;
  while (!query.empty()) {
    Cut c = cut(query, "&");
    std::string_view key = c.before;
    query = c.after;
    if (key.find(';') != std::string_view::npos) {
      err = New("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    Cut kv = cut(key, "=");
    auto k = QueryUnescape(kv.before);
    if (!k) {
      if (!err) err = k.error();
      continue;
    }
    auto v = QueryUnescape(kv.after);
    if (!v) {
      if (!err) err = v.error();
      continue;
    }
    m[std::move(*k)].push_back(std::move(*v));
  }
  return err;
}

}  // namespace

// ---- Userinfo

Userinfo Userinfo::User(std::string username) {
  Userinfo u;
  u.username_ = std::move(username);
  return u;
}

Userinfo Userinfo::UserPassword(std::string username, std::string password) {
  Userinfo u;
  u.username_ = std::move(username);
  u.password_ = std::move(password);
  u.password_set_ = true;
  return u;
}

std::string Userinfo::String() const {
  std::string s = escape(username_, kEncodeUserPassword);
  if (password_set_) {
    s += ':';
    s += escape(password_, kEncodeUserPassword);
  }
  return s;
}

// ---- Values

std::string Values::Get(std::string_view key) const {
  auto it = find(key);
  if (it == end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(const std::string& key, std::string value) {
  (*this)[key] = std::vector<std::string>{std::move(value)};
}

void Values::Add(const std::string& key, std::string value) { (*this)[key].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
  if (auto it = find(key); it != end()) erase(it);
}

bool Values::Has(std::string_view key) const { return find(key) != end(); }

std::string Values::Encode() const {
  std::string buf;
  for (const auto& [key, values] : *this) {
    std::string k = QueryEscape(key);
    for (const auto& v : values) {
      if (!buf.empty()) buf.push_back('&');
      buf += k;
      buf.push_back('=');
      buf += QueryEscape(v);
    }
  }
  return buf;
}

// ---- URL

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, kEncodePath)) {
    auto p = unescape(RawPath, kEncodePath);
    if (p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";  // a request for the server itself, never escaped
  return escape(Path, kEncodePath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, kEncodeFragment)) {
    auto f = unescape(RawFragment, kEncodeFragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, kEncodeFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf.push_back(':');
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    bool authority = false;
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) {
          buf += "//";
          authority = true;
        }
        if (User) {
          buf += User->String();
          buf.push_back('@');
        }
        if (!Host.empty()) buf += escape(Host, kEncodeHost);
      }
    }
    std::string path = EscapedPath();
    std::string_view p = path;
    if (!authority && p.starts_with("//") && !(Scheme.empty() && p.starts_with("///"))) {
      // Without an authority a path starting with "//" would read as one (without a
      // scheme, "///" reads as a path).
      buf += "/%2F";
      p.remove_prefix(2);
    }
    if (!p.empty() && p[0] != '/' && !Host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // RFC 3986 section 4.2: a first segment with a colon would read as a
      // scheme, so it gets "./" before it.
      if (cut(p, "/").before.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf.push_back('?');
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  if (User && User->PasswordSet()) {
    URL ru = *this;
    ru.User = Userinfo::UserPassword(User->Username(), "xxxxx");
    return ru.String();
  }
  return String();
}

std::string URL::Hostname() const { return std::string(splitHostPort(Host).first); }

std::string URL::Port() const { return std::string(splitHostPort(Host).second); }

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) {
    result.push_back('?');
    result += RawQuery;
  }
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    // An absolute URL or a network-path reference: only its dot segments go.
    (void)setPath(url, resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  if (ref.Path.empty() && !Opaque.empty()) {
    url.Opaque = Opaque;
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  // An absolute or relative path.
  url.Host = Host;
  url.User = User;
  // The joined path is escaped already, so setting it cannot fail.
  (void)setPath(url, resolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

Result<URL> URL::Parse(std::string_view ref) const {
  auto r = ParseURL(ref);
  if (!r) return r;
  URL out = ResolveReference(*r);
  if (r->Scheme.empty() && !r->Host.empty()) {
    // A network-path reference was read without its scheme: the port rule of the scheme
    // it takes applies now, so what comes out parses back.
    if (auto host = parseHost(out.Scheme, escape(r->Host, kEncodeHost)); !host) {
      return Fail(urlError("parse", ref, host.error()));
    }
  }
  return out;
}

Values URL::Query() const { return ParseQuery(RawQuery).first; }

// ---- Free functions

Result<URL> ParseURL(std::string_view text) {
  Cut parts = cut(text, "#");
  auto url = parse(parts.before, false);
  if (!url) return Fail(urlError("parse", parts.before, url.error()));
  if (parts.after.empty()) return url;
  if (Error err = setFragment(*url, parts.after)) return Fail(urlError("parse", text, err));
  return url;
}

Result<URL> ParseRequestURI(std::string_view text) {
  auto url = parse(text, true);
  if (!url) return Fail(urlError("parse", text, url.error()));
  return url;
}

std::pair<Values, Error> ParseQuery(std::string_view query) {
  Values m;
  Error err = parseQueryInto(m, query);
  return {std::move(m), std::move(err)};
}

std::string QueryEscape(std::string_view s) { return escape(s, kEncodeQueryComponent); }

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, kEncodeQueryComponent); }

std::string PathEscape(std::string_view s) { return escape(s, kEncodePathSegment); }

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, kEncodePathSegment); }

}  // namespace wendloft::base
