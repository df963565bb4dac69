// Responses from the input through the redirect loop: each line is one hop's answer, its
// status then its Location; a hop past the last line answers 200. Never a crash, never more
// than the request cap, every request offered to the hook, and no credential sent to an origin
// other than the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ext/sandbox/web/web.h"

namespace {

using namespace wendloft;

class scripted final : public web::Client {
 public:
  explicit scripted(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  base::Error Do(const base::Context&, const web::Request& req, web::Sink& sink) override {
    ++sent;
    if (web::Origin(req.URL) != first && (web::HasHeader(req.Header, "Authorization") ||
                                          web::HasHeader(req.Header, "Cookie") ||
                                          web::HasHeader(req.Header, "Proxy-Authorization")))
      std::abort();
    web::ResponseHead h;
    h.URL = req.URL;
    h.Status = 200;
    if (next_ < lines_.size()) {
      std::string_view l = lines_[next_++];
      std::size_t sp = l.find(' ');
      std::string_view code = l.substr(0, sp);
      int status = 0;
      for (char c : code.substr(0, 3)) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : status;
      h.Status = status;
      if (sp != std::string_view::npos) h.Header.emplace_back("Location", std::string(l.substr(sp + 1)));
    }
    if (base::Error err = sink.Head(h)) return err;
    return sink.Body("body");
  }

  std::string first;
  int sent = 0;

 private:
  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
};

struct discard final : web::Sink {
  base::Error Head(const web::ResponseHead&) override { return {}; }
  base::Error Body(std::string_view) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!in.empty() && lines.size() < 64) {
    std::size_t nl = in.find('\n');
    lines.push_back(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  web::Request req;
  req.Method = lines.size() % 2 ? "POST" : "GET";
  req.Body = "data";
  req.URL = *base::ParseURL("http://a.example/start");
  req.Header = {{"Authorization", "Bearer x"}, {"Cookie", "c=1"}, {"Proxy-Authorization", "Basic y"}};
  scripted c(lines);
  c.first = web::Origin(req.URL);
  int offered = 0;
  discard sink;
  (void)web::Fetch(base::Context(), c, [&](const base::Context&, const web::Request&) {
    ++offered;
    return base::Error{};
  }, req, web::Redirect::kFollow, sink);
  if (c.sent > web::kMaxRequests || c.sent != offered) std::abort();
  return 0;
}
