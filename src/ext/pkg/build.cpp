/*
 * Packs a map of names and contents into package bytes, signed if a signer is given, and tells
 * which paths are for development only. Build hashes the files, has Signer::sign turn their digest
 * into a SIGNATURE entry, and opens the finished zip again, so bytes that OpenBytes refuses are
 * not returned.
 */
#include "base/format.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/zip_writer.h"

namespace wendloft::pkg {

namespace {

constexpr std::string_view kDevFolders[] = {".git", ".idea", ".github", ".vscode", "testdata", "node_modules"};
constexpr std::string_view kDevFiles[] = {".gitignore",    "_gitignore",     "package.json",     "README.dev.md",
                                          "tsconfig.json", ".eslintrc.json", "eslint.config.js", "package-lock.json"};

}  // namespace

base::Result<std::string> Signer::sign(const Sum& digest) const {
  std::string cls = Class.empty() ? std::string(kClassAuthor) : Class;
  if (cls != kClassOfficial && cls != kClassReviewed && cls != kClassAuthor)
    return base::Fail(base::Errorf("unknown signature class %q", cls));
  // The key is the 32-byte seed followed by the 32-byte public key; the second half is written out
  // below.
  if (Key.size() != 64) return base::Fail(base::New("not an ed25519 private key"));
  auto sig = SignEd25519(Key, SignedMessage(cls, digest));
  if (!sig) return base::Fail(sig.error());
  return base::Sprintf("{\n  \"v\": 1,\n  \"alg\": \"ed25519\",\n  \"class\": %q,\n  \"key\": \"%s\",\n  \"sig\": \"%s\"\n}",
                       cls, EncodeBase64(std::string_view(Key).substr(32)), EncodeBase64(*sig));
}

base::Result<std::string> Build(const std::map<std::string, std::string>& files, const Signer* signer) {
  if (files.contains(std::string(kSignatureName)))
    return base::Fail(base::New("the files hold a SIGNATURE: a package is signed by Pack"));
  std::vector<RawEntry> entries;
  entries.reserve(files.size() + 1);
  for (const auto& [name, data] : files) entries.push_back(RawEntry{.Name = name, .Data = data});
  if (signer) {
    // Taken from files, so the signature entry is not part of what it signs.
    std::map<std::string, Sum> sums;
    for (const auto& [name, data] : files) sums[name] = SHA256(data);
    auto sig = signer->sign(DigestOf(sums));
    if (!sig) return base::Fail(base::Errorf("sign: %w", sig.error()));
    RawEntry e{.Name = std::string(kSignatureName), .Data = std::move(*sig)};
    // The map left the entries sorted by name, and a search for the place keeps them so; appending
    // would put SIGNATURE after a.txt.
    auto at = std::lower_bound(entries.begin(), entries.end(), e.Name,
                               [](const RawEntry& a, const std::string& n) { return a.Name < n; });
    entries.insert(at, std::move(e));
  }
  auto bytes = WriteZip(entries);
  if (!bytes) return base::Fail(bytes.error());
  if (auto p = OpenBytes(*bytes); !p) return base::Fail(base::Errorf("the package would not open: %w", p.error()));
  return std::move(*bytes);
}

bool DevOnly(std::string_view path) {
  // Without a slash this is the whole path, so ".git" alone matches. Folders count at the top
  // level only.
  std::string_view first = path.substr(0, path.find('/'));
  for (std::string_view f : kDevFolders)
    if (first == f) return true;
  for (std::string_view f : kDevFiles)
    if (path == f) return true;
  return path.ends_with(".wendext");
}

}  // namespace wendloft::pkg
