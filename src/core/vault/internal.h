// Helpers the vault's files share: passwords in URL texts, digests and base64.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace wendloft::vault {

// A URL's authority is the text after the first "://" up to the next "/", "?" or
// "#"; its user information is the part before the authority's last "@". The
// password is what follows the first ":" of the user information, when that is
// at least one character. Texts are taken as they stand, never decoded.

bool hasPassword(std::string_view url);
// The URL without ":" and the password (user name and "@" kept), and the password.
std::pair<std::string, std::string> splitPassword(std::string_view url);
// The password inserted before the last "@" of the authority, when the password is
// not empty and the user information holds no ":"; else the URL unchanged.
std::string joinPassword(std::string_view url, std::string_view password);
// The authority holds an "@".
bool hasUser(std::string_view url);
// The user information up to its first ":"; "" without user information.
std::string userOf(std::string_view url);
// The password replaced by the mask.
std::string maskPassword(std::string_view url);

// The SHA-256 of the bytes.
std::string sha256(std::string_view bytes);
// Base64, standard alphabet, no padding.
std::string base64(std::string_view bytes);
base::Result<std::string> unbase64(std::string_view text);

// The compact JSON text of a value; refused when a text inside is not valid UTF-8
// (the encoder would change it, and it would not read back as it was).
base::Result<std::string> encodeExact(const base::Json& j);

}  // namespace wendloft::vault
