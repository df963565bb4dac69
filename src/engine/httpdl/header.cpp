/*
 * Looks up, replaces and normalises the fields of a header map whose keys may differ in letter
 * case.
 */
#include "engine/httpdl/header.h"

#include <algorithm>

#include "base/ascii.h"
namespace wendloft::httpdl {
namespace {

using base::EqualFoldASCII;

bool TokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

}  // namespace

bool hasField(const Header& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return EqualFoldASCII(kv.first, name); });
}

void setField(Header& h, const std::string& name, std::string value) {
  // Every spelling goes first, so that setting "Cookie" leaves no "cookie" beside it. The name
  // must not refer to a key inside h, which this erase would destroy.
  std::erase_if(h, [&](const auto& kv) { return EqualFoldASCII(kv.first, name); });
  h[name] = std::move(value);
}

std::string canonicalKey(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), TokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only a hyphen arms the next capital: "x-API-key" gives "X-Api-Key", while "a_b" gives "A_b".
    upper = c == '-';
  }
  return out;
}

}  // namespace wendloft::httpdl
