// The push client over libcurl: one easy handle in a multi handle of its own per
// request, so that a context that ends wakes the transfer at once.
#include "core/push/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/url.h"
#include "base/utf8.h"
#include "engine/httpdl/drive.h"
#include "core/push/internal.h"

namespace wendloft::push {

namespace {

// libcurl needs its global setup before other use, and that setup may not be safe to run from
// several threads at once; the flag makes it happen once per process, however many clients are
// built.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the two callbacks collect during one transfer. It lives on Do's stack and is reached
// through a raw pointer, so it must outlast the transfer.
struct exchange {
  std::size_t limit = kReplyLimit;
  std::string body;
  bool full = false;  // the body reached the limit and the transfer was stopped
  std::string retryAfter;
};

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  const size_t len = size * n;
  // Cannot wrap below zero, as the body never grows past limit. With 4000 of 4096 bytes held, a
  // block of 200 leaves room for 96: those are kept and the transfer stops. A body of exactly 4096
  // bytes passes without setting full.
  const size_t room = x.limit - x.body.size();
  if (len > room) {
    x.body.append(p, room);
    x.full = true;
    return 0;  // stops the transfer
  }
  x.body.append(p, len);
  return len;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  // The data is not null-terminated, so it is viewed by length; the line end it carries is trimmed
  // off with the value.
  const std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) x.retryAfter.clear();  // a later response (after an interim one)
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && base::EqualFoldASCII(line.substr(0, colon), "retry-after"))
    x.retryAfter = std::string(base::TrimSpace(line.substr(colon + 1)));
  return size * n;
}

// The address may carry a credential: the failure names only its scheme and host.
base::Error requestError(const Request& req, const std::string& cause) {
  return base::WithPayload("push: " + req.Method + " " + host(req.URL) + ": " + cause,
                           std::make_shared<RequestError>(), base::New(cause));
}

// Holds only its options. Each call of Do builds its own handles, so overlapping calls share no
// transfer state, at the price of a new connection per request.
class curlClient final : public HTTP {
 public:
  explicit curlClient(ClientOptions o) : o_(std::move(o)) { globalInit(); }

  base::Result<Reply> Do(const base::Context& ctx, const Request& req) override {
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    auto target = base::ParseURL(req.URL);
    if (!target) return base::Fail(requestError(req, "the address does not parse"));
    std::string proxy;  // "" means none
    if (o_.Proxy) {
      // Three results are possible: an error fails the request, a null pointer leaves the
      // connection direct, and an address is used as the proxy.
      auto p = o_.Proxy(*target);
      if (!p) return base::Fail(requestError(req, p.error().Text()));
      if (*p) proxy = (*p)->String();
    }

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!easy || !multi) return base::Fail(requestError(req, "no transfer handle"));
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header(nullptr, curl_slist_free_all);
    auto append = [](auto& list, const std::string& line) {
      // The append returns the head of the grown list, or null with the old list intact. Ownership
      // is released before the reset because both pointers belong to one list, which reset would
      // otherwise free.
      if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(grown);
      }
    };
    // libcurl sends an empty header only when it is written "Name;". "Name:" with nothing after it
    // removes the header instead, which the Expect line below relies on.
    for (const auto& [name, value] : req.Header) append(header, value.empty() ? name + ";" : name + ": " + value);
    append(header, "Expect:");  // no 100-continue round trip
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectTo(nullptr, curl_slist_free_all);
    for (const auto& c : o_.ConnectTo) append(connectTo, c);

    CURL* e = easy.get();
    exchange x;
    x.limit = o_.ReplyLimit;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // 20 s becomes 20000. A timeout under one millisecond would truncate to 0, which libcurl takes
    // as no limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(o_.Timeout).count()));
    // Set even when empty: an empty string turns proxies off, whereas leaving the option unset
    // would let libcurl read the environment variables.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header.get());
    if (connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
    if (!o_.CAPEM.empty()) {
      // CURL_BLOB_COPY has libcurl keep its own copy, so the local struct may go out of scope.
      curl_blob blob{const_cast<char*>(o_.CAPEM.data()), o_.CAPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
    if (req.Body) {
      // libcurl does not copy the body, so req has to stay alive until Drive returns. The explicit
      // size lets a body contain zero bytes. POSTFIELDS implies POST, so other methods replace the
      // word afterwards.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body->data());
      if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    } else if (req.Method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    }

    CURLM* m = multi.get();
    if (curl_multi_add_handle(m, e) != CURLM_OK) return base::Fail(requestError(req, "no transfer handle"));
    auto [done, res] = httpdl::Drive(ctx, m, e);

    // Checked ahead of the transfer's result, since an ended context also cuts the transfer short
    // and the caller must then get the context's cause, not a RequestError.
    if (ctx.Done().IsSet()) return base::Fail(ctx.Cause());
    if (!done) return base::Fail(requestError(req, "the transfer did not finish"));
    // A write error with full set is the stop that onBody asked for, so the shortened body still
    // counts as a reply.
    if (res != CURLE_OK && !(res == CURLE_WRITE_ERROR && x.full))
      return base::Fail(requestError(req, errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(res))));
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return Reply{.Status = static_cast<int>(status), .RetryAfter = std::move(x.retryAfter), .Body = std::move(x.body)};
  }

 private:
  ClientOptions o_;
};

}  // namespace

std::shared_ptr<HTTP> NewClient(ClientOptions opts) { return std::make_shared<curlClient>(std::move(opts)); }

}  // namespace wendloft::push
