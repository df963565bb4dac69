// ASCII case: only A-Z and a-z are mapped, whatever the locale; every other byte (UTF-8
// sequences included) stays as it is. For protocol names, schemes, header names, extensions.
#pragma once

#include <string>
#include <string_view>

namespace wendloft::base {

constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with A-Z mapped to a-z.
inline std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

constexpr char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// s with a-z mapped to A-Z.
inline std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

// Whether a and b are equal when A-Z and a-z are taken as the same.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  return true;
}

}  // namespace wendloft::base
