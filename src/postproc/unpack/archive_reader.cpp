// 7z and RAR entries read through libarchive and handed to the writer.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/file.h"
#include "base/format.h"
#include "base/locale.h"
#include "postproc/unpack/internal.h"
#include "postproc/unpack/name_decode.h"
#include "postproc/unpack/sevenzip_tool.h"

namespace wendloft::unpack {

namespace {

// Cap for one entry's size in the sum below. With it, INT64_MAX - size stays positive and the
// overflow test cannot itself overflow.
constexpr std::int64_t kMaxEntrySize = std::int64_t{1} << 62;

// A libarchive failure: its errno and message.
struct archiveFault : base::Payload {
  // mapFault tests this for ENOENT and otherwise goes by the message.
  int code = 0;
  std::string message;
};

// Copies the message, since libarchive's string belongs to the handle and the error outlives it.
// The payload lets mapFault tell these errors from those of the writer or the volume reader.
base::Error fault(archive* a) {
  auto p = std::make_shared<archiveFault>();
  p->code = archive_errno(a);
  const char* m = archive_error_string(a);
  p->message = m != nullptr ? m : "unknown error";
  return base::WithPayload("unpack: " + p->message, p);
}

struct archiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using archivePtr = std::unique_ptr<archive, archiveFree>;

// A random-access reader as libarchive's seekable source.
struct readerSource {
  // Not owned: openArchive points it at the joined volumes that the same opened holds.
  ReaderAt* r = nullptr;
  std::int64_t size = 0;
  std::int64_t pos = 0;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(65536);
  // Keeps the first-hand read error. libarchive passes back only a code and text, so callers look
  // here before they build a fault.
  base::Error err;

  // Returns bytes read, 0 at the end, or -1 on failure. For a size of 100000 the calls give 65536,
  // then 34464, then 0. The returned block lies in buf and is overwritten by the next call.
  static la_ssize_t read(archive* a, void* data, const void** out) {
    auto* s = static_cast<readerSource*>(data);
    if (s->pos >= s->size) return 0;
    size_t want = static_cast<size_t>(std::min<std::int64_t>(s->buf.size(), s->size - s->pos));
    size_t n = 0;
    base::Error e = s->r->ReadAt({s->buf.data(), want}, s->pos, n);
    // An end-of-file result may still come with bytes, so it is counted like a normal read.
    if (e && !base::Is(e, errEOF)) {
      s->err = e;
      archive_set_error(a, EIO, "%s", e.Text().c_str());
      return -1;
    }
    s->pos += static_cast<std::int64_t>(n);
    *out = s->buf.data();
    return static_cast<la_ssize_t>(n);
  }
  static la_int64_t seek(archive*, void* data, la_int64_t off, int whence) {
    auto* s = static_cast<readerSource*>(data);
    // Any whence other than SEEK_SET and SEEK_CUR counts from the end, where off is normally
    // negative.
    std::int64_t next = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->pos + off : s->size + off;
    if (next < 0) return ARCHIVE_FATAL;
    // A seek past the end stops at size, so the next read reports the end instead of asking for a
    // negative length.
    s->pos = std::min(next, s->size);
    return s->pos;
  }
};

// Where one pass reads from: the volumes as one stream, or (RAR) the volume files.
struct opened {
  // libarchive keeps a raw pointer to src, and src one to j. Both live on the heap, so moving an
  // opened leaves those pointers valid.
  archivePtr a;
  std::unique_ptr<joined> j;
  std::unique_ptr<readerSource> src;
};

// Makes a fresh handle positioned before the first entry. libarchive reads forward, so list and
// readEntries each open the set for themselves.
base::Result<opened> openArchive(const Set& set, const std::string& password) {
  opened o;
  o.a.reset(archive_read_new());
  archive* a = o.a.get();
  switch (set.Format) {
    case Format::k7z:
      archive_read_support_format_7zip(a);
      break;
    case Format::kRar:
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      break;
    default:
      return base::Fail(base::Errorf("%w: format", ErrUnsupported));
  }
  if (!password.empty()) archive_read_add_passphrase(a, password.c_str());
  int rc = ARCHIVE_OK;
  if (set.Format == Format::kRar) {
    std::vector<const char*> names;
    // The pointers refer to the strings in set.Volumes, so the loop variable must be a reference;
    // a copy would leave them dangling.
    for (const auto& v : set.Volumes) names.push_back(v.c_str());
    // The list ends at a null pointer, since no count is passed.
    names.push_back(nullptr);
    rc = archive_read_open_filenames(a, names.data(), 65536);
  } else {
    // 7z volumes are plain cuts of one file, so they are read as a single seekable stream.
    auto j = openJoined(set.Volumes);
    if (!j) return base::Fail(j.error());
    o.j = std::move(*j);
    o.src = std::make_unique<readerSource>();
    o.src->r = o.j.get();
    o.src->size = o.j->size;
    archive_read_set_read_callback(a, &readerSource::read);
    archive_read_set_seek_callback(a, &readerSource::seek);
    archive_read_set_callback_data(a, o.src.get());
    rc = archive_read_open1(a);
  }
  if (rc != ARCHIVE_OK) {
    // A read error from the volumes says more than libarchive's wrapper around it, so it wins.
    if (o.src && o.src->err) return base::Fail(o.src->err);
    return base::Fail(fault(a));
  }
  return o;
}

// An entry's data as a writer stream.
class entryStream final : public Stream {
 public:
  entryStream(archive* a, readerSource* src) : a_(a), src_(src) {}
  // Reads from the entry whose header was read last, so a stream must be used up before the next
  // header. Any negative result, a warning included, is an error. src_ is null for RAR, where
  // libarchive opens the files itself.
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    n = 0;
    la_ssize_t got = archive_read_data(a_, buf.data(), buf.size());
    if (got > 0) {
      n = static_cast<size_t>(got);
      return {};
    }
    if (got == 0) return errEOF;
    if (src_ != nullptr && src_->err) return src_->err;
    return fault(a_);
  }

