// Cookies from the browser extension and cookie lines: SiteHost of SiteHost is SiteHost,
// and a cookie file line never splits or merges, whatever the cookies hold.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_codec.h"
#include "model/cookie.h"
#include "model/site.h"

namespace {

// Aborting is what makes the fuzzer record the input. The printed text stops at its first NUL.
[[noreturn]] void Violation(const char* what, std::string_view s) {
  std::fprintf(stderr, "cookie: %s: %s\n", what, std::string(s).c_str());
  std::abort();
}

void CheckHost(std::string_view text) {
  using namespace wendloft::model;
  std::string once = SiteHost(text);
  // Hosts are normalized in more than one place, so a second pass must change nothing.
  if (SiteHost(once) != once) Violation("SiteHost is not idempotent", text);
  if (once.find_first_of(std::string_view("\0\t\r\n", 4)) != std::string::npos)
    Violation("SiteHost keeps a control byte", text);
  auto reg = Registrable(text);
  if (reg && Registrable(*reg) != reg) Violation("Registrable is not idempotent", text);
  (void)SiteOf(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  CheckHost(in);
  // Each line on its own, as the lines of a cookie file: domain, flag, path, secure,
  // expires, name, value.
  size_t from = 0;
  // The <= lets the empty piece after a final newline be checked too: "a\n" gives "a" and then "".
  while (from <= in.size()) {
    size_t nl = in.find('\n', from);
    std::string_view line = in.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    // A line without a tab is checked whole, since substr accepts npos as its length.
    CheckHost(line.substr(0, line.find('\t')));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  model::CookieImport import;
  // Input that is not a valid import stops here, after the host checks above have run.
  if (base::DecodeJSONText(in, import)) return 0;
  std::string site = model::SiteHost(import.Domain);
  for (const auto& c : import.Cookies) CheckHost(c.Domain);
  // A fixed time keeps a found input reproducible.
  auto [kept, dropped] = model::SiteCookies(site, import.Cookies, 1700000000);
  (void)dropped;
  std::string file = model::NetscapeCookies(import.Cookies);
  size_t lines = 0, start = 0;
  while (start < file.size()) {
    size_t nl = file.find('\n', start);
    // NetscapeCookies ends each line with a newline, so nl is always found.
    std::string_view line(file.data() + start, nl - start);
    if (lines > 0 && std::count(line.begin(), line.end(), '\t') != 6) Violation("cookie line of other than 7 fields", line);
    lines++;
    start = nl + 1;
  }
  // The extra line is the header. There may be fewer lines, as unfit cookies are left out.
  if (lines > import.Cookies.size() + 1) Violation("more lines than cookies", file);
  for (const char* url : {"https://example.com/a/b", "http://sub.example.co.uk/", "https://[::1]/x"})
    (void)model::CookieHeader(url, kept, 1700000000);
  // Passes the unfiltered cookies, so the header code also meets the ones SiteCookies drops.
  if (!site.empty()) (void)model::CookieHeader("https://" + site + "/", import.Cookies, 1700000000);
  return 0;
}
