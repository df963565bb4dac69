// Rules requests over the plugin HTTP client.
#include "core/plugins/rules_client.h"

#include <charconv>

namespace wendloft::plugins {

namespace {

// Passes what Exchange delivers on to the sink of the rules side. It keeps only a reference, so
// that sink must outlive the adapter.
class sinkAdapter final : public Sink {
 public:
  explicit sinkAdapter(rules::BodySink& s) : s_(s) {}
  base::Error Head(const Response& r) override {
    rules::ResponseHead h;
    h.Status = r.Status;
    h.Header = r.Header;
    const std::string length = r.Get("Content-Length");
    std::int64_t n = -1;
    // The whole header must be one non-negative decimal. Empty text, "12abc", "-5" or a number
    // past 64 bits ends as -1.
    if (auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
        ec != std::errc() || end != length.data() + length.size() || n < 0) {
      n = -1;
    }
    h.ContentLength = n;
    auto u = base::ParseURL(r.URL);
    // A URL that does not parse leaves h.URL at its default, and the head is still delivered.
    if (u) h.URL = *u;
    return s_.Head(h);
  }
  base::Error Body(std::string_view bytes) override { return s_.Body(bytes); }

 private:
  rules::BodySink& s_;
};

class rulesClient final : public rules::Client {
 public:
  explicit rulesClient(std::shared_ptr<plugins::Client> c) : c_(std::move(c)) {}

  base::Error Do(const base::Context& ctx, const rules::Request& req, const rules::RedirectCheck& check,
                 rules::BodySink& sink) override {
    Request r;
    r.Method = req.Method.empty() ? "GET" : req.Method;
    r.URL = req.URL.String();
    r.Header = req.Header;
    r.Body = req.Body;
    // Lives on this stack frame, so Exchange may use it only until it returns.
    sinkAdapter s(sink);
    return c_->Exchange(ctx, std::move(r), check, s);
  }

 private:
  std::shared_ptr<plugins::Client> c_;
};

}  // namespace

std::shared_ptr<rules::Client> RulesClient(std::shared_ptr<Client> c) {
  return std::make_shared<rulesClient>(std::move(c));
}

}  // namespace wendloft::plugins
