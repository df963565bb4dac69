#include "logx/redact.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/url.h"
#include "base/utf8.h"

namespace wendloft::logx {

namespace {

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, width] = base::DecodeRune(s);
    base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    s.remove_prefix(width);
  }
  return out;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Ends a link inside free text.
bool EndsLink(char c) {
  auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7f || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>';
}

// Punctuation that closes a sentence or a bracket rather than belonging to a link.
bool TrailingPunct(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' ||
         c == ']' || c == '}';
}

// RedactURL into out; false when the text does not parse as a URL.
bool RedactOneURL(std::string_view text, std::string& out) {
  auto u = base::ParseURL(text);
  if (!u) return false;
  if (u->User) u->User = base::Userinfo::User("redacted");
  base::Values q = u->Query();
  bool replaced = false;
  for (auto& [name, values] : q) {
    if (!Secret(name)) continue;
    values = {"redacted"};
    replaced = true;
  }
  if (replaced) u->RawQuery = q.Encode();
  out = u->String();
  return true;
}

}  // namespace

std::string RedactURL(std::string_view text) {
  std::string out;
  if (!RedactOneURL(text, out)) return std::string(text);
  return out;
}

bool Secret(std::string_view name) {
  std::string n = Lower(name);
  std::string_view v = n;
  for (std::string_view w : kSecretWords) {
    if (v == w) return true;
    if (v.size() > w.size() && v.ends_with(w)) {
      char sep = v[v.size() - w.size() - 1];
      if (sep == '_' || sep == '-') return true;
    }
  }
  return false;
}

std::string RedactLinks(std::string_view text) {
  std::string out;
  size_t done = 0;  // text[0, done) is already in out
  size_t from = 0;
  while (true) {
    size_t mark = text.find("://", from);
    if (mark == std::string_view::npos) break;
    size_t start = mark;
    while (start > done && IsSchemeChar(text[start - 1])) start--;
    // A scheme begins with a letter.
    while (start < mark && !IsAlpha(text[start])) start++;
    size_t end = mark + 3;
    while (end < text.size() && !EndsLink(text[end])) end++;
    while (end > mark + 3 && TrailingPunct(text[end - 1])) end--;
    if (start == mark || end == mark + 3) {
      from = mark + 3;
      continue;
    }
    out.append(text.substr(done, start - done));
    out += RedactURL(text.substr(start, end - start));
    done = end;
    from = end;
  }
  out.append(text.substr(done));
  return out;
}

Attr Redact(std::span<const std::string> groups, Attr a) {
  (void)groups;
  if (Secret(a.key)) return Attr(std::move(a.key), Value("[redacted]"));
  switch (a.value.kind()) {
    case Value::Kind::String: {
      const std::string& s = a.value.str();
      if (s.find("://") == std::string::npos) return a;
      std::string out;
      // A text that is not one link may still hold links with credentials.
      bool spaced = std::any_of(s.begin(), s.end(), [](char c) { return EndsLink(c); });
      if (spaced || !RedactOneURL(s, out)) out = RedactLinks(s);
      return Attr(std::move(a.key), Value(std::move(out)));
    }
    case Value::Kind::Error: {
      if (!a.value.error()) return a;
      const std::string& s = a.value.error().Text();
      if (s.find("://") == std::string::npos) return a;
      std::string scrubbed = RedactLinks(s);
      if (scrubbed == s) return a;
      return Attr(std::move(a.key), Value(std::move(scrubbed)));
    }
    default:
      return a;
  }
}

}  // namespace wendloft::logx
