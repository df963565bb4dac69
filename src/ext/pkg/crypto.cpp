/*
 * Wraps OpenSSL so that the package code deals in plain strings and arrays of bytes. Key objects
 * and contexts live in unique_ptr holders for one call, so an early return frees them, and no
 * state stays between calls. A private key starts as a 32-byte seed, which PrivateKeyFromSeed
 * expands to the 64 bytes that SignEd25519 expects. Where a function can refuse its input it
 * returns a Result, while the check of a signature gives a plain bool.
 */
#include "ext/pkg/crypto.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <memory>

namespace wendloft::pkg {

namespace {

struct keyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ctxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using keyPtr = std::unique_ptr<EVP_PKEY, keyFree>;
using ctxPtr = std::unique_ptr<EVP_MD_CTX, ctxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The result is the 6-bit value of the character, so 'a' gives 26 and '/' gives 63. '=' gives -1
// like other foreign characters, so DecodeBase64 must deal with padding before it calls this.
int alphabetValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Sum SHA256(std::string_view data) {
  Sum out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

std::string HexLower(std::string_view b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (char c : b) {
    // Without the cast a byte from 0x80 up could be negative, and the shift would then index
    // outside digits.
    auto u = static_cast<unsigned char>(c);
    out += digits[u >> 4];
    out += digits[u & 15];
  }
  return out;
}

std::string HexLower(const Sum& sum) {
  return HexLower(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

std::string EncodeBase64(std::string_view b) {
  // Each started group of three bytes takes four characters: 32 bytes give 4 * (34 / 3) = 44.
  std::string out(4 * ((b.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(b), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

base::Result<std::string> DecodeBase64(std::string_view t) {
  const base::Error bad = base::New("illegal base64 data");
  if (t.size() % 4 != 0) return base::Fail(bad);
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (size_t i = 0; i < t.size(); i += 4) {
    bool last = i + 4 == t.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = t[i + static_cast<size_t>(k)];
      // Padding counts only in the third or fourth place of the last group; elsewhere '=' falls
      // through and fails as a character outside the alphabet.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        pad++;
        continue;
      }
      if (pad > 0) return base::Fail(bad);  // a letter after padding
      v[k] = alphabetValue(c);
      if (v[k] < 0) return base::Fail(bad);
    }
    std::uint32_t w = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // The bits that padding leaves unused must be zero, so that each byte string has one accepted
    // spelling. "TQ==" gives w = 0x4D0000 and decodes to "M"; "TR==" gives 0x4D1000 and is
    // refused.
    if ((pad == 1 && (w & 0xff) != 0) || (pad == 2 && (w & 0xffff) != 0)) return base::Fail(bad);
    out += static_cast<char>(w >> 16);
    if (pad < 2) out += static_cast<char>((w >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(w & 0xff);
  }
  return out;
}

base::Result<std::string> PrivateKeyFromSeed(std::string_view seed) {
  if (seed.size() != 32) return base::Fail(base::New("not an ed25519 seed"));
  keyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!k) return base::Fail(base::New("cannot make an ed25519 key"));
  std::string pub(32, '\0');
  size_t n = pub.size();
  if (EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(pub.data()), &n) != 1 || n != 32)
    return base::Fail(base::New("cannot make an ed25519 key"));
  return std::string(seed) + pub;
}

base::Result<std::string> NewPrivateKey() {
  std::string seed(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()), 32) != 1)
    return base::Fail(base::New("no random bytes for a key"));
  auto key = PrivateKeyFromSeed(seed);
  // The returned key has its own copy of the seed, so this buffer is wiped whether or not the
  // expansion succeeded.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

base::Result<std::string> SignEd25519(std::string_view private_key, std::string_view message) {
  if (private_key.size() != 64) return base::Fail(base::New("not an ed25519 private key"));
  // Only the seed half goes to OpenSSL, which derives the public key from it again.
  keyPtr k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(private_key), 32));
  ctxPtr ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 hashes the message itself; OpenSSL offers it only through
  // the one-shot call below.
  if (!k || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1)
    return base::Fail(base::New("not an ed25519 private key"));
  std::string sig(64, '\0');
  size_t n = sig.size();
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, bytes(message), message.size()) !=
          1 ||
      n != 64)
    return base::Fail(base::New("ed25519 signing failed"));
  return sig;
}

bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view sig) {
  if (sig.size() != 64) return false;
  keyPtr k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  ctxPtr ctx(EVP_MD_CTX_new());
  if (!k || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1) return false;
  // OpenSSL can return 0 or a negative number on failure, so only an exact 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), bytes(sig), sig.size(), bytes(message), message.size()) == 1;
}

}  // namespace wendloft::pkg
