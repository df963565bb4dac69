/*
 * Turns a torrent's info dictionary into a Layout, a run of files with offsets in one byte stream,
 * and keeps track of which pieces of it are on disk. ParseInfo builds the Layout from the version
 * 1 list, the version 2 tree or both, refusing those that disagree. PieceCompletion holds piece
 * states and file ownership in SQLite, keyed by torrent hash. A Store joins the two: Open claims
 * the paths and fills paths_, after which PieceState checks each complete record against file
 * sizes and MarkComplete syncs files before recording. An empty paths_ means Open has not
 * succeeded, and then records are reported unchecked.
 */
#include "engine/bt/filestore/filestore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <libtorrent/bdecode.hpp>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "model/codes.h"
#include "model/error.h"
#include "store/sqlite.h"

namespace wendloft::filestore {
namespace {

// Bounds both the bdecode nesting in ParseInfo and the recursion in WalkTree, so hostile nesting
// cannot exhaust the stack.
constexpr int kMaxInfoDepth = 100;

// Falls back to the plain key when the UTF-8 one is absent or not a string. The result is a copy,
// so it outlives the buffer the node points into; with neither key it is empty.
std::string StringOf(const lt::bdecode_node& dict, const char* utf8_key, const char* key) {
  if (auto v = dict.dict_find_string(utf8_key); v.type() == lt::bdecode_node::string_t) {
    return std::string(v.string_value());
  }
  return std::string(dict.dict_find_string_value(key));
}

// Prefers the UTF-8 list but falls back by type, as StringOf does. Parts come back as written, not
// cleaned: Store::Open is where they are joined to a directory and refused if they lead outside
// it.
base::Result<std::vector<std::string>> PartsOf(const lt::bdecode_node& entry) {
  lt::bdecode_node list = entry.dict_find_list("path.utf-8");
  if (list.type() != lt::bdecode_node::list_t) list = entry.dict_find_list("path");
  if (list.type() != lt::bdecode_node::list_t) return std::unexpected(base::New("a file has no path"));
  std::vector<std::string> parts;
  for (int i = 0; i < list.list_size(); ++i) {
    auto p = list.list_at(i);
    if (p.type() != lt::bdecode_node::string_t) return std::unexpected(base::New("a path part is not a string"));
    parts.emplace_back(p.string_value());
  }
  if (parts.empty()) return std::unexpected(base::New("a file has an empty path"));
  return parts;
}

// 2^50 bytes for one file and 2^52 for the stream, far enough below the int64 limit that the
// offset sums here and in PieceState do not overflow.
constexpr std::int64_t kMaxFile = std::int64_t(1) << 50;
constexpr std::int64_t kMaxTotal = std::int64_t(1) << 52;

bool HasAttr(const lt::bdecode_node& dict, char attr) {
  return std::string_view(dict.dict_find_string_value("attr")).find(attr) != std::string_view::npos;
}

// A file's length: a link takes no room in the byte stream, whatever length it states.
std::int64_t LengthOf(const lt::bdecode_node& dict) {
  // A missing or non-integer length becomes -1, which Append refuses, so absence is told apart
  // from a true length of 0.
  return HasAttr(dict, 'l') ? 0 : dict.dict_find_int_value("length", -1);
}

// A path part as the library stores it: separators, NUL and marks that turn the writing
// direction dropped, control characters and bytes that are not UTF-8 made '_', and a part
// past 240 bytes cut there, keeping a short extension.
std::string Sanitized(std::string_view part) {
  // Smallest code point each sequence length may carry, indexed by length. It refuses overlong
  // forms: C0 AF decodes to 0x2f, below 0x80, so it becomes '_' instead of passing for a '/'.
  static constexpr std::int32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::int32_t kTurns[] = {0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x200e, 0x200f};
  std::string out;
  bool extension = false;
  for (std::size_t i = 0; i < part.size();) {
    auto lead = static_cast<unsigned char>(part[i]);
    // The sequence length follows from the lead byte's high bits. A stray continuation byte gives
    // 0 and is later taken as one bad byte; a five-byte lead gives 5, which is not decoded but is
    // skipped as a single bad character.
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0b110 ? 2 : (lead >> 4) == 0b1110 ? 3 : (lead >> 3) == 0b11110 ? 4
                                 : (lead >> 2) == 0b111110 ? 5 : 0;
    // -1 stands for "not valid UTF-8". It is below 32, so the control character test further down
    // turns it into '_' too.
    std::int32_t cp = -1;
    if (len == 1) {
      cp = lead;
    } else if (len == 0) {
      len = 1;
    } else if (len <= 4 && len <= part.size() - i) {
      // The shift leaves the lead's payload bits: 0x1f, 0x0f and 0x07 for lengths 2, 3 and 4. For
      // E2 82 AC this starts at 2, then 2*64+2 = 130, then 130*64+44 = 8364, which is U+20AC.
      cp = lead & (0x7f >> len);
      for (std::size_t k = 1; k < len && cp >= 0; ++k) {
        auto b = static_cast<unsigned char>(part[i + k]);
        cp = (b & 0xc0) == 0x80 ? (cp << 6) + (b & 0x3f) : -1;
      }
      if (cp < kLeast[len] || cp > 0x10ffff) cp = -1;
    }
    // A sequence cut off by the end of the part would otherwise step past it, and the substr and
    // size arithmetic rely on i staying in range.
    len = std::min(len, part.size() - i);
    bool dropped = cp == 0 || cp == '/' || cp == '\\' || std::ranges::find(kTurns, cp) != std::end(kTurns);
    if (!dropped && cp < 32) out += '_';
    if (dropped || cp < 32) {
      i += len;
      continue;
    }
    out.append(part.substr(i, len));
    // Looks for a dot within the last ten bytes and past the current position, then jumps to it. A
    // 300-byte ASCII name ending in ".mkv" keeps its first 240 bytes, resumes at 296 and ends up
    // 244 long. The flag keeps the cut from being made a second time while the extension is
    // copied.
    if (out.size() >= 240 && !extension) {
      std::size_t dot = 0;
      for (std::size_t j = part.size() - 1; j > std::max(part.size() - std::min<std::size_t>(part.size(), 10), i); --j) {
        if (part[j] == '.') {
          dot = j;
          break;
        }
      }
      // The search stops above index 0, so 0 can only mean that no dot was found.
      if (dot == 0) break;
      extension = true;
      i = dot;
      continue;
    }
    i += len;
  }
  return out;
}

// Old clients mark filler by its name; the library reads any file so named, in any part of
// its path (the torrent's name included), as filler.
bool PadName(const std::string& name, const std::vector<std::string>& parts) {
  // The mark is sought in the cleaned part, because dropped characters can bring it together:
  // "_____padding/_file_" also counts as filler.
  auto marked = [](const std::string& part) { return Sanitized(part).find("_____padding_file_") != std::string::npos; };
  return marked(name) || std::any_of(parts.begin(), parts.end(), marked);
}

// Adds a file at the end of the byte stream.
base::Error Append(Layout& out, File f) {
  // Also catches the -1 that LengthOf gives for a missing length.
  if (f.Length < 0) return base::New("a file has no length");
  // The total is tested before this file is added, so it may pass the limit by one file and its
  // filler, which still stays below 2^53.
  if (f.Length > kMaxFile || out.Total > kMaxTotal) return base::New("the torrent is too large");
  f.Offset = out.Total;
  out.Total += f.Length;
  out.Files.push_back(std::move(f));
  return {};
}

// Filler that brings the byte stream to the next piece boundary, named as the library names it.
void PadToPiece(Layout& out) {
  // With a piece length of 16384 and a total of 20000, the rest is 3616, so 12768 bytes of filler
  // bring the total to 32768. PieceLength must be above zero, which ParseInfo checks before any
  // layout is built.
  std::int64_t rest = out.Total % out.PieceLength;
  if (rest == 0) return;
  std::int64_t len = out.PieceLength - rest;
  out.Files.push_back({.Parts = {".pad", std::to_string(len)}, .Length = len, .Offset = out.Total, .Pad = true});
  out.Total += len;
}

// A version 2 file tree: names in key order; a leaf is the key "" holding the length.
// Every file is followed by filler up to a piece boundary, so each file starts a piece.
base::Error WalkTree(const lt::bdecode_node& tree, std::vector<std::string>& prefix, Layout& out, int depth) {
  if (depth > kMaxInfoDepth) return base::New("the file tree is nested too deeply");
  for (int i = 0; i < tree.dict_size(); ++i) {
    auto [name, node] = tree.dict_at(i);
    if (node.type() != lt::bdecode_node::dict_t) return base::New("a file tree entry is not a dictionary");
    if (name.empty()) {
      // Filler is worked out from the lengths in this form, so a stated pad file would be counted
      // on top of it.
      if (HasAttr(node, 'p')) return base::New("the file tree holds a pad file");
      if (auto err = Append(out, {.Parts = prefix, .Length = LengthOf(node)})) return err;
      PadToPiece(out);
      continue;
    }
    // prefix is shared by the whole walk and holds the path of the current directory; each name is
    // popped after its subtree. An error leaves it unpopped, which does no harm because the walk
    // is then abandoned.
    prefix.emplace_back(name);
    if (auto err = WalkTree(node, prefix, out, depth + 1)) return err;
    prefix.pop_back();
  }
  return {};
}

// The version 1 part: a list of files (a name's parts below the torrent's name) or one file.
base::Result<Layout> ParseFiles(const lt::bdecode_node& root, Layout out) {
  if (auto files = root.dict_find_list("files"); files.type() == lt::bdecode_node::list_t) {
    for (int i = 0; i < files.list_size(); ++i) {
      auto e = files.list_at(i);
      if (e.type() != lt::bdecode_node::dict_t) return std::unexpected(base::New("a file is not a dictionary"));
      File f{.Length = LengthOf(e), .Pad = HasAttr(e, 'p')};
      // Filler may come without a path, since Store writes no file for it; it then gets the same
      // name PadToPiece would give. For a real file a missing path is an error.
      if (auto parts = PartsOf(e)) {
        f.Parts = std::move(*parts);
      } else if (f.Pad) {
        f.Parts = {".pad", std::to_string(f.Length)};
      } else {
        return std::unexpected(parts.error());
      }
      // Name-based filler is found only once the parts are known, so an entry marked only by its
      // name must still have a valid path.
      f.Pad = f.Pad || PadName(out.Name, f.Parts);
      if (auto err = Append(out, std::move(f))) return std::unexpected(err);
    }
  } else if (root.dict_find("length")) {
    // Parts stay empty for a single file: the torrent's name alone is its path.
    bool pad = HasAttr(root, 'p') || PadName(out.Name, {});
    if (auto err = Append(out, {.Parts = {}, .Length = LengthOf(root), .Pad = pad})) return std::unexpected(err);
  } else {
    return std::unexpected(base::New("the info lists no files"));
  }
  return out;
}

// The version 2 part. A tree of one file at its top names the torrent's single file.
base::Result<Layout> ParseTree(const lt::bdecode_node& tree, bool has_list, Layout out) {
  std::vector<std::string> prefix;
  if (auto err = WalkTree(tree, prefix, out, 0)) return std::unexpected(err);
  // Clearing the parts gives the same shape as the version 1 "length" form, so RelativePaths
  // yields the name alone and SameFiles can match the two. A lone directory at the top has files
  // with two or more parts and is left as is, and a "files" list means the name is a directory.
  if (!has_list && tree.dict_size() == 1 && !out.Files.empty() && out.Files[0].Parts.size() == 1) {
    out.Files[0].Parts.clear();
  }
  return out;
}

// Whether a hybrid torrent's two parts describe the same files in the same places.
bool SameFiles(const Layout& a, const Layout& b) {
  if (a.Total != b.Total || a.Files.size() != b.Files.size()) return false;
  for (std::size_t i = 0; i < a.Files.size(); ++i) {
    const File& x = a.Files[i];
    const File& y = b.Files[i];
    if (x.Length != y.Length || x.Offset != y.Offset || x.Pad != y.Pad) return false;
    // Filler names are not compared, as they are only labels; its length and place were already
    // checked above.
    if (!x.Pad && x.Parts != y.Parts) return false;
  }
  return true;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. False covers
// every failure, not just absence: the caller must look at err.
bool Exists(const std::string& path, struct stat& st, int& err) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  err = errno;
  return false;
}

}  // namespace

base::Result<Layout> ParseInfo(std::string_view info) {
  lt::error_code ec;
  int pos = 0;
  // The nodes point into info rather than copying it, so info must stay alive until parsing ends;
  // the Layout holds its own strings. The last argument caps the number of parsed tokens.
  lt::bdecode_node root = lt::bdecode({info.data(), static_cast<std::ptrdiff_t>(info.size())}, ec, &pos,
                                      kMaxInfoDepth, 10'000'000);
  if (ec) return std::unexpected(base::Errorf("reading the info dictionary at byte %d: %s", pos, ec.message()));
  if (root.type() != lt::bdecode_node::dict_t) return std::unexpected(base::New("the info is not a dictionary"));
  Layout named;
  named.Name = StringOf(root, "name.utf-8", "name");
  named.PieceLength = root.dict_find_int_value("piece length", 0);
  // Later code divides by the piece length, so zero must stop here.
  if (named.PieceLength <= 0) return std::unexpected(base::New("the info has no piece length"));
  if (named.PieceLength > (std::int64_t(1) << 30)) return std::unexpected(base::New("the piece length is too large"));
  const bool has_list = root.dict_find_list("files").type() == lt::bdecode_node::list_t;
  const bool has_v1 = has_list || root.dict_find("length");
  base::Result<Layout> out;
  if (root.dict_find_int_value("meta version", 1) >= 2) {
    auto tree = root.dict_find_dict("file tree");
    if (tree.type() != lt::bdecode_node::dict_t) return std::unexpected(base::New("the info has no file tree"));
    // named is passed by value, so the tree and the list each start from an empty stream with the
    // same name and piece length.
    out = ParseTree(tree, has_list, named);
    if (out && has_v1) {
      // A hybrid: both parts must agree, or peers of one version get other bytes than the other's.
      auto v1 = ParseFiles(root, named);
      if (!v1) return std::unexpected(v1.error());
      if (!SameFiles(*out, *v1)) return std::unexpected(base::New("the version 1 and version 2 files differ"));
    }
  } else {
    out = ParseFiles(root, named);
  }
  if (!out) return out;
  // Holds for an empty list as well as one made only of filler, so a returned Layout has at least
  // one real file.
  if (std::none_of(out->Files.begin(), out->Files.end(), [](const File& f) { return !f.Pad; })) {
    return std::unexpected(base::New("the info lists no files"));
  }
  return out;
}

// mu guards conn, and each method holds it for the whole statement. Statements are declared after
// the lock, so they are destroyed while it is still held.
struct PieceCompletion::Impl {
  mutable std::mutex mu;
  store::sql::Conn conn;
};

PieceCompletion::PieceCompletion(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PieceCompletion::~PieceCompletion() { (void)Close(); }

base::Result<std::shared_ptr<PieceCompletion>> PieceCompletion::Open(const std::string& path) {
  // Created owner-only before the library opens it, so its journal files inherit the mode.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(base::PathError("open", path, errno));
  ::close(fd);
  auto conn = store::sql::Conn::Open(path);
  if (!conn) return std::unexpected(base::Errorf("opening the piece record %s: %w", path, conn.error()));
  // In WAL mode with NORMAL sync a power cut may undo the newest commits but does not corrupt the
  // database. A writer finding the database locked waits up to 5000 ms. The tables are created
  // only if absent, so opening an existing record keeps its rows.
  if (auto err = conn->Exec(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;"
          "CREATE TABLE IF NOT EXISTS pieces(hash BLOB NOT NULL, piece INTEGER NOT NULL, complete INTEGER NOT NULL,"
          " PRIMARY KEY(hash, piece)) WITHOUT ROWID;"
          "CREATE TABLE IF NOT EXISTS files(hash BLOB NOT NULL, path TEXT NOT NULL,"
          " PRIMARY KEY(hash, path)) WITHOUT ROWID;")) {
    return std::unexpected(base::Errorf("opening the piece record %s: %w", path, err));
  }
  auto impl = std::make_unique<Impl>();
  impl->conn = std::move(*conn);
  return std::shared_ptr<PieceCompletion>(new PieceCompletion(std::move(impl)));
}

PieceCompletion::Answer PieceCompletion::Get(std::string_view hash, std::int64_t piece) const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->conn) return {.Err = ErrClosed};
  auto st = store::sql::Stmt::Prepare(impl_->conn, "SELECT complete FROM pieces WHERE hash = ? AND piece = ?");
  if (!st) return {.Err = st.error()};
  st->Bind(store::sql::BlobView{hash}, piece);
  auto row = st->Step();
  if (!row) return {.Err = row.error()};
  // No row means the state is unknown, which differs from a row holding 0, a piece known to be
  // incomplete.
  if (!*row) return {};
  return {.Known = true, .Complete = st->Int(0) != 0};
}

