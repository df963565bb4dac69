// Volumes as one stream, the zip end record, and a spanned zip seen as one disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "postproc/unpack/internal.h"

namespace wendloft::unpack {

namespace {

using zip::Get16;
using zip::Get32;
using zip::Get64;
// Writes the low byte first, the zip byte order, whatever the host's own order is.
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
// None of these three checks bounds, so a caller must first know that the field at offset at lies
// wholly inside s.
void put16s(std::string& s, size_t at, std::uint16_t v) { put16(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
void put32s(std::string& s, size_t at, std::uint32_t v) { put32(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
void put64s(std::string& s, size_t at, std::uint64_t v) { put64(reinterpret_cast<std::uint8_t*>(s.data() + at), v); }
const std::uint8_t* bytes(const std::string& s, size_t at) {
  return reinterpret_cast<const std::uint8_t*>(s.data() + at);
}

using zip::ReadFull;

bool isEOF(const base::Error& e) { return base::Is(e, errEOF); }

base::Error missingDisk(std::uint64_t disk) {
  return base::Errorf("%w: a disk %d the archive does not have", ErrDamaged, disk);
}
base::Error badDir() { return base::Errorf("%w: the central directory", ErrDamaged); }
base::Error past4G() { return base::Errorf("%w: a zip of disks past 4 GB without zip64", ErrUnsupported); }

}  // namespace

// The error of a close is lost here; a caller that wants it calls Close itself first.
joined::~joined() { (void)Close(); }

// Goes on past a failed close so that no descriptor leaks, and returns the first error. Clearing
// files makes a second call, such as the destructor's, do nothing; ReadAt must not follow, as it
// indexes files.
base::Error joined::Close() {
  base::Error first;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i] >= 0 && ::close(files[i]) != 0 && !first) first = base::PathError("close", paths[i], errno);
  }
  files.clear();
  return first;
}

// On a failure part way, the return destroys j, whose destructor closes the volumes already
// opened.
base::Result<std::unique_ptr<joined>> openJoined(const std::vector<std::string>& paths) {
  auto j = std::make_unique<joined>();
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::PathError("open", p, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return base::Fail(base::PathError("stat", p, e));
    }
    j->files.push_back(fd);
    j->paths.push_back(p);
    // A volume starts where the sizes before it add up to: sizes 10, 0 and 5 give starts 0, 10 and
    // 10.
    j->starts.push_back(j->size);
    j->size += st.st_size;
  }
  return j;
}

// Fills buf volume by volume; n holds the bytes delivered so far, also when an error ends the
// read.
base::Error joined::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  n = 0;
  if (off < 0) return base::New("unpack: negative offset");
  while (n < buf.size()) {
    std::int64_t pos = off + static_cast<std::int64_t>(n);
    if (pos >= size) return errEOF;
    // Finds the last start not past pos. With starts 0, 10, 10 and pos 10 that is volume 2, so an
    // empty volume is never the one read.
    auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    size_t k = static_cast<size_t>(it - starts.begin()) - 1;
    // May ask for more than the volume still holds; the short count sends the loop round again,
    // and the new pos then falls in the next volume.
    ssize_t got = ::pread(files[k], buf.data() + n, buf.size() - n, pos - starts[k]);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::PathError("read", paths[k], errno);
    }
    // The file is now shorter than its size at opening. Without this return the loop would spin,
    // as n no longer grows.
    if (got == 0) return errUnexpectedEOF;
    n += static_cast<size_t>(got);
  }
  return {};
}

// Reads first and then overlays, so patched bytes win over those of r, and a later patch wins over
// an earlier one. The count and error stay those of r: a patch never lengthens the stream.
base::Error patched::ReadAt(std::span<std::uint8_t> buf, std::int64_t off, size_t& n) {
  base::Error err = r->ReadAt(buf, off, n);
  std::int64_t end = off + static_cast<std::int64_t>(buf.size());
  for (const auto& p : patches) {
    std::int64_t pend = p.off + static_cast<std::int64_t>(p.data.size());
    // The overlap of the request with the patch. A read of 7 bytes at 8 meets a two-byte patch at
    // 9 in the range 9 to 11, which lands at buf + 1.
    std::int64_t from = std::max(off, p.off), to = std::min(end, pend);
    if (from >= to) continue;
    std::memcpy(buf.data() + (from - off), p.data.data() + (from - p.off), static_cast<size_t>(to - from));
  }
  return err;
}

