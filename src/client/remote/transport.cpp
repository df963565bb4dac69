// The request path of the remote client: the endpoint lookup, one HTTP exchange
// through libcurl, the single retry, the answer limit and the decoding of answers.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

#include "api/server.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "client/remote/remote.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::remote {

namespace {

// The constructor does the work so that one static object can run the global setup a single time.
struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// What one exchange gave.
struct Exchange {
  CURLcode code = CURLE_OK;
  // Stays 0 until a status has arrived, which is how send tells a node that never answered from an
  // answer that broke off.
  long status = 0;
  std::string status_line{};  // "404 Not Found"
  std::string body;
  bool cut = false;  // the body reached kMaxAnswer
  const base::Context* ctx = nullptr;
};

// Collects the body and never lets it grow past kMaxAnswer, so the subtraction for room cannot
// wrap. With room for 10 bytes and a chunk of 16, 10 are kept and cut is set; a chunk that fits
// exactly is not a cut. Returning less than len makes curl stop with CURLE_WRITE_ERROR, which send
// tells from a real failure by cut.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * n;
  const size_t room = kMaxAnswer - ex->body.size();
  if (len > room) {
    ex->body.append(data, room);
    ex->cut = true;
    return 0;  // leaves the rest unread
  }
  ex->body.append(data, len);
  return len;
}

// Curl calls this once per header line, and only a status line is kept: "HTTP/1.1 404 Not Found"
// leaves "404 Not Found". A later status line replaces an earlier one, such as an interim 100. Any
// return other than the full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
    ex->status_line = std::string(rest);
  }
  return size * n;
}

// A nonzero return aborts the transfer, so a cancelled context ends a running exchange; send then
// reports the context's cause.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->ctx->Done().IsSet() ? 1 : 0;
}

base::Error Internal(base::Error cause) { return model::Errorf(model::code::kInternal, {}, std::move(cause)); }
base::Error Unreachable(base::Error cause) {
  return model::Errorf(model::code::kNodeUnreachable, {}, std::move(cause));
}

// Whether curl failed before any byte of the request could have reached the node.
bool NeverSent(CURLcode code) {
  // A timeout or a broken connection is not listed, since the node may already have acted on the
  // request by then.
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

base::Error CheckLoopback(const api::Endpoint& ep) {
  auto u = base::ParseURL(ep.URL);
  if (!u) return base::Wrap("remote: the endpoint's URL", u.error());
  if ((u->Scheme != "http" && u->Scheme != "https") || u->Host.empty() || !api::LocalHost(u->Host))
    return base::New("remote: the endpoint names a host that is not this machine: " + base::Quote(ep.URL));
  return {};
}

}  // namespace

// Idle easy handles, kept so that their connections are reused.
struct Client::HTTP {
  // Held only while the list changes, not during a transfer. A handle in use is out of the list,
  // so one thread has it to itself.
  std::mutex mu;
  std::vector<CURL*> idle;  // guarded by mu

