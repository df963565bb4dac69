// Frames, requests and the request loop.
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

#include "base/ascii.h"
#include "base/format.h"
#include "base/json_codec.h"
#include "model/codes.h"
#include "nativehost/nativehost.h"

namespace wendloft::base {
using namespace wendloft::nativehost;

// Only "type" is listed without Omit::kEmpty. The other request fields may be absent and then keep
// their defaults, as for an add that carries nothing but a url.
template <>
struct JsonFields<nativehost::Request> {
  static constexpr std::string_view kName = "Request";
  static auto Fields() {
    using R = nativehost::Request;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("id", &R::ID, E), Field("type", &R::Type), Field("url", &R::URL, E),
                      Field("referrer", &R::Referrer, E), Field("user_agent", &R::UserAgent, E),
                      Field("video", &R::Video, E), Field("cookies", &R::Cookies, E));
  }
};
template <>
struct JsonFields<nativehost::Task> {
  static constexpr std::string_view kName = "Task";
  static auto Fields() { return std::tuple(Field("id", &nativehost::Task::ID), Field("name", &nativehost::Task::Name)); }
};
// "ok" has no Omit::kEmpty, so a failed answer still says "ok":false, while the empty fields
// vanish. The order here is the order of the keys in the answer.
template <>
struct JsonFields<nativehost::Response> {
  static constexpr std::string_view kName = "Response";
  static auto Fields() {
    using R = nativehost::Response;
    constexpr auto E = Omit::kEmpty;
    return std::tuple(Field("id", &R::ID, E), Field("ok", &R::OK), Field("error", &R::Error, E),
                      Field("version", &R::Version, E), Field("node", &R::Node, E), Field("url", &R::URL, E),
                      Field("token", &R::Token, E), Field("task", &R::Task, E));
  }
};

}  // namespace wendloft::base

namespace wendloft::nativehost {

WL_JSON_DEFINE(Request)
WL_JSON_DEFINE(Task)
WL_JSON_DEFINE(Response)

namespace {

const base::Error errShortBody = base::New("unexpected EOF");
const base::Error errWrite = base::New("nativehost: the output stream failed");

}  // namespace

// An error without a code is wrapped as "internal". OK stays false by default, and ID stays empty
// until answer fills it in.
Response failed(const base::Error& err) {
  Response r;
  r.Error = model::Coded(err).value_or(model::Error{.Code = std::string(model::code::kInternal), .Err = err});
  return r;
}

base::Result<std::string> Read(std::istream& in) {
  char head[4];
  in.read(head, sizeof head);
  if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return base::Fail(ErrEOF);
  std::uint32_t n = 0;
  std::memcpy(&n, head, sizeof n);  // the machine's own byte order
  // Checked before the body is allocated: a length of 0xffffffff would otherwise ask for almost 4
  // GiB.
  if (n > kMaxMessage) return base::Fail(ErrTooLarge);
  std::string body(n, '\0');
  if (n > 0) {
    in.read(body.data(), static_cast<std::streamsize>(n));
    // A cut body must not look like ErrEOF, which Serve takes for a normal end.
    if (in.gcount() != static_cast<std::streamsize>(n)) return base::Fail(errShortBody);
  }
  return body;
}

base::Error Write(std::ostream& out, const base::Json& value) {
  const std::string body = base::DumpJSON(value);
  // Refused before the first byte goes out, so the stream never holds a length without its body.
  if (body.size() > kMaxMessage) return ErrTooLarge;
  const auto n = static_cast<std::uint32_t>(body.size());
  char head[4];
  std::memcpy(head, &n, sizeof head);
  out.write(head, sizeof head);
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.flush();
  if (!out) return errWrite;
  return {};
}

Response answer(std::string_view body, Handler& h) {
  Request req;
  // When decoding fails the answer carries no id, even if the text had a readable one: req.ID is
  // copied only further down.
  if (auto err = base::DecodeJSONText(body, req)) {
    return failed(model::Errorf(model::code::kAPIBadRequest, {}, err));
  }
  Response r;
  if (req.Type == "hello") {
    r = h.Hello();
  } else if (req.Type == "connect") {
    r = h.Connect();
  } else if (req.Type == "add") {
    r = h.Add(req);
  } else {
    r = failed(model::Errorf(model::code::kAPIBadRequest, {}, base::Errorf("no request %q", req.Type)));
  }
  // Set after the dispatch, so the request's id replaces whatever the handler put there and also
  // reaches the "no request" failure.
  r.ID = req.ID;
  return r;
}

base::Error Serve(std::istream& in, std::ostream& out, Handler& h) {
  for (;;) {
    auto body = Read(in);
    // Any other read error ends the loop, because the start of the next frame is then unknown.
    if (!body) return base::Is(body.error(), ErrEOF) ? base::Error{} : body.error();
    // A bad request is answered and the loop goes on; only a failed write, or an answer above
    // kMaxMessage, stops it here.
    if (auto err = Write(out, ToJSON(answer(*body, h)))) return err;
  }
}

bool Invoked(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (args[0].starts_with("chrome-extension://")) return true;
  // Firefox passes the manifest's path and then the add-on's identifier. Lowering the case lets
  // "FIREFOX.JSON" match too.
  return args.size() >= 2 && base::ToLowerASCII(args[0]).ends_with(".json") && args[1] == kFirefoxAddonID;
}

}  // namespace wendloft::nativehost
