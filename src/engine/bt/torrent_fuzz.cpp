// Torrent files as the engine reads them: the library's reading and the file store's layout
// of the info dictionary never crash, and where both take a torrent they agree on its pieces
// and files, since the engine places each of the library's files at the path the layout gives
// the file of the same index.
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "engine/bt/engine.h"
#include "engine/bt/filestore/filestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(wendloft::bt::kMaxTorrentFile)) return 0;
  namespace lt = libtorrent;
  lt::error_code ec;
  lt::torrent_info ti(lt::span<const char>(reinterpret_cast<const char*>(data), static_cast<std::ptrdiff_t>(size)), ec,
                      lt::from_span);
  if (ec || ti.num_pieces() == 0 || ti.num_files() == 0) return 0;
  for (const lt::announce_entry& a : ti.trackers()) (void)a.url.size();
  auto layout = wendloft::filestore::ParseInfo(std::string_view(ti.info_section().data(), ti.info_section().size()));
  if (!layout) return 0;
  const lt::file_storage& fs = ti.files();
  auto differ = [](const char* what, long long lib, long long ours) {
    std::fprintf(stderr, "torrent: the library and the layout differ on %s: %lld and %lld\n", what, lib, ours);
    std::abort();
  };
  if (layout->PieceLength != ti.piece_length()) differ("the piece length", ti.piece_length(), layout->PieceLength);
  if (layout->Pieces() != ti.num_pieces()) differ("the piece count", ti.num_pieces(), layout->Pieces());
  if (layout->Total != fs.total_size()) differ("the total size", fs.total_size(), layout->Total);
  if (static_cast<int>(layout->Files.size()) != fs.num_files())
    differ("the file count", fs.num_files(), static_cast<long long>(layout->Files.size()));
  for (auto f : fs.file_range()) {
    const auto& mine = layout->Files[static_cast<std::size_t>(static_cast<int>(f))];
    if (mine.Length != fs.file_size(f)) differ("a file's length", fs.file_size(f), mine.Length);
    if (mine.Offset != fs.file_offset(f)) differ("a file's offset", fs.file_offset(f), mine.Offset);
    if (mine.Pad != fs.pad_file_at(f)) differ("a pad file", fs.pad_file_at(f), mine.Pad);
  }
  return 0;
}
