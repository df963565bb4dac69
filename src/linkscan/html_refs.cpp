/*
 * Decodes character references in one pass from left to right. DecodeHTMLReferences copies the
 * text up to each "&" and asks Reference for a character and the length it covers; length 0 means
 * the "&" is plain text. Decoded output is not read again, so "&amp;lt;" becomes "&lt;" and not
 * "<".
 */
#include "linkscan/html_refs.h"

#include <libxml/HTMLparser.h>
#include <libxml/entities.h>

#include <cstdint>

#include "base/utf8.h"

namespace wendloft::linkscan {

namespace {

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference at s[0] == '&': its character and its length, or length 0.
std::pair<char32_t, size_t> Reference(std::string_view s) {
  constexpr size_t kMaxName = 32;
  if (s.size() >= 3 && s[1] == '#') {
    bool hex = s[2] == 'x' || s[2] == 'X';
    size_t i = hex ? 3 : 2;
    std::uint32_t v = 0;
    size_t digits = 0;
    for (; i < s.size(); ++i, ++digits) {
      int d = hex ? HexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
      if (d < 0) break;
      // Stops adding once v is past kMaxRune, so v stays below 18 million and cannot wrap round to
      // a valid character. The remaining digits are still consumed, so the whole reference is
      // replaced.
      if (v <= base::kMaxRune) v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (digits == 0 || i >= s.size() || s[i] != ';') return {0, 0};
    bool character = v != 0 && v <= base::kMaxRune && !(v >= 0xD800 && v <= 0xDFFF);
    return {character ? static_cast<char32_t>(v) : base::kRuneError, i + 1};
  }
  size_t i = 1;
  while (i < s.size() && i <= kMaxName && IsAlnum(s[i])) ++i;
  // A name of more than 32 characters also ends here, as the character after the 32nd is not ";".
  if (i == 1 || i >= s.size() || s[i] != ';') return {0, 0};
  // The libxml2 lookups need a NUL-terminated name, which a view does not give.
  std::string name(s.substr(1, i - 1));
  auto xname = reinterpret_cast<const xmlChar*>(name.c_str());
  if (const htmlEntityDesc* e = htmlEntityLookup(xname)) return {e->value, i + 1};
  // HTML 4 lacks "&apos;", which XML predefines.
  if (xmlEntityPtr e = xmlGetPredefinedEntity(xname)) {
    return {static_cast<unsigned char>(e->content[0]), i + 1};
  }
  return {0, 0};
}

}  // namespace

std::string DecodeHTMLReferences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    auto [r, n] = Reference(s.substr(amp));
    // Steps over the "&" alone, so a reference right behind it is still found: "&&amp;" gives
    // "&&".
    if (n == 0) {
      out.push_back('&');
      i = amp + 1;
    } else {
      base::AppendRune(out, r);
      i = amp + n;
    }
  }
  out.append(s.substr(i));
  return out;
}

}  // namespace wendloft::linkscan
