// A client that records the requests of traced calls.
#include <chrono>

#include "ext/exttrace/exttrace.h"
#include "ext/script/transport.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

class statusSink final : public web::Sink {
 public:
  explicit statusSink(web::Sink& out) : out_(out) {}
  base::Error Head(const web::ResponseHead& h) override {
    status = h.Status;
    return out_.Head(h);
  }
  base::Error Body(std::string_view b) override { return out_.Body(b); }
  int status = 0;

 private:
  web::Sink& out_;
};

class traced final : public web::Client {
 public:
  explicit traced(std::shared_ptr<web::Client> base) : base_(std::move(base)) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override {
    exttrace::Trace* t = exttrace::From(ctx);
    if (!t) return base_->Do(ctx, req, sink);
    auto at = std::chrono::system_clock::now();
    auto start = std::chrono::steady_clock::now();
    statusSink s(sink);
    base::Error err = base_->Do(ctx, req, s);
    exttrace::Request r;
    r.At = at;
    r.Method = req.Method;
    r.URL = req.URL.String();
    r.Status = s.status;
    r.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (err && !base::Is(err, web::ErrStop)) {
      auto coded = model::ErrorOf(err);
      r.Error = coded ? coded->Code : err.Text();
    }
    t->AddRequest(std::move(r));
    return err;
  }
  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  std::shared_ptr<web::Client> base_;
};

}  // namespace

std::shared_ptr<web::Client> tracedClient(std::shared_ptr<web::Client> base) {
  return std::make_shared<traced>(std::move(base));
}

}  // namespace wendloft::script
