// Developer key files, the packing of a plugin folder and the checking of a package file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "ext/pkg/pkg.h"

namespace wendloft::pkg {

namespace {

// Wipes a secret held in a string when it goes out of scope.
struct Wipe {
  // A reference, so the string must be declared before its Wipe and outlive it. What gets wiped is
  // the buffer the string holds at the end of the scope.
  std::string& s;
  ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Writes all of data to fd; the errno of the first failure, else 0.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write may take only a part of the data; the loop drops what was taken and goes on with the
    // rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that takes nothing would repeat for ever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The names in a folder, sorted.
base::Result<std::vector<std::string>> entriesOf(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::Fail(base::PathError("open", dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call because the string work in the loop may have set it.
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(base::PathError("readdir", dir, err));
  // The order of readdir is up to the file system; sorting makes the walk, and so the first error
  // reported, repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Descends depth first and adds to the one map that all levels share. Keys are paths relative to
// root with '/' between the parts, and rel is empty at the top. Folders get no key of their own,
// so an empty one leaves no trace.
base::Error walk(const std::string& root, const std::string& rel, const PackFilter& devOnly,
                 std::map<std::string, std::string>& files) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  auto names = entriesOf(dir);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    const std::string full = root + "/" + path;
    // The filter runs before lstat, so a folder it names is skipped whole, with links or pipes
    // inside it. An empty filter skips nothing.
    if (devOnly && devOnly(path)) continue;
    struct stat st {};
    // lstat does not follow links; with stat, a link would pass as the file or folder it points
    // to.
    if (::lstat(full.c_str(), &st) != 0) return base::PathError("lstat", full, errno);
    if (S_ISDIR(st.st_mode)) {
      if (auto err = walk(root, path, devOnly, files)) return err;
      continue;
    }
    if (name == ".DS_Store") continue;
    if (!S_ISREG(st.st_mode)) return base::Errorf("%s: only files and folders can be packed", path);
    auto data = base::ReadFile(full, static_cast<size_t>(kMaxFileBytes));
    if (!data) return data.error();
    files[path] = std::move(*data);
  }
  return {};
}

}  // namespace

base::Result<PublicKey> GenerateKeyFile(const std::string& path) {
  auto key = NewPrivateKey();
  if (!key) return base::Fail(key.error());
  // Declared right after the key, so each return below wipes the seed.
  Wipe wipeKey{*key};
  PublicKey pub{};
  std::copy(key->begin() + 32, key->end(), pub.begin());

  // O_EXCL makes the call fail if the path exists, even as a link, so an existing key is not
  // overwritten. The mode is given at creation, which leaves no moment with wider rights.
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // Only the seed is stored, as 44 characters and a newline; reading derives the public half
  // again.
  std::string line = EncodeBase64(std::string_view(*key).substr(0, 32)) + "\n";
  Wipe wipeLine{line};
  // A file that this call created and could not fill is removed again, so that a
  // truncated key is never left behind; the path held nothing before.
  if (int e = writeAll(fd, line); e != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(base::PathError("write", path, e));
  }
  // Some file systems report a failed write only at close, so this counts as a failed write too.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return base::Fail(base::PathError("close", path, e));
  }
  return pub;
}

base::Result<std::string> ParsePrivateKey(std::string_view text) {
  // DecodeBase64 refuses blanks and line breaks, so the newline that GenerateKeyFile writes must
  // go first.
  auto seed = DecodeBase64(trim(text));
  // Bad Base64 and a wrong length give the same fixed error, which repeats nothing of the text.
  if (!seed || seed->size() != 32) {
    if (seed) OPENSSL_cleanse(seed->data(), seed->size());
    return base::Fail(base::New(std::string(kNotAPrivateKey)));
  }
  Wipe wipe{*seed};
  return PrivateKeyFromSeed(*seed);
}

base::Result<Signer> LoadSigner(const std::string& path, std::string_view cls) {
  auto text = base::ReadFile(path, 1 << 16);
  if (!text) return base::Fail(text.error());
  Wipe wipe{*text};
  auto key = ParsePrivateKey(*text);
  if (!key) return base::Fail(base::Errorf("%s: %w", path, key.error()));
  std::string c = cls.empty() ? std::string(kClassAuthor) : std::string(cls);
  if (c != kClassOfficial && c != kClassReviewed && c != kClassAuthor) {
    // The key has no Wipe here because on success it moves into the Signer, so this way out wipes
    // it by hand.
    OPENSSL_cleanse(key->data(), key->size());
    return base::Fail(base::Errorf("the class %q is not author, reviewed or official", c));
  }
  return Signer{.Key = std::move(*key), .Class = std::move(c)};
}

base::Result<Verified> VerifyFile(const std::string& path) {
  auto p = OpenFile(path);  // closes the file on every way out
  if (!p) return base::Fail(p.error());
  return Check(*p, BuiltinTrust());
}

std::string Describe(const Verified& v) {
  std::string source = v.Source;
  std::transform(source.begin(), source.end(), source.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return base::Sprintf("%s %s: %s (key %s)", v.Manifest.ID, v.Manifest.Version, source,
                       v.Fingerprint.empty() ? std::string("-") : v.Fingerprint);
}

// Errors of the walk get the "pack <dir>: " prefix, while those of Build pass through unchanged.
base::Result<std::string> PackWith(const std::string& dir, const Signer* signer, const PackFilter& devOnly) {
  std::map<std::string, std::string> files;
  if (auto err = walk(dir, "", devOnly, files)) return base::Fail(base::Errorf("pack %s: %w", dir, err));
  return Build(files, signer);
}

}  // namespace wendloft::pkg
