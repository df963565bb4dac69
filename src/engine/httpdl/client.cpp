/*
 * Turns a URL and a header into a Wire, sends it through the client's one Transport and lets a
 * Sink judge the head and take the body. Get and Probe run inside retry, which builds a new Wire
 * and Sink for every attempt and waits between attempts on the configured clock. Their sinks keep
 * a classified failure of their own, which is read before the transport's error because it carries
 * the code and the retry decision. Stream, Head and Exchange make a single attempt and return the
 * transport's error as it is.
 */
#include "engine/httpdl/client.h"

#include "base/format.h"
#include "engine/httpdl/failure.h"
#include "engine/httpdl/header.h"
#include "engine/httpdl/parse.h"
#include "logx/redact.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::httpdl {
namespace {

// The per-task proxy choice a request's context may carry.
inline const base::ContextKey<ProxyFunc> proxyKey;

Options WithDefaults(Options o) {
  if (o.UserAgent.empty()) o.UserAgent = std::string(kDefaultUserAgent);
  if (o.MinSplit <= 0) o.MinSplit = kDefaultMinSplit;
  // The back-off is replaced as a whole: a caller who sets Base or Max but leaves Attempts at 0
  // gets the default for all three.
  if (o.Backoff.Attempts == 0) o.Backoff = kDefaultBackoff;
  if (o.StallTimeout <= std::chrono::nanoseconds::zero()) o.StallTimeout = kDefaultStallTimeout;
  if (o.MonitorTick <= std::chrono::nanoseconds::zero()) o.MonitorTick = kDefaultMonitorTick;
  return o;
}

// Collects a bounded body, waiting on the limiters for every piece.
struct GetSink : Sink {
  // ctx and url refer to the caller's objects, so the sink must not outlive the call that made it.
  const base::Context* ctx;
  std::string_view url;
  int want;
  std::int64_t max;
  engine::Limiters limiters;
  base::Clock* clock;
  std::string body;
  // The transport sees just the error inside; the retry flag and the server's requested wait stay
  // here for the retry loop.
  failure fail;

  base::Error Head(const Response& r) override {
    if (r.status == want) return {};
    fail = statusFailure(r, clock->Now());
    return fail.err;
  }

  base::Error Body(std::string_view bytes) override {
    auto n = static_cast<std::int64_t>(bytes.size());
    // Tested before appending, so body never grows past max: with max 64 a 64-byte body passes and
    // the 65th byte fails. The failure sets no retry flag, as the same file would be too long
    // again.
    if (static_cast<std::int64_t>(body.size()) + n > max) {
      fail = {.err = model::Errorf(model::code::kHTTPBadRange, {},
                                   base::Errorf("%s: more than %d bytes", url, max))};
      return fail.err;
    }
    body.append(bytes);
    // The piece has already arrived when it is charged; the wait slows the transfer by holding
    // back the return to the transport.
    if (base::Error err = limiters.Wait(*ctx, n)) {
      fail = netFailure(*ctx, err);
      return fail.err;
    }
    return {};
  }
};

// Learns what a "bytes=0-0" request tells, reading at most one byte of the body.
struct ProbeSink : Sink {
  base::Clock* clock;
  Info info;
  failure fail;
  std::size_t seen = 0;

  base::Error Head(const Response& r) override {
    info.URL = r.url.String();
    info.ETag = r.Get("ETag");
    info.LastModified = r.Get("Last-Modified");
    info.ContentType = r.Get("Content-Type");
    info.Size = -1;
    info.Ranges = false;
    // Without a usable Content-Disposition the final URL supplies the name, so a plain reply from
    // /206 is named "206".
    info.Filename = filename(r.Get("Content-Disposition"), r.url);
    if (r.status == 200) {
      // The server ignored the range: the body is the whole file, left unread.
      info.Size = r.content_length;
      // ErrStopBody ends the exchange without making it a failure, so the probe still succeeds.
      return ErrStopBody;
    }
    if (r.status == 206) {
      ContentRange cr = contentRange(r.Get("Content-Range"));
      if (!cr.valid) {
        fail = {.err = model::Errorf(model::code::kHTTPBadRange)};
        return fail.err;
      }
      info.Size = cr.total;
      info.Ranges = cr.total >= 0;
      return {};
    }
    if (r.status == 416 && r.Get("Content-Range") == "bytes */0") {
      info.Size = 0;
      return ErrStopBody;
    }
    fail = statusFailure(r, clock->Now());
    return fail.err;
  }

