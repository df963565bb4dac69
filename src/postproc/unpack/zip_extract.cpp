// Zip sets read by our own zip reader: plain, numbered and spanned sets, entries
// decrypted with ZipCrypto or WinZip AES, names decoded, all fed to the writer.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/format.h"
#include "postproc/unpack/internal.h"
#include "postproc/unpack/name_decode.h"
#include "postproc/unpack/zip_crypto.h"

namespace wendloft::unpack {

namespace {

// Sizes are capped here before they become signed, so a huge declared size cannot turn negative.
constexpr std::uint64_t kMaxEntrySize = std::uint64_t{1} << 62;
// Stands in the method field of a WinZip AES entry; the real compression method is in the AES
// extra field.
constexpr std::uint16_t kAESMethod = 99;

// Passes the stream's errors through zipError.
class errorMapper final : public Stream {
 public:
  errorMapper(std::unique_ptr<Stream> rc, bool encrypted) : rc_(std::move(rc)), encrypted_(encrypted) {}
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    base::Error err = rc_->Read(buf, n);
    // errEOF is the normal end of the data and must reach the reader unchanged.
    if (err && !base::Is(err, errEOF)) return zipError(err, encrypted_);
    return err;
  }

 private:
  std::unique_ptr<Stream> rc_;
  bool encrypted_;
};

// A decrypted entry: at its end the finishing step runs, then the CRC-32 test.
class checked final : public Stream {
 public:
  checked(std::unique_ptr<Stream> r, std::function<base::Error()> finish, std::uint32_t want, bool check)
      : r_(std::move(r)), finish_(std::move(finish)), want_(want), check_(check) {}

  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    base::Error err = r_->Read(buf, n);
    h_ = static_cast<std::uint32_t>(::crc32(h_, buf.data(), static_cast<uInt>(n)));
    // done_ keeps a further read at the end from running finish_ again, which would finalize the
    // HMAC twice.
    if (!base::Is(err, errEOF) || done_) return err;
    done_ = true;
    if (finish_) {
      if (base::Error e = finish_()) return e;
    }
    // The sum is taken over the decompressed data. A mismatch is put down to the password, since
    // the short check in the encryption header lets some wrong ones through.
    if (check_ && h_ != want_) return ErrWrongPassword;
    return err;
  }

 private:
  std::unique_ptr<Stream> r_;
  std::function<base::Error()> finish_;
  std::uint32_t want_;
  bool check_;
  std::uint32_t h_ = 0;
  bool done_ = false;
};

// An entry that is encrypted: decrypted, then decompressed.
base::Result<std::unique_ptr<Stream>> openEncrypted(ReaderAt& r, std::int64_t size, const zip::Entry& e,
                                                    const std::string& password) {
  auto raw = zip::OpenRaw(r, size, e);
  if (!raw) return base::Fail(zipError(raw.error(), true));
  std::unique_ptr<Stream> s;
  std::function<base::Error()> finish;
  // These defaults hold for ZipCrypto, which has no finishing step; an AES entry replaces both
  // from its extra field.
  bool check = true;
  std::uint16_t method = e.Method;
  if (e.Method == kAESMethod) {
    auto field = findAESField(e.Extra);
    if (!field) return base::Fail(base::Errorf("%w: AES field", ErrDamaged));
    auto aes = newAESStream(std::move(*raw), e.CompressedSize, password, field->strength);
    if (!aes) return base::Fail(zipError(aes.error(), true));
    // The pointer stays good when s is moved or wrapped in an inflater, because only ownership
    // moves, not the object. The checked stream ends up holding both the object and the callback.
    aesStream* a = aes->get();
    finish = [a] { return a->verify(); };
    // AE-2 does not keep the CRC-32 of the data, so there the authentication code alone decides.
    check = field->version == 1;
    method = field->method;
    s = std::move(*aes);
  } else {
    auto zc = newCryptoStream(std::move(*raw), password, e, e.CompressedSize);
    if (!zc) return base::Fail(zipError(zc.error(), true));
    s = std::move(*zc);
  }
  // Data is compressed before it is encrypted, so the inflater goes on top of the decrypting
  // stream.
  switch (method) {
    case zip::kStore:
      break;
    case zip::kDeflate:
      s = zip::NewInflater(std::move(s));
      break;
    default:
      return base::Fail(base::Errorf("%w: compression method %d", ErrUnsupported, method));
  }
  return std::make_unique<checked>(std::move(s), std::move(finish), e.CRC32, check);
}

// A failure to open the archive: what is no zip is damaged.
base::Error openError(const base::Error& err) {
  // Both errors are wrapped, so callers can test for either; other failures, such as read errors,
  // pass through as they are.
  if (base::Is(err, zip::ErrFormat)) return base::Errorf("%w: %w", ErrDamaged, err);
  return err;
}

}  // namespace

base::Error zipError(const base::Error& err, bool encrypted) {
  // Errors already in this module's terms come back unchanged, so mapping twice does no harm:
  // openEncrypted maps its own and errorMapper maps again.
  if (base::Is(err, ErrWrongPassword) || base::Is(err, ErrDamaged) || base::Is(err, ErrUnsupported)) return err;
  if (base::Is(err, zip::ErrAlgorithm)) return base::Errorf("%w: %w", ErrUnsupported, err);
  if (base::Is(err, zip::ErrFormat)) return base::Errorf("%w: %w", ErrDamaged, err);
  if (base::Is(err, zip::ErrUnexpectedEOF)) return base::Errorf("%w: the data ends early", ErrDamaged);
  if (base::Is(err, zip::ErrDeflate) || base::Is(err, zip::ErrChecksum)) {
    // A wrong password that passed the header check decrypts to noise, which shows up as broken
    // Deflate data or a bad sum.
    if (encrypted) return ErrWrongPassword;
    return base::Errorf("%w: %w", ErrDamaged, err);
  }
  return err;
}

