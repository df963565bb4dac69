// File kinds: derived from a file name's extension by one table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wendloft::model {

// "app", "video", "audio", "image", "torrent", "archive", "data" or "doc".
using FileKind = std::string;

inline constexpr std::string_view kKindApp = "app";
inline constexpr std::string_view kKindVideo = "video";
inline constexpr std::string_view kKindAudio = "audio";
inline constexpr std::string_view kKindImage = "image";
inline constexpr std::string_view kKindTorrent = "torrent";
inline constexpr std::string_view kKindArchive = "archive";
inline constexpr std::string_view kKindData = "data";
inline constexpr std::string_view kKindDoc = "doc";

// Every kind, in the order in which lists show them.
std::span<const std::string_view> FileKinds();
// Whether kind is one of FileKinds.
bool IsFileKind(std::string_view kind);

// The kind of a file name or path by its extension; "doc" when it has none or an unknown one.
FileKind KindOf(std::string_view name);
// The kind when the extension is in the table.
std::optional<FileKind> KnownKind(std::string_view name);

}  // namespace wendloft::model
