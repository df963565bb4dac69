// URLs: parsing, printing and resolving. What String prints parses back to the same URL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

namespace {

using wendloft::base::ParseURL;
using wendloft::base::URL;

[[noreturn]] void Violation(const char* what, const URL& u, const std::string& s) {
  std::fprintf(stderr, "url: %s: printed %s (host %s, path %s)\n", what, s.c_str(), u.Host.c_str(),
               u.Path.c_str());
  std::abort();
}

void CheckRoundTrip(const URL& u) {
  std::string s = u.String();
  auto back = ParseURL(s);
  if (!back) Violation("printed text does not parse", u, s);
  if (back->Scheme != u.Scheme || back->Opaque != u.Opaque || back->User != u.User ||
      back->Host != u.Host || back->Path != u.Path || back->RawQuery != u.RawQuery ||
      back->Fragment != u.Fragment)
    Violation("printed text reads back as another URL", u, s);
  if (back->String() != s) Violation("printing is not stable", u, s);
  (void)u.Redacted();
  (void)u.RequestURI();
  (void)u.Hostname();
  (void)u.Port();
  (void)u.Query();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line is a URL, the rest a reference resolved against it.
  auto nl = in.find('\n');
  std::string_view first = in.substr(0, nl);
  std::string_view second = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  auto base = ParseURL(first);
  if (base) CheckRoundTrip(*base);
  if (auto r = wendloft::base::ParseRequestURI(first)) (void)r->String();
  (void)wendloft::base::ParseQuery(first);
  (void)wendloft::base::QueryUnescape(first);
  (void)wendloft::base::PathUnescape(first);
  if (base && nl != std::string_view::npos) {
    // Whatever Parse accepts is what ResolveReference gives, and it prints back.
    if (auto ref = ParseURL(second)) {
      URL resolved = base->ResolveReference(*ref);
      if (auto r = base->Parse(second)) {
        if (r->String() != resolved.String()) Violation("Parse and ResolveReference differ", *r, resolved.String());
        CheckRoundTrip(*r);
      }
    }
  }
  return 0;
}
