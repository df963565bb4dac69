// Fetching and rendering pages: the URL check of every request and redirect, the request
// budget, and the mapping of network failures.
#include <algorithm>

#include "base/ascii.h"
#include "base/format.h"
#include "ext/rules/failed.h"
#include "ext/rules/run.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::rules {

namespace {

// Foo-Bar for foo-bar: each word's first letter upper case, the rest lower case.
std::string canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? base::ToUpperASCII(c) : base::ToLowerASCII(c);
    upper = c == '-';
  }
  return out;
}

void setHeader(Headers& h, std::string_view name, std::string value) {
  std::string n = canonical(name);
  for (auto& [k, v] : h) {
    if (k == n) {
      v = std::move(value);
      return;
    }
  }
  h.emplace_back(std::move(n), std::move(value));
}

bool breaksLine(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The Detail of a failure made by failed(), or its text.
std::string detailOf(const base::Error& err) {
  if (auto coded = model::ErrorOf(err)) {
    auto it = coded->Params.find("Detail");
    if (it != coded->Params.end()) return it->second.String();
  }
  return err.Text();
}

// Collects a body of at most max bytes; statuses outside 2xx and longer bodies fail.
struct bodySink final : BodySink {
  std::int64_t max;
  ResponseHead head;
  std::string body;

  base::Error Head(const ResponseHead& h) override {
    head = h;
    if (h.Status == 404) return model::Errorf(model::code::kHTTPNotFound);
    if (h.Status < 200 || h.Status > 299) return model::Errorf(model::code::kHTTPStatus, {{"Status", h.Status}});
    if (h.ContentLength > max) return limit("size");
    return {};
  }
  base::Error Body(std::string_view bytes) override {
    if (static_cast<std::int64_t>(body.size() + bytes.size()) > max) return limit("size");
    body.append(bytes);
    return {};
  }
};

}  // namespace

std::string ResponseHead::Get(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return "";
}

base::Error run::checkURL(const base::URL& u) const {
  if (u.Scheme != "http" && u.Scheme != "https") return failed("%q is not an http or https link", u.Redacted());
  std::string host = u.Hostname();
  if (host.empty()) return failed("%q has no host", u.Redacted());
  if (!allow_(host)) return model::Errorf(model::code::kExtPermission, {{"Host", host}});
  return {};
}

base::Error run::netErr(const base::Error& err) const {
  if (model::ErrorOf(err)) return err;
  if (auto c = check()) return c;
  return model::Errorf(model::code::kNetFailed, {}, err);
}

base::Result<base::URL> run::parseTarget(const std::string& text, const frame& f, std::string_view path) const {
  auto u = resource::ParseLink(f.doc ? &f.doc->url() : nullptr, text);
  if (!u) return base::Fail(failed("%s: %q is not a link", path, resource::Excerpt(text, kLinkExcerpt)));
  return u;
}

base::Result<std::shared_ptr<const document>> run::fetch(const fetchSpec& spec, const frame& f, std::string_view path,
                                                         const rowVars* rows) {
  auto text = render(spec.url, std::string(path) + ".url", f, rows);
  if (!text) return base::Fail(text.error());
  auto u = parseTarget(*text, f, path);
  if (!u) return base::Fail(u.error());
  if (auto err = checkURL(*u)) return base::Fail(err);
  std::string body;
  if (spec.body) {
    auto b = render(*spec.body, std::string(path) + ".body", f, rows);
    if (!b) return base::Fail(b.error());
    body = std::move(*b);
  }
  // The request is spent before its headers are made.
  if (auto err = spend()) return base::Fail(err);
  Headers header;
  if (spec.body) setHeader(header, "Content-Type", "application/x-www-form-urlencoded");
  for (const auto& h : spec.headers) {
    auto v = render(h.val, std::string(path) + ".headers." + h.name, f);
    if (!v) return base::Fail(v.error());
    if (breaksLine(*v)) return base::Fail(failed("%s.headers.%s: a header value cannot hold a line break", path, h.name));
    setHeader(header, h.name, std::move(*v));
  }
  return send(*u, spec.method, std::move(header), std::move(body), spec.as, path);
}

base::Result<std::shared_ptr<const document>> run::get(const base::URL& u, const std::string& method, Headers header,
                                                       std::string body, std::string_view as, std::string_view path) {
  if (auto err = spend()) return base::Fail(err);
  return send(u, method, std::move(header), std::move(body), as, path);
}

base::Result<std::shared_ptr<const document>> run::send(const base::URL& u, const std::string& method, Headers header,
                                                        std::string body, std::string_view as, std::string_view path) {
  Request req{method, u, {}, std::move(body)};
  setHeader(req.Header, "User-Agent", env_.UserAgent.empty() ? std::string(kDefaultUserAgent) : env_.UserAgent);
  for (auto& [k, v] : header) setHeader(req.Header, k, std::move(v));
  int made = 1;
  RedirectCheck hop = [&](const base::URL& next) -> base::Error {
    if (made >= kMaxRulesRedirects) return failed("too many redirects");
    if (auto err = checkURL(next)) return err;
    if (auto err = spend()) return err;
    made++;
    return {};
  };
  bodySink sink;
  sink.max = lim_.MaxBytes;
  if (auto err = client_->Do(ctx_, req, hop, sink)) return base::Fail(netErr(err));
  auto doc = makeDocument(sink.head.URL, std::move(sink.body), sink.head.Get("Content-Type"), as, lim_.MaxBytes);
  if (!doc) return base::Fail(failed("%s: %s", path, detailOf(doc.error())));
  lastDoc_ = *doc;
  return doc;
}

base::Result<std::shared_ptr<const document>> run::renderStep(const step& s, const frame& f) {
  if (!rules_.Manifest().Permissions.Browser) {
    return base::Fail(failed("%s: render needs permissions.browser in the manifest", s.path));
  }
  if (!env_.Renderer) return base::Fail(model::Errorf(model::code::kExtNoBrowser));
  auto text = render(s.render, s.path, f);
  if (!text) return base::Fail(text.error());
  auto u = parseTarget(*text, f, s.path);
  if (!u) return base::Fail(u.error());
  if (auto err = checkURL(*u)) return base::Fail(err);
  if (auto err = spend()) return base::Fail(err);
  auto html = env_.Renderer->Render(renderCtx_, u->String());
  if (!html) {
    const base::Error& err = html.error();
    if (model::ErrorOf(err)) return base::Fail(err);
    if (auto c = check()) return base::Fail(c);
    if (base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded)) return base::Fail(err);
    return base::Fail(model::Errorf(model::code::kNetFailed, {}, err));
  }
  if (static_cast<std::int64_t>(html->size()) > lim_.MaxBytes) return base::Fail(limit("size"));
  auto doc = makeDocument(*u, std::move(*html), "text/html", "html", lim_.MaxBytes);
  if (!doc) return base::Fail(failed("%s: %s", s.path, detailOf(doc.error())));
  lastDoc_ = *doc;
  return doc;
}

}  // namespace wendloft::rules
