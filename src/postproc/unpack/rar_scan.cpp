// What RAR4 and RAR5 headers say without decoding any data: encryption marks, and
// whether the volume is followed by another.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

constexpr int kMaxBlocks = 100000;
constexpr size_t kMaxHeader = 2 * 1024 * 1024;

bool readAt(ReaderAt& r, std::string& out, std::int64_t off, size_t len) {
  out.assign(len, '\0');
  size_t n = 0;
  base::Error e = r.ReadAt({reinterpret_cast<std::uint8_t*>(out.data()), len}, off, n);
  out.resize(n);
  return n == len;
}

std::uint32_t le(const std::string& s, size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

// A RAR5 variable-length number; false when it runs past the end or past 64 bits.
bool vint(const std::string& s, size_t& at, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= s.size()) return false;
    auto b = static_cast<std::uint8_t>(s[at++]);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

void rar4(ReaderAt& r, std::int64_t size, rarFacts& f) {
  std::int64_t pos = 7;
  std::string h;
  bool volume = false, splitAfter = false;
  for (int i = 0; i < kMaxBlocks && pos + 7 <= size; ++i) {
    if (!readAt(r, h, pos, 7)) break;
    std::uint32_t type = static_cast<std::uint8_t>(h[2]);
    std::uint32_t flags = le(h, 3, 2), headSize = le(h, 5, 2);
    if (headSize < 7) break;
    if (type == 0x73) {
      volume = (flags & 0x0001) != 0;
      if ((flags & 0x0080) != 0) {  // encrypted headers: nothing further can be read
        f.encrypted = true;
        return;
      }
    }
    std::uint64_t add = 0;
    if (type == 0x74 || (flags & 0x8000) != 0) {
      if (!readAt(r, h, pos, std::min<size_t>(headSize, 36))) break;
      if (h.size() >= 11) add = le(h, 7, 4);
      if (type == 0x74 && (flags & 0x0004) != 0) f.encrypted = true;  // encrypted file data
      if (type == 0x74) splitAfter = (flags & 0x0002) != 0;           // the file goes on in the next volume
      if (type == 0x74 && (flags & 0x0100) != 0 && h.size() >= 36) {
        add |= static_cast<std::uint64_t>(le(h, 32, 4)) << 32;
      }
    }
    if (type == 0x7B) {  // end of archive: its flag tells that a volume follows
      f.continues = (flags & 0x0001) != 0;
      return;
    }
    pos += headSize + static_cast<std::int64_t>(std::min<std::uint64_t>(add, static_cast<std::uint64_t>(size)));
  }
  // Volumes may end without an end block: then the last file's split mark tells.
  f.continues = volume && splitAfter;
}

void rar5(ReaderAt& r, std::int64_t size, rarFacts& f) {
  std::int64_t pos = 8;
  std::string h;
  bool volume = false, splitAfter = false;
  for (int i = 0; i < kMaxBlocks && pos + 5 <= size; ++i) {
    if (!readAt(r, h, pos + 4, static_cast<size_t>(std::min<std::int64_t>(3, size - pos - 4)))) break;
    size_t at = 0;
    std::uint64_t headSize = 0;
    if (!vint(h, at, headSize) || headSize == 0 || headSize > kMaxHeader) break;
    std::int64_t body = pos + 4 + static_cast<std::int64_t>(at);
    if (!readAt(r, h, body, static_cast<size_t>(headSize))) break;
    at = 0;
    std::uint64_t type = 0, flags = 0, extra = 0, data = 0;
    if (!vint(h, at, type) || !vint(h, at, flags)) break;
    if ((flags & 0x01) != 0 && !vint(h, at, extra)) break;
    if ((flags & 0x02) != 0 && !vint(h, at, data)) break;
    if (type == 4) {  // archive encryption header: nothing further can be read
      f.encrypted = true;
      return;
    }
    if (type == 1) {
      std::uint64_t archiveFlags = 0;
      if (vint(h, at, archiveFlags)) volume = (archiveFlags & 0x0001) != 0;
    }
    if (type == 2) splitAfter = (flags & 0x10) != 0;  // the file's data goes on in the next volume
    if ((type == 2 || type == 3) && extra > 0 && extra <= h.size()) {
      size_t x = h.size() - static_cast<size_t>(extra);
      while (x < h.size()) {
        std::uint64_t recSize = 0, recType = 0;
        if (!vint(h, x, recSize) || recSize == 0 || recSize > h.size() - x) break;
        size_t next = x + static_cast<size_t>(recSize);
        if (!vint(h, x, recType)) break;
        if (recType == 1) f.encrypted = true;  // file encryption record
        x = next;
      }
    }
    if (type == 5) {  // end of archive: its flag tells that a volume follows
      std::uint64_t endFlags = 0;
      f.continues = vint(h, at, endFlags) && (endFlags & 0x0001) != 0;
      return;
    }
    if (data > static_cast<std::uint64_t>(size)) break;
    pos = body + static_cast<std::int64_t>(headSize) + static_cast<std::int64_t>(data);
  }
  f.continues = volume && splitAfter;
}

class fdReader final : public ReaderAt {
 public:
  explicit fdReader(int fd) : fd_(fd) {}
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override {
    n = 0;
    while (n < buf.size()) {
      ssize_t got = ::pread(fd_, buf.data() + n, buf.size() - n, off + static_cast<std::int64_t>(n));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return errEOF;
      n += static_cast<size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

rarFacts rarScan(ReaderAt& r, std::int64_t size) {
  rarFacts f;
  std::string sig;
  if (!readAt(r, sig, 0, std::min<std::int64_t>(8, size) < 7 ? 0 : 7)) return f;
  if (sig.size() < 7 || std::memcmp(sig.data(), "Rar!\x1A\x07", 6) != 0) return f;
  if (sig[6] == '\0') rar4(r, size, f);
  else if (sig[6] == '\x01' && readAt(r, sig, 0, 8) && sig[7] == '\0') rar5(r, size, f);
  return f;
}

rarFacts rarScan(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  rarFacts f;
  if (::fstat(fd, &st) == 0) {
    fdReader r(fd);
    f = rarScan(r, st.st_size);
  }
  ::close(fd);
  return f;
}

}  // namespace wendloft::unpack
