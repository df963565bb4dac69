// Link matching, host names and typed addresses. The input is lines: a link, then patterns
// and domains for one handler. Nothing crashes, a match has one of the three precisions, a
// narrow match is a match, and a parsed address reads back from its own text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ext/manifest/checker.h"
#include "ext/manifest/hosts.h"
#include "ext/manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft::manifest;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t start = 0; start <= in.size();) {
    const size_t nl = in.find('\n', start);
    lines.emplace_back(in.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const std::string& link = lines[0];
  Handler h{.ID = "h", .Name = "H", .Specificity = size % 3 == 0 ? "" : size % 3 == 1 ? "site" : "generic"};
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string& l = lines[i];
    if (l.find("://") != std::string::npos) (i % 2 ? h.Rule.Patterns : h.Rule.Exclude).push_back(l);
    else if (l.find(':') == std::string::npos) h.Rule.Domains.push_back(l);
    else h.Rule.Protocols.push_back(l.substr(0, l.find(':')));
    (void)checkPattern(l, i % 2 == 0);
    (void)validDomain(l);
    (void)HostIn(link, l);
  }
  auto [precision, matched] = h.Match(link);
  if (matched != (precision != 0) || precision > kPrecisionSite) std::abort();
  if (h.Narrow(link) && !matched) std::abort();

  (void)normHost(link);
  (void)validHostname(link);
  (void)punycode(link);
  (void)Permissions{.Network = h.Rule.Domains}.AllowsHost(link);
  if (auto a = ParseAddress(link)) {
    auto back = ParseAddress(a->String());
    if (!back || *back != *a) {
      std::fprintf(stderr, "address %s does not read back\n", a->String().c_str());
      std::abort();
    }
    if (!MatchAddress({*a}, a->Host, a->Port)) std::abort();
  }
  return 0;
}
