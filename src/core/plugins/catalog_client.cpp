// The official index's client over libcurl.
#include "core/plugins/catalog_client.h"

#include <curl/curl.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"
#include "base/format.h"
#include "base/url.h"

namespace wendloft::plugins {

namespace {

// What the libcurl callbacks share during one request. It lives on the stack of once(), so it must
// outlast curl_easy_perform, which hands its address back to each callback.
struct transfer {
  const base::Context* ctx = nullptr;
  std::int64_t cap = 0;
  CatalogReply* reply = nullptr;
  std::string location;
  bool over = false;
};

// Appends a chunk until the body holds cap + 1 bytes, then stops the transfer. With a cap of 10
// and 8 bytes held, room is 3: a chunk of 5 adds 3 bytes, sets over and ends the request. A body
// of exactly cap + 1 bytes ends normally with over unset, so the size of the body is what shows
// that the cap was passed.
size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const size_t len = size * n;
  const std::int64_t room = t->cap + 1 - static_cast<std::int64_t>(t->reply->body.size());
  // Reached when an earlier chunk filled the room exactly and more data arrives.
  if (room <= 0) {
    t->over = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const size_t take = std::min<size_t>(len, static_cast<size_t>(room));
  t->reply->body.append(data, take);
  if (take < len) {
    t->over = true;
    return CURL_WRITEFUNC_ERROR;  // cap + 1 bytes are enough to tell
  }
  return len;
}

// Gets one header line at a time, not terminated by a zero byte. Any return other than size * n
// would make libcurl fail the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after 1xx): forget what the last one said.
    t->reply->etag.clear();
    t->location.clear();
    // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A status
    // line without a reason leaves it empty.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    t->reply->reason = sp2 == std::string_view::npos ? "" : std::string(base::TrimSpace(line.substr(sp2 + 1)));
    return size * n;
  }
  // Splits at the first colon, so the colons in a Location address stay in the value. The blank
  // line that ends the headers has none and is passed over.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  const std::string_view name = line.substr(0, colon);
  const std::string value(base::TrimSpace(line.substr(colon + 1)));
  if (base::EqualFoldASCII(name, "etag")) t->reply->etag = value;
  if (base::EqualFoldASCII(name, "location")) t->location = value;
  return size * n;
}

// A result other than zero makes libcurl abort; this is how a cancelled context stops a running
// transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  return t->ctx->Err() ? 1 : 0;
}

class curlClient final : public CatalogClient {
 public:
  explicit curlClient(CatalogClientOptions o) : opts_(std::move(o)) {}

  base::Result<CatalogReply> Get(const base::Context& ctx, const CatalogRequest& req) override {
    std::string url = req.url;
    // One deadline covers the whole chain, so a redirect does not renew the time.
    const auto until = std::chrono::steady_clock::now() + req.timeout;
    for (int hop = 0;; hop++) {
      auto u = base::ParseURL(url);
      if (!u || u->Host.empty()) return base::Fail(base::Errorf("not an address: %s", hidePassword(url)));
      // Checked at every hop, so a redirect from https to http ends in an error before any request
      // is sent to it.
      if (u->Scheme != "https") return base::Fail(base::Errorf("%s: only https is followed", hidePassword(url)));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than a millisecond counts as none. Zero must not go
      // further: libcurl takes a timeout of 0 as no limit.
      if (left.count() <= 0) return base::Fail(base::Errorf("Get %q: the time ran out", hidePassword(url)));
      CatalogReply reply;
      std::string location;
      if (base::Error err = once(ctx, *u, req, left, reply, location)) return base::Fail(err);
      reply.url = url;
      const bool redirect = reply.status == 301 || reply.status == 302 || reply.status == 303 || reply.status == 307 ||
                            reply.status == 308;
      // A redirect status without a Location is handed back as an ordinary reply, and so is a 304.
      if (!redirect || location.empty()) return reply;
      // hop counts from 0, so a limit of N redirects allows N + 1 requests.
      if (hop + 1 > kMaxRedirects) return base::Fail(base::Errorf("Get %q: more than %d redirects", hidePassword(url), kMaxRedirects));
      // Resolves a relative Location against the address that sent it, not against the first one.
      auto next = u->Parse(location);
      if (!next) return base::Fail(base::Errorf("Get %q: a redirect to no address", hidePassword(url)));
      url = next->String();
    }
  }

 private:
  base::Error once(const base::Context& ctx, const base::URL& u, const CatalogRequest& req,
                   std::chrono::milliseconds left, CatalogReply& reply, std::string& location) {
    CURL* h = curl_easy_init();
    if (!h) return base::New("curl: no handle");
    transfer t{.ctx = &ctx, .cap = req.cap, .reply = &reply, .location = {}, .over = false};
    const std::string url = u.String();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // libcurl must not follow redirects itself, or Get could not check the scheme, count the hops
    // and ask for the proxy again.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // libcurl calls the progress function only when this is 0; otherwise cancelling would have no
    // effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (!opts_.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts_.CAFile.c_str());
    std::string proxy;
    if (opts_.Proxy) {
      auto p = opts_.Proxy(u);
      // The header list does not exist yet, so the handle is all there is to release on this path.
      if (!p) {
        curl_easy_cleanup(h);
        return p.error();
      }
      if (*p) proxy = (*p)->String();
    }
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" : no proxy, whatever the environment says
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl keeps only a pointer to the list, so it is freed after the transfer and not before.
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    location = t.location;
    reply.status = static_cast<int>(status);
    // The reply keeps its status and the cut body. over tells this stop from other write errors.
    if (rc == CURLE_WRITE_ERROR && t.over) return {};  // the cap was passed: the caller tells
    if (rc != CURLE_OK) {
      // Asked before the curl code is used, so a cancelled call returns the context's error and
      // not libcurl's text for an aborted callback.
      if (ctx.Err()) return base::Wrap(base::Sprintf("Get %q: %s", hidePassword(url), ctx.Err().Text()), ctx.Err());
      return base::Errorf("Get %q: %s", hidePassword(url), curl_easy_strerror(rc));
    }
    return {};
  }

  CatalogClientOptions opts_;
};

}  // namespace

std::shared_ptr<CatalogClient> newCatalogClient(CatalogClientOptions opts) {
  // A function-local static runs the global setup once, even when several threads ask for their
  // first client together.
  static const bool once = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)once;
  return std::make_shared<curlClient>(std::move(opts));
}

std::string hidePassword(std::string_view address) {
  auto u = base::ParseURL(address);
  // An address without a password comes back exactly as written, not rebuilt from the parsed URL.
  if (!u || !u->User || !u->User->PasswordSet()) return std::string(address);
  return u->Redacted();
}

}  // namespace wendloft::plugins
