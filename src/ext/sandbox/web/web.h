// The network side of the scripts' web-style fetch: one-hop HTTP clients, the redirect loop
// that offers every hop to an allow hook, and the header rules. No engine types here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"

namespace wendloft::web {

// Header fields in the order they are set; names as written.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of the header (names compared without case); "" when absent.
std::string HeaderValue(const Headers& h, std::string_view name);
bool HasHeader(const Headers& h, std::string_view name);
// Removes every field of that name (compared without case).
void RemoveHeader(Headers& h, std::string_view name);

struct Request {
  std::string Method = "GET";
  base::URL URL{};
  Headers Header{};
  std::string Body{};  // sent with any method but GET and HEAD
};

struct ResponseHead {
  int Status = 0;
  std::string StatusText{};  // the reason phrase
  Headers Header{};
  std::int64_t ContentLength = -1;  // -1 when not told
  base::URL URL{};                  // that answered
  bool Redirected = false;          // a redirect was followed to get here

  std::string Get(std::string_view name) const { return HeaderValue(Header, name); }
};

// Receives one response: the head, then the body in pieces. An error from either ends the
// exchange and comes back from Do unchanged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error Head(const ResponseHead& head) = 0;
  virtual base::Error Body(std::string_view bytes) = 0;
};

// A sink's way to end an exchange early without a failure.
inline const base::Error ErrStop = base::New("web: enough of the response");

// One request, one response: a redirect is never followed (a 3xx is the response). Safe for
// concurrent use; ends early with ctx's cause. The caller's request is never changed.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Error Do(const base::Context& ctx, const Request& req, Sink& sink) = 0;
  virtual void CloseIdleConnections() {}
};

// A client over the node's HTTP transport with default settings.
std::shared_ptr<Client> DefaultClient();

// Offered every request before it is sent, redirects included; an error refuses it.
using AllowHook = std::function<base::Error(const base::Context& ctx, const Request& req)>;

enum class Redirect { kFollow, kManual, kError };

// The most requests one fetch makes, redirects included.
inline constexpr int kMaxRequests = 20;

inline const base::Error ErrTooManyRedirects = base::New("fetch: too many redirects");
inline const base::Error ErrRedirectRefused = base::New("fetch: the response is a redirect, and redirect is \"error\"");

// Sends req through c, each hop first offered to allow. Redirects (301, 302, 303, 307, 308
// with a Location) are followed in this loop under kFollow: at most kMaxRequests requests,
// 303 (and 301/302 after a POST) turn into a GET without a body, and a hop to another origin
// drops Authorization, Cookie and Proxy-Authorization. The final response goes to sink.
base::Error Fetch(const base::Context& ctx, Client& c, const AllowHook& allow, Request req, Redirect mode,
                  Sink& sink);

// "scheme://host[:port]" with the scheme's default port left out.
std::string Origin(const base::URL& u);

// The headers the runtime sets itself; a script's own values for them are dropped.
bool RuntimeHeader(std::string_view name);
// A header name is an HTTP token.
bool ValidHeaderName(std::string_view name);
// A header value holds no CR, LF or NUL.
bool ValidHeaderValue(std::string_view value);

}  // namespace wendloft::web
