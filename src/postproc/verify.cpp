#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "postproc/postproc.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::postproc {

namespace {

constexpr size_t kHashBuffer = 1 << 20;

// The digest for an algorithm name in any letter case, with or without hyphens
// ("SHA-256", "sha256"); null for a name it does not know.
const EVP_MD* digestFor(std::string_view algo) {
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
  std::vector<unsigned char> buf(kHashBuffer);
  for (;;) {
    if (ctx.Err()) {
      ::close(fd);
      return ctx.Cause();
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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
  std::string hex = base::Sprintf("%x", std::string_view(reinterpret_cast<const char*>(digest), len));
  if (base::EqualFoldASCII(hex, base::TrimSpace(sum.Value))) return {};
  return model::Errorf(model::code::kChecksumMismatch, {{"Algo", sum.Algo}},
                       base::Errorf("%s %s, want %s", sum.Algo, hex, sum.Value));
}

}  // namespace wendloft::postproc
