// Answers of DNS-over-HTTPS resolvers, and the names the fake-address check converts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/plugins/fakeip.h"

using namespace wendloft;

// Feeds arbitrary bytes to the DNS answer reader, the host name converter and the address parser,
// and aborts when an address taken from an answer does not parse back from its own text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto a = plugins::readDNSAnswer(in)) {
    for (const plugins::IP& ip : a->addrs) {
      if (!plugins::parseIP(plugins::ipText(ip))) std::abort();
      (void)plugins::blocked(ip);
    }
  }
  if (auto ascii = plugins::asciiHost(in)) (void)plugins::dnsQuery(*ascii, plugins::kTypeA);
  (void)plugins::parseIP(in);
  return 0;
}
