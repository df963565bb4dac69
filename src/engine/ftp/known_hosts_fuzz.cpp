// Known-hosts files from the fuzzer. Property: whatever else a file holds, once
// it parses, the line we append for a host makes that host's key known (unless
// the file revokes that very key), and the host stays unknown for another key.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/ftp/known_hosts.h"

using namespace wendloft::ftp;

namespace {

struct Keys {
  sshKey mine, other;
  std::string line;
};

const Keys& keys() {
  static const Keys k = [] {
    Keys out;
    ssh_key a = nullptr, b = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &a) != SSH_OK || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &b) != SSH_OK)
      std::abort();
    out.mine.reset(a);
    out.other.reset(b);
    auto line = knownHostsLine("[fuzz.example]:2222", a);
    if (!line) std::abort();
    out.line = *line;
    return out;
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const Keys& k = keys();
  const std::string host = "[fuzz.example]:2222";

  auto plain = parseKnownHosts(text, "fuzz");
  if (plain) {
    (void)checkHost(*plain, host, k.mine.get());
    (void)checkHost(*plain, "fuzz.example", k.other.get());
  }

  std::string withOurs(text);
  if (!withOurs.empty() && withOurs.back() != '\n') withOurs += '\n';
  withOurs += k.line;
  auto lines = parseKnownHosts(withOurs, "fuzz");
  if (!lines) return 0;
  hostVerdict v = checkHost(*lines, host, k.mine.get());
  if (v != hostVerdict::kKnown && v != hostVerdict::kRevoked) std::abort();
  if (checkHost(*lines, host, k.other.get()) == hostVerdict::kUnknown) std::abort();
  return 0;
}
