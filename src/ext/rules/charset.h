// The text of a page that is not UTF-8: its encoding found as the HTML Standard sniffs it
// (a byte-order mark, the Content-Type's charset, a declaration in the first 1024 bytes,
// else windows-1252), labels read by the Encoding Standard's table, decoded with ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wendloft::rules {

// Bytes the declaration prescan reads.
inline constexpr size_t kPrescanBytes = 1024;

// The media type of a Content-Type value, in lower case without parameters; empty when
// the value is missing or malformed.
std::string mediaType(std::string_view contentType);

// The encoding a label names ("latin1" is windows-1252), "" for none.
std::string_view encodingOfLabel(std::string_view label);

// The encoding a <meta> declaration in the first kPrescanBytes names, "" for none.
std::string_view prescanEncoding(std::string_view head);

// body as UTF-8: unchanged when it is valid UTF-8, else decoded from its sniffed encoding and
// cut to at most maxBytes on a character boundary; unchanged when it cannot be decoded.
std::string decodeBody(std::string body, std::string_view contentType, size_t maxBytes);

}  // namespace wendloft::rules
