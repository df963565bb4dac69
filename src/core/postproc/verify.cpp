/*
 * Checks a downloaded file against the checksum its resource carries. The algorithm name selects
 * an OpenSSL digest, the file is streamed through it block by block, and the result is compared as
 * hex text with the expected value. A job without a checksum passes at once, while an unknown
 * algorithm fails before the file is opened. Cancellation is looked at before each block, so a
 * large file does not hold up a stop.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "core/postproc/postproc.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::postproc {

namespace {

constexpr size_t kHashBuffer = 1 << 20;

// The digest for an algorithm name in any letter case, with or without hyphens
// ("SHA-256", "sha256"); null for a name it does not know.
const EVP_MD* digestFor(std::string_view algo) {
  // Folding case and dropping hyphens first lets one comparison cover each spelling: "SHA-512" and
  // "sha512" both become "sha512".
  std::string n;
  for (char c : algo) {
    if (c == '-') continue;
    n.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (n == "md5") return EVP_md5();
  if (n == "sha1") return EVP_sha1();
  if (n == "sha256") return EVP_sha256();
  if (n == "sha512") return EVP_sha512();
  return nullptr;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r' || s[b] == '\f' || s[b] == '\v')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r' || s[e - 1] == '\f' || s[e - 1] == '\v')) --e;
  return std::string(s.substr(b, e - b));
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lets the unique_ptr free the digest context on each return path; the descriptor in Run is a
// plain int and is closed by hand.
struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Error Verify::Run(const base::Context& ctx, Job& job) {
  if (!job.Resource.Checksum || job.Resource.Checksum->Value.empty()) return {};
  const model::Checksum& sum = *job.Resource.Checksum;
  const EVP_MD* md = digestFor(sum.Algo);
  if (md == nullptr) {
    // A checksum that cannot be checked must not pass as checked.
    return model::Errorf(model::code::kChecksumMismatch, {{"Algo", sum.Algo}},
                         base::Errorf("verify: unknown checksum algorithm %q", sum.Algo));
  }
  int fd = ::open(job.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return model::Errorf(model::code::kDiskWrite, {}, base::PathError("open", job.Path, errno));
  std::unique_ptr<EVP_MD_CTX, mdFree> h(EVP_MD_CTX_new());
  if (!h || EVP_DigestInit_ex(h.get(), md, nullptr) != 1) {
    ::close(fd);
    return base::New("verify: cannot start the digest");
  }
  // The block lives on the heap because 1 MiB is too much for many thread stacks.
  std::vector<unsigned char> buf(kHashBuffer);
  for (;;) {
    if (ctx.Err()) {
      ::close(fd);
      return ctx.Cause();
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Keeps the read error, since close may change errno before the message is built.
      int e = errno;
      ::close(fd);
      return model::Errorf(model::code::kDiskWrite, {}, base::PathError("read", job.Path, e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(h.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(h.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so the byte 0xA7 becomes "a7" and the text has two digits per digest byte.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  // The expected value may be in upper case or have blanks or a line end around it, so neither
  // counts as a difference.
  if (equalFold(hex, trim(sum.Value))) return {};
  return model::Errorf(model::code::kChecksumMismatch, {{"Algo", sum.Algo}},
                       base::Errorf("%s %s, want %s", sum.Algo, hex, sum.Value));
}

}  // namespace wendloft::postproc