// The primary key allows one row per hash and piece, so a new state replaces the old one.
base::Error PieceCompletion::Set(std::string_view hash, std::int64_t piece, bool complete) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->conn) return ErrClosed;
  auto st = store::sql::Stmt::Prepare(impl_->conn,
                                      "INSERT OR REPLACE INTO pieces(hash, piece, complete) VALUES(?, ?, ?)");
  if (!st) return st.error();
  return st->Bind(store::sql::BlobView{hash}, piece, complete).Run();
}

// Makes the piece unknown again instead of incomplete. Deleting a row that is not there is no
// error.
base::Error PieceCompletion::Forget(std::string_view hash, std::int64_t piece) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->conn) return ErrClosed;
  auto st = store::sql::Stmt::Prepare(impl_->conn, "DELETE FROM pieces WHERE hash = ? AND piece = ?");
  if (!st) return st.error();
  return st->Bind(store::sql::BlobView{hash}, piece).Run();
}

// Claiming a path twice is harmless, which lets Store::Open run again over files it already owns.
base::Error PieceCompletion::Own(std::string_view hash, const std::string& path) {
  std::lock_guard lock(impl_->mu);
  if (!impl_->conn) return ErrClosed;
  auto st = store::sql::Stmt::Prepare(impl_->conn, "INSERT OR IGNORE INTO files(hash, path) VALUES(?, ?)");
  if (!st) return st.error();
  return st->Bind(store::sql::BlobView{hash}, path).Run();
}

