/*
 * Builds decrypting streams over an entry's stored bytes for the two kinds of zip encryption. Each
 * factory consumes the encryption header at the front, tests the password against a short check
 * value in it, and returns a stream that decrypts in place whatever the raw stream delivers.
 * Cipher state runs on from byte to byte, so the data can be read only once and in order. With
 * AES, Read and verify share the raw stream, the count of ciphertext left and a running HMAC;
 * verify has to come last, because it finishes the HMAC and reads the code behind the ciphertext.
 */
#include "postproc/unpack/zip_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

#include "base/format.h"
#include "postproc/unpack/unpack.h"

namespace wendloft::unpack {

namespace {

constexpr std::uint16_t kAESExtra = 0x9901;
constexpr size_t kKeyStreamBlocks = 256;

// A bare table step, without the inversions zlib's crc32() applies before and after, because the
// ZipCrypto keys are raw CRC registers.
std::uint32_t crcByte(std::uint32_t crc, std::uint8_t b) {
  static const z_crc_t* table = get_crc_table();
  return (crc >> 8) ^ static_cast<std::uint32_t>(table[(crc ^ b) & 0xFF]);
}

base::Error endsEarly() { return base::Errorf("%w: the data ends early", ErrDamaged); }
base::Error tooShort() { return base::Errorf("%w: encrypted entry too short", ErrDamaged); }

// Reads exactly buf.size() bytes.
base::Error readExactly(zip::Stream& s, std::span<std::uint8_t> buf) {
  size_t have = 0;
  while (have < buf.size()) {
    size_t n = 0;
    base::Error err = s.Read(buf.subspan(have), n);
    have += n;
    if (have == buf.size()) return {};
    // A read that gives neither bytes nor an error counts as the end, so the loop cannot spin.
    if (base::Is(err, zip::ErrEOF) || (!err && n == 0)) return endsEarly();
    if (err) return err;
  }
  return {};
}

// ECB serves to encrypt counter blocks into key stream. OpenSSL's own CTR mode counts big-endian,
// while refill needs a counter with its lowest byte first.
const EVP_CIPHER* aesECB(size_t key) {
  return key == 16 ? EVP_aes_128_ecb() : key == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

}  // namespace

zipCrypto::zipCrypto(std::string_view password) {
  for (char c : password) update(static_cast<std::uint8_t>(c));
}

void zipCrypto::update(std::uint8_t b) {
  // The order matters: k1 takes the low byte of the new k0, and k2 the top byte of the new k1.
  k0 = crcByte(k0, b);
  k1 = (k1 + (k0 & 0xFF)) * 134775813 + 1;
  k2 = crcByte(k2, static_cast<std::uint8_t>(k1 >> 24));
}

base::Error cryptoStream::Read(std::span<std::uint8_t> buf, size_t& n) {
  base::Error err = r_->Read(buf, n);
  for (size_t i = 0; i < n; ++i) buf[i] = z_.decrypt(buf[i]);
  return err;
}

base::Result<std::unique_ptr<cryptoStream>> newCryptoStream(std::unique_ptr<zip::Stream> raw,
                                                            std::string_view password, const zip::Entry& e,
                                                            std::uint64_t compressed) {
  if (compressed < kCryptoHeader) return base::Fail(tooShort());
  zipCrypto z(password);
  std::array<std::uint8_t, kCryptoHeader> header{};
  if (base::Error err = readExactly(*raw, header)) return base::Fail(err);
  std::uint8_t check = 0;
  // Only the last byte is compared, but all 12 must be decrypted to bring the keys into step with
  // the data. With at most two accepted values out of 256, a wrong password can still pass and
  // show up later.
  for (std::uint8_t c : header) check = z.decrypt(c);
  // Writers that stream the entry check against the time, the others against
  // the CRC-32; either is accepted.
  if (check != static_cast<std::uint8_t>(e.CRC32 >> 24) && check != static_cast<std::uint8_t>(e.ModifiedTime >> 8)) {
    return base::Fail(ErrWrongPassword);
  }
  return std::make_unique<cryptoStream>(std::move(raw), z);
}

void aesStream::cipherFree::operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
void aesStream::macFree::operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }

base::Result<std::unique_ptr<aesStream>> newAESStream(std::unique_ptr<zip::Stream> raw, std::uint64_t compressed,
                                                      std::string_view password, int strength) {
  if (strength < 1 || strength > 3) return base::Fail(base::Errorf("%w: AES strength %d", ErrUnsupported, strength));
  const size_t salt = 4 + 4 * static_cast<size_t>(strength);  // 8, 12, 16
  const size_t key = 8 + 8 * static_cast<size_t>(strength);   // 16, 24, 32
  if (compressed < salt + kAESVerifier + kAESCode) return base::Fail(tooShort());
  std::vector<std::uint8_t> head(salt + kAESVerifier);
  if (base::Error err = readExactly(*raw, head)) return base::Fail(err);

  // Holds the AES key, the HMAC key and the verifier in that order: 16 + 16 + 2 = 34 bytes for
  // strength 1.
  std::vector<std::uint8_t> derived(2 * key + kAESVerifier);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), head.data(), static_cast<int>(salt),
                        kAESIterations, EVP_sha1(), static_cast<int>(derived.size()), derived.data()) != 1) {
    return base::Fail(base::New("unpack: cannot derive the AES key"));
  }
  // Wipes the keys on every way out from here. The OpenSSL contexts keep their own key state, so
  // the stream works on afterwards.
  struct cleanse {
    std::vector<std::uint8_t>& v;
    ~cleanse() { OPENSSL_cleanse(v.data(), v.size()); }
  } wipe{derived};
  if (!std::equal(derived.end() - kAESVerifier, derived.end(), head.end() - kAESVerifier)) {
    return base::Fail(ErrWrongPassword);
  }

  std::unique_ptr<aesStream> s(new aesStream());
  s->raw = std::move(raw);
  // The length test above keeps this from wrapping. At strength 3, 100 stored bytes leave 100 - 16
  // - 2 - 10 = 72 of ciphertext.
  s->left = compressed - salt - kAESVerifier - kAESCode;
  s->b.reset(EVP_CIPHER_CTX_new());
  if (!s->b || EVP_EncryptInit_ex(s->b.get(), aesECB(key), nullptr, derived.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(s->b.get(), 0) != 1) {
    return base::Fail(base::New("unpack: cannot start AES"));
  }
  // The context holds its own reference to the algorithm, so this one can be freed right after.
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac != nullptr) s->mac.reset(EVP_MAC_CTX_new(hmac));
  EVP_MAC_free(hmac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  if (!s->mac || EVP_MAC_init(s->mac.get(), derived.data() + key, key, params) != 1) {
    return base::Fail(base::New("unpack: cannot start HMAC-SHA1"));
  }
  s->ctr[0] = 1;
  s->ks.resize(16 * kKeyStreamBlocks);
  // Marks the key stream as used up, so the first byte read calls refill.
  s->used = s->ks.size();
  return s;
}

