// Where a torrent's files live on disk: laid out in place under the task's folder,
// never outside it and never over files the task did not write, with a record of
// completed pieces that is checked against the disk before a torrent is added.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wendloft::filestore {

inline const base::Error ErrClosed = base::New("filestore: closed");

// One file of a torrent in its byte stream.
struct File {
  std::vector<std::string> Parts{};  // the path below the torrent's name; none for a single file
  std::int64_t Length = 0;
  std::int64_t Offset = 0;  // in the torrent's byte stream
  bool Pad = false;         // alignment filler, never on disk
};

struct Layout {
  std::string Name{};  // the UTF-8 name when the torrent has one
  std::int64_t PieceLength = 0;
  std::int64_t Total = 0;
  std::vector<File> Files{};

  std::int64_t Pieces() const { return PieceLength > 0 ? (Total + PieceLength - 1) / PieceLength : 0; }
};

// The layout of a bencoded info dictionary: single-file, multi-file (UTF-8 paths
// preferred, pad files marked) or a version 2 file tree.
base::Result<Layout> ParseInfo(std::string_view info);

// Which pieces of which torrents are complete, across runs and stores; also which
// files the engine created for each torrent. Safe for concurrent use.
class PieceCompletion {
 public:
  // Opens (or creates) the database file, owner-only.
  static base::Result<std::shared_ptr<PieceCompletion>> Open(const std::string& path);
  ~PieceCompletion();

  struct Answer {
    bool Known = false;
    bool Complete = false;
    base::Error Err{};
  };
  Answer Get(std::string_view hash, std::int64_t piece) const;
  base::Error Set(std::string_view hash, std::int64_t piece, bool complete);
  // Drops the record: the piece's completion is unknown again.
  base::Error Forget(std::string_view hash, std::int64_t piece);

  base::Error Own(std::string_view hash, const std::string& path);
  base::Result<bool> Owns(std::string_view hash, const std::string& path) const;

  base::Error Close();

 private:
  struct Impl;
  explicit PieceCompletion(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One torrent's files under dir. The hash is the 20-byte info hash.
class Store {
 public:
  Store(std::string dir, std::shared_ptr<PieceCompletion> pc, std::string hash, Layout layout);

  // Lays the files out: each full path checked to stay inside the folder (also through
  // the links that exist there), existing files refused unless this torrent made them,
  // empty files created. Nothing is written when a check fails.
  base::Error Open();
  // The full path of every file, in torrent order (after Open).
  const std::vector<std::string>& Paths() const { return paths_; }
  // The path of each file relative to the folder, for the library's own layout.
  std::vector<std::string> RelativePaths() const;

  struct Completion {
    bool Known = false;
    bool Complete = false;
    base::Error Err{};
  };
  // The recorded state of a piece, checked against the files: a file that is gone or
  // too short makes the piece not complete and clears the records of its missing range.
  Completion PieceState(std::int64_t piece);
  // Every piece's state after that check: true where complete.
  std::vector<bool> Have();
  base::Error MarkComplete(std::int64_t piece);
  base::Error MarkNotComplete(std::int64_t piece);

  void Close();
  bool Closed() const;
  const std::string& Dir() const { return dir_; }
  const Layout& Files() const { return layout_; }

 private:
  void forget(std::size_t file, std::int64_t size);

  std::string dir_;
  std::shared_ptr<PieceCompletion> pc_;
  std::string hash_;
  Layout layout_;
  std::vector<std::string> paths_;
  mutable std::mutex mu_;
  bool closed_ = false;
};

}  // namespace wendloft::filestore
