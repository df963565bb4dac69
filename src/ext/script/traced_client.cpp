// A client that records the requests of traced calls.
#include <chrono>

#include "ext/exttrace/exttrace.h"
#include "ext/script/transport.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

// Records the request once its head has come: the script may go on, and its call end,
// while the body is still read. A request that fails before any head is recorded at its end.
class recordingSink final : public web::Sink {
 public:
  recordingSink(web::Sink& out, exttrace::Trace& t, const web::Request& req) : out_(out), t_(t) {
    r_.At = std::chrono::system_clock::now();
    r_.Method = req.Method;
    r_.URL = req.URL.String();
  }
  base::Error Head(const web::ResponseHead& h) override {
    r_.Status = h.Status;
    record();
    return out_.Head(h);
  }
  base::Error Body(std::string_view b) override { return out_.Body(b); }
  void End(const base::Error& err) {
    if (recorded_) return;
    if (err && !base::Is(err, web::ErrStop)) {
      auto coded = model::ErrorOf(err);
      r_.Error = coded ? coded->Code : err.Text();
    }
    record();
  }

 private:
  void record() {
    recorded_ = true;
    r_.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    t_.AddRequest(r_);
  }

  web::Sink& out_;
  exttrace::Trace& t_;
  exttrace::Request r_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool recorded_ = false;
};

class traced final : public web::Client {
 public:
  explicit traced(std::shared_ptr<web::Client> base) : base_(std::move(base)) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override {
    exttrace::Trace* t = exttrace::From(ctx);
    if (!t) return base_->Do(ctx, req, sink);
    recordingSink s(sink, *t, req);
    base::Error err = base_->Do(ctx, req, s);
    s.End(err);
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
