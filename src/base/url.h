// URLs (URI references, RFC 3986) parsed, printed and resolved by the same
// rules as Go's net/url, so that texts and errors come out byte for byte the
// same: field names and methods follow it (Scheme, Opaque, User, Host, Path,
// RawPath, RawQuery, Fragment ...; String, EscapedPath, ResolveReference ...).
//
// Path and Fragment are held decoded; RawPath and RawFragment keep the
// original encoding when it differs from the default one. A host in brackets
// must be an IPv6 literal. For "http" and "https" a host may hold at most one
// colon (the one before the port); other schemes take the port after the last.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendloft::base {

// The user name and optional password of a URL's authority. A user name is
// always there (it may be empty); a password may be set, and set but empty.
class Userinfo {
 public:
  // A user name without a password.
  static Userinfo User(std::string username);
  // A user name with a password (which may be empty).
  static Userinfo UserPassword(std::string username, std::string password);

  const std::string& Username() const { return username_; }
  // The password, "" when none is set.
  const std::string& Password() const { return password_; }
  // Whether a password is set (a ":" was present, even with nothing after it).
  bool PasswordSet() const { return password_set_; }

  // "username[:password]", each escaped for user information.
  std::string String() const;

  bool operator==(const Userinfo&) const = default;

 private:
  std::string username_;
  std::string password_;
  bool password_set_ = false;
};

// Query parameters: each name with its values in the order they came. Names
// are case-sensitive and iterate in byte order.
class Values : public std::map<std::string, std::vector<std::string>, std::less<>> {
 public:
  using map::map;

  // The first value of the name, "" when it has none.
  std::string Get(std::string_view key) const;
  // Replaces the values of the name by the one value.
  void Set(const std::string& key, std::string value);
  // Appends a value to the name.
  void Add(const std::string& key, std::string value);
  // Removes the name and its values.
  void Del(std::string_view key);
  // Whether the name is present (even with no value).
  bool Has(std::string_view key) const;

  // "bar=baz&foo=quux": names sorted, names and values in form encoding.
  std::string Encode() const;
};

// The most parameters ParseQuery accepts in one query.
inline constexpr size_t kMaxQueryParams = 10000;

// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or
// scheme:opaque[?query][#fragment]. Every field has a default, so a URL can
// be written with designated initializers.
struct URL {
  std::string Scheme{};            // lower case
  std::string Opaque{};            // encoded opaque data
  std::optional<Userinfo> User{};  // user name and password
  std::string Host{};              // "host" or "host:port", "[v6]" or "[v6]:port"
  std::string Path{};              // decoded; relative paths may lack the leading "/"
  std::string RawPath{};           // encoded path, only when it differs from the default encoding
  bool OmitHost = false;           // the text had a scheme and a path but no authority
  bool ForceQuery = false;         // the text ended in "?" with no query
  std::string RawQuery{};          // encoded query, without "?"
  std::string Fragment{};          // decoded, without "#"
  std::string RawFragment{};       // encoded fragment, only when it differs from the default encoding

  // The URL written back from its parts.
  std::string String() const;
  // As String, with any password replaced by "xxxxx".
  std::string Redacted() const;
  // RawPath when it is a valid encoding of Path, else Path escaped.
  std::string EscapedPath() const;
  // RawFragment when it is a valid encoding of Fragment, else Fragment escaped.
  std::string EscapedFragment() const;
  // Host without a valid port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port of Host without ":", "" when it has no valid numeric port.
  std::string Port() const;
  // The encoded path?query (or opaque?query) of a request line; "/" for an empty path.
  std::string RequestURI() const;
  // Whether the URL has a scheme.
  bool IsAbs() const { return !Scheme.empty(); }
  // The reference resolved against this URL (RFC 3986 section 5.2, with
  // dot-segment removal). An absolute reference comes back as it is, its path cleaned.
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL. A network-path reference ("//host/p")
  // is held to the host and port rules of the scheme it takes.
  Result<URL> Parse(std::string_view ref) const;
  // The parameters of RawQuery; malformed pairs are dropped.
  Values Query() const;

  bool operator==(const URL&) const = default;
};

// The payload of a parse failure: the operation ("parse") and the text that
// failed. The error's cause is the reason alone; its text is
// `parse "text": reason`.
struct URLError : Payload {
  std::string Op;
  std::string URL;
};

// Parses a URL or a relative reference. A text that is not a URL at all may
// still parse (as a relative path).
Result<URL> ParseURL(std::string_view text);
// Parses the target of an HTTP request line: an absolute URL, an absolute
// path or "*"; no fragment is split off.
Result<URL> ParseRequestURI(std::string_view text);

// The parameters of a query and the first error met (empty when none). The
// values hold every well-formed pair even when there is an error; a
// parameter with an unescaped ";" is an error. More than kMaxQueryParams
// parameters give no values and an error.
std::pair<Values, Error> ParseQuery(std::string_view query);

// The text escaped for a query component (a space becomes "+").
std::string QueryEscape(std::string_view s);
// The inverse of QueryEscape: "%AB" escapes decoded and "+" read as a space.
Result<std::string> QueryUnescape(std::string_view s);
// The text escaped for one path segment ("/" becomes "%2F").
std::string PathEscape(std::string_view s);
// As QueryUnescape, with "+" left as it is.
Result<std::string> PathUnescape(std::string_view s);

}  // namespace wendloft::base