  HTTP() {
    // A function-local static is initialised once even when several threads build clients
    // together, and before any handle is made.
    static CurlInit init;
  }
  ~HTTP() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  // Gives the handle returned last, or a new one when none is idle. The result is null when curl
  // cannot make one.
  CURL* Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  // Keeps at most eight idle handles; a further one is freed and its connections close with it.
  void Give(CURL* h) {
    std::lock_guard lock(mu);
    if (idle.size() < 8) {
      idle.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }
};

Client::Client(LocateFunc locate, model::Origin kind)
    : locate_(std::move(locate)), kind_(std::move(kind)), http_(std::make_unique<HTTP>()) {}
Client::~Client() = default;

std::unique_ptr<Client> Client::Dial(std::string dir, model::Origin kind) {
  return New([dir = std::move(dir)] { return api::ReadLiveEndpoint(dir); }, std::move(kind));
}

std::unique_ptr<Client> Client::New(LocateFunc locate, model::Origin kind) {
  return std::unique_ptr<Client>(new Client(std::move(locate), std::move(kind)));
}

// Returns a copy of the remembered endpoint, or looks it up when there is none or refresh is set.
// A failed lookup leaves the remembered one in place.
base::Result<api::Endpoint> Client::endpoint(bool refresh) {
  std::lock_guard lock(mu_);
  if (ep_ && !refresh) return *ep_;
  auto ep = locate_();
  if (!ep) return base::Fail(Unreachable(ep.error()));
  // The token goes only to this machine.
  if (auto err = CheckLoopback(*ep)) return base::Fail(Unreachable(err));
  // Stored only after the loopback check, so a remembered endpoint has always passed it.
  ep_ = *ep;
  return *ep_;
}

base::Error Client::do_(const base::Context& ctx, std::string_view method, std::string_view path,
                        const base::Values& query, const base::Json* body, base::Json* result, Retry retry) {
  if (!body) return send(ctx, method, path, query, {}, {}, result, retry);
  std::string bytes;
  try {
    // The strict handler throws on text that is not valid UTF-8; the catch turns that into an
    // internal error before anything is sent.
    bytes = body->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return Internal(base::New(e.what()));
  }
  return send(ctx, method, path, query, "application/json", bytes, result, retry);
}

// Makes at most two attempts: the first with the remembered endpoint, the second with one looked
// up afresh, so a node that now has another address or token is found.
base::Error Client::send(const base::Context& ctx, std::string_view method, std::string_view path,
                         const base::Values& query, std::string_view content_type, std::string_view body,
                         base::Json* result, Retry retry) {
  Exchange ex;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ep = endpoint(attempt == 1);
    if (!ep) return ep.error();
    std::string url = ep->URL + std::string(path);
    if (!query.empty()) url += "?" + query.Encode();

    ex = Exchange{};
    ex.ctx = &ctx;
    CURL* h = http_->Take();
    if (!h) return Internal(base::New("remote: no HTTP handle"));
    // Clears the options of the previous request, whose pointers are dead by now, but keeps the
    // open connections.
    curl_easy_reset(h);
    curl_slist* headers = nullptr;
    // curl_slist_append copies the text, so the temporary strings may go at once.
    headers = curl_slist_append(headers, ("Authorization: Bearer " + ep->Token).c_str());
    headers = curl_slist_append(headers, ("X-Wend-Client: " + kind_).c_str());
    // A name without a value removes the header; curl could otherwise wait for a 100 answer before
    // sending a larger body.
    headers = curl_slist_append(headers, "Expect:");
    const bool has_body = method != "GET" && method != "HEAD";
    // Without a content type, the empty header keeps curl from adding its default form type to a
    // body.
    if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + std::string(content_type)).c_str());
    else if (has_body) headers = curl_slist_append(headers, "Content-Type:");
    const std::string m(method);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Turns off every proxy, including those from the environment, so the token goes straight to
    // the node.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kExchangeTimeout).count()));
    if (has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Curl does not copy these bytes; body must live until the transfer ends.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    // The progress function is called only when this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    ex.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
    curl_slist_free_all(headers);
    // A URL that curl cannot use would fail again, so this is an internal error without a retry.
    if (ex.code == CURLE_URL_MALFORMAT || ex.code == CURLE_UNSUPPORTED_PROTOCOL) {
      curl_easy_cleanup(h);
      return Internal(base::New(std::string("remote: ") + curl_easy_strerror(ex.code)));
    }
    http_->Give(h);

    // An answer over the limit goes on to decoding with the part that was kept.
    if (ex.code == CURLE_WRITE_ERROR && ex.cut) ex.code = CURLE_OK;
    if (ex.code != CURLE_OK) {
      base::Error cause = ctx.Done().IsSet() ? ctx.Cause()
                                             : base::New(std::string(m) + " " + url + ": " + curl_easy_strerror(ex.code));
      if (ex.status != 0) return Unreachable(cause);  // the answer could not be read
      if (ctx.Done().IsSet() || attempt == 1) return Unreachable(cause);
      // With kUnsent a request is repeated only if it surely never left: a refused connection is
      // retried, a timeout is not.
      if (retry == Retry::kUnsent && !NeverSent(ex.code)) return Unreachable(cause);
      continue;
    }
    // The token may be out of date, so the first 401 leads to a fresh lookup whatever retry says;
    // a second one is decoded as the answer.
    if (ex.status == 401 && attempt == 0) continue;
    break;
  }

  return decodeAnswer(method, path, ex.status, ex.status_line, ex.body, result);
}

// Below 400 the call succeeds, and result is left alone for a 204, an empty body or a null result.
// From 400 on, the node's own error is rebuilt if the body holds one with a code.
base::Error decodeAnswer(std::string_view method, std::string_view path, long status, std::string_view status_line,
                         std::string_view body, base::Json* result) {
  if (status < 400) {
    if (result && !body.empty() && status != 204) {
      auto j = base::ParseJSON(body);
      if (!j) return Internal(j.error());
      *result = std::move(*j);
    }
    return {};
  }
  auto j = base::ParseJSON(body);
  if (j && j->is_object() && j->contains("error")) {
    model::Error e;
    if (!base::DecodeJSON((*j)["error"], e) && !e.Code.empty()) return model::Errorf(e.Code, e.Params);
  }
  // The parsed body still reaches the caller along with the error, whose text reads like "GET /x:
  // 404 Not Found".
  if (result && j) *result = std::move(*j);
  return Internal(base::New(std::string(method) + " " + std::string(path) + ": " + std::string(status_line)));
}

// Runs fn on the calling thread; the deadline acts only through the context, so fn has to heed it.
base::Error quick(const std::function<base::Error(const base::Context&)>& fn) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kQuickDeadline);
  base::Error err = fn(ctx);
  cancel();
  return err;
}

void logged(std::string_view what, const base::Error& err) {
  if (!err) return;
  logx::Warn("remote: " + std::string(what), {logx::Err(err)});
}

std::string Segment(std::string_view id) { return base::PathEscape(id); }

// Escapes each part between slashes by itself and keeps the slashes, so "a/b" remains two path
// segments. Empty parts stay too.
std::string HandlerPath(std::string_view id) {
  std::string out;
  for (;;) {
    auto slash = id.find('/');
    out += base::PathEscape(id.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    id.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace wendloft::remote
