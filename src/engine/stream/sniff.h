// What a joined track is, from its first bytes. Private to the package.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace wendloft::stream {

// Reads up to buf.size() bytes at off into buf; returns how many it read.
using ReadAt = std::function<std::size_t(std::int64_t off, std::span<std::uint8_t> buf)>;

// The ffmpeg demuxer that reads the bytes: "mpegts", "aac" (ADTS), "matroska" (also
// WebM) or "mp4"; empty when the bytes are none of these. ID3 tags in front (HLS
// timed metadata) are looked past. Only these demuxers are ever named, so nothing
// downloaded can pick one that follows playlists or lists of files.
std::string_view demuxerOf(std::int64_t size, const ReadAt& read);

}  // namespace wendloft::stream
