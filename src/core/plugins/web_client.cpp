// Script fetches over the plugin HTTP client: one hop each, the fetch loop follows redirects.
#include "core/plugins/web_client.h"

#include <charconv>

namespace wendloft::plugins {

namespace {

class webSink final : public Sink {
 public:
  explicit webSink(web::Sink& s) : s_(s) {}
  base::Error Head(const Response& r) override {
    web::ResponseHead h;
    h.Status = r.Status;
    const auto sp = r.StatusText.find(' ');
    h.StatusText = sp == std::string::npos ? std::string() : r.StatusText.substr(sp + 1);
    h.Header = r.Header;
    const std::string length = r.Get("Content-Length");
    std::int64_t n = -1;
    if (auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        ec != std::errc() || end != length.data() + length.size() || n < 0) {
      n = -1;
    }
    h.ContentLength = n;
    if (auto u = base::ParseURL(r.URL)) h.URL = *u;
    return stop(s_.Head(h));
  }
  base::Error Body(std::string_view bytes) override { return stop(s_.Body(bytes)); }

 private:
  static base::Error stop(base::Error err) { return base::Is(err, web::ErrStop) ? ErrStopped : err; }
  web::Sink& s_;
};

class webClient final : public web::Client {
 public:
  explicit webClient(std::shared_ptr<plugins::Client> c) : c_(std::move(c)) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override {
    Request r;
    r.Method = req.Method.empty() ? "GET" : req.Method;
    r.URL = req.URL.String();
    r.Header = req.Header;
    r.Body = req.Body;
    r.NoRedirects = true;
    webSink s(sink);
    return c_->Exchange(ctx, std::move(r), nullptr, s);
  }
  void CloseIdleConnections() override { c_->CloseIdleConnections(); }

 private:
  std::shared_ptr<plugins::Client> c_;
};

}  // namespace

std::shared_ptr<web::Client> WebClient(std::shared_ptr<Client> c) { return std::make_shared<webClient>(std::move(c)); }

}  // namespace wendloft::plugins
