// Classification of addresses and content types, and normalisation of addresses.
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "browser/extensions.h"
#include "browser/sniffer.h"

namespace wendloft::browser {

namespace {

// Built at the first call and shared afterwards; the language makes that first build happen once
// even with several threads. The keys are views into kExtensionTable's text, not copies. A list is
// cut at each single space: "a b" gives "a", then "b", and the missing space after "b" ends the
// loop. As emplace keeps an existing entry, an extension listed twice has the kind of its first
// group.
const std::unordered_map<std::string_view, std::string_view>& extensionKinds() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const ExtensionGroup& g : kExtensionTable) {
      std::string_view rest = g.extensions;
      while (!rest.empty()) {
        size_t sp = rest.find(' ');
        m.emplace(rest.substr(0, sp), g.kind);
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
    }
    return m;
  }();
  return table;
}

}  // namespace

// Matches exactly, so the caller passes the extension in lower case and without its dot; an
// unknown one gives an empty view.
std::string_view KindOfExtension(std::string_view ext) {
  const auto& m = extensionKinds();
  auto it = m.find(ext);
  return it == m.end() ? std::string_view{} : it->second;
}

// Looks only at the last path segment after its last dot: "/v1.2/Movie.MP4" gives "mp4", while
// "/v1.2/list" has no extension despite the dot in its folder. The lowered text is a temporary,
// which is fine because the view returned points into the table.
Kind KindOfURL(std::string_view address) {
  auto u = base::ParseURL(address);
  if (!u || u->Path.empty()) return {};
  std::string_view path = u->Path;
  std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return Kind(KindOfExtension(base::ToLowerASCII(last.substr(dot + 1))));
}

Kind KindOfType(std::string_view content_type) {
  std::string t = base::ToLowerASCII(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
  if (t.empty()) return {};
  // Stream types are tested by full name before the prefixes below; otherwise "audio/mpegurl"
  // would count as audio and "application/vnd.ms-sstr+xml" as a document.
  if (t == "application/vnd.apple.mpegurl" || t == "application/x-mpegurl" || t == "audio/mpegurl" ||
      t == "audio/x-mpegurl" || t == "application/dash+xml" || t == "application/vnd.ms-sstr+xml")
    return Kind(KindStream);
  // MPEG transport segments are pieces of a stream, not a download of their own.
  if (t == "video/mp2t") return {};
  if (t.starts_with("video/")) return Kind(KindVideo);
  if (t.starts_with("audio/") || t == "application/ogg") return Kind(KindAudio);
  if (t.starts_with("image/")) return Kind(KindImage);
  if (t == "application/pdf" || t == "application/epub+zip" || t == "application/msword" ||
      t.starts_with("application/vnd.openxmlformats-officedocument") || t.starts_with("application/vnd.ms-"))
    return Kind(KindDocument);
  if (t == "application/zip" || t == "application/x-7z-compressed" || t == "application/vnd.rar" ||
      t == "application/x-rar-compressed" || t == "application/gzip" || t == "application/x-tar")
    return Kind(KindArchive);
  return {};
}

std::string Normalize(std::string_view base_address, std::string_view ref) {
  ref = base::TrimSpace(ref);
  if (ref.empty() || ref.size() > kMaxURLBytes) return {};
  auto u = base::ParseURL(ref);
  if (!u) return {};
  base::URL out = std::move(*u);
  if (!out.IsAbs()) {
    auto b = base::ParseURL(base_address);
    if (!b || !b->IsAbs()) return {};
    out = b->ResolveReference(out);
  }
  out.Scheme = base::ToLowerASCII(out.Scheme);
  // Tested after resolving, so a relative ref is judged by the scheme and host it took from its
  // base.
  if ((out.Scheme != "http" && out.Scheme != "https") || out.Hostname().empty()) return {};
  out.Host = base::ToLowerASCII(out.Host);
  out.Fragment.clear();
  out.RawFragment.clear();
  out.User.reset();
  return out.String();
}

}  // namespace wendloft::browser
