// The two gates every request of a script plugin passes: the request check (which may refuse
// it and counts it against the call's budget) and the transport around the plugin's HTTP
// client (user agent, no cookies either way, a cap on every response body).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "ext/sandbox/web/web.h"

namespace wendloft::script {

inline constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0 (compatible; Wendloft)";

// The ports of the plugin's local services. Safe from any thread.
class Ports {
 public:
  bool Has(int port) const;
  void add(int port);
  void remove(int port);

 private:
  mutable std::mutex mu_;
  std::map<int, int> n_;
};

using HostCheck = std::function<bool(std::string_view host)>;
using AddrCheck = std::function<bool(const base::Context& ctx, std::string_view host, int port)>;

// The URL's port when it is a decimal number; else 443 for https and 80 otherwise.
int requestPort(const base::URL& u);

// Who a plugin's requests may reach.
struct RequestPolicy {
  HostCheck allow;
  AddrCheck allowAddr;  // may be empty
  std::shared_ptr<Ports> ports;

  // The request check: an error refuses the request; a passed one is counted.
  base::Error allowRequest(const base::Context& ctx, const web::Request& req) const;
};

// The plugin client's transport: base underneath, the agent ua, bodies capped at maxBytes.
class transport final : public web::Client {
 public:
  transport(std::shared_ptr<web::Client> base, std::string ua, std::int64_t maxBytes)
      : base_(std::move(base)), ua_(std::move(ua)), maxBytes_(maxBytes) {}

  base::Error Do(const base::Context& ctx, const web::Request& req, web::Sink& sink) override;
  void CloseIdleConnections() override { base_->CloseIdleConnections(); }

 private:
  std::shared_ptr<web::Client> base_;
  std::string ua_;
  std::int64_t maxBytes_;
};

// base recording every request of a traced call (its context carries a trace): start, method,
// URL, status or failure, milliseconds. For clients that do not trace by themselves.
std::shared_ptr<web::Client> tracedClient(std::shared_ptr<web::Client> base);

}  // namespace wendloft::script