base::Result<bool> PieceCompletion::Owns(std::string_view hash, const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->conn) return std::unexpected(ErrClosed);
  auto st = store::sql::Stmt::Prepare(impl_->conn, "SELECT 1 FROM files WHERE hash = ? AND path = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(store::sql::BlobView{hash}, path);
  return st->Step();
}

base::Error PieceCompletion::Close() {
  std::lock_guard lock(impl_->mu);
  // Closing an already closed record succeeds, so the destructor may follow an explicit Close.
  if (!impl_->conn) return {};
  return impl_->conn.Close();
}

Store::Store(std::string dir, std::shared_ptr<PieceCompletion> pc, std::string hash, Layout layout)
    : dir_(std::move(dir)), pc_(std::move(pc)), hash_(std::move(hash)), layout_(std::move(layout)) {}

std::vector<std::string> Store::RelativePaths() const {
  std::vector<std::string> out;
  for (const auto& f : layout_.Files) {
    std::vector<std::string> parts;
    // A torrent named "-" gets no directory of its own. Otherwise name "A" with parts "b" and
    // "c.txt" gives "A/b/c.txt".
    if (layout_.Name != "-") parts.push_back(layout_.Name);
    parts.insert(parts.end(), f.Parts.begin(), f.Parts.end());
    std::string rel;
    for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
    out.push_back(std::move(rel));
  }
  return out;
}

