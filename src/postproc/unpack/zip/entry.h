// The data of a zip entry: its stored bytes after the local header, raw Deflate
// decompression, and the decompressed data with its size and CRC-32 checked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "postproc/unpack/zip/directory.h"

namespace wendloft::zip {

inline const base::Error ErrAlgorithm = base::New("zip: unsupported compression algorithm");
inline const base::Error ErrChecksum = base::New("zip: checksum error");
inline const base::Error ErrDeflate = base::New("zip: corrupt deflate data");

// A stream of bytes. Read fills at most buf.size() bytes and gives ErrEOF, with
// or without bytes, once the stream has ended.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual base::Error Read(std::span<std::uint8_t> buf, size_t& n) = 0;
};

// Where the entry's stored bytes begin, from its local header (ErrFormat when the
// header is missing or broken).
base::Result<std::int64_t> DataOffset(ReaderAt& r, std::int64_t size, const Entry& e);

// The entry's stored bytes, as they are (still compressed, still encrypted).
// A source that ends before them gives ErrUnexpectedEOF. r must outlive the stream.
base::Result<std::unique_ptr<Stream>> OpenRaw(ReaderAt& r, std::int64_t size, const Entry& e);

// The entry's data, stored or Deflate, decompressed. At its end the length must
// be the uncompressed size (ErrUnexpectedEOF when shorter, ErrFormat when longer)
// and the CRC-32 the entry's (ErrChecksum). Other methods give ErrAlgorithm.
base::Result<std::unique_ptr<Stream>> Open(ReaderAt& r, std::int64_t size, const Entry& e);

// Raw Deflate (no zlib header) over src. Corrupt data gives ErrDeflate, a source
// that ends before the last block ErrUnexpectedEOF.
std::unique_ptr<Stream> NewInflater(std::unique_ptr<Stream> src);

}  // namespace wendloft::zip
