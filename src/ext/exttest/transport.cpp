/*
 * Adapts the httpdl client to the web::Client and rules::Client interfaces. The redirecting client
 * sends requests to one fixed address and names the original target in headers; the limited client
 * goes to the real target under a time limit. Both make a single hop per call and stream the
 * response through sinkAdapter, which also carries a sink's wish to stop down to httpdl, to be
 * turned back into web::ErrStop afterwards. The rules client sits on top of a web::Client and
 * leaves redirects to web::Fetch.
 */
#include "ext/exttest/transport.h"

#include "engine/httpdl/client.h"

namespace wendloft::exttest {
namespace {

// Hands one httpdl response to a web::Sink. With asked set, the head shows that URL in place of
// the one contacted, so the caller does not see the site's address. It borrows the sink and the
// URL, which must last through the exchange.
class sinkAdapter final : public httpdl::Sink {
 public:
  sinkAdapter(web::Sink& s, const base::URL* asked) : s_(s), asked_(asked) {}
  base::Error Head(const httpdl::Response& r) override {
    web::ResponseHead h;
    h.Status = r.status;
    // Drops the code in front of the reason: "404 Not Found" gives "Not Found", and a text without
    // a space gives an empty one.
    auto sp = r.status_text.find(' ');
    h.StatusText = sp == std::string::npos ? std::string() : r.status_text.substr(sp + 1);
    h.Header = web::Headers(r.headers.begin(), r.headers.end());
    h.ContentLength = r.content_length;
    h.URL = asked_ ? *asked_ : r.url;
    return stop(s_.Head(h));
  }
  base::Error Body(std::string_view bytes) override { return stop(s_.Body(bytes)); }

  bool stopped = false;

 private:
  // Translates the stop signal into httpdl's own and remembers it, while other results pass
  // through unchanged.
  base::Error stop(base::Error err) {
    if (base::Is(err, web::ErrStop)) {
      stopped = true;
      return httpdl::ErrStopBody;
    }
    return err;
  }
  web::Sink& s_;
  const base::URL* asked_;
};

base::Error exchange(httpdl::Client& c, const base::Context& ctx, const web::Request& req, const base::URL& to,
                     const base::URL* asked, web::Sink& sink) {
  httpdl::Wire w;
  w.url = to;
  for (const auto& [k, v] : req.Header) {
    // Repeated names are joined into one value: "a" and "b" become "a, b". An empty earlier value
    // is replaced, which avoids a leading comma.
    auto& slot = w.header[k];
    slot = slot.empty() ? v : slot + ", " + v;
  }
  w.method = req.Method;
  w.body = req.Body;
  // A redirect comes back as a plain response, so the next hop is a new call to Do and carries its
  // own original URL.
  w.follow = false;
  // Never through a proxy of the environment: the site is on this machine.
  w.proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  sinkAdapter s(sink, asked);
  base::Error err = c.Exchange(ctx, std::move(w), s);
  // A stopped body may come back from Exchange without an error, so the flag restores ErrStop for
  // the caller. A real error takes precedence.
  if (!err && s.stopped) return web::ErrStop;
  return err;
}

class redirecting final : public web::Client {
 public:
  explicit redirecting(std::string addr) : addr_(std::move(addr)), c_(httpdl::New({})) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override {
    web::Request r = req;
    // Values the caller may have set under these names go first, so that the site reads the ones
    // added here.
    web::RemoveHeader(r.Header, kOriginalURL);
    web::RemoveHeader(r.Header, kOriginalMethod);
    r.Header.emplace_back(std::string(kOriginalURL), req.URL.String());
    r.Header.emplace_back(std::string(kOriginalMethod), req.Method);
    // Path and query are kept; scheme, host and user info are replaced, so a request for an https
    // URL reaches the site as plain HTTP.
    base::URL to = req.URL;
    to.Scheme = "http";
    to.Host = addr_;
    to.User.reset();
    return exchange(*c_, ctx, r, to, &req.URL, sink);
  }
  void CloseIdleConnections() override { c_->CloseIdle(); }

 private:
  std::string addr_;
  std::shared_ptr<httpdl::Client> c_;
};

class limited final : public web::Client {
 public:
  explicit limited(std::chrono::nanoseconds limit) : limit_(limit), c_(httpdl::New({})) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override {
    // The limit spans one whole call, body included, because the sink is fed while Exchange runs.
    // Each redirect hop, being a call of its own, starts a fresh limit.
    auto [tctx, cancel] = base::WithTimeout(ctx, limit_);
    httpdl::Wire w;
    w.url = req.URL;
    for (const auto& [k, v] : req.Header) {
      auto& slot = w.header[k];
      slot = slot.empty() ? v : slot + ", " + v;
    }
    w.method = req.Method;
    w.body = req.Body;
    w.follow = false;
    // No asked URL is given, so the head reports the URL that httpdl returns.
    sinkAdapter s(sink, nullptr);
    base::Error err = c_->Exchange(tctx, std::move(w), s);
    cancel();
    if (!err && s.stopped) return web::ErrStop;
    return err;
  }
  void CloseIdleConnections() override { c_->CloseIdle(); }

 private:
  std::chrono::nanoseconds limit_;
  std::shared_ptr<httpdl::Client> c_;
};

class rulesSink final : public web::Sink {
 public:
  explicit rulesSink(rules::BodySink& s) : s_(s) {}
  base::Error Head(const web::ResponseHead& h) override {
    rules::ResponseHead r;
    r.Status = h.Status;
    r.Header = h.Header;
    r.ContentLength = h.ContentLength;
    r.URL = h.URL;
    return s_.Head(r);
  }
  base::Error Body(std::string_view bytes) override { return s_.Body(bytes); }

 private:
  rules::BodySink& s_;
};

// Serves rule requests over a client that makes single hops, converting the request on the way in
// and the response head through rulesSink on the way out.
class rulesClient final : public rules::Client {
 public:
  explicit rulesClient(std::shared_ptr<web::Client> hop) : hop_(std::move(hop)) {}

  base::Error Do(const base::Context& ctx, const rules::Request& req, const rules::RedirectCheck& check,
                 rules::BodySink& sink) override {
    web::Request w;
    w.Method = req.Method.empty() ? "GET" : req.Method;
    w.URL = req.URL;
    w.Header = req.Header;
    w.Body = req.Body;
    bool first = true;
    web::AllowHook allow = [&](const base::Context&, const web::Request& hop) -> base::Error {
      // The first call is for the request itself, which is no redirect, so it passes unchecked.
      // Later calls put the hop's URL to check; without a check they pass as well.
      if (first) {
        first = false;
        return {};
      }
      return check ? check(hop.URL) : base::Error{};
    };
    rulesSink s(sink);
    return web::Fetch(ctx, *hop_, allow, std::move(w), web::Redirect::kFollow, s);
  }

 private:
  std::shared_ptr<web::Client> hop_;
};

}  // namespace

std::shared_ptr<web::Client> RedirectingClient(std::string addr) { return std::make_shared<redirecting>(std::move(addr)); }

std::shared_ptr<web::Client> LimitedClient(std::chrono::nanoseconds limit) { return std::make_shared<limited>(limit); }

std::shared_ptr<rules::Client> RulesClient(std::shared_ptr<web::Client> hop) {
  return std::make_shared<rulesClient>(std::move(hop));
}

}  // namespace wendloft::exttest