// Works in passes: resolve every path, check that none belongs to something else, then claim and
// create. A refusal in the first two passes therefore leaves no new claim or file behind.
base::Error Store::Open() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return ErrClosed;
  }
  std::vector<std::string> rels = RelativePaths();
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < rels.size(); ++i) {
    auto full = base::SafeJoinNoSymlinks(dir_, rels[i]);
    if (!full) {
      return base::Errorf("file %d: path %q is not inside %q", static_cast<int>(i), base::Join(dir_, rels[i]), dir_);
    }
    // Filler gets an entry too, so that paths_ and layout_.Files share the same indexes.
    paths.push_back(*full);
  }
  // A file this torrent did not make is never taken over.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (layout_.Files[i].Pad) continue;
    struct stat st {};
    int err = 0;
    if (!Exists(paths[i], st, err)) {
      // ENOTDIR means a parent is not a directory, so nothing can exist at this path yet.
      if (err == ENOENT || err == ENOTDIR) continue;
      return base::PathError("lstat", paths[i], err);
    }
    auto owned = pc_->Owns(hash_, paths[i]);
    if (!owned) return owned.error();
    if (!*owned) return model::Errorf(model::code::kBTFileExists, {{"Path", paths[i]}});
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (layout_.Files[i].Pad) continue;
    // The claim comes before the file. If the process stops in between, a claimed path without a
    // file is harmless, while an unclaimed file would be refused by the next Open.
    if (auto err = pc_->Own(hash_, paths[i])) return err;
    // An empty file covers no bytes of any piece, so no piece write would bring it into being; it
    // is made here.
    if (layout_.Files[i].Length != 0) continue;
    std::string parent(base::Dir(paths[i]));
    base::Error made = base::MakeDirs(parent, 0755);
    int fd = made ? -1 : ::open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    base::Error cause = made ? made : base::PathError("open", paths[i], errno);
    struct stat st {};
    // The open may fail on a file that is already there and empty, for instance one that is
    // read-only. That is the wanted result, so it passes.
    if (::stat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) continue;
    return base::Errorf("creating an empty file: %w", cause);
  }
  // Set last, so a failed Open does not replace the paths.
  paths_ = std::move(paths);
  return {};
}

