// Any text through every built-in method: no crash, and a method resolves exactly the
// inputs it matches, into one resource of its own protocols.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/handler/builtin/builtin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto kMethods = builtin::Methods(true);
  const base::Context ctx = base::Background();
  for (const auto& m : kMethods) {
    const bool matched = m->Match(text).has_value();
    auto got = m->Resolve(ctx, handler::Request{.Input = std::string(text)});
    if (matched != got.has_value()) std::abort();
    if (!got) continue;
    if (got->size() != 1 || (*got)[0].URL.empty()) std::abort();
    const std::string& p = (*got)[0].Protocol;
    const std::string id = m->Info().ID;
    const bool ok = id == builtin::kStreamID ? (p == "hls" || p == "dash")
                    : id == builtin::kFTPID  ? p == "ftp"
                    : id == builtin::kBTID   ? (p == "bt" || p == "magnet")
                                             : p == "http";
    if (!ok) std::abort();
  }
  return 0;
}
