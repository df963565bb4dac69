// Volumes as one stream, the zip end record, and a spanned zip seen as one disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "core/postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

// Zip fields are little-endian, so these helpers build values byte by byte and do not depend on
// the byte order or alignment of the host.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 unsigned bits before the shift, because a high byte moved 24 places
// would not fit a signed int. The bytes 50 4b 05 06 give 0x06054b50.
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// These overwrite bytes in place and never grow the string. The caller must already know that the
// whole field lies inside s.
void put16s(std::string& s, size_t at, std::uint16_t v) { put16(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
void put32s(std::string& s, size_t at, std::uint32_t v) { put32(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
void put64s(std::string& s, size_t at, std::uint64_t v) { put64(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
const std::uint8_t* bytes(const std::string& s, size_t at) {
  return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}

// Reads exactly len bytes at off; an end of file counts as an error only when
// eof_ok is false.
base::Error readFull(ReaderAt& r, std::string& out, std::int64_t off, size_t len) {
  // The buffer is allocated at full length up front, so a length taken from an archive has to be
  // bounded before it gets here.
  out.assign(len, '\0');
  size_t n = 0;
  base::Error err = r.ReadAt({reinterpret_cast<std::uint8_t*>(out.data()), len}, off, n);
  // Cutting out to the bytes that arrived lets a caller accept an end of file through isEOF and
  // still notice a short read by the size.
  out.resize(n);
  return err;
}

bool isEOF(const base::Error& e) { return base::Is(e, errEOF); }

base::Error missingDisk(std::uint64_t disk) {
  return base::Errorf("%w: a disk %d the archive does not have", ErrDamaged, disk);
}
base::Error badDir() { return base::Errorf("%w: the central directory", ErrDamaged); }
base::Error past4G() { return base::Errorf("%w: a zip of disks past 4 GB without zip64", ErrUnsupported); }

// A file read by position.
class fileReader final : public ReaderAt {
 public:
  // The descriptor is borrowed: the class has no destructor that closes it, so whoever opened it
  // must close it after the last read.
  explicit fileReader(int fd) : fd_(fd) {}
  base::Error ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) override {
    n = 0;
    while (n < buf.size()) {
      ssize_t got = ::pread(fd_, buf.data() + n, buf.size() - n, off + static_cast<std::int64_t>(n));
      if (got < 0) {
        if (errno == EINTR) continue;
        return base::PathError("read", "", errno);
      }
      // Zero bytes from pread means the file ended before buf was full; n still tells how many
      // bytes at the front of buf are valid.
      if (got == 0) return errEOF;
      n += static_cast<size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

// A destructor cannot report a failed close, so a caller that wants that error has to call Close
// itself first.
joined::~joined() { (void)Close(); }

base::Error joined::Close() {
  // Only the first failure is kept, but the loop goes on so that the remaining descriptors are
  // closed too.
  base::Error first;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] >= 0 && ::close(files[i]) != 0 && !first) first = base::PathError("close", paths[i], errno);
  }
  // With the list empty, a second Close, such as the one from the destructor, does nothing instead
  // of closing descriptor numbers that may by then belong to other files.
  files.clear();
  return first;
}

base::Result<std::unique_ptr<joined>> openJoined(const std::vector<std::string>& paths) {
  auto j = std::make_unique<joined>();
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::PathError("open", p, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // errno is saved first because close may overwrite it. This descriptor is not in files yet,
      // so it is closed by hand; those of earlier volumes are closed when j is destroyed on
      // return.
      int e = errno;
      ::close(fd);
      return base::Fail(base::PathError("stat", p, e));
    }
    j->files.push_back(fd);
    j->paths.push_back(p);
    // A volume starts where the sum of the earlier sizes ends. Sizes 100, 50 and 70 give starts 0,
    // 100 and 150 and a total size of 220. The files must keep these sizes while the stream is in
    // use.
    j->starts.push_back(j->size);
    j->size += st.st_size;
  }
  return j;
}

base::Error joined::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  n = 0;
  if (off < 0) return base::New("unpack: negative offset");
  while (n < buf.size()) {
    std::int64_t pos = off + static_cast<std::int64_t>(n);
    if (pos >= size) return errEOF;
    // The volume holding pos is the last one whose start is not above it. With starts 0, 100 and
    // 150, pos 120 finds the entry 150, so k is 1 and the read begins at byte 20 of that volume.
    // An empty volume shares its start with the next one and is passed over, as the last of equal
    // starts wins.
    auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    size_t k = static_cast<size_t>(it - starts.begin()) - 1;
    // The request may reach past the end of this volume. pread then returns fewer bytes, and the
    // next round goes on in the following volume.
    ssize_t got = ::pread(files[k], buf.data() + n, buf.size() - n, pos - starts[k]);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::PathError("read", paths[k], errno);
    }
    // pos is below the size noted at opening, so no data here means the volume has become shorter
    // since. That must not look like the normal end of the stream.
    if (got == 0) return errUnexpectedEOF;
    n += static_cast<size_t>(got);
  }
  return {};
}

// The bytes come from the wrapped reader first and the patches are laid over them, so the source
// itself stays unchanged. n and the error are those of the wrapped reader, which works because a
// patch replaces bytes and does not extend the stream.
base::Error patched::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  base::Error err = r->ReadAt(buf, off, n);
  std::int64_t end = off + static_cast<std::int64_t>(buf.size());
  for (const auto& p : patches) {
    std::int64_t pend = p.off + static_cast<std::int64_t>(p.data.size());
    // This is the overlap of the request and the patch. A read of 50 bytes at 100 and a patch of
    // 20 bytes at 140 overlap from 140 to 150, so 10 bytes go to buf position 40. An empty overlap
    // gives from >= to.
    std::int64_t from = std::max(off, p.off), to = std::min(end, pend);
    if (from >= to) continue;
    std::memcpy(buf.data() + (from - off), p.data.data() + (from - p.off), static_cast<size_t>(to - from));
  }
  return err;
}

base::Result<eocd> findEOCD(ReaderAt& r, std::int64_t size) {
  // An end record without a comment takes 22 bytes, so nothing smaller can hold one.
  if (size < 22) return base::Fail(ErrDamaged);
  std::int64_t window = std::min(size, kEOCDWindow);
  std::int64_t base_off = size - window;
  std::string tail;
  base::Error err = readFull(r, tail, base_off, static_cast<size_t>(window));
  if (err && !isEOF(err)) return base::Fail(err);
  if (static_cast<std::int64_t>(tail.size()) < window) return base::Fail(ErrDamaged);
  // The search runs backwards from the last place a whole record fits, so the match nearest the
  // end wins.
  for (std::int64_t i = window - 22; i >= 0; --i) {
    const std::uint8_t* p = bytes(tail, static_cast<size_t>(i));
    if (get32(p) != 0x06054b50) continue;
    // The comment length must reach exactly to the end of the data, which rules out signature
    // bytes that merely occur elsewhere. In a window of 100 bytes, a record at 70 must state a
    // comment of 8.
    if (get16(p + 20) != window - i - 22) continue;
    eocd e;
    e.offset = base_off + i;
    e.disk = get16(p + 4);
    e.cdDisk = get16(p + 6);
    e.entries = get16(p + 10);
    e.cdSize = get32(p + 12);
    e.cdOffset = get32(p + 16);
    // The zip64 locator, if present, is the 20 bytes right before the end record. If it cannot be
    // read or has another signature, the archive is treated as having no zip64 data.
    if (e.offset >= 20) {
      std::string loc;
      base::Error lerr = readFull(r, loc, e.offset - 20, 20);
      if (!lerr && loc.size() == 20 && get32(bytes(loc, 0)) == 0x07064b50) {
        e.zip64 = true;
        e.z64Disk = get32(bytes(loc, 4));
        e.z64Offset = get64(bytes(loc, 8));
      }
    }
    return e;
  }
  return base::Fail(ErrDamaged);
}

int zipDisks(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  int disks = 0;
  if (::fstat(fd, &st) == 0) {
    fileReader fr(fd);
    auto e = findEOCD(fr, st.st_size);
    // Disk numbers count from zero, so a last disk of 2 means 3 disks. 0xFFFF is the zip64 marker
    // for a number kept elsewhere, and the result then stays 0, as it does when no end record is
    // found.
    if (e && e->disk != 0xFFFF) disks = static_cast<int>(e->disk) + 1;
  }
  ::close(fd);
  return disks;
}

base::Error bytesReader::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  n = 0;
  if (off < 0) return base::New("unpack: negative offset");
  if (off >= static_cast<std::int64_t>(s_.size())) return errEOF;
  n = std::min(buf.size(), s_.size() - static_cast<size_t>(off));
  std::memcpy(buf.data(), s_.data() + off, n);
  // A short read still delivers what was there: n holds the count and errEOF tells that buf was
  // not filled.
  return n < buf.size() ? errEOF : base::Error{};
}

