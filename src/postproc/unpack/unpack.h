// Archives beside a finished download: recognising archives and their volumes by
// name, grouping them into sets, and extracting one set into a folder beside it
// through a writer that keeps every entry inside that folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace wendloft::unpack {

inline const base::Error ErrNeedPassword = base::New("unpack: the archive needs a password");
inline const base::Error ErrWrongPassword = base::New("unpack: wrong password");
inline const base::Error ErrDamaged = base::New("unpack: the archive is damaged");
inline const base::Error ErrTooBig = base::New("unpack: the archive holds too much");
inline const base::Error ErrTooManyFiles = base::New("unpack: the archive holds too many files");
inline const base::Error ErrUnsafe = base::New("unpack: an entry reaches outside the folder");
inline const base::Error ErrUnsupported = base::New("unpack: not supported");
inline const base::Error ErrMissingVolume = base::New("unpack: a volume is missing");

// The archive format of a set.
enum class Format : int { kNone = 0, kZip = 1, k7z = 2, kRar = 3 };

// "zip", "7z", "rar"; "unknown" for every other value.
std::string_view String(Format f);

// How the volumes of an archive are named.
enum Layout : int {
  layoutSingle = 0,       // name.zip, name.7z, name.rar
  layout7zNumbered = 1,   // name.7z.001, name.7z.002, ...
  layoutZipNumbered = 2,  // name.zip.001, ... (one zip cut into byte pieces)
  layoutZipSplit = 3,     // name.z01, name.z02, ... closed by name.zip
  layoutRarParts = 4,     // name.part1.rar, name.part2.rar, ...
  layoutRarOld = 5,       // name.rar, then name.r00, name.r01, ...
};

// One archive with all of its volumes.
struct Set {
  unpack::Format Format = unpack::Format::kNone;  // the format of the first volume
  std::vector<std::string> Volumes{};             // in volume order; the first names the set
  bool Missing = false;                           // a volume is absent: cannot be extracted
  Layout layout = layoutSingle;

  // The first volume's path ("" for a set without volumes).
  std::string First() const;
  // The volumes' sizes summed; a volume whose size cannot be read counts 0.
  std::int64_t Size() const;
  // The archive's name from the first volume's base name.
  std::string Stem() const;
};

// Whether the base name is that of an archive or of one volume of a split archive.
bool IsVolume(std::string_view path);

// Groups the paths into sets ordered by their first path. Never fails; only a
// plain ".zip" is opened (to read its end record).
std::vector<Set> Sets(const std::vector<std::string>& paths);

// Called with the bytes written so far and the total the archive declares.
using ProgressFunc = std::function<void(std::int64_t done, std::int64_t total)>;

inline constexpr std::int64_t kDefaultMaxBytes = std::int64_t{1} << 30;  // 1 GiB floor
inline constexpr std::int64_t kSizeFactor = 100;  // default byte limit: 100 × the set's size
inline constexpr int kDefaultMaxFiles = 500000;

struct Extracted {
  std::string Folder{};  // the extracted folder beside the first volume
  int Files = 0;         // files and links created
  std::int64_t Bytes = 0;  // entry bytes written
};

// Extracts the set into a new folder beside its first volume. An empty password
// means none; a limit of 0 or less selects the default. Fails with the package's
// errors (wrapped or bare), the context's cause, or a file-system error; nothing of
// the extraction stays on disk after a failure.
base::Result<Extracted> Extract(const base::Context& ctx, const Set& set,
                                const std::string& password, std::int64_t max_bytes,
                                int max_files, const ProgressFunc& progress);

}  // namespace wendloft::unpack
