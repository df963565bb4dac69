// UTF-8 helpers with the usual decoding rules: an invalid byte decodes as
// U+FFFD of width 1; surrogates, overlong forms and values over U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace wendloft::base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// The first character of s and its width in bytes; (kRuneError, 1) for an
// invalid byte and (kRuneError, 0) for an empty text.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);
// The last character of s and its width.
std::pair<char32_t, size_t> DecodeLastRune(std::string_view s);
// Appends the UTF-8 form of r (U+FFFD for a value that is not a character).
void AppendRune(std::string& out, char32_t r);
// The number of characters; each invalid byte counts as one.
size_t RuneCount(std::string_view s);
// Whether s is valid UTF-8.
bool ValidUTF8(std::string_view s);
// Whether r is white space (the Unicode White_Space property).
bool IsSpace(char32_t r);
// s without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);
// s without leading white space.
std::string_view TrimLeftSpace(std::string_view s);
// s with each run of invalid bytes replaced by `replacement`.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

}  // namespace wendloft::base