// Rewrites the directory data of a spanned zip so that disk numbers become 0 and offsets count
// from the start of the joined stream. Each changed block keeps its length and becomes a patch;
// entry data is read through untouched.
base::Result<std::unique_ptr<patched>> zipDiskReader(ReaderAt& j, std::int64_t size,
                                                     const std::vector<std::int64_t>& starts) {
  struct view {
    std::int64_t size;
    const std::vector<std::int64_t>& starts;
  } jv{size, starts};
  const std::uint64_t volumes = starts.size();
  if (volumes == 0) return base::Fail(ErrDamaged);
  auto e = findEOCD(j, size);
  if (!e) return base::Fail(e.error());
  std::string tail;
  base::Error err = readFull(j, tail, e->offset, static_cast<size_t>(jv.size - e->offset));
  if (err && !isEOF(err)) return base::Fail(err);
  if (tail.size() < 22) return base::Fail(ErrDamaged);

  std::uint64_t cdDisk = e->cdDisk, cdOffset = e->cdOffset, cdSize = e->cdSize, entries = e->entries;
  auto out = std::make_unique<patched>();
  // The result only points to j, so j must outlive it.
  out->r = &j;
  if (e->zip64) {
    if (e->z64Disk >= volumes) return base::Fail(missingDisk(e->z64Disk));
    std::uint64_t recRel = e->z64Offset;
    if (recRel > static_cast<std::uint64_t>(jv.size)) return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    // Offsets in a spanned zip count from the start of their disk. With starts 0, 1000 and 2000,
    // offset 300 on disk 2 becomes 2300. The disk number is checked first because it indexes
    // starts.
    std::int64_t recAbs = jv.starts[e->z64Disk] + static_cast<std::int64_t>(recRel);
    std::string rec;
    base::Error rerr = readFull(j, rec, recAbs, 56);
    if (rerr || rec.size() != 56 || get32(bytes(rec, 0)) != 0x06064b50) {
      return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    }
    entries = get64(bytes(rec, 32));
    cdSize = get64(bytes(rec, 40));
    cdDisk = get32(bytes(rec, 20));
    cdOffset = get64(bytes(rec, 48));
    if (cdDisk >= volumes) return base::Fail(missingDisk(cdDisk));
    if (cdOffset > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
    std::uint64_t cdAbs = static_cast<std::uint64_t>(jv.starts[cdDisk]) + cdOffset;
    // Seen as one disk, the record and the directory both lie on disk 0, the entries on this disk
    // equal the total, and the directory offset is absolute.
    put32s(rec, 16, 0);
    put32s(rec, 20, 0);
    put64s(rec, 24, entries);
    put64s(rec, 48, cdAbs);
    out->patches.push_back(patch{recAbs, rec});
    std::string loc;
    base::Error lerr = readFull(j, loc, e->offset - 20, 20);
    if (lerr || loc.size() != 20) return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    // The locator must agree with the moved record: disk 0, the absolute position of the record,
    // and one disk in total.
    put32s(loc, 4, 0);
    put64s(loc, 8, static_cast<std::uint64_t>(recAbs));
    put32s(loc, 16, 1);
    out->patches.push_back(patch{e->offset - 20, loc});
  }
  if (cdDisk >= volumes) return base::Fail(missingDisk(cdDisk));
  if (cdOffset > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
  std::uint64_t cdAbs = static_cast<std::uint64_t>(jv.starts[cdDisk]) + cdOffset;
  put16s(tail, 4, 0);
  put16s(tail, 6, 0);
  if (e->zip64) {
    // 0xFFFF marks the count as held in the zip64 record, whose count and offset were patched
    // above.
    put16s(tail, 8, 0xFFFF);
  } else {
    put16s(tail, 8, static_cast<std::uint16_t>(entries));
    if (cdAbs > 0xFFFFFFFFu) return base::Fail(past4G());
    put32s(tail, 16, static_cast<std::uint32_t>(cdAbs));
  }
  // The size limit comes before the sum, so the sum cannot wrap, and before the read, which
  // allocates the whole directory at once.
  if (cdSize > static_cast<std::uint64_t>(kMaxCentralDir) ||
      cdAbs + cdSize > static_cast<std::uint64_t>(jv.size)) {
    return base::Fail(badDir());
  }
  std::string cd;
  err = readFull(j, cd, static_cast<std::int64_t>(cdAbs), static_cast<size_t>(cdSize));
  if (err && !isEOF(err)) return base::Fail(err);
  if (cd.size() != cdSize) return base::Fail(badDir());

  size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // at never passes cd.size(), since len is checked below before it is added, so the subtraction
    // cannot wrap. Each round uses up at least 46 bytes, so a false entry count soon runs out of
    // directory and fails.
    if (cd.size() - at < 46 || get32(bytes(cd, at)) != 0x02014b50) return base::Fail(badDir());
    size_t nameLen = get16(bytes(cd, at + 28)), extraLen = get16(bytes(cd, at + 30)),
           commentLen = get16(bytes(cd, at + 32));
    size_t len = 46 + nameLen + extraLen + commentLen;
    if (len > cd.size() - at) return base::Fail(badDir());
    std::uint32_t off32 = get32(bytes(cd, at + 42));
    std::uint16_t disk16 = get16(bytes(cd, at + 34));
    bool offIn64 = off32 == 0xFFFFFFFFu, diskIn64 = disk16 == 0xFFFF;
    std::uint64_t off = off32, disk = disk16;
    size_t offAt = 0, diskAt = 0;  // positions in cd of the zip64 fields
    if (offIn64 || diskIn64) {
      size_t x = at + 46 + nameLen, xend = x + extraLen;
      bool found = false;
      size_t data = 0, dataLen = 0;
      // Extra fields are a chain of a 2-byte id, a 2-byte size and the data. A size that runs past
      // the end stops the walk, and without a field of id 1 the marked values cannot be resolved.
      while (xend - x > 3) {
        std::uint16_t id = get16(bytes(cd, x)), sz = get16(bytes(cd, x + 2));
        if (sz > xend - x - 4) break;
        if (id == 1) {
          found = true;
          data = x + 4;
          dataLen = sz;
          break;
        }
        x += 4 + sz;
      }
      if (!found) return base::Fail(badDir());
      // The zip64 field holds just the values whose normal fields are saturated, in the order
      // uncompressed size, compressed size, offset, disk. With both sizes and the offset
      // saturated, the offset is at byte 16 and the disk at 24.
      size_t skip = 0;
      if (get32(bytes(cd, at + 24)) == 0xFFFFFFFFu) skip += 8;
      if (get32(bytes(cd, at + 20)) == 0xFFFFFFFFu) skip += 8;
      if (offIn64) {
        if (dataLen < skip + 8) return base::Fail(badDir());
        offAt = data + skip;
        off = get64(bytes(cd, offAt));
        skip += 8;
      }
      if (diskIn64) {
        if (dataLen < skip + 4) return base::Fail(badDir());
        diskAt = data + skip;
        disk = get32(bytes(cd, diskAt));
      }
    }
    if (disk >= volumes) return base::Fail(missingDisk(disk));
    if (off > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
    std::uint64_t abs = static_cast<std::uint64_t>(jv.starts[disk]) + off;
    // The new offset goes back where the old one was found, so the record keeps its length.
    if (offIn64) {
      put64s(cd, offAt, abs);
    } else {
      // 0xFFFFFFFF in this field would send a reader to the zip64 data, so the highest offset that
      // can be written here is one less.
      if (abs > 0xFFFFFFFEu) return base::Fail(past4G());
      put32s(cd, at + 42, static_cast<std::uint32_t>(abs));
    }
    if (diskIn64) put32s(cd, diskAt, 0);
    put16s(cd, at + 34, 0);
    at += len;
  }
  out->patches.push_back(patch{e->offset, std::move(tail)});
  out->patches.push_back(patch{static_cast<std::int64_t>(cdAbs), std::move(cd)});
  return out;
}

}  // namespace wendloft::unpack
