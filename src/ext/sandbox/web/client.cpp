// The default one-hop client over the node's HTTP transport.
#include "engine/httpdl/client.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::web {

namespace {

class sinkAdapter final : public httpdl::Sink {
 public:
  explicit sinkAdapter(web::Sink& s) : s_(s) {}
  base::Error Head(const httpdl::Response& r) override {
    ResponseHead h;
    h.Status = r.status;
    // For "404 Not Found" this keeps "Not Found"; a text without a space leaves the phrase empty.
    auto sp = r.status_text.find(' ');
    h.StatusText = sp == std::string::npos ? std::string() : r.status_text.substr(sp + 1);
    h.Header = Headers(r.headers.begin(), r.headers.end());
    h.ContentLength = r.content_length;
    h.URL = r.url;
    return stop(s_.Head(h));
  }
  base::Error Body(std::string_view bytes) override { return stop(s_.Body(bytes)); }

  bool stopped = false;

 private:
  // Swaps ErrStop for the transport's own stop error and remembers it, so Do can tell an early
  // stop from a full response.
  base::Error stop(base::Error err) {
    if (base::Is(err, ErrStop)) {
      stopped = true;
      return httpdl::ErrStopBody;
    }
    return err;
  }
  web::Sink& s_;
};

class httpClient final : public Client {
 public:
  explicit httpClient(std::shared_ptr<httpdl::Client> c) : c_(std::move(c)) {}

  base::Error Do(const base::Context& ctx, const Request& req, Sink& sink) override {
    httpdl::Wire w;
    w.url = req.URL;
    for (const auto& [k, v] : req.Header) {
      auto& slot = w.header[k];
      // Repeated fields share one slot: "a" then "b" is sent as "a, b".
      slot = slot.empty() ? v : slot + ", " + v;
    }
    w.method = req.Method;
    w.body = req.Body;
    // Redirects must come back as responses, or Fetch could not offer the next hop to its hook.
    w.follow = false;
    sinkAdapter s(sink);
    base::Error err = c_->Exchange(ctx, std::move(w), s);
    // Gives the caller back the ErrStop its sink returned; an error from the exchange itself takes
    // precedence.
    if (!err && s.stopped) return ErrStop;
    return err;
  }
  void CloseIdleConnections() override { c_->CloseIdle(); }

 private:
  std::shared_ptr<httpdl::Client> c_;
};

}  // namespace

std::shared_ptr<Client> DefaultClient() {
  static const std::shared_ptr<Client> c = std::make_shared<httpClient>(httpdl::New({}));
  return c;
}

}  // namespace wendloft::web