  base::Error Body(std::string_view bytes) override {
    seen += bytes.size();
    // A correct one-byte reply ends normally; a server that sends more than it was asked for is
    // cut off here.
    return seen > 1 ? ErrStopBody : base::Error{};
  }
};

// Hands a streamed exchange to the caller's functions.
struct StreamSink : Sink {
  // Both point at the caller's functions and are valid for the length of the exchange. An empty
  // function accepts whatever it is given.
  const std::function<base::Error(const Response&)>* head;
  const std::function<base::Error(std::string_view)>* body;
  base::Error Head(const Response& r) override { return *head ? (*head)(r) : base::Error{}; }
  base::Error Body(std::string_view bytes) override { return *body ? (*body)(bytes) : base::Error{}; }
};

// Keeps the head of a response and reads nothing of its body.
struct HeadSink : Sink {
  // Its status stays 0 until a head arrives, which is how Client::Head notices that there was no
  // response.
  Response resp;
  base::Error Head(const Response& r) override {
    resp = r;
    return ErrStopBody;
  }
  base::Error Body(std::string_view) override { return ErrStopBody; }
};

}  // namespace

base::Context WithProxy(const base::Context& ctx, ProxyFunc proxy) {
  return base::WithValue(ctx, proxyKey, std::move(proxy));
}

// http_ is built from opts_ after the defaults are in, which relies on opts_ being declared before
// http_ in the class.
Client::Client(Options opts)
    : opts_(WithDefaults(std::move(opts))),
      http_(std::make_unique<Transport>(TransportOptions{
          .tls = opts_.TLS, .secret = logx::Secret, .local = opts_.LocalAddress ? opts_.LocalAddress : LocalAddress})) {}

std::shared_ptr<Client> New(Options opts) { return std::make_shared<Client>(std::move(opts)); }

void Client::CloseIdle() { http_->CloseIdle(); }

base::Result<Wire> Client::newRequest(const base::Context& ctx, std::string_view url, const Header& header,
                                      std::string_view origin, const std::vector<model::Cookie>* cookies) const {
  // All checks come before any connection. The failures carry no retry flag in Get and Probe,
  // since the same link would fail the same way again.
  auto u = base::ParseURL(url);
  if (!u) return base::Fail(model::Errorf(model::code::kHandlerNone, {}, u.error()));
  if (u->Scheme != "http" && u->Scheme != "https")
    return base::Fail(model::Errorf(model::code::kHandlerNone, {},
                                    base::Errorf("unsupported protocol scheme %q", u->Scheme)));
  if (u->Host.empty())
    return base::Fail(model::Errorf(model::code::kHandlerNone, {}, base::New("no Host in request URL")));
  Wire w;
  w.url = std::move(*u);
  w.header = header;
  if (!hasField(w.header, "User-Agent")) w.header["User-Agent"] = opts_.UserAgent;
  // Replaces even a caller's own value: sizes and byte offsets must count the bytes of the file
  // itself, not of a compressed form.
  setField(w.header, "Accept-Encoding", "identity");
  if (const ProxyFunc* p = ctx.Value(proxyKey); p && *p) w.proxy = *p;
  else w.proxy = opts_.Proxy;
  if (!origin.empty() && origin != url) {
    auto o = base::ParseURL(origin);
    // An origin that does not parse keeps no secret anywhere.
    w.origin = o ? *o : base::URL{};
  }
  // A Cookie field given by the caller wins over the jar. The jar is copied into the function, so
  // the wire does not depend on the caller's vector, and the cookies are chosen for the URL the
  // function is given.
  if (cookies && !cookies->empty() && !hasField(w.header, "Cookie")) {
    w.cookies = [jar = *cookies](const base::URL& u) { return model::CookieHeader(u.String(), jar); };
  }
  return w;
}

