/*
 * Turns the links and names that plugins produce into one canonical form or refuses them. URL
 * parses through ParseLink, lets through a fixed list of schemes and folds a parse failure and an
 * unwanted scheme into the same NotLinkError. ProtocolOf and Filename work independently of that
 * path and have no failure result. No state is kept between calls.
 */
#include "ext/resource/resource.h"

#include <memory>

#include "base/ascii.h"
#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::resource {

base::Error NotLinkError(std::string_view text) {
  // The payload keeps the whole text while the message shows only an excerpt, so a caller can
  // still get at what was refused.
  auto payload = std::make_shared<NotLink>();
  payload->Text = std::string(text);
  return base::WithPayload(
      base::Quote(Excerpt(text, kNotLinkExcerpt)) + " is not a link that can be downloaded",
      std::move(payload));
}

std::string Excerpt(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  std::string out(s.substr(0, n));
  out += "...";
  return out;
}

base::Result<base::URL> ParseLink(const base::URL* base, std::string_view text) {
  text = base::TrimSpace(text);
  // With a base, a relative text such as "w?q=1" is legitimate, so the "not absolute" check
  // applies only without one.
  if (base) return base->Parse(text);
  auto u = base::ParseURL(text);
  if (!u) return u;
  if (!u->IsAbs()) return base::Fail(base::New("not absolute"));
  return u;
}

base::Result<std::string> URL(const base::URL* base, std::string_view text) {
  auto u = ParseLink(base, text);
  if (u) {
    // ParseURL lower-cases the scheme.
    const std::string& s = u->Scheme;
    // Returned from the input rather than from the parsed URL, so that capitals and escapes such
    // as "MAGNET:" and "%20" stay untouched.
    if (s == "magnet") return std::string(base::TrimSpace(text));
    if (s == "http" || s == "https" || s == "ftp" || s == "ftps" || s == "sftp") return u->String();
  }
  return base::Fail(NotLinkError(text));
}

model::Protocol ProtocolOf(const base::URL& u, std::string_view explicit_protocol) {
  if (!explicit_protocol.empty()) return model::Protocol(explicit_protocol);
  // Lower-cased again because u is any URL the caller holds, not necessarily one made by ParseURL.
  std::string scheme = base::ToLowerASCII(u.Scheme);
  if (scheme == "ftp" || scheme == "ftps" || scheme == "sftp") return model::Protocol(model::kProtocolFTP);
  if (scheme == "magnet") return model::Protocol(model::kProtocolMagnet);
  std::string_view path = u.Path;
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // The dot counts only in the last path segment: "/dir.mpd/file" has its dot before the last
  // slash and ends up as plain HTTP.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext = base::ToLowerASCII(path.substr(dot));
    if (ext == ".m3u8") return model::Protocol(model::kProtocolHLS);
    if (ext == ".torrent") return model::Protocol(model::kProtocolBT);
    if (ext == ".mpd") return model::Protocol(model::kProtocolDASH);
  }
  return model::Protocol(model::kProtocolHTTP);
}

namespace {

bool Dropped(char32_t r) {
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return true;
  switch (r) {
    case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
  }
}

}  // namespace

std::string Filename(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  while (!name.empty()) {
    auto [r, width] = base::DecodeRune(name);
    name.remove_prefix(width);
    if (r == '/' || r == '\\') mapped.push_back('_');
    else if (!Dropped(r)) base::AppendRune(mapped, r);  // an invalid byte is written as U+FFFD
  }
  std::string_view s = base::TrimSpace(mapped);
  // Runs after the mapping, since removed characters can expose new edges: " .?. " becomes " .. "
  // and then nothing, which gives the empty name.
  size_t first = s.find_first_not_of(". ");
  if (first == std::string_view::npos) return {};
  s = s.substr(first, s.find_last_not_of(". ") - first + 1);
  if (s.size() <= kMaxFilename) return std::string(s);

  std::string_view ext;
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos) ext = s.substr(dot);
  if (ext.size() > kMaxExtension) ext = {};
  // Room for the extension is set aside first: 296 letters plus ".mp4" give cut = 196 and a result
  // of 200 bytes. The loop then steps back while s[cut] is a UTF-8 continuation byte, so the cut
  // falls before a whole character. The index is in range because s is longer than kMaxFilename
  // here.
  size_t cut = kMaxFilename - ext.size();
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut--;
  std::string out(s.substr(0, cut));
  out += ext;
  return out;
}

}  // namespace wendloft::resource
