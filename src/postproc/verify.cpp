/*
 * Compares a job's file with the checksum its resource declares. The algorithm's name picks a
 * running sum, from OpenSSL or zlib, behind one interface; the file is read once in blocks that
 * are fed to it, and the hexadecimal result is compared with the declared text. A missing or empty
 * checksum and an unknown algorithm let the job pass, while a mismatch, a failed open or read and
 * an ended context come back as errors.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/file.h"
#include "base/format.h"
#include "base/utf8.h"
#include "logx/log.h"
#include "postproc/postproc.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::postproc {

namespace {

// The context is looked at once per block, so this also bounds how much is read before a cancelled
// check stops.
constexpr size_t kHashBuffer = 1 << 20;

// An algorithm name in lower case without hyphens ("SHA-256" is "sha256").
std::string normal(std::string_view algo) {
  std::string n;
  for (char c : algo) {
    if (c == '-') continue;
    n.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return n;
}

// The running sum of one algorithm over the file's bytes.
class summer {
 public:
  virtual ~summer() = default;
  virtual void add(const unsigned char* p, size_t n) = 0;
  virtual std::string hex() = 0;  // lower case
};

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class digestSummer final : public summer {
 public:
  explicit digestSummer(const EVP_MD* md) : h_(EVP_MD_CTX_new()) {
    // A constructor cannot return a failure, so ok_ keeps it for summerFor, which must ask before
    // the first add().
    ok_ = h_ && EVP_DigestInit_ex(h_.get(), md, nullptr) == 1;
  }
  bool ok() const { return ok_; }
  void add(const unsigned char* p, size_t n) override { EVP_DigestUpdate(h_.get(), p, n); }
  std::string hex() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising ends the digest, so hex() may be called once, after the last add().
    EVP_DigestFinal_ex(h_.get(), digest, &len);
    return base::Sprintf("%x", std::string_view(reinterpret_cast<const char*>(digest), len));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, mdFree> h_;
  bool ok_ = false;
};

// CRC-32 (IEEE), written as eight hexadecimal digits.
class crcSummer final : public summer {
 public:
  void add(const unsigned char* p, size_t n) override {
    while (n > 0) {
      // zlib takes the length as uInt, which can be narrower than size_t, so a longer block goes
      // in parts of at most 1 GiB.
      auto part = static_cast<uInt>(std::min<size_t>(n, 1 << 30));
      crc_ = ::crc32(crc_, p, part);
      p += part;
      n -= part;
    }
  }
  std::string hex() override { return base::Sprintf("%08x", static_cast<std::uint64_t>(crc_)); }

 private:
  // With a null buffer, crc32 returns its starting value.
  uLong crc_ = ::crc32(0, nullptr, 0);
};

// The sum for an algorithm name; null for a name it does not know.
std::unique_ptr<summer> summerFor(std::string_view algo) {
  std::string n = normal(algo);
  if (n == "crc32") return std::make_unique<crcSummer>();
  const EVP_MD* md = n == "md5"      ? EVP_md5()
                     : n == "sha1"   ? EVP_sha1()
                     : n == "sha256" ? EVP_sha256()
                     : n == "sha512" ? EVP_sha512()
                                     : nullptr;
  if (md == nullptr) return nullptr;
  auto d = std::make_unique<digestSummer>(md);
  // A digest that OpenSSL will not start counts as unknown, so Run reports it as not checked.
  if (!d->ok()) return nullptr;
  return d;
}

}  // namespace

base::Error Verify::Run(const base::Context& ctx, Job& job) {
  if (!job.Resource.Checksum || job.Resource.Checksum->Value.empty()) return {};
  const model::Checksum& sum = *job.Resource.Checksum;
  auto h = summerFor(sum.Algo);
  if (!h) {
    // An algorithm the node does not know passes unchecked, and the step says so.
    if (job.Report != nullptr) job.Report->Progress(kVerify, base::Sprintf("%s: not checked", sum.Algo), 0, 0);
    logx::Warn("checksum not checked: unknown algorithm", {{"task", job.Task.ID}, {"algo", sum.Algo}});
    return {};
  }
  int fd = ::open(job.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return model::Errorf(model::code::kDiskWrite, {}, base::PathError("open", job.Path, errno));
  std::vector<unsigned char> buf(kHashBuffer);
  for (;;) {
    if (ctx.Err()) {
      ::close(fd);
      return ctx.Cause();
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal can interrupt the read before a byte arrives; the next round looks at the context
    // and tries again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return model::Errorf(model::code::kDiskWrite, {}, base::PathError("read", job.Path, e));
    }
    // An empty file ends here at once and is compared by the sum of no bytes, 00000000 for CRC-32.
    if (n == 0) break;
    h->add(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  std::string hex = h->hex();
  // The declared sum may have capital letters or blanks around it.
  if (base::EqualFoldASCII(hex, base::TrimSpace(sum.Value))) return {};
  return model::Errorf(model::code::kChecksumMismatch, {{"Algo", sum.Algo}},
                       base::Errorf("%s %s, want %s", sum.Algo, hex, sum.Value));
}

}  // namespace wendloft::postproc
