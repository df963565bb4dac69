// Decryption of zip entries: traditional PKWARE encryption (ZipCrypto) and
// WinZip AES (AE-1 and AE-2) with its authentication code.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "postproc/unpack/zip/directory.h"
#include "postproc/unpack/zip/entry.h"

namespace wendloft::unpack {

// The three keys of traditional PKWARE encryption.
class zipCrypto {
 public:
  explicit zipCrypto(std::string_view password);
  // Decrypts one byte and updates the keys with the plain byte.
  std::uint8_t decrypt(std::uint8_t c) {
    std::uint32_t t = (k2 | 2) & 0xFFFF;
    auto p = static_cast<std::uint8_t>(c ^ static_cast<std::uint8_t>((t * (t ^ 1)) >> 8));
    update(p);
    return p;
  }

 private:
  void update(std::uint8_t b);
  std::uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
};

inline constexpr size_t kCryptoHeader = 12;

// The data after the 12-byte encryption header, decrypted.
class cryptoStream final : public zip::Stream {
 public:
  cryptoStream(std::unique_ptr<zip::Stream> r, zipCrypto z) : r_(std::move(r)), z_(z) {}
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override;

 private:
  std::unique_ptr<zip::Stream> r_;
  zipCrypto z_;
};

// raw: the entry's stored bytes (compressed size of them). The header's check
// byte must match the entry's CRC-32 or its MS-DOS time (ErrWrongPassword).
base::Result<std::unique_ptr<cryptoStream>> newCryptoStream(std::unique_ptr<zip::Stream> raw,
                                                            std::string_view password, const zip::Entry& e,
                                                            std::uint64_t compressed);

inline constexpr size_t kAESCode = 10;  // the stored authentication code
inline constexpr size_t kAESVerifier = 2;
inline constexpr int kAESIterations = 1000;
inline constexpr size_t kDrainPiece = 32768;

// The ciphertext after salt and verifier, decrypted with AES in counter mode;
// verify checks the authentication code that follows it.
class aesStream final : public zip::Stream {
 public:
  base::Error Read(std::span<std::uint8_t> buf, size_t& n) override;
  // Reads what decompression left of the ciphertext, then compares the stored
  // code with the HMAC-SHA1 of the whole ciphertext (ErrWrongPassword).
  base::Error verify();

 private:
  friend base::Result<std::unique_ptr<aesStream>> newAESStream(std::unique_ptr<zip::Stream>, std::uint64_t,
                                                               std::string_view, int);
  struct cipherFree {
    void operator()(EVP_CIPHER_CTX* c) const;
  };
  struct macFree {
    void operator()(EVP_MAC_CTX* c) const;
  };
  aesStream() = default;
  base::Error refill();

  std::unique_ptr<zip::Stream> raw;
  std::uint64_t left = 0;  // ciphertext not read yet
  std::unique_ptr<EVP_CIPHER_CTX, cipherFree> b;
  std::unique_ptr<EVP_MAC_CTX, macFree> mac;
  std::array<std::uint8_t, 16> ctr{};
  std::vector<std::uint8_t> ks;  // key stream, several blocks at once
  size_t used = 0;               // bytes of ks already used
};

// strength: 1, 2 or 3 for AES-128, -192 and -256.
base::Result<std::unique_ptr<aesStream>> newAESStream(std::unique_ptr<zip::Stream> raw, std::uint64_t compressed,
                                                      std::string_view password, int strength);

// The WinZip AES extra field (ID 0x9901).
struct aesField {
  std::uint16_t version = 0;  // 1: AE-1 (CRC-32 kept), 2: AE-2
  int strength = 0;
  std::uint16_t method = 0;  // the method of the data once decrypted
};
std::optional<aesField> findAESField(std::string_view extra);

}  // namespace wendloft::unpack