// Drops the records of the pieces that reach past the file's present size. With pieces of 100, a
// file at offset 250 of length 300 and 120 bytes on disk, first is 370/100 = 3 and end is 649/100
// = 6, so pieces 3, 4 and 5 go. A database error ends the loop quietly; PieceState has already
// decided its answer by then.
void Store::forget(std::size_t file, std::int64_t size) {
  const File& f = layout_.Files[file];
  if (size >= f.Length) return;
  std::int64_t first = (f.Offset + size) / layout_.PieceLength;
  std::int64_t end = (f.Offset + f.Length + layout_.PieceLength - 1) / layout_.PieceLength;
  for (std::int64_t p = first; p < end; ++p) {
    if (pc_->Forget(hash_, p)) return;
  }
}

// Trusts a record of "complete" only if each file under the piece is long enough to hold its
// share. It compares sizes, not contents, and may delete records as a side effect.
Store::Completion Store::PieceState(std::int64_t piece) {
  auto rec = pc_->Get(hash_, piece);
  Completion out{.Known = rec.Known, .Complete = rec.Complete, .Err = rec.Err};
  if (!rec.Known || !rec.Complete || rec.Err || paths_.empty()) return out;
  std::int64_t start = piece * layout_.PieceLength;
  // The last piece may be shorter than the rest.
  std::int64_t end = std::min(start + layout_.PieceLength, layout_.Total);
  // Finds the first file starting after the piece's start and steps back to the one holding it.
  // Where several files share an offset, all but the last are empty, so the step lands on the
  // right one.
  auto first = std::upper_bound(layout_.Files.begin(), layout_.Files.end(), start,
                                [](std::int64_t off, const File& f) { return off < f.Offset; });
  if (first != layout_.Files.begin()) --first;
  for (auto it = first; it != layout_.Files.end() && it->Offset < end; ++it) {
    if (it->Pad || it->Offset + it->Length <= start) continue;
    std::size_t i = static_cast<std::size_t>(it - layout_.Files.begin());
    // The size the file must have to cover this piece. With pieces of 100, piece 2 spans 200 to
    // 300, so a file at offset 250 of length 300 needs min(300, 550) - 250 = 50 bytes.
    std::int64_t need = std::min(end, it->Offset + it->Length) - it->Offset;
    struct stat st {};
    int rc = ::stat(paths_[i].c_str(), &st);
    // Saved at once, before another call can overwrite errno.
    int err = errno;
    if (rc == 0 && st.st_size >= need) continue;
    out.Complete = false;
    if (rc == 0) {
      forget(i, st.st_size);
    } else if (err == ENOENT) {
      forget(i, 0);
    } else {
      // Any other failure, such as a denied permission, does not show that the data is gone, so
      // the records stay and the error is reported.
      out.Err = base::PathError("stat", paths_[i], err);
    }
    return out;
  }
  return out;
}