base::Error Client::Exchange(const base::Context& ctx, Wire w, Sink& sink) {
  // The wire comes from the caller and has not been through newRequest, so the same defaults are
  // applied here.
  if (!hasField(w.header, "User-Agent")) w.header["User-Agent"] = opts_.UserAgent;
  setField(w.header, "Accept-Encoding", "identity");
  if (!w.proxy) {
    if (const ProxyFunc* p = ctx.Value(proxyKey); p && *p) w.proxy = *p;
    else w.proxy = opts_.Proxy;
  }
  return http_->Do(ctx, w, sink);
}

template <class Attempt>
base::Error Client::retry(const base::Context& ctx, Attempt attempt) {
  // i counts attempts from 1. With Attempts at 8 the eighth failure returns at once, so there are
  // at most seven waits.
  for (int i = 1;; i++) {
    failure f = attempt();
    if (!f) return {};
    if (!f.retry || i >= opts_.Backoff.Attempts) return f.err;
    // The server's Retry-After can lengthen the delay. When ctx ends during the wait, its cause is
    // returned in place of the last failure.
    if (base::Error err = engine::Sleep(ctx, clock(), opts_.Backoff.Delay(i, f.retryAfter))) return err;
  }
}

base::Result<std::string> Client::Get(const base::Context& ctx, std::string_view url, const Header& header,
                                      std::string_view range, std::int64_t max_bytes,
                                      const std::shared_ptr<engine::Limiter>& own) {
  std::string body;
  base::Error err = retry(ctx, [&]() -> failure {
    auto w = newRequest(ctx, url, header);
    if (!w) return {.err = w.error()};
    if (!range.empty()) setField(w->header, "Range", std::string(range));
    GetSink sink;
    sink.ctx = &ctx;
    sink.url = url;
    sink.want = range.empty() ? 200 : 206;
    sink.max = max_bytes;
    sink.limiters = engine::Limiters{own, opts_.Limiter};
    sink.clock = &clock();
    base::Error e = http_->Do(ctx, *w, sink);
    // Must come before the check of e: a refusal by the sink also surfaces as the exchange's
    // error, and netFailure would then classify it as a network failure.
    if (sink.fail) return sink.fail;
    if (e) return netFailure(ctx, e);
    body = std::move(sink.body);
    return {};
  });
  if (err) return base::Fail(err);
  return body;
}

base::Error Client::Stream(const base::Context& ctx, std::string_view url, const Header& header,
                           const std::function<base::Error(const Response&)>& head,
                           const std::function<base::Error(std::string_view)>& body) {
  auto w = newRequest(ctx, url, header);
  if (!w) return w.error();
  StreamSink sink;
  sink.head = &head;
  sink.body = &body;
  return http_->Do(ctx, *w, sink);
}

base::Result<Response> Client::Head(const base::Context& ctx, std::string_view url, const Header& header) {
  auto w = newRequest(ctx, url, header);
  if (!w) return base::Fail(w.error());
  w->method = "HEAD";
  // A redirect is itself the answer here: the caller reads the 302 and its Location.
  w->follow = false;
  HeadSink sink;
  if (base::Error e = http_->Do(ctx, *w, sink)) return base::Fail(e);
  if (sink.resp.status == 0) return base::Fail(base::New("no response"));
  return sink.resp;
}

base::Result<Info> Client::Probe(const base::Context& ctx, std::string_view url, const Header& header) {
  return Probe(ctx, url, header, {});
}

base::Result<Info> Client::Probe(const base::Context& ctx, std::string_view url, const Header& header,
                                 const std::vector<model::Cookie>& cookies) {
  Info info;
  base::Error err = retry(ctx, [&]() -> failure {
    auto w = newRequest(ctx, url, header, {}, &cookies);
    if (!w) return {.err = w.error()};
    // Set after the caller's header is copied, so it overrides a Range the caller supplied.
    setField(w->header, "Range", "bytes=0-0");
    ProbeSink sink;
    sink.clock = &clock();
    base::Error e = http_->Do(ctx, *w, sink);
    if (sink.fail) return sink.fail;
    if (e) return netFailure(ctx, e);
    info = std::move(sink.info);
    return {};
  });
  if (err) return base::Fail(err);
  return info;
}

}  // namespace wendloft::httpdl