 private:
  archive* a_;
  readerSource* src_;
};

// An unset time gives nullopt rather than 1970. Nanoseconds are cut to whatever precision
// TimePoint has.
std::optional<TimePoint> mtimeOf(archive_entry* e) {
  if (!archive_entry_mtime_is_set(e)) return std::nullopt;
  return TimePoint(std::chrono::seconds(archive_entry_mtime(e))) +
         std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(archive_entry_mtime_nsec(e)));
}

// 7z and RAR names come as Unicode: libarchive's UTF-8 form, else the bytes it
// has, with what is not UTF-8 replaced.
std::string entryName(archive_entry* e) {
  // Built once on first use and shared by all later calls.
  static const nameDecoder unicode({});
  if (const char* u = archive_entry_pathname_utf8(e)) return unicode.decode(u);
  if (const char* p = archive_entry_pathname(e)) return unicode.decode(p);
  return {};
}

// Callers leave off a word's first letter so that both cases match: "ncrypt" finds "Encrypted" and
// "encrypted".
bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// Whether the failure comes from data that could not be decrypted.
bool encryptionFault(const base::Error& e) {
  // Errors without libarchive's payload, such as a failed volume read, are never taken for
  // encryption.
  const auto* f = base::As<archiveFault>(e);
  if (f == nullptr) return false;
  return contains(f->message, "ncrypt") || contains(f->message, "assphrase");
}

// libarchive's failures mapped to the package's errors; ours pass unchanged.
base::Error mapFault(const base::Error& e, const std::string& password, bool encrypted) {
  const auto* f = base::As<archiveFault>(e);
  if (f == nullptr) return e;
  const std::string& m = f->message;
  // Must precede the general test: "Incorrect passphrase" also contains "assphrase", which with an
  // empty password would give ErrNeedPassword.
  if (contains(m, "Incorrect passphrase")) return ErrWrongPassword;
  // For an encrypted entry a checksum mismatch points to the key, not to damage: data decrypted
  // with a wrong password is noise.
  if (encryptionFault(e) || (encrypted && (contains(m, "CRC") || contains(m, "checksum")))) {
    return password.empty() ? ErrNeedPassword : ErrWrongPassword;
  }
  // With a password given, whatever else libarchive reports on an encrypted entry is put down to
  // the password, so the tests below see only plain entries or an empty password.
  if (encrypted && !password.empty()) return ErrWrongPassword;
  // A file that does not exist while the set is being read is one of its volumes.
  if (f->code == ENOENT) return base::Errorf("%w: %w", ErrMissingVolume, e);
  if (contains(m, "CRC") || contains(m, "checksum")) {
    return base::Errorf("%w: a file does not match its checksum", ErrDamaged);
  }
  if (contains(m, "runcated") || contains(m, "remature") || contains(m, "nexpected end")) {
    return base::Errorf("%w: the data ends early", ErrDamaged);
  }
  if (contains(m, "dictionary") || contains(m, "nsupported") || contains(m, "not supported")) {
    return base::Errorf("%w: %w", ErrUnsupported, e);
  }
  // What no pattern matched counts as damage, with libarchive's own words kept in the text.
  return base::Errorf("%w: %w", ErrDamaged, e);
}

// What the first pass learns: entries and bytes for declare, and whether decryption is needed.
struct listing {
  std::int64_t count = 0;
  std::int64_t total = 0;
  bool encrypted = false;
};

