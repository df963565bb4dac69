/*
 * Produces test bytes on demand and hashes them through OpenSSL. Bytes and Sha256 first clamp the
 * wanted range to the body, because Fill checks no bounds. Fill then copies from the fixed string
 * if there is one, or else builds the slice from Block, whose value depends on nothing but the
 * seed and the block number. Hasher turns bytes into hex text for the body, string and file hashes
 * alike, so their results can be compared directly.
 */
#include "testing/body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/format.h"

namespace wendloft::testing {

namespace {

constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

// Counting from index + 1 matters for seed 0: z would otherwise start at 0 in block 0, and the
// shifts and multiplications would leave it 0.
inline std::uint64_t Block(std::uint64_t seed, std::uint64_t index) {
  std::uint64_t z = seed + (index + 1) * kGamma;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Fixes the byte order so that a seed gives the same body on any host: 0x0102 is stored as 02 01
// and six zero bytes.
inline void StoreLE(std::uint64_t v, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  }
}

// Owns the OpenSSL context, so copying is deleted to prevent a double free. Hex finalizes the
// digest: call it once, after the last Update.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Hasher() { EVP_MD_CTX_free(ctx_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(const char* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
      // High half first: 0xba gives index 11, 'b', then index 10, 'a'.
      out.push_back(kHex[md[i] >> 4]);
      out.push_back(kHex[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

Body Body::Generated(std::uint64_t seed, std::uint64_t size) {
  Body b;
  b.seed_ = seed;
  b.size_ = size;
  return b;
}

Body Body::Fixed(std::string bytes) {
  Body b;
  // The size has to be read before the next line moves the string away.
  b.size_ = bytes.size();
  b.fixed_ = std::make_shared<const std::string>(std::move(bytes));
  return b;
}

void Body::Fill(std::uint64_t offset, std::span<char> out) const {
  // An empty span may have a null data pointer, which must not reach memcpy.
  if (out.empty()) return;
  if (fixed_) {
    std::memcpy(out.data(), fixed_->data() + offset, out.size());
    return;
  }
  char* p = out.data();
  std::size_t left = out.size();
  // For offset 13 and 987 bytes, index is 1 and skip is 5: three bytes come from the end of block
  // 1, then 123 whole blocks follow and nothing is left over.
  std::uint64_t index = offset / 8;
  std::size_t skip = offset % 8;
  if (skip != 0) {  // the tail of a partial first block
    char block[8];
    StoreLE(Block(seed_, index++), block);
    // The slice may end inside this same block: offset 3 with length 1 copies one byte, not five.
    std::size_t n = std::min<std::size_t>(8 - skip, left);
    std::memcpy(p, block + skip, n);
    p += n;
    left -= n;
  }
  for (; left >= 8; left -= 8, p += 8) StoreLE(Block(seed_, index++), p);
  if (left > 0) {
    char block[8];
    StoreLE(Block(seed_, index), block);
    std::memcpy(p, block, left);
  }
}

std::string Body::Bytes(std::uint64_t offset, std::uint64_t length) const {
  if (offset >= size_) return {};
  // Comparing with the space left avoids computing offset + length, which would wrap for the
  // default length; the check above keeps the subtraction from wrapping.
  length = std::min(length, size_ - offset);
  std::string out(length, '\0');
  Fill(offset, std::span<char>(out.data(), out.size()));
  return out;
}

std::string Body::Sha256(std::uint64_t offset, std::uint64_t length) const {
  Hasher h;
  // A range that starts at or past the end is hashed as empty input.
  if (offset < size_) {
    length = std::min(length, size_ - offset);
    if (fixed_) {
      h.Update(fixed_->data() + offset, length);
    } else {
      // Generated bytes pass through a 1 MiB buffer, so memory use does not grow with the body.
      std::vector<char> buf(1 << 20);
      while (length > 0) {
        std::size_t n = std::min<std::uint64_t>(buf.size(), length);
        Fill(offset, std::span<char>(buf.data(), n));
        h.Update(buf.data(), n);
        offset += n;
        length -= n;
      }
    }
  }
  return h.Hex();
}

std::string Sha256Hex(std::string_view bytes) {
  Hasher h;
  h.Update(bytes.data(), bytes.size());
  return h.Hex();
}

base::Result<std::string> FileSha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("open %q: %s", path.string(), std::strerror(errno)));
  Hasher h;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes are in the
    // buffer and must be hashed before the loop ends.
    if (in.gcount() > 0) h.Update(buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // The loop ends both at end of file and on a read error; bad() tells the error apart.
  if (in.bad()) return base::Fail(base::Errorf("read %q failed", path.string()));
  return h.Hex();
}

}  // namespace wendloft::testing
