// The one HTTP client through which the node downloads: probes, bounded fetches
// and (for the segmented engine) ranged requests, with statuses and network
// failures classified into coded errors and retried with back-off.
//
// One Client serves every transfer at once; each call runs on the caller's
// thread and ends early only through the caller's context, whose cause it then
// returns. Only http and https are fetched, on the first request and on every
// redirect; headers with secret names do not follow a redirect to another host
// or from https to http.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/httpdl/transport.h"
#include "model/cookie.h"

namespace wendloft::httpdl {

inline constexpr std::string_view kDefaultUserAgent = "Wendloft";
inline constexpr std::int64_t kDefaultMinSplit = 1 << 20;
inline constexpr std::chrono::seconds kDefaultStallTimeout{30};
// How often a segmented transfer samples its speeds and runs its watchdog.
inline constexpr std::chrono::seconds kDefaultMonitorTick{1};
inline const engine::Backoff kDefaultBackoff{
    .Base = std::chrono::seconds(1), .Max = std::chrono::seconds(30), .Attempts = 8};

// The cause of a coded error for an HTTP status that is no success: the status as the
// server sent it, for callers that tell every status apart (found with base::As).
struct StatusCause : base::Payload {
  int Status = 0;
};

// Given to New; a zero field takes its default.
struct Options {
  std::string UserAgent{};  // sent when a request carries none; "Wendloft"
  // The proxy for requests whose context carries none (WithProxy); empty: the
  // process environment's proxy variables.
  ProxyFunc Proxy{};
  std::shared_ptr<engine::Limiter> Limiter{};  // the global limit, after the caller's own
  std::int64_t MinSplit = 0;                   // 1 MiB when 0 or less
  engine::Backoff Backoff{};                   // kDefaultBackoff when Attempts is 0
  std::chrono::nanoseconds StallTimeout{};     // 30 s when 0 or less
  std::chrono::nanoseconds MonitorTick{};      // 1 s when 0 or less
  std::optional<TLSConfig> TLS{};              // the platform's trust store when absent
  // The clock of retry waits, Retry-After dates, the segmented transfers'
  // limiters, monitor and watchdog; the real clock when null.
  base::Clock* Clock = nullptr;
  // Which connection addresses a redirect from a public one may not lead to; empty:
  // LocalAddress (loopback, private and link-local networks).
  LocalAddressTest LocalAddress{};
};

// What a probe learns about a file.
struct Info {
  std::string URL{};           // the final URL after redirects
  std::int64_t Size = -1;      // -1 while undetermined
  bool Ranges = false;         // byte ranges are answered and the size is known
  std::string ETag{};          // as sent, quotes and "W/" kept
  std::string LastModified{};  // as sent
  std::string Filename{};
  std::string ContentType{};
};

class Transfer;
struct Request;
struct TransferImpl;

// A context whose requests use this proxy choice instead of the client's own.
base::Context WithProxy(const base::Context& ctx, ProxyFunc proxy);

class Client : public std::enable_shared_from_this<Client> {
 public:
  explicit Client(Options opts);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The options with their defaults filled in.
  const Options& Opts() const { return opts_; }

  // Closes the idle pooled connections.
  void CloseIdle();

  // A whole small body: status 200 without a range, 206 with one (sent as the
  // Range header as it stands). A body over max_bytes fails with "http.bad_range";
  // every byte waits on `own` (may be null) and then on the global limiter.
  base::Result<std::string> Get(const base::Context& ctx, std::string_view url, const Header& header,
                                std::string_view range, std::int64_t max_bytes,
                                const std::shared_ptr<engine::Limiter>& own);

  // One exchange as the wire describes it, with no retries: the client's user agent
  // when the header names none, identity encoding, and the proxy choice of ctx when the
  // wire has none. The sink gets the final response whatever its status.
  base::Error Exchange(const base::Context& ctx, Wire w, Sink& sink);

  // One GET without retries or limiters: the response head goes to `head`, whose
  // error ends the exchange, then the body piece by piece to `body`, whose error
  // ends it too. Network failures come back as the transport reports them,
  // uncoded; ctx's cause when ctx ends first.
  base::Error Stream(const base::Context& ctx, std::string_view url, const Header& header,
                     const std::function<base::Error(const Response&)>& head,
                     const std::function<base::Error(std::string_view bytes)>& body);

  // A HEAD request whose redirect is not followed: the head of the first response.
  base::Result<Response> Head(const base::Context& ctx, std::string_view url, const Header& header);

  // Size, range support, validators and name of a file, from a "bytes=0-0" request.
  base::Result<Info> Probe(const base::Context& ctx, std::string_view url, const Header& header);
  // The same with browser cookies, each sent only to the hosts it matches (unless the
  // header has a Cookie field of its own).
  base::Result<Info> Probe(const base::Context& ctx, std::string_view url, const Header& header,
                           const std::vector<model::Cookie>& cookies);

  // Starts a segmented download (transfer.h) of the request; returns at once
  // with the running transfer. The probe's failure, or "disk.write" when the
  // partial file cannot be created or sized, is returned here. The transfer
  // ends with ctx's cause when ctx is cancelled.
  base::Result<std::shared_ptr<Transfer>> Start(const base::Context& ctx, const Request& req);

 private:
  friend struct TransferImpl;

  // A GET for the URL with the caller's header, the user agent and identity
  // encoding, and the proxy choice of ctx; "handler.none" when the URL cannot
  // form a request. The header and the cookies were given for origin (the URL itself
  // when empty): their secrets go only where its own requests would.
  base::Result<Wire> newRequest(const base::Context& ctx, std::string_view url, const Header& header,
                                std::string_view origin = {}, const std::vector<model::Cookie>* cookies = nullptr) const;

  // Runs attempts until one succeeds, fails for good or uses up the tries.
  template <class Attempt>
  base::Error retry(const base::Context& ctx, Attempt attempt);

  base::Clock& clock() const { return opts_.Clock ? *opts_.Clock : base::RealClock(); }

  Options opts_;
  std::unique_ptr<Transport> http_;
};

// A client with the options' defaults filled in; never fails.
std::shared_ptr<Client> New(Options opts);

}  // namespace wendloft::httpdl
