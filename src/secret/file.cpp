/*
 * Keeps a map of strings in one folder as a JSON document sealed with AES-256-GCM, beside a second
 * file that holds the raw key. Nothing is cached: a read or a change loads and opens the whole
 * document, and a change then seals it again and replaces the data file. One mutex per File spans
 * load and save, so two calls on the same object cannot write over each other's change; separate
 * objects do not share it. The key file is written before the first data file and removed after
 * it, because a key without data reads as empty while data without a key counts as damaged.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <map>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "secret/check.h"
#include "secret/secret.h"

namespace wendloft::secret {

namespace {

constexpr std::string_view kMagic{"WDSEC1\n", 7};
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kFileKeyBytes = 32;
// 7 + 12 + 16 = 35 bytes, the size of a file with no ciphertext. load checks it before cutting the
// file up.
constexpr size_t kMinDataBytes = kMagic.size() + kNonceBytes + kTagBytes;
// Far above what a few small secrets take; a file past it is refused, not read.
constexpr size_t kMaxDataBytes = size_t{64} << 20;
constexpr size_t kMaxKeyFileBytes = size_t{1} << 20;
constexpr std::string_view kDataName = "secrets.enc";
constexpr std::string_view kKeyName = "secrets.key";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

const base::AtomicWriteOptions kTempNames{.temp_prefix = ".secret-", .temp_suffix = ".tmp"};

// The sealing did not open: a wrong key or changed bytes.
const base::Error errNotAuthentic = base::New("cipher: message authentication failed");

using Document = std::map<std::string, std::string, std::less<>>;

// Owns one OpenSSL cipher context and frees it on every return path; a copy would free it twice.
// The pointer is null when allocation fails, so callers test get() first.
class CipherCtx {
 public:
  CipherCtx() : p_(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(p_); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* get() const { return p_; }

 private:
  EVP_CIPHER_CTX* p_;
};

// Reports the oldest error in the thread's OpenSSL queue and clears the rest, so that a later
// failure does not pick up a stale cause.
base::Error cipherError(std::string_view step) {
  char buf[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::Errorf("cipher: %s: %s", step, buf);
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Ciphertext followed by the tag.
base::Result<std::string> gcmSeal(std::string_view key, std::string_view nonce, std::string_view plain) {
  CipherCtx ctx;
  if (ctx.get() == nullptr) return base::Fail(cipherError("new context"));
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce itself is passed.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1) {
    return base::Fail(cipherError("set up"));
  }
  int n = 0;
  // A null output buffer tells OpenSSL that the input is additional data: covered by the tag but
  // not encrypted. It has to come before the plaintext.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytesOf(kMagic), static_cast<int>(kMagic.size())) != 1) {
    return base::Fail(cipherError("additional data"));
  }
  std::string out(plain.size() + kTagBytes, '\0');
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(plain), static_cast<int>(plain.size())) != 1) {
    return base::Fail(cipherError("encrypt"));
  }
  int fin = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), bytesOf(out) + len, &fin) != 1) return base::Fail(cipherError("encrypt"));
  len += fin;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytesOf(out) + len) != 1) {
    return base::Fail(cipherError("tag"));
  }
  out.resize(static_cast<size_t>(len) + kTagBytes);
  return out;
}

// The plaintext; errNotAuthentic when the sealing does not open under the key.
base::Result<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  // Needs at least kTagBytes of input, or the subtraction wraps; load's minimum size guarantees
  // that.
  const std::string_view body = sealed.substr(0, sealed.size() - kTagBytes);
  std::string tag(sealed.substr(body.size()));
  CipherCtx ctx;
  if (ctx.get() == nullptr) return base::Fail(cipherError("new context"));
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1) {
    return base::Fail(cipherError("set up"));
  }
  int n = 0;
  std::string out(body.size() + 1, '\0');  // one spare byte: OpenSSL wants a non-null buffer
  int len = 0;
  // Same order as in gcmSeal: additional data, then the body. The expected tag must be set before
  // the final step.
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytesOf(kMagic), static_cast<int>(kMagic.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytesOf(out), &len, bytesOf(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytesOf(tag)) != 1) {
    ERR_clear_error();
    return base::Fail(errNotAuthentic);
  }
  int fin = 0;
  // The tag is compared here. Until this succeeds, out holds unverified bytes, so nothing is
  // returned before it.
  if (EVP_DecryptFinal_ex(ctx.get(), bytesOf(out) + len, &fin) != 1) {
    ERR_clear_error();
    return base::Fail(errNotAuthentic);
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

base::Error damagedKeyMissing() { return base::Errorf("%w: the key file %s is missing", ErrFileDamaged, kKeyName); }

// OpenSSL reads 32 bytes from the key pointer without knowing the length, so this runs before a
// key reaches gcmSeal or gcmOpen.
base::Error checkFileKey(std::string_view key) {
  if (key.size() != kFileKeyBytes) {
    return base::Errorf("%w: the key file %s has %d bytes, not %d", ErrFileDamaged, kKeyName, key.size(),
                        kFileKeyBytes);
  }
  return {};
}

// One value that is not a string fails the whole document. Skipping it would make the next save
// drop it from the file.
base::Result<Document> decodeDocument(std::string_view text) {
  auto json = base::ParseJSON(text);
  if (!json) return base::Fail(json.error());
  if (!json->is_object()) return base::Fail(base::New("json: the document is not an object"));
  Document doc;
  for (const auto& [k, v] : json->items()) {
    if (!v.is_string()) return base::Fail(base::Errorf("json: the value of %q is not a string", k));
    doc.insert_or_assign(k, v.get<std::string>());
  }
  return doc;
}

std::string encodeDocument(const Document& doc) {
  base::Json j = base::Json::object();
  for (const auto& [k, v] : doc) j[k] = v;
  return base::DumpJSON(j);
}

}  // namespace

File::File(std::string dir) : dir_(std::move(dir)) {}

std::unique_ptr<File> NewFile(std::string dir) { return std::make_unique<File>(std::move(dir)); }

std::string File::dataPath() const { return base::Join(dir_, kDataName); }
std::string File::keyPath() const { return base::Join(dir_, kKeyName); }

namespace {

base::Result<Document> load(const std::string& dataPath, const std::string& keyPath) {
  auto data = base::ReadFile(dataPath, kMaxDataBytes);
  if (!data) {
    // No data file means an empty document, whatever the key file looks like; the key has not been
    // read yet.
    if (base::Is(data.error(), base::ErrNotExist)) return Document{};
    return base::Fail(base::Errorf("secret: %w", data.error()));
  }
  auto key = base::ReadFile(keyPath, kMaxKeyFileBytes);
  if (!key) {
    if (base::Is(key.error(), base::ErrNotExist)) return base::Fail(damagedKeyMissing());
    return base::Fail(base::Errorf("secret: %w", key.error()));
  }
  if (auto err = checkFileKey(*key)) return base::Fail(err);
  const std::string_view bytes = *data;
  if (bytes.size() < kMinDataBytes || !bytes.starts_with(kMagic)) {
    return base::Fail(base::Errorf("%w: not a secrets file", ErrFileDamaged));
  }
  auto plain = gcmOpen(*key, bytes.substr(kMagic.size(), kNonceBytes), bytes.substr(kMagic.size() + kNonceBytes));
  if (!plain) {
    // Only a failed authentication says something about the files; a cipher that could not be set
    // up does not make them damaged.
    if (base::Is(plain.error(), errNotAuthentic)) {
      return base::Fail(base::Errorf("%w: %w", ErrFileDamaged, plain.error()));
    }
    return base::Fail(base::Errorf("secret: %w", plain.error()));
  }
  auto doc = decodeDocument(*plain);
  if (!doc) return base::Fail(base::Errorf("%w: %w", ErrFileDamaged, doc.error()));
  return doc;
}

// The key of the pair, made with the first write into a folder that holds neither file.
base::Result<std::string> keyForSave(const std::string& dataPath, const std::string& keyPath) {
  auto key = base::ReadFile(keyPath, kMaxKeyFileBytes);
  if (key) {
    if (auto err = checkFileKey(*key)) return base::Fail(err);
    return key;
  }
  // Going on is right only when the key file does not exist. After another read error a new key
  // could replace one that is still there.
  if (!base::Is(key.error(), base::ErrNotExist)) return base::Fail(base::Errorf("secret: %w", key.error()));
  // A lost key file never leads to a new key that would make the old data unreadable.
  if (auto exists = base::Exists(dataPath); exists && *exists) return base::Fail(damagedKeyMissing());
  auto fresh = randomBytes(kFileKeyBytes);
  if (!fresh) return base::Fail(base::Errorf("secret: %w", fresh.error()));
  // Saved before the caller seals data with it. A stop between the two writes leaves a lone key,
  // which the next save takes up.
  if (auto err = base::WriteFileAtomic(keyPath, *fresh, kFileMode, kTempNames)) {
    return base::Fail(base::Errorf("secret: %w", err));
  }
  return fresh;
}

base::Error save(const std::string& dir, const std::string& dataPath, const std::string& keyPath,
                 const Document& doc) {
  if (auto err = base::MakeDirs(dir, kDirMode)) return base::Errorf("secret: %w", err);
  auto key = keyForSave(dataPath, keyPath);
  if (!key) return key.error();
  // Reusing a nonce under the same key breaks GCM, and the key stays for the life of the pair, so
  // each write draws a new one.
  auto nonce = randomBytes(kNonceBytes);
  if (!nonce) return base::Errorf("secret: %w", nonce.error());
  auto sealed = gcmSeal(*key, *nonce, encodeDocument(doc));
  if (!sealed) return base::Errorf("secret: %w", sealed.error());
  std::string out;
  out.reserve(kMagic.size() + nonce->size() + sealed->size());
  out.append(kMagic).append(*nonce).append(*sealed);
  // Replaces the old file in one step, so a writer killed here leaves either the old document or
  // the new one.
  if (auto err = base::WriteFileAtomic(dataPath, out, kFileMode, kTempNames)) return base::Errorf("secret: %w", err);
  return {};
}

}  // namespace

base::Result<std::string> File::Get(std::string_view key) {
  if (auto err = checkKey(key)) return base::Fail(err);
  std::lock_guard lock(mu_);
  auto doc = load(dataPath(), keyPath());
  if (!doc) return base::Fail(doc.error());
  auto it = doc->find(key);
  if (it == doc->end()) return base::Fail(ErrNotFound);
  return it->second;
}

base::Error File::Set(std::string_view key, std::string_view value) {
  if (auto err = checkKey(key)) return err;
  if (auto err = checkValue(key, value)) return err;
  // The lock covers load, change and save together; a Set running in between would otherwise be
  // lost. A failed load ends the call before save, so a damaged file is left as it is.
  std::lock_guard lock(mu_);
  auto doc = load(dataPath(), keyPath());
  if (!doc) return doc.error();
  doc->insert_or_assign(std::string(key), std::string(value));
  return save(dir_, dataPath(), keyPath(), *doc);
}

base::Error File::Delete(std::string_view key) {
  if (auto err = checkKey(key)) return err;
  std::lock_guard lock(mu_);
  auto doc = load(dataPath(), keyPath());
  if (!doc) return doc.error();
  auto it = doc->find(key);
  // Deleting a missing key succeeds without a write, so it makes no folder or key either.
  if (it == doc->end()) return {};
  doc->erase(it);
  return save(dir_, dataPath(), keyPath(), *doc);
}

base::Result<std::vector<std::string>> File::Keys(std::string_view prefix) {
  std::lock_guard lock(mu_);
  auto doc = load(dataPath(), keyPath());
  if (!doc) return base::Fail(doc.error());
  std::vector<std::string> out;
  // Keys with a common prefix stand together in the sorted map. With a, b/1, b/2, c and prefix b/
  // the loop starts at b/1 and stops at c. An empty prefix lists them all.
  for (auto it = doc->lower_bound(prefix); it != doc->end() && it->first.starts_with(prefix); ++it) {
    out.push_back(it->first);
  }
  return out;
}

// Does not load the document, so it also clears a pair that no longer opens.
base::Error File::Reset() {
  std::lock_guard lock(mu_);
  // Data goes first: if the second removal fails, the key left behind does no harm to the next
  // load.
  for (const std::string& path : {dataPath(), keyPath()}) {
    if (auto err = base::Remove(path); err && !base::Is(err, base::ErrNotExist)) {
      return base::Errorf("secret: %w", err);
    }
  }
  return {};
}

}  // namespace wendloft::secret
