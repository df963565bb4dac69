#include <re2/re2.h>

#include <algorithm>
#include <functional>

#include "base/url.h"
#include "diag/diag.h"
#include "logx/redact.h"

namespace wendloft::diag {

namespace {

// The patterns are ASCII; Latin-1 mode reads the text byte by byte, so invalid UTF-8 in a
// log neither stops a match nor changes the bytes around it.
RE2::Options Bytes(bool case_insensitive = false) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_case_sensitive(!case_insensitive);
  o.set_log_errors(false);
  return o;
}

const RE2& URLPattern() {
  // An apostrophe can be part of a link (of its password, say), so it does not end one.
  static const RE2 re(R"([A-Za-z][A-Za-z0-9+.\-]*://[^\s"<>\\`]+)", Bytes());
  return re;
}

// Name, separator, value. A quoted value may hold backslash escapes and ends at its closing
// quote or the end of the line; a bare one runs to the end of the line or an unescaped quote.
const RE2& HeaderPattern() {
  static const RE2 re(
      R"(\b(cookie|set-cookie|authorization|proxy-authorization|x-api-key|x-auth-token|x-csrf-token))"
      R"(([ \t]*[:=][ \t]*))"
      R"(("(?:[^"\\\r\n]|\\.)*"?|(?:[^"\\\r\n]|\\[^\r\n])*))",
      Bytes(true));
  return re;
}

const RE2& CredentialPattern() {
  static const RE2 re(R"(\b(bearer|basic)\s+[A-Za-z0-9._~+/=\-]{8,})", Bytes(true));
  return re;
}

const RE2& NamedValuePattern() {
  static const RE2 re(R"(\b([A-Za-z0-9_.\-]+)=("(?:[^"\\]|\\.)*"|[^\s&"]+))", Bytes());
  return re;
}

// A magnet link, which has no "//".
const RE2& MagnetPattern() {
  static const RE2 re(R"(\bmagnet:\?[^\s"<>\\`]+)", Bytes(true));
  return re;
}

// An absolute path (or one in the home folder, already "~") where a word begins: after the
// start, white space, a quote, "=", "(", "[", "," or ":". A lone separator is none.
const RE2& PathPattern() {
  static const RE2 re(R"((^|[\s"'=(\[,:])((?:~|[A-Za-z]:)?[/\\]+[^\s"'<>/\\][^\s"'<>]*))", Bytes());
  return re;
}

const RE2& LongTokenPattern() {
  static const RE2 re(R"([A-Za-z0-9_\-]{32,})", Bytes());
  return re;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool HasLetterAndDigit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), IsLetter) && std::any_of(s.begin(), s.end(), IsDigit);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t done = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  if (done == 0) return;
  out.append(text, done);
  text = std::move(out);
}

// Every match of re replaced by what fn makes of its groups (group 0 is the whole match).
std::string ReplaceEach(const std::string& text, const RE2& re,
                        const std::function<std::string(const re2::StringPiece* groups)>& fn) {
  const int n = 1 + re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(n);
  const re2::StringPiece whole(text);
  std::string out;
  bool matched = false;
  size_t done = 0;
  size_t pos = 0;
  while (pos <= text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    const size_t start = groups[0].data() - text.data();
    const size_t end = start + groups[0].size();
    out.append(text, done, start - done);
    out += fn(groups.data());
    matched = true;
    done = end;
    pos = end > start ? end : end + 1;
  }
  if (!matched) return text;
  out.append(text, done);
  return out;
}

// A query value that looks like a token: 20 bytes or more, of the characters tokens are
// written with ("=" padding aside), with a letter and a digit.
bool TokenLike(std::string_view v) {
  if (v.size() < 20) return false;
  while (!v.empty() && v.front() == '=') v.remove_prefix(1);
  while (!v.empty() && v.back() == '=') v.remove_suffix(1);
  for (char c : v) {
    if (!IsLetter(c) && !IsDigit(c) && c != '%' && c != '-' && c != '.' && c != '_' && c != '~' &&
        c != '+' && c != '/') {
      return false;
    }
  }
  return HasLetterAndDigit(v);
}

std::string ScrubURL(std::string_view link) {
  // Users, passwords and secret-named values, also of links inside this one and of a link
  // that does not parse; then token-like values of a link that does.
  std::string redacted = logx::RedactLinks(link);
  if (redacted.find("://") != redacted.rfind("://")) return redacted;
  auto u = base::ParseURL(redacted);
  if (!u || u->RawQuery.empty()) return redacted;
  base::Values q = u->Query();
  bool replaced = false;
  for (auto& [name, values] : q) {
    for (std::string& v : values) {
      if (!TokenLike(v)) continue;
      v = "redacted";
      replaced = true;
    }
  }
  if (!replaced) return redacted;
  u->RawQuery = q.Encode();
  return u->String();
}

}  // namespace

std::string Scrubber::Scrub(std::string_view text) const {
  std::string s(text);

  // Longer secrets first, so that one holding a shorter one is not left half visible.
  std::vector<const std::string*> known;
  for (const std::string& secret : Secrets) {
    if (secret.size() >= kMinSecretBytes) known.push_back(&secret);
  }
  std::stable_sort(known.begin(), known.end(),
                   [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  for (const std::string* secret : known) ReplaceAll(s, *secret, "[redacted]");

  s = ReplaceEach(s, URLPattern(), [](const re2::StringPiece* g) {
    return ScrubURL(std::string_view(g[0].data(), g[0].size()));
  });
  RE2::GlobalReplace(&s, HeaderPattern(), R"(\1\2[redacted])");
  RE2::GlobalReplace(&s, CredentialPattern(), R"(\1 [redacted])");
  s = ReplaceEach(s, NamedValuePattern(), [](const re2::StringPiece* g) {
    std::string_view name(g[1].data(), g[1].size());
    if (!logx::Secret(name)) return std::string(g[0].data(), g[0].size());
    return std::string(name) + "=[redacted]";
  });
  s = ReplaceEach(s, LongTokenPattern(), [](const re2::StringPiece* g) {
    std::string_view run(g[0].data(), g[0].size());
    return HasLetterAndDigit(run) ? std::string("[redacted]") : std::string(run);
  });

  if (Home.size() > 1) {
    std::string_view home = Home;
    while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.remove_suffix(1);
    ReplaceAll(s, home, "~");
  }
  return s;
}

std::string Scrubber::ScrubLog(std::string_view text) const {
  std::string s = Scrub(text);
  s = ReplaceEach(s, URLPattern(), [](const re2::StringPiece*) { return std::string("[link]"); });
  s = ReplaceEach(s, MagnetPattern(), [](const re2::StringPiece*) { return std::string("[link]"); });
  s = ReplaceEach(s, PathPattern(), [](const re2::StringPiece* g) {
    std::string_view path(g[2].data(), g[2].size());
    // What ends the sentence or the quoting around it stays: "open /a/b: denied", "(\"/a/b\")".
    std::size_t keep = path.size();
    while (keep > 1 && std::string_view(":,;.)]\\").find(path[keep - 1]) != std::string_view::npos) --keep;
    return std::string(g[1].data(), g[1].size()) + "[path]" + std::string(path.substr(keep));
  });
  return s;
}

}  // namespace wendloft::diag
