/*
 * Lowers text one character at a time, with a short path for ASCII bytes and ICU's simple mapping
 * for the rest.
 */
#include "model/text.h"

#include <unicode/uchar.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace wendloft::model {


std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s.front());
    if (b < 0x80) {
      out += base::ToLowerASCII(static_cast<char>(b));
      s.remove_prefix(1);
      continue;
    }
    auto [r, n] = base::DecodeRune(s);
    // The length tells an invalid byte from a properly encoded kRuneError, which takes more than
    // one byte.
    if (r == base::kRuneError && n == 1) {
      out += s.front();  // invalid bytes stay as they are
    } else {
      base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
    s.remove_prefix(n);
  }
  return out;
}

bool ContainsAny(std::string_view s, std::string_view set) {
  return s.find_first_of(set) != std::string_view::npos;
}

}  // namespace wendloft::model