base::Result<std::unique_ptr<Stream>> openEntry(ReaderAt& r, std::int64_t size, const zip::Entry& e,
                                                const std::string& password) {
  // The plain path gets its length and CRC-32 checks from zip::Open; the encrypted path has its
  // own in checked.
  if (!e.Encrypted()) {
    auto s = zip::Open(r, size, e);
    if (!s) return base::Fail(zipError(s.error(), false));
    return std::make_unique<errorMapper>(std::move(*s), false);
  }
  auto s = openEncrypted(r, size, e, password);
  if (!s) return base::Fail(s.error());
  return std::make_unique<errorMapper>(std::move(*s), true);
}

base::Result<std::string> readEntry(ReaderAt& r, std::int64_t size, const zip::Entry& e,
                                    const std::string& password, size_t limit) {
  auto s = openEntry(r, size, e, password);
  if (!s) return base::Fail(s.error());
  std::string out;
  std::vector<std::uint8_t> buf(std::min<size_t>(limit, kBufSize));
  while (out.size() < limit) {
    size_t n = 0;
    // Each request is clipped to what limit still allows, so out does not grow past it.
    base::Error err = (*s)->Read(std::span(buf).first(std::min(buf.size(), limit - out.size())), n);
    // Appended before err is looked at, because the last bytes may arrive together with errEOF.
    out.append(reinterpret_cast<const char*>(buf.data()), n);
    if (base::Is(err, errEOF)) break;
    if (err) return base::Fail(err);
    if (n == 0) break;
  }
  return out;
}

base::Error extractZip(writer& w, const Set& set, const std::string& password) {
  // In these two layouts one archive runs through all volumes; for the others the first file is
  // the whole archive.
  const bool joinAll = set.layout == layoutZipNumbered || set.layout == layoutZipSplit;
  auto j = openJoined(joinAll ? set.Volumes : std::vector<std::string>{set.First()});
  if (!j) return j.error();
  // src borrows from j or disk, so both must live until the last entry is read.
  ReaderAt* src = j->get();
  const std::int64_t size = (*j)->size;
  std::unique_ptr<patched> disk;
  if (set.layout == layoutZipSplit) {
    auto p = zipDiskReader(**j);
    if (!p) return p.error();
    disk = std::move(*p);
    src = disk.get();
  }

  auto dir = zip::ReadDirectoryEnd(*src, size);
  if (!dir) return openError(dir.error());
  // A directory announcing more entries than may be written is refused before it is read.
  const auto announced = static_cast<std::int64_t>(std::min<std::uint64_t>(dir->Entries, INT64_MAX));
  if (base::Error e = w.declare(announced, 0)) return e;
  auto entries = zip::ReadEntries(*src, *dir);
  if (!entries) return openError(entries.error());

  std::vector<std::string> names;
  names.reserve(entries->size());
  std::int64_t total = 0;
  bool encrypted = false;
  // This pass settles strong encryption, the need for a password and the total size before
  // anything is written.
  for (const auto& e : *entries) {
    if ((e.Flags & zip::kFlagStrongEncryption) != 0) return base::Errorf("%w: strong encryption", ErrUnsupported);
    names.push_back(e.Name);
    // A name ending in a slash is a directory and has no data to decrypt, so it does not call for
    // a password.
    if (e.Encrypted() && !e.Name.ends_with('/')) encrypted = true;
    auto s = static_cast<std::int64_t>(std::min(e.UncompressedSize, kMaxEntrySize));
    // A total of -1 stands for a sum too large for 64 bits, and it stays -1. Two entries at the
    // cap get there: after the first, total is 2^62, which is more than 2^63 - 1 - 2^62.
    if (total >= 0) total = total > std::numeric_limits<std::int64_t>::max() - s ? -1 : total + s;
  }
  if (encrypted && password.empty()) return ErrNeedPassword;
  if (base::Error e = w.declare(static_cast<std::int64_t>(entries->size()), total)) return e;
  const nameDecoder decoder(names);
  names.clear();

  for (const auto& e : *entries) {
    if (base::Error c = w.ctxErr()) return c;
    std::string name = unicodePath(e.Extra, e.Name);
    // The Unicode path from the extra field wins; the decoder, built from all names of the
    // archive, is the fallback.
    if (name.empty()) name = decoder.decode(e.Name);
    const std::uint32_t mode = e.Mode();
    base::Error err;
    // A mode without type bits matches no case and is written as a regular file.
    switch (mode & S_IFMT) {
      case S_IFDIR:
        err = w.dir(name);
        break;
      case S_IFLNK: {
        // A link keeps its target as the entry's data, so it goes through the same decryption and
        // decompression as a file.
        auto target = readEntry(*src, size, e, password, kMaxLinkTarget);
        if (!target) return target.error();
        err = w.symlink(name, *target);
        break;
      }
      case S_IFCHR:
      case S_IFBLK:
      case S_IFIFO:
      case S_IFSOCK:
        break;  // devices, pipes and sockets are skipped
      default: {
        auto data = openEntry(*src, size, e, password);
        if (!data) return data.error();
        err = w.file(name, mode, e.Modified, **data,
                     static_cast<std::int64_t>(std::min(e.UncompressedSize, kMaxEntrySize)));
        break;
      }
    }
    // The first failure ends the extraction; later entries are not tried.
    if (err) return err;
  }
  return {};
}

}  // namespace wendloft::unpack