// A piece counts only when known, complete and free of errors. Since PieceState forgets what a
// short file has lost, this pass also clears stale records.
std::vector<bool> Store::Have() {
  std::vector<bool> have(static_cast<std::size_t>(layout_.Pieces()));
  for (std::int64_t p = 0; p < layout_.Pieces(); ++p) {
    auto s = PieceState(p);
    have[static_cast<std::size_t>(p)] = s.Known && s.Complete && !s.Err;
  }
  return have;
}

base::Error Store::MarkComplete(std::int64_t piece) {
  if (Closed()) return ErrClosed;
  // The piece's bytes reach the disk before the record says so.
  std::int64_t start = piece * layout_.PieceLength;
  std::int64_t end = std::min(start + layout_.PieceLength, layout_.Total);
  for (std::size_t i = 0; i < layout_.Files.size() && i < paths_.size(); ++i) {
    const File& f = layout_.Files[i];
    // Both ranges are half-open, so a file that merely touches the piece's edge is skipped.
    if (f.Pad || f.Offset >= end || f.Offset + f.Length <= start) continue;
    // A read-only descriptor is enough: on Linux fdatasync flushes the file's modified data,
    // whichever descriptor wrote it.
    int fd = ::open(paths_[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    ::close(fd);
  }
  return pc_->Set(hash_, piece, true);
}

base::Error Store::MarkNotComplete(std::int64_t piece) {
  if (Closed()) return ErrClosed;
  // Keeps a row saying incomplete, so the piece stays known, unlike after Forget.
  return pc_->Set(hash_, piece, false);
}

void Store::Close() {
  std::lock_guard lock(mu_);
  // Only this Store is marked closed. pc_ is shared and stays open for its other holders.
  closed_ = true;
}

bool Store::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace wendloft::filestore
