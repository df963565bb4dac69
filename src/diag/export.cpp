#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "diag/diag.h"

namespace wendloft::diag {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// The "*.log" files of the folder, by name; none when it cannot be listed.
std::vector<std::string> LogFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".log")) names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end());
  return names;
}

// The zip being built in memory; it is written to disk in one step at the end.
class ZipWriter {
 public:
  ZipWriter() : a_(archive_write_new()) {}
  ~ZipWriter() { archive_write_free(a_); }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  base::Error Open() {
    if (!a_) return base::New("diag: out of memory");
    if (archive_write_set_format_zip(a_) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(a_) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a_, 0) != ARCHIVE_OK ||
        archive_write_open2(a_, &bytes_, nullptr, &ZipWriter::Append, nullptr, nullptr) != ARCHIVE_OK) {
      return Failure("opening the archive");
    }
    return {};
  }

  base::Error Add(std::string_view name, std::string_view data, base::Time when) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    if (!e) return base::New("diag: out of memory");
    const auto since = when.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since);
    archive_entry_set_pathname_utf8(e.get(), std::string(name).c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0600);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e.get(), secs.count(),
                            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
    if (archive_write_header(a_, e.get()) < ARCHIVE_WARN) return Failure(base::Sprintf("writing %s", name));
    while (!data.empty()) {
      la_ssize_t n = archive_write_data(a_, data.data(), data.size());
      if (n <= 0) return Failure(base::Sprintf("writing %s", name));
      data.remove_prefix(static_cast<size_t>(n));
    }
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return Failure(base::Sprintf("writing %s", name));
    return {};
  }

  // Writes the central directory; the archive's bytes are complete afterwards.
  base::Error Close() {
    if (archive_write_close(a_) != ARCHIVE_OK) return Failure("closing the archive");
    return {};
  }

  const std::string& Bytes() const { return bytes_; }

 private:
  static la_ssize_t Append(struct archive*, void* client, const void* buf, size_t n) {
    static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  }

  base::Error Failure(std::string_view what) const {
    const char* text = archive_error_string(a_);
    return base::Errorf("diag: %s: %s", what, text ? text : "unknown error");
  }

  struct archive* a_;
  std::string bytes_;
};

}  // namespace

base::Result<std::string> Tail(const std::string& path, std::size_t limit) {
  // Non-blocking so that a pipe with a log's name cannot hold the export up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  FdCloser closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("diag: %s is not a regular file", path));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t start = size > limit ? size - limit : 0;
  // One byte more before the start shows whether the first line begins exactly there.
  const std::uint64_t from = start > 0 ? start - 1 : 0;
  std::string data(size - from, '\0');
  std::uint64_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", path, errno));
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<std::uint64_t>(n);
  }
  data.resize(got);
  if (start > 0) {
    const size_t lf = data.find('\n');
    if (lf != std::string::npos) {
      data.erase(0, lf + 1);
    } else {
      data.erase(0, std::min<size_t>(1, data.size()));  // no line feed: the whole tail stays
    }
  }
  return data;
}

base::Error Export(const std::string& path, const std::string& logs_dir, Node& node,
                   std::string_view version, std::string_view system, std::string_view language,
                   const Scrubber& scrubber, const base::Clock& clock) {
  ZipWriter zip;
  if (base::Error err = zip.Open()) return err;

  const base::Time now = clock.Now();
  const std::string summary = scrubber.Scrub(Summary(version, system, language, node, now));
  if (base::Error err = zip.Add("summary.txt", summary, now)) return err;

  for (const std::string& name : LogFiles(logs_dir)) {
    auto tail = Tail(base::Join(logs_dir, name));
    if (!tail) continue;
    std::string text = scrubber.ScrubLog(*tail);
    tail->clear();
    tail->shrink_to_fit();
    if (base::Error err = zip.Add("logs/" + name, text, clock.Now())) return err;
  }
  if (base::Error err = zip.Close()) return err;

  // A temporary file beside the target, flushed and renamed over it; removed on failure.
  return base::WriteFileAtomic(path, zip.Bytes(), 0600);
}

}  // namespace wendloft::diag
