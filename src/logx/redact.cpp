#include "logx/redact.h"

#include <unicode/uchar.h>

#include <cstring>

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

// Ends a link inside free text: a byte that a URL cannot hold even escaped loosely
// (an apostrophe, a bracket or a brace can be part of one).
bool EndsLink(char c) {
  auto b = static_cast<unsigned char>(c);
  return b <= 0x20 || b == 0x7f || c == '"' || c == '`' || c == '<' || c == '>';
}

// The end of a link without the punctuation that closes the sentence around it; a closing
// bracket goes only when the link did not open it ("(see https://[::1]/)").
size_t TrimTrailingPunct(std::string_view text, size_t start, size_t min_end, size_t end) {
  std::string_view link = text.substr(start, end - start);
  const char kOpen[] = "([{", kClose[] = ")]}";
  long balance[3] = {};  // closers minus openers
  for (char c : link) {
    for (int k = 0; k < 3; k++) {
      if (c == kOpen[k]) balance[k]--;
      if (c == kClose[k]) balance[k]++;
    }
  }
  while (end > min_end) {
    char c = text[end - 1];
    if (c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '\'') {
      end--;
      continue;
    }
    const char* k = std::strchr(kClose, c);
    if (c == 0 || !k || balance[k - kClose] <= 0) break;
    balance[k - kClose]--;
    end--;
  }
  return end;
}

// Where the scheme of a link whose "://" is at mark begins, not before from; mark when
// there is none.
size_t SchemeStart(std::string_view text, size_t from, size_t mark) {
  size_t start = mark;
  while (start > from && IsSchemeChar(text[start - 1])) start--;
  // A scheme begins with a letter.
  while (start < mark && !IsAlpha(text[start])) start++;
  return start;
}

// A link that does not parse loses everything from its "://" to its last "@": user
// information cannot show even when the authority cannot be told apart.
std::string RedactUnparsed(std::string_view link) {
  auto sep = link.find("://");
  auto at = link.rfind('@');
  if (sep == std::string_view::npos || at == std::string_view::npos || at < sep + 3)
    return std::string(link);
  std::string out(link.substr(0, sep + 3));
  out += "redacted";
  out += link.substr(at);
  return out;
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
  if (!RedactOneURL(text, out)) return RedactUnparsed(text);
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
    size_t start = SchemeStart(text, done, mark);
    // The link runs to a byte no URL holds or to where the next link's scheme begins
    // ("https://h/?next=https://u:p@g/" is two links).
    size_t end = mark + 3;
    while (end < text.size() && !EndsLink(text[end])) {
      if (text.compare(end, 3, "://") == 0) {
        end = SchemeStart(text, mark + 3, end);
        break;
      }
      end++;
    }
    end = TrimTrailingPunct(text, start, mark + 3, end);
    if (start == mark || end == mark + 3) {
      from = mark + 3;
      continue;
    }
    out.append(text.substr(done, start - done));
    std::string_view link = text.substr(start, end - start);
    out += RedactURL(link);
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
      // Always read as text: a text that parses as one URL may still hold a link inside
      // ("mirror:https://u:p@h/" is a URL of scheme "mirror").
      return Attr(std::move(a.key), Value(RedactLinks(s)));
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
