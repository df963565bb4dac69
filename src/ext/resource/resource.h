// What a plugin resolution hands back, and the functions through which every link, protocol
// and file name a plugin produces passes, so that rules and script plugins accept and refuse
// the same links and make the same file names. All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "model/option.h"
#include "model/resource.h"

namespace wendloft::resource {

// Bytes of a refused text shown in NotLink's message.
inline constexpr size_t kNotLinkExcerpt = 80;
// The longest file name Filename makes, in bytes, and the longest extension it keeps.
inline constexpr size_t kMaxFilename = 200;
inline constexpr size_t kMaxExtension = 16;

// One downloadable thing a plugin found: the resource's fields, and the item's own text
// metadata (copied into the resource's Meta when the item becomes a resource).
struct Item {
  model::Resource Resource{};
  std::map<std::string, std::string> Meta{};
};

// The answer of one resolution.
struct Result {
  std::vector<Item> Items{};
  std::vector<model::Option> Options{};
};

// The payload of URL's refusal: the text that was refused. Found with base::As<NotLink>.
struct NotLink : base::Payload {
  std::string Text;
};

// The failure URL gives for a text: `"<text>" is not a link that can be downloaded`, the
// text cut to kNotLinkExcerpt bytes and "..." when longer.
base::Error NotLinkError(std::string_view text);

// s itself when it has at most n bytes, else its first n bytes followed by "...".
std::string Excerpt(std::string_view s, size_t n);

// The text, trimmed, as an absolute URL: resolved against base when one is given, else
// parsed alone ("not absolute" without a scheme).
base::Result<base::URL> ParseLink(const base::URL* base, std::string_view text);

// The text as a downloadable link: http, https, ftp, ftps and sftp links in their canonical
// form, magnet links (trimmed) as written; anything else fails with NotLink.
base::Result<std::string> URL(const base::URL* base, std::string_view text);

// The explicit protocol when given; else "ftp" for ftp, ftps and sftp, "magnet" for magnet,
// "hls", "bt" or "dash" by the path's extension (.m3u8, .torrent, .mpd), else "http".
model::Protocol ProtocolOf(const base::URL& u, std::string_view explicit_protocol);

// A file name safe to create on Windows: separators become "_", control characters and
// : * ? " < > | go, blanks and dots around are trimmed, and at most kMaxFilename bytes are
// kept (with the extension when it is short), never splitting a character. May be empty.
std::string Filename(std::string_view name);

}  // namespace wendloft::resource
