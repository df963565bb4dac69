// The stored settings record and the domains and proxies typed into it: a record that
// decodes writes a text that decodes again to the same record, and the normal form of a
// domain is its own normal form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_codec.h"
#include "config/settings.h"

namespace {

[[noreturn]] void Violation(const char* what, std::string_view s) {
  std::fprintf(stderr, "settings: %s: %s\n", what, std::string(s).c_str());
  std::abort();
}

void CheckDomain(std::string_view text) {
  using namespace wendloft::config;
  std::string once = Domain(text);
  if (Domain(once) != once) Violation("Domain is not idempotent", text);
  ProxyRule r{.Domain = once, .Proxy = {.Mode = "none"}};
  (void)r.Check();
  (void)CheckProxy("custom", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckDomain(in);
  config::Settings s = config::Defaults("/d");
  if (base::DecodeJSONText(in, s)) return 0;
  (void)s.Validate();
  for (const auto& r : s.ProxyRules) CheckDomain(r.Domain);
  base::Json first = base::EncodeJSON(s);
  std::string written = base::DumpJSON(first);
  config::Settings again = config::Defaults("/d");
  base::Error e = base::DecodeJSONText(written, again);
  if (e || base::EncodeJSON(again) != first) Violation("does not read back", written);
  (void)config::Upgrade(s);
  return 0;
}
