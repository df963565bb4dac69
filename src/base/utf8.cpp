/*
 * Decodes, encodes, counts, checks, repairs and trims UTF-8 text. DecodeRune holds the rules for
 * what is valid, and the functions that read text step through it by the width DecodeRune returns.
 * That width is at least 1 for non-empty input, so their loops make progress even over broken
 * bytes. The trimming functions return views into the caller's bytes, which must outlive them.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>

namespace wendloft::base {

std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t need;
  char32_t r;
  // These bounds apply to the second byte only. Raising lo after E0 or F0 rejects overlong forms,
  // and lowering hi after F4 keeps the result at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need) {
    // A truncated sequence is invalid at its first byte.
    return {kRuneError, 1};
  }
  unsigned char c1 = b(1);
  if (c1 < lo || c1 > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
  r = (r << 6) | (c1 & 0x3F);
  for (size_t i = 2; i < need; i++) {
    unsigned char c = b(i);
    if (c < 0x80 || c > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (c & 0x3F);
  }
  return {r, need};
}

std::pair<char32_t, size_t> DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  size_t end = s.size();
  size_t start = end - 1;
  // No sequence is longer than four bytes, so the search backs over at most three continuation
  // bytes.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  auto [r, n] = DecodeRune(s.substr(start));
  // The decoded sequence must end exactly at the end of s. In "a\x80" the search reaches 'a',
  // whose width 1 leaves the last byte uncovered, so that byte counts as invalid by itself.
  if (start + n != end) return {kRuneError, 1};
  return {r, n};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : DecodeRune(s.substr(i)).second;
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    auto [r, n] = DecodeRune(s.substr(i));
    // A correctly encoded U+FFFD also decodes to kRuneError, but with width 3, so the width must
    // be checked too.
    if (r == kRuneError && n == 1) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool in_bad = false;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    if (r == kRuneError && n == 1) {
      if (!in_bad) out += replacement;
      in_bad = true;
      i++;
      continue;
    }
    in_bad = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

bool IsSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = DecodeRune(s);
    if (!IsSpace(r)) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  while (!s.empty()) {
    // An invalid byte yields U+FFFD, which is not white space, so trimming stops there and keeps
    // the byte.
    auto [r, n] = DecodeLastRune(s);
    if (!IsSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace wendloft::base
