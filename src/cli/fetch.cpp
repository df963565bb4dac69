// The download of a plugin package named by an https link.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/utf8.h"
#include "cli/run.h"

namespace wendloft::cli {

namespace {

struct Transfer {
  FetchedPackage* got;
  const base::Context* ctx;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Leaves space for one byte past the limit, so a package of exactly kMaxPackage bytes passes and
  // a longer one is noticed. With a limit of 100 and 90 bytes held, a chunk of 30 gets room 11;
  // the body grows to 101 and the transfer stops there. As nothing is appended after that, the
  // subtraction cannot wrap.
  const std::size_t room = static_cast<std::size_t>(kMaxPackage) + 1 - t->got->body.size();
  t->got->body.append(data, std::min(len, room));
  if (t->got->body.size() > static_cast<std::size_t>(kMaxPackage)) {
    t->got->too_big = true;
    return 0;  // stops the transfer
  }
  return len;
}

// Keeps the status line of the last answer ("404 Not Found"), also across redirects.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    line = base::TrimSpace(line);
    auto space = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives "404 Not Found"; a line without a space is kept whole.
    t->got->status_text = space == std::string_view::npos ? std::string(line) : std::string(line.substr(space + 1));
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl abort, so a cancelled context ends as an ordinary failure in
  // fetchPackage.
  return t->ctx->Done().IsSet() ? 1 : 0;
}

}  // namespace

FetchedPackage fetchPackage(const base::Context& ctx, const std::string& url, const PackageHTTP& http) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FetchedPackage got;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    got.failure = "no transfer handle";
    return got;
  }
  CURL* e = easy.get();
  Transfer t{.got = &got, .ctx = &ctx};
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // https only, also for every redirect followed.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(http.Timeout).count()));
  if (!http.CAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, http.CAFile.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this onProgress would not run and cancelling would
  // have no effect.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  const CURLcode res = curl_easy_perform(e);
  // Has to come before the check of res: the 0 returned by onBody makes curl report a write error,
  // which would hide the real reason.
  if (got.too_big) return got;
  if (res != CURLE_OK) {
    got.failure = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(res));
    got.body.clear();
    return got;
  }
  // An HTTP error such as 404 is no curl error, so it arrives here with its body kept; the caller
  // has to look at status.
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  got.status = static_cast<int>(status);
  if (got.status_text.empty()) got.status_text = std::to_string(status);
  return got;
}

}  // namespace wendloft::cli
