// Host-name rules shared by link matching and validation (inside the package).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendloft::manifest {

// Full Unicode lower-casing (root locale); invalid UTF-8 bytes become U+FFFD.
std::string lowerText(std::string_view s);
// Every text of the list lower-cased.
std::vector<std::string> lowerAll(const std::vector<std::string>& list);

// The RFC 3492 Punycode form of a label (without "xn--"); none on overflow.
std::optional<std::string> punycode(std::string_view label);

// A host name in the form hosts are compared in: lower case, the ideographic, full-width
// and half-width ideographic full stops read as ".", one trailing "." dropped, each label
// that is not ASCII as "xn--" + Punycode.
std::string normHost(std::string_view host);

// Whether the text is an IPv4 or IPv6 address (no brackets, no zone).
bool isIP(std::string_view host);
// The canonical text of an IP address (an IPv4 address mapped into IPv6 as plain IPv4); none
// for anything else.
std::optional<std::string> canonicalIP(std::string_view host);

// Both normalised already.
bool hostIn(std::string_view host, std::string_view domain);

// A host name a user typed: one label or more, "_" allowed.
bool validHostname(std::string_view host);
// A domain a manifest declares: two labels or more.
bool validDomain(std::string_view domain);
// One entry of "permissions.network": "*", "*." + a domain, or a domain.
bool validNetworkGlob(std::string_view entry);
// Whether the domain is itself a public suffix (co.uk, github.io, an unlisted top-level name).
bool publicSuffix(std::string_view domain);

}  // namespace wendloft::manifest
