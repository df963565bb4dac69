// Zip reading from the end record to the last byte of every entry, decryption
// included (ZipCrypto and AES headers, streams and codes) with a fixed password:
// never crashes, never runs away, and a plain entry never yields more than it
// declares.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "postproc/unpack/internal.h"
#include "postproc/unpack/name_decode.h"
#include "postproc/unpack/zip_crypto.h"

using namespace wendloft;

namespace {

constexpr size_t kMaxEntries = 64;
constexpr std::uint64_t kMaxRead = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zip::BytesReader r(bytes);
  const auto total = static_cast<std::int64_t>(size);
  auto dir = zip::ReadDirectoryEnd(r, total);
  if (!dir) return 0;
  if (dir->Offset < 0 || dir->Size > size) std::abort();
  auto entries = zip::ReadEntries(r, *dir);
  if (!entries) return 0;
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.Name);
  const unpack::nameDecoder decoder(names);
  std::vector<std::uint8_t> buf(4096);
  for (size_t i = 0; i < entries->size() && i < kMaxEntries; ++i) {
    const zip::Entry& e = (*entries)[i];
    (void)e.Mode();
    (void)decoder.decode(e.Name);
    (void)unpack::unicodePath(e.Extra, e.Name);
    auto s = unpack::openEntry(r, total, e, "pw");
    if (!s) continue;
    std::uint64_t got = 0;
    while (got < kMaxRead) {
      size_t n = 0;
      base::Error err = (*s)->Read(buf, n);
      got += n;
      if (err) break;
    }
    if (!e.Encrypted() && got > e.UncompressedSize) std::abort();
  }
  return 0;
}
