// The frame reader and request decoder over arbitrary input: Serve either ends cleanly
// or with an error, and every answer it writes is a frame of a JSON object with "ok".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "nativehost/nativehost.h"

namespace {

using namespace wendloft::nativehost;

class Echo final : public Handler {
 public:
  Response Add(const Request& req) override {
    Response r{.OK = true};
    r.Task = Task{.ID = req.URL, .Name = req.Referrer + req.UserAgent};
    return r;
  }
  Response Connect() override { return Response{.OK = true, .URL = "http://127.0.0.1:1"}; }
  Response Hello() override { return Response{.OK = true, .Version = "1"}; }
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "nativehost: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::stringstream out;
  Echo h;
  (void)Serve(in, out, h);
  for (;;) {
    auto frame = Read(out);
    if (!frame) {
      if (!wendloft::base::Is(frame.error(), ErrEOF)) die("an answer that is not a whole frame");
      break;
    }
    auto j = nlohmann::json::parse(*frame, nullptr, false);
    if (!j.is_object() || !j.contains("ok")) die("an answer that is not an object with \"ok\"");
  }
  return 0;
}
