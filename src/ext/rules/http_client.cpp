// The run's HTTP client over the node's transport.
#include "engine/httpdl/client.h"
#include "ext/rules/rules.h"

namespace wendloft::rules {

namespace {

// Hands the response of the transport to the caller's BodySink and returns the sink's errors
// unchanged. It keeps a reference, so the sink must outlive it.
class sinkAdapter final : public httpdl::Sink {
 public:
  explicit sinkAdapter(BodySink& s) : s_(s) {}
  base::Error Head(const httpdl::Response& r) override {
    ResponseHead h;
    h.Status = r.status;
    h.Header = Headers(r.headers.begin(), r.headers.end());
    h.ContentLength = r.content_length;
    h.URL = r.url;
    return s_.Head(h);
  }
  base::Error Body(std::string_view bytes) override { return s_.Body(bytes); }

 private:
  BodySink& s_;
};

class httpClient final : public Client {
 public:
  explicit httpClient(std::shared_ptr<httpdl::Client> c) : c_(std::move(c)) {}

  base::Error Do(const base::Context& ctx, const Request& req, const RedirectCheck& check, BodySink& sink) override {
    httpdl::Wire w;
    w.url = req.URL;
    for (const auto& [k, v] : req.Header) w.header[k] = v;
    w.method = req.Method;
    w.body = req.Body;
    w.redirect = check;
    // Lives on this stack frame, so Exchange may use it only until it returns.
    sinkAdapter s(sink);
    return c_->Exchange(ctx, std::move(w), s);
  }

 private:
  std::shared_ptr<httpdl::Client> c_;
};

}  // namespace

std::shared_ptr<Client> PlainClient() {
  // Built on the first call and then shared by all callers; the language makes this initialization
  // safe between threads.
  static const std::shared_ptr<Client> c = std::make_shared<httpClient>(httpdl::New({}));
  return c;
}

}  // namespace wendloft::rules
