// The redirect loop of a fetch and the header rules.
#include <array>

#include "base/ascii.h"
#include "base/format.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::web {

std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (base::EqualFoldASCII(k, name)) return v;
  return {};
}

bool HasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (base::EqualFoldASCII(k, name)) return true;
  return false;
}

void RemoveHeader(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return base::EqualFoldASCII(kv.first, name); });
}

std::string Origin(const base::URL& u) {
  std::string port = u.Port();
  if ((u.Scheme == "http" && port == "80") || (u.Scheme == "https" && port == "443")) port.clear();
  std::string host = base::ToLowerASCII(u.Hostname());
  // Only an IPv6 host holds a colon; the brackets keep its colons apart from the port's.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return u.Scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool RuntimeHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "host", "content-length", "cookie", "connection", "transfer-encoding",
      "upgrade", "proxy-authorization", "te", "trailer"};
  for (auto n : kNames)
    if (base::EqualFoldASCII(n, name)) return true;
  return false;
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: a redirect is kept back under kFollow, everything else goes on to the caller's sink.
class hopSink final : public Sink {
 public:
  hopSink(Sink& out, Redirect mode, bool redirected) : out_(out), mode_(mode), redirected_(redirected) {}

  base::Error Head(const ResponseHead& head) override {
    // A redirect status without a Location has nowhere to lead, so it passes through as the final
    // response.
    if (isRedirect(head.Status) && !head.Get("Location").empty() && mode_ != Redirect::kManual) {
      if (mode_ == Redirect::kError) return ErrRedirectRefused;
      status = head.Status;
      location = head.Get("Location");
      // Ends the exchange before the redirect's body; Fetch picks up status and location from this
      // sink afterwards.
      return ErrStop;
    }
    passed = true;
    ResponseHead h = head;
    h.Redirected = redirected_;
    return out_.Head(h);
  }
  base::Error Body(std::string_view bytes) override { return out_.Body(bytes); }

  int status = 0;
  std::string location;
  bool passed = false;

 private:
  Sink& out_;
  Redirect mode_;
  bool redirected_;
};

}  // namespace

// req is taken by value because each followed hop rewrites its URL, and sometimes its method, body
// and headers.
base::Error Fetch(const base::Context& ctx, Client& c, const AllowHook& allow, Request req, Redirect mode,
                  Sink& sink) {
  bool redirected = false;
  for (int n = 1;; ++n) {
    // Checked before the hook, so a 21st request is neither offered nor sent.
    if (n > kMaxRequests) return ErrTooManyRedirects;
    if (ctx.Err()) return ctx.Cause();
    if (allow) {
      if (base::Error err = allow(ctx, req)) return err;
    }
    hopSink hop(sink, mode, redirected);
    base::Error err = c.Do(ctx, req, hop);
    // No location means no redirect was held back. An ErrStop here came from the caller's own sink
    // and counts as success.
    if (hop.location.empty()) return base::Is(err, ErrStop) ? base::Error{} : err;
    if (err && !base::Is(err, ErrStop)) return err;
    // Resolved against the current URL, so a relative Location such as "/end" works.
    auto next = req.URL.Parse(hop.location);
    if (!next) return base::Errorf("fetch: a redirect to a link that does not parse: %w", next.error());
    next->Fragment.clear();
    next->RawFragment.clear();
    // 303 turns every method but HEAD into GET; 301 and 302 do so only for POST, so a PUT answered
    // with 302 stays a PUT. 307 and 308 keep method and body.
    if (hop.status == 303 ? req.Method != "HEAD" : (hop.status <= 302 && req.Method == "POST")) {
      req.Method = "GET";
      req.Body.clear();
      for (auto name : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
        RemoveHeader(req.Header, name);
    }
    // Compared with the hop just made, not the first one. What is removed stays removed, even if a
    // later redirect leads back to the first origin. This must run before req.URL is replaced
    // below.
    if (Origin(*next) != Origin(req.URL)) {
      for (auto name : {"Authorization", "Cookie", "Proxy-Authorization"}) RemoveHeader(req.Header, name);
    }
    req.URL = std::move(*next);
    redirected = true;
  }
}

}  // namespace wendloft::web
