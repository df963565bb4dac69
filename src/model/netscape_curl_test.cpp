// The Netscape cookie file as a real consumer (libcurl's cookie engine) reads it back.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "model/cookie.h"

namespace wendloft::model {
namespace {

// Writes the text to a file in a fresh directory, lets libcurl load it and returns one line per
// cookie.
std::vector<std::string> CurlCookieList(const std::string& file_text) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char dir_template[] = "/tmp/wl-cookies-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  EXPECT_NE(dir, nullptr);
  std::filesystem::path path = std::filesystem::path(dir) / "cookies.txt";
  // The temporary stream closes at the end of this statement, so the text is on file before
  // libcurl opens it.
  std::ofstream(path) << file_text;

  std::vector<std::string> lines;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, path.c_str());
  // RELOAD makes libcurl read the named file now, without a transfer.
  curl_easy_setopt(curl, CURLOPT_COOKIELIST, "RELOAD");
  curl_slist* list = nullptr;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &list), CURLE_OK);
  for (curl_slist* l = list; l; l = l->next) lines.emplace_back(l->data);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  std::filesystem::remove_all(dir);
  return lines;
}

TEST(Cookie, NetscapeFileReadsBackInCurl) {
  const std::int64_t later = 4102444800;  // 2100-01-01
  // The value with a line break must not appear in the output, as it would split its line.
  std::vector<Cookie> jar{
      {.Name = "sid", .Value = "v1", .Domain = ".Host.example", .HostOnly = true, .HTTPOnly = true},
      {.Name = "p", .Value = "a=b", .Domain = "example.com", .Path = "/p", .Secure = true, .Expires = later},
      {.Name = "skipped", .Value = "a\nb", .Domain = "example.com"},
      {.Name = "d", .Value = "", .Domain = ".dot.example"},
  };
  auto lines = CurlCookieList(NetscapeCookies(jar));
  // Sorted so that the comparison does not depend on libcurl's order.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want{
      "#HttpOnly_host.example\tFALSE\t/\tFALSE\t0\tsid\tv1",
      ".dot.example\tTRUE\t/\tFALSE\t0\td\t",
      ".example.com\tTRUE\t/p\tTRUE\t4102444800\tp\ta=b",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace wendloft::model
