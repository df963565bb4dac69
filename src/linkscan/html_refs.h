// Decoding of HTML character references (package-private).
#pragma once

#include <string>
#include <string_view>

namespace wendloft::linkscan {

// The text with its character references decoded: named ones ("&amp;",
// "&eacute;") and numeric ones ("&#38;", "&#x26;"), each ended by ";". A
// reference that names no character stays as written; a number that is not a
// character (0, a surrogate, above U+10FFFF) becomes U+FFFD.
std::string DecodeHTMLReferences(std::string_view s);

}  // namespace wendloft::linkscan