base::Error aesStream::refill() {
  std::vector<std::uint8_t> blocks(ks.size());
  for (size_t i = 0; i < blocks.size(); i += 16) {
    std::copy(ctr.begin(), ctr.end(), blocks.begin() + static_cast<std::ptrdiff_t>(i));
    // Adds one with the lowest byte first, carrying on only while a byte wraps: FF 00 becomes 00
    // 01.
    for (auto& byte : ctr) {
      if (++byte != 0) break;
    }
  }
  int out = 0;
  if (EVP_EncryptUpdate(b.get(), ks.data(), &out, blocks.data(), static_cast<int>(blocks.size())) != 1 ||
      out != static_cast<int>(ks.size())) {
    return base::New("unpack: AES failed");
  }
  used = 0;
  return {};
}

base::Error aesStream::Read(std::span<std::uint8_t> buf, size_t& n) {
  n = 0;
  if (left == 0) return zip::ErrEOF;
  size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), left));
  base::Error err = raw->Read(buf.first(want), n);
  left -= n;
  // The code covers the ciphertext, so the HMAC must take buf before the loop below overwrites it
  // with plain bytes.
  if (n > 0 && EVP_MAC_update(mac.get(), buf.data(), n) != 1) return base::New("unpack: HMAC-SHA1 failed");
  for (size_t i = 0; i < n; ++i) {
    if (used == ks.size()) {
      if (base::Error e = refill()) return e;
    }
    buf[i] ^= ks[used++];
  }
  if (base::Is(err, zip::ErrEOF)) return left == 0 ? base::Error{} : endsEarly();
  return err;
}

base::Error aesStream::verify() {
  // What decompression left of the ciphertext still counts for the code.
  std::vector<std::uint8_t> piece(static_cast<size_t>(std::min<std::uint64_t>(left, kDrainPiece)));
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(piece.size(), left));
    size_t n = 0;
    base::Error err = raw->Read(std::span(piece).first(want), n);
    left -= n;
    if (n > 0 && EVP_MAC_update(mac.get(), piece.data(), n) != 1) return base::New("unpack: HMAC-SHA1 failed");
    if (base::Is(err, zip::ErrEOF) || (!err && n == 0)) {
      if (left > 0) return endsEarly();
    } else if (err) {
      return err;
    }
  }
  std::array<std::uint8_t, kAESCode> stored{};
  if (base::Error err = readExactly(*raw, stored)) return err;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> sum{};
  size_t len = 0;
  // This ends the HMAC, so verify can run only once per stream. SHA-1 gives 20 bytes, of which the
  // first 10 are stored.
  if (EVP_MAC_final(mac.get(), sum.data(), &len, sum.size()) != 1 || len < kAESCode) {
    return base::New("unpack: HMAC-SHA1 failed");
  }
  if (CRYPTO_memcmp(sum.data(), stored.data(), kAESCode) != 0) return ErrWrongPassword;
  return {};
}

std::optional<aesField> findAESField(std::string_view extra) {
  std::optional<aesField> out;
  zip::WalkExtra(extra, [&](std::uint16_t id, std::string_view data) {
    // Seven bytes are needed: version in 0 and 1, strength in 4, method in 5 and 6. Bytes 2 and 3
    // are not looked at, and newAESStream checks the range of the strength.
    if (id != kAESExtra || data.size() <= 6) return false;
    out = aesField{zip::Get16(data.data()), static_cast<std::uint8_t>(data[4]), zip::Get16(data.data() + 5)};
    return true;
  });
  return out;
}

}  // namespace wendloft::unpack
