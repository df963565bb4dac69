// Links from free text, text files and CSV files, and the expansion of numbered
// link patterns ("[001-120:5]", "[a-z]", "[2024-01-01~2024-01-31]").
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace wendloft::linkscan {

// The most links one pattern may expand to.
inline constexpr int kMaxLinks = 10000;
// The most bytes FromFile reads (16 MiB).
inline constexpr std::int64_t kMaxFileBytes = 16 * 1024 * 1024;

// Expand's failure for a pattern of more than kMaxLinks links; test with base::Is.
inline const base::Error ErrTooMany = base::Errorf("linkscan: more than %d links", kMaxLinks);
// FromFile's failure for content over kMaxFileBytes; test with base::Is.
inline const base::Error ErrTooLarge = base::New("linkscan: the file is too large");

// The links (http, https, ftp, ftps, sftp, magnet) and the local torrent-file
// paths of the text, in order of first appearance, each once.
std::vector<std::string> Extract(std::string_view text);

// Reads at most kMaxFileBytes from `in` and extracts from it; a name ending in
// ".csv" (any case) reads the content as CSV cells. Fails with the read error
// or ErrTooLarge.
base::Result<std::vector<std::string>> FromFile(std::string_view name, std::istream& in);

// How many links the link's patterns make: 1 without patterns, kMaxLinks + 1
// for anything over kMaxLinks.
int Count(std::string_view link);

// The links the patterns stand for (the first pattern varies slowest), or the
// link alone without patterns. Fails with ErrTooMany over kMaxLinks.
base::Result<std::vector<std::string>> Expand(std::string_view link);

}  // namespace wendloft::linkscan
