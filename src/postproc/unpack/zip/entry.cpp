/*
 * Turns a directory entry into a stream of its data by stacking readers. DataOffset finds where
 * the stored bytes begin, OpenRaw lays a bounded window over them, and Open adds an inflater for
 * Deflate and a last layer that counts and sums what comes out. Each layer owns the one below and
 * pulls from it on demand, while the source is only borrowed. The CRC-32 verdict comes with the
 * end of the data, so a caller that stops earlier does not get it.
 */
#include "postproc/unpack/zip/entry.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace wendloft::zip {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::int64_t kLocalHeaderSize = 30;
constexpr size_t kInflateInput = 65536;

// A range of the source.
class section final : public Stream {
 public:
  section(ReaderAt& r, std::int64_t from, std::uint64_t len) : r_(r), pos_(from), left_(len) {}

  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    n = 0;
    if (left_ == 0) return ErrEOF;
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), left_));
    base::Error err = r_.ReadAt(buf.first(want), pos_, n);
    pos_ += static_cast<std::int64_t>(n);
    left_ -= n;
    // The source may end exactly with the last byte. That is no error here, and the next call
    // gives ErrEOF because left_ is 0.
    if (base::Is(err, ErrEOF)) return left_ == 0 ? base::Error{} : ErrUnexpectedEOF;
    return err;
  }

 private:
  ReaderAt& r_;
  std::int64_t pos_;
  std::uint64_t left_;
};

class inflater final : public Stream {
 public:
  explicit inflater(std::unique_ptr<Stream> src) : src_(std::move(src)), in_(kInflateInput) {
    // Negative window bits select raw Deflate. A constructor cannot return an error, so ok_ keeps
    // the outcome for Read and the destructor.
    ok_ = inflateInit2(&zs_, -15) == Z_OK;
  }
  ~inflater() override {
    if (ok_) inflateEnd(&zs_);
  }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  base::Error Read(std::span<std::uint8_t> out, size_t& n) override {
    n = 0;
    if (!ok_) return base::New("zip: cannot start inflating");
    if (ended_) return ErrEOF;
    // Without room for output n would stay 0 and the loop could spin forever.
    if (out.empty()) return {};
    while (n == 0) {
      if (zs_.avail_in == 0 && !srcEnded_) {
        size_t got = 0;
        base::Error err = src_->Read(in_, got);
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(got);
        if (base::Is(err, ErrEOF)) {
          srcEnded_ = true;
        } else if (err) {
          return err;
        }
      }
      zs_.next_out = out.data();
      // avail_out can be narrower than size_t, so a huge buffer gets at most 1 GiB per call.
      zs_.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), 1u << 30));
      int rc = inflate(&zs_, Z_NO_FLUSH);
      n = static_cast<size_t>(zs_.next_out - out.data());
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return n > 0 ? base::Error{} : ErrEOF;
      }
      // Z_BUF_ERROR is not among the failures: it only means no progress was possible, and the
      // loop fetches more input or stops at the test below.
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) return ErrDeflate;
      if (rc == Z_MEM_ERROR) return base::New("zip: out of memory while inflating");
      if (n == 0 && zs_.avail_in == 0 && srcEnded_) return ErrUnexpectedEOF;
    }
    return {};
  }

 private:
  std::unique_ptr<Stream> src_;
  std::vector<std::uint8_t> in_;
  z_stream zs_{};
  bool ok_ = false;
  bool ended_ = false;
  bool srcEnded_ = false;
};

// Counts and sums what passes and checks both against the entry at the end.
class checkedData final : public Stream {
 public:
  checkedData(std::unique_ptr<Stream> r, std::uint64_t size, std::uint32_t crc)
      : r_(std::move(r)), size_(size), want_(crc) {}

  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override {
    base::Error err = r_->Read(buf, n);
    // count_ never exceeds size_, so the subtraction cannot wrap. With size_ 10 and count_ 8, an n
    // of 3 is refused since only 2 are left.
    if (n > size_ - count_) {
      n = 0;  // nothing past the declared size is passed on
      return ErrFormat;
    }
    count_ += n;
    crc_ = static_cast<std::uint32_t>(::crc32(crc_, buf.data(), static_cast<uInt>(n)));
    if (!base::Is(err, ErrEOF)) return err;
    if (count_ != size_) return ErrUnexpectedEOF;
    if (crc_ != want_) return ErrChecksum;
    return err;
  }

 private:
  std::unique_ptr<Stream> r_;
  std::uint64_t size_;
  std::uint64_t count_ = 0;
  std::uint32_t want_;
  std::uint32_t crc_ = 0;
};

}  // namespace

base::Result<std::int64_t> DataOffset(ReaderAt& r, std::int64_t size, const Entry& e) {
  if (e.HeaderOffset < 0 || e.HeaderOffset > size - kLocalHeaderSize) return base::Fail(ErrFormat);
  std::string h;
  base::Error err = ReadFull(r, h, e.HeaderOffset, kLocalHeaderSize);
  if (err) return base::Fail(base::Is(err, ErrEOF) ? ErrUnexpectedEOF : err);
  if (Get32(h.data()) != kLocalSignature) return base::Fail(ErrFormat);
  // Both lengths come from the local header, as its extra field may differ from the directory's. A
  // header at 100 with an 8-byte name and 20 extra bytes puts the data at 100 + 30 + 8 + 20 = 158.
  return e.HeaderOffset + kLocalHeaderSize + Get16(h.data() + 26) + Get16(h.data() + 28);
}

base::Result<std::unique_ptr<Stream>> OpenRaw(ReaderAt& r, std::int64_t size, const Entry& e) {
  auto off = DataOffset(r, size, e);
  if (!off) return base::Fail(off.error());
  return std::make_unique<section>(r, *off, e.CompressedSize);
}

base::Result<std::unique_ptr<Stream>> Open(ReaderAt& r, std::int64_t size, const Entry& e) {
  auto raw = OpenRaw(r, size, e);
  if (!raw) return base::Fail(raw.error());
  std::unique_ptr<Stream> data;
  switch (e.Method) {
    case kStore:
      data = std::move(*raw);
      break;
    case kDeflate:
      data = NewInflater(std::move(*raw));
      break;
    default:
      return base::Fail(ErrAlgorithm);
  }
  return std::make_unique<checkedData>(std::move(data), e.UncompressedSize, e.CRC32);
}

std::unique_ptr<Stream> NewInflater(std::unique_ptr<Stream> src) { return std::make_unique<inflater>(std::move(src)); }

}  // namespace wendloft::zip
