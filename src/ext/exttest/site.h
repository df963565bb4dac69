// The test sites of one case: the fixture site that answers from recorded routes, and the
// exchange site that answers an engine from scripted exchanges. Both sit behind the
// redirecting transport.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ext/exttest/exttest.h"
#include "ext/exttest/server.h"

namespace wendloft::exttest {

// The Content-Type of a route without one: by the extension of its file, case-sensitively.
std::string TypeByExtension(std::string_view file);

class Site {
 public:
  static base::Result<std::unique_ptr<Site>> Start(const Plugin& p);
  ~Site();

  const std::shared_ptr<web::Client>& Client() const { return client_; }
  std::vector<std::string> Fetched() const;
  std::vector<std::string> Unrecorded() const;
  // Drops the transport's idle connections, then stops the server.
  void Close();

 private:
  explicit Site(const Plugin& p) : p_(p) {}
  ServerResponse answer(const ServerRequest& req);

  const Plugin& p_;
  std::unique_ptr<Server> server_;
  std::shared_ptr<web::Client> client_;
  mutable std::mutex mu_;
  std::vector<std::string> fetched_;     // guarded by mu_
  std::vector<std::string> unrecorded_;  // guarded by mu_
};

// What the exchange site saw, copied under its lock.
struct ExchangeLog {
  std::vector<std::string> Requests{};
  std::vector<std::string> Strays{};
  std::vector<int> Uses{};
};

class ExchangeSite {
 public:
  static base::Result<std::unique_ptr<ExchangeSite>> Start(const Plugin& p, const EngineCase& c);
  ~ExchangeSite();

  const std::shared_ptr<web::Client>& Client() const { return client_; }
  ExchangeLog Log() const;
  void Close();

 private:
  ExchangeSite(const Plugin& p, const EngineCase& c) : p_(p), c_(c), uses_(c.Exchanges.size(), 0) {}
  ServerResponse answer(const ServerRequest& req);

  const Plugin& p_;
  const EngineCase& c_;
  std::unique_ptr<Server> server_;
  std::shared_ptr<web::Client> client_;
  mutable std::mutex mu_;
  std::vector<int> uses_;               // guarded by mu_
  std::vector<std::string> requests_;   // guarded by mu_
  std::vector<std::string> strays_;     // guarded by mu_
};

}  // namespace wendloft::exttest
