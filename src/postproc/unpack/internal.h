// What the package's files share and its tests reach: file-name matching, the
// joined and patched views over volumes, the zip end record, the safe writer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "postproc/unpack/unpack.h"
#include "postproc/unpack/zip/directory.h"
#include "postproc/unpack/zip/entry.h"

namespace wendloft::unpack {

inline const base::Error errChecksum = base::New("unpack: checksum of a 7z file differs");
// The end of a stream, and a stream that ended before it should.
inline const base::Error errEOF = zip::ErrEOF;
inline const base::Error errUnexpectedEOF = zip::ErrUnexpectedEOF;

// What one file name says about its archive.
struct name {
  std::string stem;
  Layout layout = layoutSingle;
  unpack::Format format = unpack::Format::kNone;
  std::int64_t n = 1;  // the volume number, 1 for the first
  bool last = false;   // a plain archive extension (the ".zip" that closes a spanned set)
};

std::optional<name> match(std::string_view base_name);

// The completeness test before a set is opened.
base::Error checkComplete(const Set& set);

// Random access with the usual contract: a short count comes with an error
// (errEOF at the end of the stream).
using ReaderAt = zip::ReaderAt;
// Bytes in memory as a reader.
using bytesReader = zip::BytesReader;
// A stream of entry data. Read fills at most buf.size() bytes; errEOF at the end.
using Stream = zip::Stream;

// Several files laid end to end; owns the open files until Close.
class joined final : public ReaderAt {
 public:
  ~joined() override;
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override;
  base::Error Close();
  std::int64_t Size() const { return size; }
  const std::vector<std::int64_t>& Starts() const { return starts; }

  std::vector<int> files;
  std::vector<std::string> paths;
  std::vector<std::int64_t> starts;
  std::int64_t size = 0;
};

base::Result<std::unique_ptr<joined>> openJoined(const std::vector<std::string>& paths);

struct patch {
  std::int64_t off = 0;
  std::string data;
};

// Reads from r and lays the patches over what it read.
class patched final : public ReaderAt {
 public:
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override;

  ReaderAt* r = nullptr;  // not owned
  std::vector<patch> patches;
};

inline constexpr std::int64_t kMaxCentralDir = std::int64_t{1} << 30;

// The facts of a zip's end record; ErrDamaged when there is none.
base::Result<zip::EndRecord> findEOCD(ReaderAt& r, std::int64_t size);
// The number of disks the zip at path spans; 0 when its end record cannot be read.
int zipDisks(const std::string& path);
// A spanned zip's volumes seen as one single-disk zip; the view reads through r,
// which lays volumes of the given starts end to end up to size.
base::Result<std::unique_ptr<patched>> zipDiskReader(ReaderAt& r, std::int64_t size,
                                                     const std::vector<std::int64_t>& starts);
inline base::Result<std::unique_ptr<patched>> zipDiskReader(joined& j) {
  return zipDiskReader(j, j.size, j.starts);
}

using TimePoint = std::chrono::system_clock::time_point;

inline constexpr size_t kBufSize = 262144;
inline constexpr size_t kMaxLinkTarget = 4096;
inline constexpr int kMaxNames = 9999;
inline constexpr auto kReportEvery = std::chrono::milliseconds(200);

// The safe writer of one extraction: every entry stays inside root.
class writer {
 public:
  writer(base::Context ctx, std::string root, std::int64_t max_bytes, int max_files,
         ProgressFunc progress);

  base::Error declare(std::int64_t count, std::int64_t total);
  base::Error dir(std::string_view entry);
  // size: the entry's length as the archive gives it (-1 when it gives none); data
  // of another length is damage, so a file written short never passes as extracted.
  base::Error file(std::string_view entry, std::uint32_t mode, std::optional<TimePoint> mtime,
                   Stream& data, std::int64_t size = -1);
  base::Error symlink(std::string_view entry, std::string_view target);
  // The context's cause once it has ended, else none.
  base::Error ctxErr() const;
  void report(bool forced);
  // Every link made must resolve inside root once the tree is complete.
  base::Error checkLinks();

  int fileCount = 0;
  std::int64_t written = 0;
  std::int64_t total = 0;
  const std::string& Root() const { return root; }
  const base::Context& Ctx() const { return ctx; }

 private:
  struct resolved {
    bool skip = false;
    std::string target;
  };
  base::Result<resolved> path(std::string_view entry) const;
  base::Error folder(const std::string& p);
  base::Error countFile();
  base::Error copy(int fd, Stream& data, std::int64_t& got);
  base::Error drain(Stream& data, std::int64_t& got);

  base::Context ctx;
  std::string root;
  std::int64_t maxBytes;
  int maxFiles;
  ProgressFunc progress;
  std::chrono::steady_clock::time_point lastReport{};
  std::set<std::string> folders;
  std::vector<std::uint8_t> buf;
  std::vector<std::string> links;
};

// One element of an entry name made safe for Windows.
std::string portableName(std::string_view element);
// Whether path lies inside root (both absolute and clean).
bool within(std::string_view root, std::string_view path);

// Moves the extracted tree from tmp into parent under a free name.
base::Result<std::string> place(const std::string& tmp, const std::string& parent,
                                const std::string& stem);

// The readers of each format.
base::Error extract7z(writer& w, const Set& set, const std::string& password);
base::Error extractRar(writer& w, const Set& set, const std::string& password);
base::Error extractZip(writer& w, const Set& set, const std::string& password);

// Zip entries: the errors of the zip reader and of decryption as the package's,
// an entry's data decrypted and decompressed, and at most limit bytes of it.
base::Error zipError(const base::Error& err, bool encrypted);
base::Result<std::unique_ptr<Stream>> openEntry(ReaderAt& r, std::int64_t size, const zip::Entry& e,
                                                const std::string& password);
base::Result<std::string> readEntry(ReaderAt& r, std::int64_t size, const zip::Entry& e,
                                    const std::string& password, size_t limit);

// What a RAR volume's headers say. Unreadable files say nothing.
struct rarFacts {
  bool encrypted = false;  // encrypted headers or data
  bool continues = false;  // another volume follows this one
};
rarFacts rarScan(const std::string& path);
rarFacts rarScan(ReaderAt& r, std::int64_t size);

}  // namespace wendloft::unpack