base::Result<zip::EndRecord> findEOCD(ReaderAt& r, std::int64_t size) {
  auto e = zip::FindEnd(r, size);
  // Only a missing record turns into ErrDamaged; other errors, such as a failed read, pass through
  // unchanged.
  if (!e && base::Is(e.error(), zip::ErrFormat)) return base::Fail(ErrDamaged);
  return e;
}

int zipDisks(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  int disks = 0;
  if (::fstat(fd, &st) == 0) {
    zip::FileReader fr(fd, "");
    auto e = findEOCD(fr, st.st_size);
    // Disk numbers count from 0, so the last disk's number plus one is the count. 0xFFFF is the
    // zip64 marker and no real number, so it leaves 0.
    if (e && e->Disk != 0xFFFF) disks = static_cast<int>(e->Disk) + 1;
  }
  ::close(fd);
  return disks;
}

// Edits copies of the end record, the zip64 records and the central directory so that disk numbers
// become 0 and offsets count from the start of the joined stream, then lays them over j as
// patches. An offset of 50 on a disk starting at 1000 becomes 1050. The volumes are not written
// to, and j must outlive the view.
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
  // Runs to the end of the stream, so it takes in the archive comment after the 22 fixed bytes.
  base::Error err = ReadFull(j, tail, e->Offset, static_cast<size_t>(jv.size - e->Offset));
  if (err && !isEOF(err)) return base::Fail(err);
  if (tail.size() < 22) return base::Fail(ErrDamaged);

  std::uint64_t cdDisk = e->DirDisk, cdOffset = e->DirOffset, cdSize = e->DirSize, entries = e->Entries;
  auto out = std::make_unique<patched>();
  out->r = &j;
  if (e->Zip64) {
    // Disk numbers come from the archive and index starts, so each is checked before its use.
    if (e->Zip64Disk >= volumes) return base::Fail(missingDisk(e->Zip64Disk));
    std::uint64_t recRel = e->Zip64Offset;
    // Bounding the offset by the whole size keeps the cast and the sum below from overflowing; a
    // position that still lies past the end fails in the read.
    if (recRel > static_cast<std::uint64_t>(jv.size)) return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    std::int64_t recAbs = jv.starts[e->Zip64Disk] + static_cast<std::int64_t>(recRel);
    std::string rec;
    base::Error rerr = ReadFull(j, rec, recAbs, 56);
    if (rerr || rec.size() != 56 || Get32(bytes(rec, 0)) != 0x06064b50) {
      return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    }
    // The zip64 values replace those of the end record, which may hold only markers.
    entries = Get64(bytes(rec, 32));
    cdSize = Get64(bytes(rec, 40));
    cdDisk = Get32(bytes(rec, 20));
    cdOffset = Get64(bytes(rec, 48));
    if (cdDisk >= volumes) return base::Fail(missingDisk(cdDisk));
    if (cdOffset > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
    std::uint64_t cdAbs = static_cast<std::uint64_t>(jv.starts[cdDisk]) + cdOffset;
    put32s(rec, 16, 0);
    put32s(rec, 20, 0);
    // On a single disk the entries of this disk are all the entries, so this field takes the
    // total.
    put64s(rec, 24, entries);
    put64s(rec, 48, cdAbs);
    out->patches.push_back(patch{recAbs, rec});
    // The locator is the 20 bytes right before the end record. It must point to the record's
    // joined position and state one disk in total.
    std::string loc;
    base::Error lerr = ReadFull(j, loc, e->Offset - 20, 20);
    if (lerr || loc.size() != 20) return base::Fail(base::Errorf("%w: no zip64 record", ErrDamaged));
    put32s(loc, 4, 0);
    put64s(loc, 8, static_cast<std::uint64_t>(recAbs));
    put32s(loc, 16, 1);
    out->patches.push_back(patch{e->Offset - 20, loc});
  }
  if (cdDisk >= volumes) return base::Fail(missingDisk(cdDisk));
  if (cdOffset > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
  std::uint64_t cdAbs = static_cast<std::uint64_t>(jv.starts[cdDisk]) + cdOffset;
  put16s(tail, 4, 0);
  put16s(tail, 6, 0);
  if (e->Zip64) {
    // The marker sends a reader to the zip64 record for the count.
    put16s(tail, 8, 0xFFFF);
  } else {
    put16s(tail, 8, static_cast<std::uint16_t>(entries));
    // The field at 16 has 32 bits, so a directory beyond that cannot be expressed without zip64.
    if (cdAbs > 0xFFFFFFFFu) return base::Fail(past4G());
    put32s(tail, 16, static_cast<std::uint32_t>(cdAbs));
  }
  // Testing cdSize first caps the memory read below and keeps the sum from wrapping.
  if (cdSize > static_cast<std::uint64_t>(kMaxCentralDir) ||
      cdAbs + cdSize > static_cast<std::uint64_t>(jv.size)) {
    return base::Fail(badDir());
  }
  std::string cd;
  err = ReadFull(j, cd, static_cast<std::int64_t>(cdAbs), static_cast<size_t>(cdSize));
  if (err && !isEOF(err)) return base::Fail(err);
  if (cd.size() != cdSize) return base::Fail(badDir());

  size_t at = 0;
  // The count is the archive's claim; a header that is short or lacks its signature ends the loop
  // with an error. Since at never passes cd.size(), the subtractions cannot wrap.
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (cd.size() - at < 46 || Get32(bytes(cd, at)) != 0x02014b50) return base::Fail(badDir());
    size_t nameLen = Get16(bytes(cd, at + 28)), extraLen = Get16(bytes(cd, at + 30)),
           commentLen = Get16(bytes(cd, at + 32));
    size_t len = 46 + nameLen + extraLen + commentLen;
    if (len > cd.size() - at) return base::Fail(badDir());
    std::uint32_t off32 = Get32(bytes(cd, at + 42));
    std::uint16_t disk16 = Get16(bytes(cd, at + 34));
    // A field of all ones says that the real value is in the zip64 extra field.
    bool offIn64 = off32 == 0xFFFFFFFFu, diskIn64 = disk16 == 0xFFFF;
    std::uint64_t off = off32, disk = disk16;
    size_t offAt = 0, diskAt = 0;  // positions in cd of the zip64 fields
    if (offIn64 || diskIn64) {
      const std::string_view extra(cd.data() + at + 46 + nameLen, extraLen);
      size_t data = 0, dataLen = 0;
      bool found = zip::WalkExtra(extra, [&](std::uint16_t id, std::string_view d) {
        if (id != 1) return false;
        // Kept as a position in cd, because the value is later overwritten in place.
        data = static_cast<size_t>(d.data() - cd.data());
        dataLen = d.size();
        return true;
      });
      if (!found) return base::Fail(badDir());
      // The zip64 field holds only the values marked in the header, in fixed order: both sizes,
      // offset, disk. With both sizes marked, the offset is at 16 and the disk at 24, so 28 bytes
      // are needed.
      size_t skip = 0;
      if (Get32(bytes(cd, at + 24)) == 0xFFFFFFFFu) skip += 8;
      if (Get32(bytes(cd, at + 20)) == 0xFFFFFFFFu) skip += 8;
      if (offIn64) {
        if (dataLen < skip + 8) return base::Fail(badDir());
        offAt = data + skip;
        off = Get64(bytes(cd, offAt));
        skip += 8;
      }
      if (diskIn64) {
        if (dataLen < skip + 4) return base::Fail(badDir());
        diskAt = data + skip;
        disk = Get32(bytes(cd, diskAt));
      }
    }
    if (disk >= volumes) return base::Fail(missingDisk(disk));
    if (off > static_cast<std::uint64_t>(jv.size)) return base::Fail(badDir());
    std::uint64_t abs = static_cast<std::uint64_t>(jv.starts[disk]) + off;
    if (offIn64) {
      put64s(cd, offAt, abs);
    } else {
      // The limit is one below the 32-bit maximum, since 0xFFFFFFFF would read as the zip64
      // marker.
      if (abs > 0xFFFFFFFEu) return base::Fail(past4G());
      put32s(cd, at + 42, static_cast<std::uint32_t>(abs));
    }
    // The disk is the last value in the extra field, so clearing its marker below shifts none of
    // the values before it.
    if (diskIn64) put32s(cd, diskAt, 0);
    put16s(cd, at + 34, 0);
    at += len;
  }
  // Both copies kept their length, so each patch covers exactly the bytes it was read from.
  out->patches.push_back(patch{e->Offset, std::move(tail)});
  out->patches.push_back(patch{static_cast<std::int64_t>(cdAbs), std::move(cd)});
  return out;
}

}  // namespace wendloft::unpack
