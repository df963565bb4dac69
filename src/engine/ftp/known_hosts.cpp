#include "engine/ftp/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

#include "base/ascii.h"
#include "base/format.h"

namespace wendloft::ftp {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next field of a line, separated by blanks.
std::string_view nextField(std::string_view& rest) {
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end])) end++;
  std::string_view f = rest.substr(0, end);
  rest.remove_prefix(end);
  return f;
}

// Standard base64 with padding; nullopt when it is not that.
std::optional<std::string> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (text.ends_with("==")) pad = 2;
  else if (text.ends_with("=")) pad = 1;
  if (text.find('=') < text.size() - pad) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// OpenSSH's wildcard match: "*" any run, "?" any one character.
bool wildMatch(std::string_view s, std::string_view p) {
  size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      si++;
      pi++;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

bool hashedMatches(std::string_view hashed, std::string_view host) {
  // "|1|" salt "|" hash
  std::string_view rest = hashed.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = unbase64(rest.substr(0, bar));
  auto want = unbase64(rest.substr(bar + 1));
  if (!salt || !want) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac, &len))
    return false;
  return want->size() == len && CRYPTO_memcmp(want->data(), mac, len) == 0;
}

base::Error badLine(std::string_view file, size_t line, std::string_view why) {
  return base::Errorf("ftp: known hosts %s:%d: %s", file, static_cast<long long>(line), why);
}

}  // namespace

bool hostMatches(std::string_view patterns, std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  if (patterns.starts_with("|1|")) return hashedMatches(patterns, h);
  bool matched = false;
  while (!patterns.empty()) {
    size_t comma = patterns.find(',');
    std::string_view p = patterns.substr(0, comma);
    patterns = comma == std::string_view::npos ? std::string_view() : patterns.substr(comma + 1);
    bool negated = p.starts_with('!');
    if (negated) p.remove_prefix(1);
    if (p.empty() || !wildMatch(h, base::ToLowerASCII(p))) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

base::Result<std::vector<hostLine>> parseKnownHosts(std::string_view text, std::string_view file) {
  std::vector<hostLine> out;
  size_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    number++;
    if (line.size() > kMaxKnownHostsLine) return base::Fail(badLine(file, number, "line too long"));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view first = nextField(rest);
    if (first.empty() || first.starts_with('#')) continue;

    hostLine h;
    if (first.starts_with('@')) {
      if (first == "@revoked") {
        h.marker = hostLine::Marker::kRevoked;
      } else if (first == "@cert-authority") {
        h.marker = hostLine::Marker::kCertAuthority;
      } else {
        return base::Fail(badLine(file, number, base::Sprintf("unknown marker %q", first)));
      }
      first = nextField(rest);
      if (first.empty()) return base::Fail(badLine(file, number, "no host"));
    }
    if (first.starts_with("|") && !first.starts_with("|1|"))
      return base::Fail(badLine(file, number, "unknown host hash"));
    std::string_view type = nextField(rest);
    std::string_view blob = nextField(rest);
    if (type.empty() || blob.empty()) return base::Fail(badLine(file, number, "missing key"));
    std::string typeName(type);
    enum ssh_keytypes_e kt = ssh_key_type_from_name(typeName.c_str());
    if (kt == SSH_KEYTYPE_UNKNOWN) return base::Fail(badLine(file, number, base::Sprintf("key type %q", type)));
    if (!unbase64(blob)) return base::Fail(badLine(file, number, "key is not base64"));
    std::string b64(blob);
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), kt, &key) != SSH_OK || key == nullptr)
      return base::Fail(badLine(file, number, "key does not parse"));
    h.key.reset(key);
    h.hosts = std::string(first);
    out.push_back(std::move(h));
  }
  return out;
}

hostVerdict checkHost(const std::vector<hostLine>& lines, std::string_view host, ssh_key key) {
  bool listed = false, known = false;
  for (const hostLine& l : lines) {
    if (l.marker == hostLine::Marker::kCertAuthority) continue;
    bool same = ssh_key_cmp(l.key.get(), key, SSH_KEY_CMP_PUBLIC) == 0;
    if (l.marker == hostLine::Marker::kRevoked) {
      // A revoked key is refused for every host.
      if (same) return hostVerdict::kRevoked;
      continue;
    }
    if (!hostMatches(l.hosts, host)) continue;
    listed = true;
    known = known || same;
  }
  if (known) return hostVerdict::kKnown;
  return listed ? hostVerdict::kChanged : hostVerdict::kUnknown;
}

std::string knownHostName(std::string_view hostname, int port) {
  std::string h = base::ToLowerASCII(hostname);
  if (port == 22) return h;
  return base::Sprintf("[%s]:%d", h, port);
}

base::Result<std::string> knownHostsLine(std::string_view host, ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr)
    return base::Fail(base::New("ftp: cannot write the host key"));
  std::string blob(b64);
  ssh_string_free_char(b64);
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  if (type == nullptr) return base::Fail(base::New("ftp: host key of an unknown type"));
  return base::Sprintf("%s %s %s\n", host, type, blob);
}

}  // namespace wendloft::ftp