// Goes through the headers without extracting data. An encryption failure is a result, not an
// error: it returns what was counted so far with encrypted set. The count includes entries that
// readEntries later skips.
base::Result<listing> list(const Set& set, const std::string& password, writer& w) {
  auto o = openArchive(set, password);
  if (!o) return base::Fail(o.error());
  archive* a = o->a.get();
  listing l;
  for (;;) {
    if (base::Error e = w.ctxErr()) return base::Fail(e);
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall with severity, so warnings pass and only failed or fatal headers
    // stop the pass.
    if (rc < ARCHIVE_WARN) {
      base::Error err = o->src && o->src->err ? o->src->err : fault(a);
      if (encryptionFault(err)) {
        l.encrypted = true;
        return l;
      }
      return base::Fail(err);
    }
    ++l.count;
    if (archive_entry_is_encrypted(e)) l.encrypted = true;
    std::int64_t size = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    // A negative size counts as 0, so a false header cannot lower the total.
    size = std::clamp<std::int64_t>(size, 0, kMaxEntrySize);
    // Two entries of 2^62 show it: the first makes total 2^62, and INT64_MAX - 2^62 is 2^62 - 1,
    // so the second sets -1. Being negative, total then stays -1 for the rest of the list.
    if (l.total > INT64_MAX - size) l.total = -1;  // overflow: refused by declare
    if (l.total >= 0) l.total += size;
  }
  return l;
}

// Second pass, run after declare has accepted the totals. Each entry goes to the writer by type,
// and the first error ends the pass.
base::Error readEntries(const Set& set, const std::string& password, writer& w) {
  auto o = openArchive(set, password);
  if (!o) return o.error();
  archive* a = o->a.get();
  for (;;) {
    if (base::Error e = w.ctxErr()) return e;
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return o->src && o->src->err ? o->src->err : fault(a);
    std::string nm = entryName(e);
    // Skipping needs no cleanup: the next header call passes over unread data.
    if (nm.empty()) continue;
    bool encrypted = archive_entry_is_encrypted(e) != 0;
    base::Error err;
    if (archive_entry_hardlink(e) != nullptr) {
      continue;  // hard links and file copies are left out
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        err = w.dir(nm);
        break;
      case AE_IFLNK: {
        std::string target;
        if (const char* t = archive_entry_symlink_utf8(e)) target = t;
        else if (const char* t2 = archive_entry_symlink(e)) target = t2;
        if (target.empty()) {
          // Readers that keep the target as the entry's data.
          entryStream s(a, o->src.get());
          std::vector<std::uint8_t> b(kMaxLinkTarget);
          size_t n = 0;
          base::Error re = s.Read(b, n);
          if (re && !base::Is(re, errEOF)) {
            err = re;
            // Leaves the switch, so no link is made and err is handled below like any other
            // entry's error.
            break;
          }
          target.assign(reinterpret_cast<const char*>(b.data()), n);
        }
        err = w.symlink(nm, target);
        break;
      }
      case AE_IFREG:
      // An entry without a stated type is treated as a regular file.
      case 0: {
        entryStream s(a, o->src.get());
        // A size of -1 tells the writer that the archive gives none.
        err = w.file(nm, archive_entry_perm(e), mtimeOf(e), s, archive_entry_size_is_set(e) ? archive_entry_size(e) : -1);
        break;
      }
      default:
        break;  // devices, pipes and sockets are skipped
    }
    // Uses the entry's own encrypted flag, so a plain file's bad checksum is reported as damage
    // even in a partly encrypted archive.
    if (err) return mapFault(err, password, encrypted);
  }
}

}  // namespace

namespace {

base::Error readSet(writer& w, const Set& set, const std::string& password) {
  // Stays in force for the whole function, covering both passes.
  base::ScopedUTF8CType utf8;  // entry names come out as UTF-8 only under it
  auto l = list(set, password, w);
  if (!l) return mapFault(l.error(), password, false);
  if (l->encrypted && set.Format == Format::k7z) {
    // libarchive cannot decrypt 7z: the 7-Zip program extracts it.
    if (password.empty()) return ErrNeedPassword;
    return sevenZipTool(w, set, password);
  }
  // The totals are checked before any entry is written, so an archive that claims too much is
  // refused early.
  if (base::Error e = w.declare(l->count, l->total)) return e;
  base::Error e = readEntries(set, password, w);
  if (e) return mapFault(e, password, l->encrypted);
  return {};
}

}  // namespace

// Encrypted sets are also accepted here; readSet passes them to the 7-Zip program once it has a
// password.
base::Error extract7z(writer& w, const Set& set, const std::string& password) {
  return readSet(w, set, password);
}

// Scans the first volume before libarchive opens anything, so an encrypted set gets the same
// answer with or without a password.
base::Error extractRar(writer& w, const Set& set, const std::string& password) {
  // Nothing here can decrypt RAR, so a password would not help.
  if (rarScan(set.First()).encrypted) return base::Errorf("%w: encrypted RAR", ErrUnsupported);
  return readSet(w, set, password);
}

}  // namespace wendloft::unpack
