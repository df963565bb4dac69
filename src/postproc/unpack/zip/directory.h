// The directory of a zip archive: the end record (zip64 too) and the central
// directory's entries, read from any random-access source. Knows nothing of
// where the source comes from or what is done with the entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace wendloft::zip {

// The end of a stream, and a stream that ended before it should.
inline const base::Error ErrEOF = base::New("zip: end of file");
inline const base::Error ErrUnexpectedEOF = base::New("zip: unexpected end of file");
// A structure of the archive is missing or broken.
inline const base::Error ErrFormat = base::New("zip: not a valid zip file");

// Random access with the usual contract: a short count comes with an error
// (ErrEOF at the end of the source).
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) = 0;
};

// Bytes in memory as a source; the bytes must outlive it.
class BytesReader final : public ReaderAt {
 public:
  explicit BytesReader(std::string_view s) : s_(s) {}
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override;

 private:
  std::string_view s_;
};

// An open file read by position; the descriptor stays the caller's. A failed read is a
// path error of "read" on name.
class FileReader final : public ReaderAt {
 public:
  FileReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override;

 private:
  int fd_;
  std::string name_;
};

// Reads len bytes at off into out; out holds what was read, also on failure.
base::Error ReadFull(ReaderAt& r, std::string& out, std::int64_t off, size_t len);

// General-purpose flags and methods.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kStore = 0;
inline constexpr std::uint16_t kDeflate = 8;

// The end-of-central-directory record as it stands, with the zip64 locator's
// facts when one sits right before it. All values are the stored ones.
struct EndRecord {
  std::int64_t Offset = 0;  // of the record
  std::uint32_t Disk = 0;
  std::uint32_t DirDisk = 0;
  std::uint64_t Entries = 0;
  std::uint64_t DirSize = 0;
  std::uint64_t DirOffset = 0;
  bool Zip64 = false;
  std::uint32_t Zip64Disk = 0;
  std::uint64_t Zip64Offset = 0;  // relative to Zip64Disk
};

inline constexpr std::int64_t kEndRecordSize = 22;
inline constexpr std::int64_t kEndWindow = 65557;  // the record plus the longest comment

// The last end record whose comment reaches exactly to the end of the source.
// ErrFormat when there is none; read errors other than the end come unchanged.
base::Result<EndRecord> FindEnd(ReaderAt& r, std::int64_t size);

// Where the central directory of a single-disk archive lies, zip64 resolved.
struct Directory {
  std::int64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint64_t Entries = 0;
  std::string Comment;
};

// Finds the end record and, when the archive has one, the zip64 end record.
// The directory must lie before the end records and be large enough for the
// entries it announces; otherwise ErrFormat.
base::Result<Directory> ReadDirectoryEnd(ReaderAt& r, std::int64_t size);

using TimePoint = std::chrono::system_clock::time_point;

// One entry of the central directory.
struct Entry {
  std::string Name;  // the stored bytes, not interpreted
  std::string Extra;
  std::string Comment;
  std::uint16_t CreatorVersion = 0;
  std::uint16_t ReaderVersion = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;
  std::uint16_t ModifiedTime = 0;  // MS-DOS time
  std::uint16_t ModifiedDate = 0;  // MS-DOS date
  std::uint32_t CRC32 = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;
  std::uint32_t ExternalAttrs = 0;
  std::int64_t HeaderOffset = 0;  // of the local header
  // From the extended time fields where the entry has one, else the MS-DOS
  // date and time counted as UTC.
  TimePoint Modified{};

  // A POSIX st_mode (type and permission bits) from the external attributes of
  // Unix and MS-DOS creators; a name ending in "/" is a folder.
  std::uint32_t Mode() const;
  bool Encrypted() const { return (Flags & kFlagEncrypted) != 0; }
};

// Reads the directory's entries in order. Each must be complete, carry its
// signature and stay inside the directory; sizes and offsets marked 0xFFFFFFFF
// come from the zip64 extra field (ErrFormat without it).
base::Result<std::vector<Entry>> ReadEntries(ReaderAt& r, const Directory& dir);

// Walks an extra area: calls fn(id, data) for each field in order until it
// returns true (then true); a field that does not fit ends the walk (false).
template <class F>
bool WalkExtra(std::string_view extra, F&& fn) {
  size_t at = 0;
  while (extra.size() - at >= 4) {
    auto b = [&](size_t k) { return static_cast<std::uint8_t>(extra[at + k]); };
    auto id = static_cast<std::uint16_t>(b(0) | (b(1) << 8));
    size_t len = static_cast<size_t>(b(2) | (b(3) << 8));
    if (len > extra.size() - at - 4) return false;
    if (fn(id, extra.substr(at + 4, len))) return true;
    at += 4 + len;
  }
  return false;
}

// Little-endian fields.
inline std::uint16_t Get16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t Get32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint64_t Get64(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint64_t>(Get32(b)) | (static_cast<std::uint64_t>(Get32(b + 4)) << 32);
}

}  // namespace wendloft::zip
