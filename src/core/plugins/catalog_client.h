// The HTTP client of the official index and of plugin packages: HTTPS GETs with a cap on
// the body, redirects followed by hand (at most 10, each to https only).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "core/plugins/net.h"
#include "ext/catalog/catalog.h"

namespace wendloft::plugins {


struct CatalogReply {
  int status = 0;
  std::string reason{};    // the reason phrase; may be empty
  std::string url{};       // the address of the final request
  std::string etag{};      // the ETag header, as sent
  std::string body{};      // at most the cap + 1 bytes
};

struct CatalogRequest {
  std::string url{};
  std::map<std::string, std::string> headers{};
  std::int64_t cap = 0;                      // the body is read through cap + 1 bytes
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
};

class CatalogClient {
 public:
  virtual ~CatalogClient() = default;
  // A transport failure is a plain error; every answer, whatever its status, is a reply.
  virtual base::Result<CatalogReply> Get(const base::Context& ctx, const CatalogRequest& req) = 0;
};

struct CatalogClientOptions {
  ProxyFunc Proxy{};    // none: no proxy
  std::string CAFile{};  // empty: the system's authorities
};

std::shared_ptr<CatalogClient> newCatalogClient(CatalogClientOptions opts);

// The cache file of the index: what it holds when it is one for the address.
struct catalogCache {
  std::string url{};
  std::string etag{};
  base::Time checked{};
  catalog::Index idx{};
};
std::optional<catalogCache> parseCatalogCache(std::string_view text, std::string_view address);

// The address with any password replaced by "xxxxx".
std::string hidePassword(std::string_view address);

}  // namespace wendloft::plugins
