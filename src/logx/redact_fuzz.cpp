// Redaction of links in log texts. A password planted in a URL never comes out, whatever
// text stands around the link and whatever the rest of the URL holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "logx/redact.h"

namespace {

// The only "Z" of the text is the first byte of the password.
constexpr std::string_view kMarker = "Zq7Xk9Wv";

std::string WithoutZ(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != 'Z') out += c;
  return out;
}

[[noreturn]] void Leak(const char* where, const std::string& in, const std::string& out) {
  std::fprintf(stderr, "redact: password comes out of %s:\n in: %s\nout: %s\n", where, in.c_str(), out.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wendloft;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Free text on its own first.
  std::vector<std::string> groups;
  (void)logx::RedactLinks(in);
  (void)logx::RedactURL(in);
  (void)logx::Redact(groups, logx::Attr("url", std::string(in)));

  // Then fields separated by NUL: prefix, user, password tail, host, path, query, suffix.
  std::vector<std::string> f;
  size_t from = 0;
  while (f.size() < 7) {
    size_t nul = in.find('\0', from);
    f.push_back(WithoutZ(in.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from)));
    if (nul == std::string_view::npos) break;
    from = nul + 1;
  }
  f.resize(7);
  static const char* const kSchemes[] = {"https", "http", "ftp", "sftp", "socks5", "x-y.z"};
  base::URL u;
  u.Scheme = kSchemes[size % 6];
  u.User = base::Userinfo::UserPassword(f[1], std::string(kMarker) + f[2]);
  u.Host = f[3];
  u.Path = f[4].empty() || f[4][0] == '/' ? f[4] : "/" + f[4];
  u.RawQuery = f[5];
  std::string link = u.String();
  std::string text = f[0] + link + f[6];
  auto check = [&](const char* where, const std::string& t, const std::string& out) {
    if (out.find(kMarker) != std::string::npos) Leak(where, t, out);
  };
  check("RedactURL", link, logx::RedactURL(link));
  check("RedactLinks", text, logx::RedactLinks(text));
  logx::Attr a = logx::Redact(groups, logx::Attr("msg", text));
  check("Redact", text, a.value.str());
  logx::Attr e = logx::Redact(groups, logx::Attr("err", base::New(text)));
  check("Redact of an error", text, e.value.kind() == logx::Value::Kind::Error ? e.value.error().Text() : e.value.str());
  return 0;
}
