// Which links a handler takes. These run under the handler registry's read lock on every
// candidate query: nothing is compiled or stored per call.
#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"
#include "ext/manifest/hosts.h"
#include "ext/manifest/manifest.h"

namespace wendloft::manifest {

namespace {

struct DefaultPort {
  std::string_view scheme;
  std::string_view port;
};
constexpr DefaultPort kDefaultPorts[] = {
    {"http", "80"}, {"https", "443"}, {"ftp", "21"}, {"ftps", "990"}, {"sftp", "22"},
};

bool schemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// The lower-cased scheme of a link ("magnet" for magnet:?xt=...); empty when it has none.
std::string schemeOf(std::string_view link) {
  const size_t colon = link.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; i++)
    if (!schemeChar(link[i], i == 0)) return "";
  return base::ToLowerASCII(link.substr(0, colon));
}

// A link in the form patterns are matched in, cut into its three parts.
struct NormalLink {
  std::string scheme;     // lower case
  std::string authority;  // normalised host, ":" and a port that is not the scheme's default
  std::string rest;       // path, query and fragment as they were
};

std::optional<NormalLink> normURL(std::string_view link) {
  const size_t sep = link.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  NormalLink n;
  n.scheme = base::ToLowerASCII(link.substr(0, sep));
  std::string_view after = link.substr(sep + 3);
  const size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  if (end != std::string_view::npos) n.rest = after.substr(end);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (const size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  for (const DefaultPort& d : kDefaultPorts)
    if (d.scheme == n.scheme && d.port == port) port = {};
  n.authority = normHost(host);
  if (!port.empty()) n.authority.append(":").append(port);
  return n;
}

// The host of a normalised link, without the brackets of an IPv6 literal.
std::string_view urlHost(const NormalLink& n) {
  std::string_view a = n.authority;
  if (a.starts_with('[')) {
    if (const size_t close = a.find(']', 1); close != std::string_view::npos) return a.substr(1, close - 1);
  }
  return a.substr(0, a.find(':'));
}

// "*" matches any run of characters; every other character matches itself. Left to right
// without recursion: on a mismatch the last "*" takes one more character.
bool glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Each part of the pattern against the same part of the link, so that no "*" spans the
// "://" or the "/" after the host.
bool globLink(std::string_view pattern, const NormalLink& link) {
  auto n = normURL(pattern);
  return n && glob(n->scheme, link.scheme) && glob(n->authority, link.authority) && glob(n->rest, link.rest);
}

bool inDomains(const Rule& rule, std::string_view host) {
  return std::any_of(rule.Domains.begin(), rule.Domains.end(),
                     [&](const std::string& d) { return hostIn(host, normHost(d)); });
}

// Whether the link has a host that lies in a domain or matches a pattern.
bool fallsUnder(const Rule& rule, const std::optional<NormalLink>& link) {
  if (!link || urlHost(*link).empty()) return false;
  if (inDomains(rule, urlHost(*link))) return true;
  return std::any_of(rule.Patterns.begin(), rule.Patterns.end(),
                     [&](const std::string& p) { return globLink(p, *link); });
}

}  // namespace

std::pair<Precision, bool> Handler::Match(std::string_view link) const {
  link = base::TrimSpace(link);
  const std::string scheme = schemeOf(link);
  if (scheme.empty()) return {0, false};
  if (!Rule.Protocols.empty() &&
      std::none_of(Rule.Protocols.begin(), Rule.Protocols.end(),
                   [&](const std::string& p) { return base::EqualFoldASCII(p, scheme); }))
    return {0, false};
  const bool by_site = !Rule.Domains.empty() || !Rule.Patterns.empty();
  if (!by_site && Rule.Protocols.empty()) return {0, false};
  const auto normal = normURL(link);
  if (by_site && !fallsUnder(Rule, normal)) return {0, false};
  if (normal && std::any_of(Rule.Exclude.begin(), Rule.Exclude.end(),
                            [&](const std::string& p) { return globLink(p, *normal); }))
    return {0, false};
  if (Specificity == "site") return {kPrecisionSite, true};
  if (Specificity == "generic") return {kPrecisionGeneric, true};
  return {by_site ? kPrecisionSite : kPrecisionProtocol, true};
}

bool Handler::Narrow(std::string_view link) const {
  if (Rule.Patterns.empty() || Specificity == "generic" || !Match(link).second) return false;
  const auto normal = normURL(base::TrimSpace(link));
  if (!normal || urlHost(*normal).empty()) return true;
  return !inDomains(Rule, urlHost(*normal));
}

}  // namespace wendloft::manifest
