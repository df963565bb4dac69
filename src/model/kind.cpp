/*
 * Sorts file names into kinds by their extension. A compact table of space-separated extensions is
 * expanded once into a hash map; a name is cut to its extension, lower-cased and looked up there.
 * KnownKind reports a miss as nullopt, while KindOf builds on it and falls back to the document
 * kind.
 */
#include "model/kind.h"

#include <unordered_map>

#include "model/text.h"

namespace wendloft::model {

namespace {

constexpr std::string_view kKinds[] = {kKindApp,     kKindVideo,   kKindAudio, kKindImage,
                                       kKindTorrent, kKindArchive, kKindData,  kKindDoc};

struct KindRow {
  std::string_view kind;
  std::string_view extensions;  // separated by spaces
};

// Entries must be lower case, because names are lower-cased before the lookup, and separated by
// exactly one space.
constexpr KindRow kTable[] = {
    {kKindApp, "dmg pkg exe msi msix deb rpm appimage apk ipa iso img"},
    {kKindVideo, "mp4 mkv mov avi webm flv m4v ts wmv mpg mpeg"},
    {kKindAudio, "mp3 flac wav aac m4a ogg opus wma ape"},
    {kKindImage, "jpg jpeg png gif webp heic bmp tif tiff svg raw"},
    {kKindTorrent, "torrent"},
    {kKindArchive, "zip rar 7z tar gz tgz bz2 xz zst lz4 cab"},
    {kKindData, "csv tsv json jsonl parquet arrow h5 hdf5 npy npz safetensors gguf ckpt pt bin db sqlite"},
    {kKindDoc, "pdf doc docx xls xlsx ppt pptx txt md rtf epub mobi pages numbers key odt ods"},
};

// Built once, before first use; only read afterwards.
const std::unordered_map<std::string_view, std::string_view>& Lookup() {
  // The map holds views into the string literals of kTable, which live as long as the program.
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& row : kTable) {
      std::string_view rest = row.extensions;
      while (!rest.empty()) {
        auto sp = rest.find(' ');
        // emplace keeps the first entry, so an extension listed in two rows would belong to the
        // earlier row.
        m.emplace(rest.substr(0, sp), row.kind);
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      }
    }
    return m;
  }();
  return table;
}

// The extension of the last path element, without the dot; empty when none.
std::string_view Extension(std::string_view name) {
  // Scans backwards: "a.tar.gz" gives "gz", "a.d/b" stops at the slash and gives nothing, and "a."
  // gives an empty extension.
  for (size_t i = name.size(); i > 0; i--) {
    char c = name[i - 1];
    if (c == '/') return {};
    if (c == '.') return name.substr(i);
  }
  return {};
}

}  // namespace

std::span<const std::string_view> FileKinds() { return kKinds; }

bool IsFileKind(std::string_view kind) {
  for (auto k : kKinds)
    if (k == kind) return true;
  return false;
}

std::optional<FileKind> KnownKind(std::string_view name) {
  std::string ext = ToLower(Extension(name));
  if (ext.empty()) return std::nullopt;
  const auto& m = Lookup();
  auto it = m.find(ext);
  if (it == m.end()) return std::nullopt;
  return FileKind(it->second);
}

FileKind KindOf(std::string_view name) {
  if (auto k = KnownKind(name)) return *k;
  return FileKind(kKindDoc);
}

}  // namespace wendloft::model
