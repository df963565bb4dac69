// The HTTP client of plugins: every request a plugin causes leaves through it. It refuses
// destinations on the local machine and private networks (checked against the address a
// connection really goes to), lets a plugin reach addresses its user typed and its own local
// services, checks targets before handing them to a proxy, tolerates proxy tools that answer
// with fake addresses, and hands out only the cookies the plugin is granted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "base/url.h"
#include "model/cookie.h"

namespace wendloft::plugins {

// Whether an address (IPv4 or IPv6 text, a zone allowed) is a destination plugins may not
// reach: the local machine, private and special ranges, and NAT64 and 6to4 forms of those.
// Text that is not an address counts as blocked.
bool Blocked(std::string_view ip);

// A request takes at most this long in all, redirects included.
inline constexpr std::chrono::seconds kRequestTimeout{60};
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kTLSHandshakeTimeout{10};
inline constexpr std::chrono::seconds kResponseHeaderTimeout{30};
inline constexpr std::chrono::seconds kKeepAlive{30};
inline constexpr std::chrono::seconds kIdleTimeout{30};
inline constexpr std::size_t kMaxIdle = 20;         // idle connections in all, per path
inline constexpr std::size_t kMaxIdlePerHost = 2;   // of them to one host
inline constexpr int kMaxRedirects = 10;

// The request ran past kRequestTimeout.
inline const base::Error ErrTimeout = base::New("plugins: the request took longer than 60s");
// No response head came within kResponseHeaderTimeout of the request.
inline const base::Error ErrHeaderTimeout = base::New("plugins: timeout awaiting response headers");
// The response body was longer than the request's MaxBody.
inline const base::Error ErrBodyTooLarge = base::New("plugins: the response body is too large");

// A sink's way to end an exchange early without a failure: Exchange then returns none and a
// trace shows no error.
inline const base::Error ErrStopped = base::New("plugins: the caller has read enough");

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Method = "GET";
  std::string URL{};
  Headers Header{};  // sent in this order
  std::string Body{};  // sent with any method but GET and HEAD
  // The caller's limit on the body it reads; beyond it the request fails with ErrBodyTooLarge.
  std::size_t MaxBody = std::numeric_limits<std::size_t>::max();
  // One hop: a redirect is the response (the caller follows it, offering each hop again).
  bool NoRedirects = false;
};

struct Response {
  int Status = 0;
  std::string StatusText{};  // the status line after the version: "404 Not Found"
  Headers Header{};          // of the final response; never a Set-Cookie when cookies are handled
  std::string Body{};  // filled by Do only
  std::string URL{};  // that answered, after redirects

  // The first value of the header (names compared without case); "" when absent.
  std::string Get(std::string_view name) const;
};

// The proxy of a request: none for a direct connection.
using ProxyFunc = std::function<base::Result<std::optional<base::URL>>(const base::URL& target)>;

// A plugin's private cookies for addresses its user typed.
class Jar {
 public:
  virtual ~Jar() = default;
  // The cookies to send to the URL.
  virtual std::vector<model::Cookie> Cookies(const base::URL& url) = 0;
  // Stores what the URL's response set: the Set-Cookie header values as received.
  virtual void SetCookies(const base::URL& url, const std::vector<std::string>& set_cookie) = 0;
};

struct ClientOptions {
  ProxyFunc Proxy{};           // absent: never a proxy
  bool AllowLoopback = false;  // loopback addresses count as allowed destinations
  // Loopback ports on which the plugin's own services listen.
  std::function<bool(int port)> AllowLocalPort{};
  // Host overrides: a connection to a listed host goes to the mapped address instead.
  std::map<std::string, std::string> Hosts{};
  // The Cookie header text granted for a request; absent: no cookie handling at all.
  std::function<std::string(const base::Context& ctx, const base::URL& url)> Cookies{};
  // Whether the request goes to an address the user typed that the plugin may reach.
  std::function<bool(const base::Context& ctx, const base::URL& url)> UserAddress{};
  // The private jar for such a request, or null.
  std::function<std::shared_ptr<Jar>(const base::Context& ctx, const base::URL& url)> UserJar{};
  // The true addresses of a name for the fake-address check; absent: DNS over HTTPS.
  std::function<base::Result<std::vector<std::string>>(const base::Context& ctx, std::string_view host)>
      RealLookup{};
  // Authorities to trust instead of the system's (PEM).
  std::string CAPEM{};
};

// One request of a traced plugin call, as the trace keeps it.
struct TracedRequest {
  base::Time Start{};
  std::string Method{};
  std::string URL{};  // as requested; the trace redacts it
  std::optional<int> Status{};  // none when the request failed
  std::int64_t DurationMS = 0;
  std::string Error{};  // a coded error's code, else the error's text
};

// The trace of a running plugin call.
class RequestTrace {
 public:
  virtual ~RequestTrace() = default;
  virtual void AddRequest(TracedRequest r) = 0;
};

// A context whose requests are recorded into the trace, one entry a hop.
base::Context WithRequestTrace(const base::Context& ctx, std::shared_ptr<RequestTrace> trace);

// Receives the final response of an exchange: its head (Body empty), then the body in pieces.
// An error from either ends the exchange and comes back from Exchange unchanged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual base::Error Head(const Response& head) = 0;
  virtual base::Error Body(std::string_view bytes) = 0;
};

// Called with the target before a redirect is followed; an error ends the chain and comes
// back unchanged.
using RedirectCheck = std::function<base::Error(const base::URL& next)>;

class Client {
 public:
  virtual ~Client() = default;
  // As Do, with the final response streamed into the sink (MaxBody is not applied) and each
  // redirect offered to check (may be empty) before the client's own rules.
  virtual base::Error Exchange(const base::Context& ctx, Request req, const RedirectCheck& check, Sink& sink) = 0;
  // Sends the request and follows redirects (each hop checked and given its cookies again).
  // Refused destinations fail with "ext.permission" {Host}; ctx's cause when ctx ends.
  virtual base::Result<Response> Do(const base::Context& ctx, Request req) = 0;
  // Closes the idle connections of every path.
  virtual void CloseIdleConnections() = 0;
};

// Never fails.
std::shared_ptr<Client> NewClient(ClientOptions opts);

}  // namespace wendloft::plugins
