// Redacting the URLs a trace keeps.
#include <array>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "ext/exttrace/exttrace.h"

namespace wendloft::exttrace {

namespace {

// The longest prefix of at most n bytes that is valid UTF-8, and "..." when the text is longer.
std::string cutURL(std::string_view s) {
  if (s.size() <= kMaxURL) return std::string(s);
  // Steps back from the cap to a prefix that is valid as a whole. A bad byte earlier in the text
  // therefore ends the result there, unlike cut, which removes bad bytes and keeps what follows.
  std::size_t n = kMaxURL;
  while (n > 0 && !base::ValidUTF8(s.substr(0, n))) --n;
  return std::string(s.substr(0, n)) + "...";
}

}  // namespace

bool isSecret(std::string_view name) {
  std::string n = base::ToLowerASCII(name);
  static constexpr std::array<std::string_view, 8> kParts = {"token",     "secret",     "passw",   "pwd",
                                                             "signature", "cookie", "credential", "session"};
  for (auto p : kParts)
    if (n.find(p) != std::string::npos) return true;
  // These words are short enough to sit inside harmless names, so they count only as the whole
  // name or after a separator: "x-auth" matches, "oauth" does not.
  for (std::string_view w : {"key", "sig", "sid", "auth"}) {
    if (n == w) return true;
    if (n.size() > w.size() && n.ends_with(w)) {
      char before = n[n.size() - w.size() - 1];
      if (before == '_' || before == '-') return true;
    }
  }
  return n.ends_with("key");
}

std::string RedactURL(std::string_view text) {
  auto u = base::ParseURL(text);
  if (!u) return cutURL(text);
  u->User.reset();
  u->Fragment.clear();
  u->RawFragment.clear();
  if (!u->RawQuery.empty()) {
    std::string out;
    std::string_view q = u->RawQuery;
    // Leaves the loop only after the piece without a following "&", so the last piece is handled
    // too and empty pieces keep their separators.
    for (bool first = true;; first = false) {
      std::size_t amp = q.find('&');
      std::string_view piece = q.substr(0, amp);
      if (!first) out += '&';
      std::string_view raw = piece.substr(0, piece.find('='));
      // The decoded name is only for the check; the raw one is written, so the rest of the query
      // keeps its spelling.
      auto decoded = base::QueryUnescape(raw);
      if (isSecret(decoded ? *decoded : std::string(raw))) {
        out.append(raw);
        out += "=***";
      } else {
        out.append(piece);
      }
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
    u->RawQuery = std::move(out);
  }
  return cutURL(u->String());
}

}  // namespace wendloft::exttrace
