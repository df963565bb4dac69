// The HTTP transport over libcurl under the client: pooled handles, one share
// for DNS and TLS sessions, HTTP/1.1 without transparent decoding, our own
// redirect loop that checks every hop, and cancellation through the context.
// Transport is for this package only; the request types are part of client.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"

namespace wendloft::httpdl {

// Request header fields by name (names as the caller wrote them).
using Header = std::map<std::string, std::string>;

// The proxy for a request to the URL: a proxy URL, or none for a direct connection.
using ProxyFunc = std::function<base::Result<std::optional<base::URL>>(const base::URL& target)>;

struct TLSConfig {
  std::string CAFile{};  // PEM file of the authorities to trust instead of the system's
  std::string CAPEM{};   // the same as PEM text; used when CAFile is empty
};

// Fixed transport settings.
inline constexpr std::chrono::seconds kDialTimeout{15};
inline constexpr std::chrono::seconds kKeepAliveInterval{30};
inline constexpr std::chrono::seconds kTLSHandshakeTimeout{15};
inline constexpr std::chrono::seconds kResponseHeaderTimeout{30};
inline constexpr std::chrono::seconds kExpectContinueTimeout{1};
inline constexpr int kMaxIdleConns = 256;
inline constexpr int kMaxIdleConnsPerHost = 64;
inline constexpr std::chrono::seconds kIdleConnTimeout{90};
inline constexpr std::size_t kReadBuffer = 64 * 1024;
inline constexpr int kMaxRedirects = 10;

// The head of a response as received.
struct Response {
  int status = 0;
  std::string status_text;  // the status line after the version: "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t content_length = -1;  // -1 when not told
  base::URL url;                     // the URL that answered (after redirects)

  // The first value of the header (names compared without case); "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Called with the target before a redirect is followed; an error ends the chain and is
// returned as it stands.
using RedirectHook = std::function<base::Error(const base::URL& next)>;

// Whether a connection's address (and port) is this machine's or a private network's.
using LocalAddressTest = std::function<bool(std::string_view ip, int port)>;

// One request: a GET unless method says otherwise.
struct Wire {
  base::URL url;
  // Sent as it stands, but for the secret fields, which go only where the origin's own
  // requests would: its host or a subdomain, and never from https down to http.
  Header header;
  // The URL the header was given for; absent: url. A transfer's later requests to the
  // final URL of a redirect name the first URL here.
  std::optional<base::URL> origin{};
  // The Cookie field of each hop, made for that hop's URL (empty: none); absent: the
  // header's own Cookie field, if any, under the secret rule.
  std::function<std::string(const base::URL&)> cookies{};
  ProxyFunc proxy;      // empty: the process environment's proxy variables
  std::size_t buffer = kReadBuffer;  // the most bytes one Body call gets
  std::string method{};  // empty: GET
  std::string body{};    // sent with any method but GET and HEAD
  RedirectHook redirect{};
  bool follow = true;     // false: a redirect is the final response
};

// Receives the final response of an exchange.
class Sink {
 public:
  virtual ~Sink() = default;
  // The head, before any body byte. An error ends the exchange without reading
  // the body (ErrStopBody: successfully).
  virtual base::Error Head(const Response& r) = 0;
  // A piece of the body. An error ends the exchange (ErrStopBody: successfully).
  virtual base::Error Body(std::string_view bytes) = 0;
};

// Returned by a Sink to end an exchange early without a failure.
inline const base::Error ErrStopBody = base::New("httpdl: enough of the body");

// What a failed exchange reports about the network, for classification.
struct NetError : base::Payload {
  int curl_code = 0;
  int os_errno = 0;
  bool eof = false;      // the data ended early (or nothing came at all)
  bool refused = false;  // the connection was refused or reset by the peer
  bool permanent = false;  // trying again cannot help (a refused redirect)
};

// Whether the header name must not follow a redirect to another host or from
// https to http (the logging rules' secret names, WWW-Authenticate, Cookie2).
using SecretTest = std::function<bool(std::string_view name)>;

struct TransportOptions {
  std::optional<TLSConfig> tls;
  SecretTest secret;  // empty: only Authorization, WWW-Authenticate, Cookie and Cookie2
  int max_redirects = kMaxRedirects;
  // Set: a redirect chain whose first connection went to a public address may not go on
  // to one the test calls local ("http.redirect_blocked"). The connections of a proxy
  // are the proxy's, so through one nothing is refused.
  LocalAddressTest local{};
};

// Loopback, unspecified, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared
// (100.64/10) and link-local addresses, in IPv4 or IPv6 form (the port plays no part).
bool LocalAddress(std::string_view ip, int port);

class Transport {
 public:
  explicit Transport(TransportOptions opts);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request, follows redirects (each hop checked by the wire's hook, then:
  // http and https only, at most max_redirects, secret headers dropped when leaving
  // the first host or https; 301 to 303 turn a request with a body into a GET without
  // it, 307 and 308 keep both) and hands the final response to the sink. Returns no error when the
  // body was read to its end or the sink stopped it; the sink's own error; ctx's
  // cause when ctx ended; the proxy choice's error; else a failure with a NetError.
  base::Error Do(const base::Context& ctx, const Wire& w, Sink& sink);

  // Closes the idle pooled connections.
  void CloseIdle();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What the transport made of a response fed to it by FeedResponse.
struct Fed {
  bool redirect = false;  // a redirect to follow, with its target as sent
  std::string location{};
  bool stopped = false;   // a callback ended the exchange (the sink's error, or too much of a redirect's body)
  base::Error sink_err{};
};

// Reads a response as the transport's callbacks get it from curl: each line of raw up to
// the end of the final head (interim 1xx answers included) to the header callback, then
// the rest to the body callback in pieces of at most `piece` bytes (at least 1), the sink
// getting the head and the body as in Do. Without a network: for the fuzz target and
// tests of how answers are read.
Fed FeedResponse(std::string_view raw, Sink& sink, bool follow, std::size_t piece);

// Whether a request to `to`, coming from `from` in a chain that began at `first`, keeps
// the headers that are secret: the same host as `first` or one of its subdomains (ports
// aside), and no step from https to http.
bool keepsSecrets(const base::URL& first, const base::URL& from, const base::URL& to);

}  // namespace wendloft::httpdl
