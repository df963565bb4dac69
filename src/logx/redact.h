// Keeping secrets out of logs: the secret-name test and the rewriting of
// attributes, links and texts that hold credentials.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logx/log.h"

namespace wendloft::logx {

// The words that make a name secret, in this order.
inline constexpr std::string_view kSecretWords[] = {
    "cookie", "authorization", "token",     "password", "secret",     "key",
    "sig",    "signature",     "auth",      "credential", "passkey"};

// Whether the name (lower-cased) is a secret word or ends with "_" or "-" and one:
// api_key, x-auth-token and set-cookie are secret; keyword and monkey are not.
bool Secret(std::string_view name);

// The rewriting applied to every attribute of every record (groups are not used):
// a secret key gets the value "[redacted]"; a text holding "://" becomes RedactLinks
// of it; an error value is written as its text with the links inside it redacted.
Attr Redact(std::span<const std::string> groups, Attr a);

// The link with its user information replaced by the user name "redacted" and the
// values of secret query parameters by "redacted" (the query then written anew,
// sorted by name). A text that does not parse as a link loses everything from its
// "://" to its last "@"; without those it comes back unchanged.
std::string RedactURL(std::string_view text);

// The text with every link inside it passed through RedactURL. A link starts with
// a scheme and "://" and runs to the next byte that no URL holds (white space, a
// control character, a double quote, a backquote, an angle bracket) or to where the
// next link's scheme begins; trailing punctuation of the sentence around it (and a
// closing bracket the link did not open) stays outside. A link that does not parse
// loses everything from its "://" to its last "@".
std::string RedactLinks(std::string_view text);

}  // namespace wendloft::logx
