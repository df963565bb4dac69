// Plugin packages: zip archives (".wendext") holding a plugin's files and, when signed, a
// SIGNATURE at the top. Open reads one within fixed limits and strict name rules; Check
// verifies its signature against the trust anchors and loads its manifest under the rules
// its class allows; Build makes the same bytes from the same files, signed or not.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/tree.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/crypto.h"

namespace wendloft::zip {
class ReaderAt;
}

namespace wendloft::pkg {

// Limits of a package.
inline constexpr std::int64_t kMaxPackageBytes = 64 << 20;
inline constexpr size_t kMaxEntries = 2000;
inline constexpr size_t kMaxFiles = 1000;
inline constexpr std::int64_t kMaxFileBytes = 16 << 20;
inline constexpr std::int64_t kMaxSignatureBytes = 4096;
inline constexpr std::int64_t kMaxTotalBytes = 64 << 20;
inline constexpr size_t kMaxNameBytes = 240;

inline constexpr std::string_view kSignatureName = "SIGNATURE";

// The class a signature claims: "official", "reviewed" or "author".
using Class = std::string;
inline constexpr std::string_view kClassOfficial = "official";
inline constexpr std::string_view kClassReviewed = "reviewed";
inline constexpr std::string_view kClassAuthor = "author";

// The trust class of a verified package.
using Source = std::string;
inline constexpr std::string_view kSourceOfficial = "official";
inline constexpr std::string_view kSourceReviewed = "reviewed";
inline constexpr std::string_view kSourceCommunity = "community";
inline constexpr std::string_view kSourceUnsigned = "unsigned";

// 3, 2, 1 for official, reviewed, community; 0 for anything else.
int Rank(std::string_view source);
// "official", "reviewed", "community"; "ai" for anything else.
std::string Badge(std::string_view source);
manifest::Options ManifestOptions(std::string_view source);

// The trust anchors.
struct Trust {
  std::vector<PublicKey> Official{};
  std::vector<PublicKey> Reviewed{};
};

// The program's own anchors: one official key.
Trust BuiltinTrust();

// White space trimmed, standard Base64 of exactly 32 bytes.
base::Result<PublicKey> ParsePublicKey(std::string_view text);
// The first 16 bytes of the key's SHA-256 in lower-case hex.
std::string Fingerprint(const PublicKey& key);

// An opened package; read-only, so copies share it and threads may read it together.
class Package {
 public:
  Package();

  // The content-file names in byte order.
  std::vector<std::string> Files() const;
  std::optional<std::string> Read(std::string_view name) const;
  // The bytes of SIGNATURE; none when the package has none.
  std::optional<std::string> Signature() const;
  // The content files as a tree.
  std::shared_ptr<const base::FileTree> FS() const;
  // The SHA-256 over the names and sums of the content files.
  Sum Digest() const;

  struct Data;

 private:
  friend base::Result<Package> Open(zip::ReaderAt& r, std::int64_t size);
  friend Package Unchecked(std::map<std::string, std::string> files, std::optional<std::string> signature);
  explicit Package(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

// Opens a package from a random-access source of the given size.
base::Result<Package> Open(zip::ReaderAt& r, std::int64_t size);
// Opens a package held in memory.
base::Result<Package> OpenBytes(std::string_view bytes);
// Opens a package file.
base::Result<Package> OpenFile(const std::string& path);

// A package of the files as given, without any of Open's checks: whoever uses one must not
// trust its names.
Package Unchecked(std::map<std::string, std::string> files, std::optional<std::string> signature = std::nullopt);

// The digest of content files given by name and sum, in the names' byte order.
Sum DigestOf(const std::map<std::string, Sum>& sums);
// "wendext-sig-v1\n" + class + "\n" + the digest's bytes.
std::string SignedMessage(std::string_view cls, const Sum& digest);

struct Verified {
  pkg::Source Source{};
  std::string Fingerprint{};  // empty for an unsigned package
  manifest::Manifest Manifest{};
};

// Verifies the signature and loads the manifest.
base::Result<Verified> Check(const Package& p, const Trust& trust);

// The members of a SIGNATURE file.
struct SignatureFile {
  int V = 0;
  std::string Alg{};
  pkg::Class Class{};
  PublicKey Key{};
  std::string Sig{};  // 64 bytes
};
// Reads a SIGNATURE file strictly.
base::Result<SignatureFile> parseSignature(std::string_view text);

// A signing key and the class it signs with.
struct Signer {
  std::string Key{};  // 64 bytes: the seed, then the public key
  pkg::Class Class{};  // empty counts as "author"

  // The bytes of a SIGNATURE file for the digest.
  base::Result<std::string> sign(const Sum& digest) const;
};

// The package of the files (name -> bytes), signed when a signer is given.
base::Result<std::string> Build(const std::map<std::string, std::string>& files, const Signer* signer = nullptr);

// Whether a path of a plugin folder is a development file that stays out of packages.
bool DevOnly(std::string_view path);

// --- developer key files and packing
//
// A key file holds one line: the 32-byte Ed25519 seed in standard Base64 (44 characters)
// and a line feed. The seed is the author's secret: nothing here prints or logs it.

inline constexpr std::string_view kNotAPrivateKey = "not an ed25519 private key (a 32-byte seed in base64)";

// Makes a new key file at path (owner-only, never over an existing file) and gives its
// public key. A file it created and could not fill is removed again.
base::Result<PublicKey> GenerateKeyFile(const std::string& path);
// The 64-byte private key of a key file's text; white space around it is ignored.
base::Result<std::string> ParsePrivateKey(std::string_view text);
// The signer of a key file with the class ("author" when empty).
base::Result<Signer> LoadSigner(const std::string& path, std::string_view cls);
// Opens a package file and checks it against the built-in trust.
base::Result<Verified> VerifyFile(const std::string& path);
// "<id> <version>: <source> (key <fingerprint or ->)".
std::string Describe(const Verified& v);
// Which relative paths ("/" separators) are development-only; empty: none.
using PackFilter = std::function<bool(std::string_view path)>;
// The package of a folder's files, signed when a signer is given. Entries are walked in
// name order; ".DS_Store" files and empty folders are left out; any entry that is not a
// regular file or a folder (a symbolic link included) fails the packing.
base::Result<std::string> PackWith(const std::string& dir, const Signer* signer, const PackFilter& devOnly);

}  // namespace wendloft::pkg
