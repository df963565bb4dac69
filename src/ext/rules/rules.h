// Rules plugins: a declarative rules file (YAML or JSON) that says, for each handler of the
// plugin's manifest, which steps to run on a link (fetch, render, select, paginate, foreach),
// which options to offer and which items to output. Load and Parse make the immutable Rules;
// ResolveResult runs one handler on one link, on the caller's thread, within the run's budgets.
// Any number of resolutions may run on the same Rules at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tree.h"
#include "base/url.h"
#include "ext/manifest/manifest.h"
#include "ext/resource/resource.h"
#include "model/resource.h"
#include "model/selection.h"

namespace wendloft::rules {

struct handler;

// The user agent of requests when the caller gives none.
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0 (compatible; Wendloft)";

// Request headers, in the order they are set.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTP request of a run.
struct Request {
  std::string Method{};  // "GET" or "POST"
  base::URL URL{};
  Headers Header{};
  std::string Body{};
};

// The head of the final response.
struct ResponseHead {
  int Status = 0;
  Headers Header{};
  std::int64_t ContentLength = -1;  // -1 when not told
  base::URL URL{};                  // the URL that answered, after redirects

  // The first value of the header (names compared without case); "" when absent.
  std::string Get(std::string_view name) const;
};

// Receives the final response of an exchange. An error from either call ends the exchange
// and comes back from Do unchanged.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual base::Error Head(const ResponseHead& head) = 0;
  virtual base::Error Body(std::string_view bytes) = 0;
};

// Called before each redirect is followed, with its target; an error ends the chain and
// comes back from Do unchanged.
using RedirectCheck = std::function<base::Error(const base::URL& next)>;

// The HTTP client a run sends through: one exchange per call, redirects followed after the
// caller's check and then the client's own policy, no retries. Safe for concurrent use.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Error Do(const base::Context& ctx, const Request& req, const RedirectCheck& check,
                         BodySink& sink) = 0;
};

// A client with default settings over the node's HTTP transport, without the plugin
// manager's fence around private addresses: for tests and tools that reach loopback on
// purpose. Plugins in the node send through the plugin manager's client.
std::shared_ptr<Client> PlainClient();

// The program's page renderer: loads the URL in a hidden browser view and gives its HTML.
// Safe for concurrent use; stops when the context ends.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual base::Result<std::string> Render(const base::Context& ctx, std::string_view url) = 0;
};

// A test from host name to whether the run may reach it.
using HostTest = std::function<bool(std::string_view host)>;

// The run's host test, carried by the context given to Render so that the renderer can
// hold each navigation to it; null on other contexts.
const HostTest* RenderHostTest(const base::Context& ctx);
// A child of ctx that carries the host test RenderHostTest gives.
base::Context WithRenderHostTest(const base::Context& ctx, HostTest test);

// A value of 0 or less takes its default.
struct Limits {
  int Requests = 0;                    // 50
  std::chrono::nanoseconds Timeout{};  // 10 s
  std::int64_t MaxBytes = 0;           // 8 MiB
  int Pages = 0;                       // 20
  int Items = 0;                       // 1000
};

inline constexpr int kDefaultRequests = 50;
inline constexpr std::chrono::seconds kDefaultTimeout{10};
inline constexpr std::int64_t kDefaultMaxBytes = 8 << 20;
inline constexpr int kDefaultPages = 20;
inline constexpr int kDefaultItems = 1000;

// The limits with their defaults filled in.
Limits Effective(Limits l);

struct Input {
  std::string URL{};
  std::map<std::string, std::string> Settings{};
  model::Selection Options{};
};

struct Env {
  HostTest Allow{};                             // none: the manifest's network permission
  std::shared_ptr<rules::Renderer> Renderer{};  // may be none
  rules::Limits Limits{};
  std::string UserAgent{};                      // empty: kDefaultUserAgent
  base::Clock* Clock = nullptr;                 // the run's deadline; null: the real clock
};

class Rules {
 public:
  Rules(std::shared_ptr<const manifest::Manifest> m, std::map<std::string, handler> handlers);
  ~Rules();
  Rules(Rules&&) noexcept;
  Rules& operator=(Rules&&) noexcept;

  const manifest::Manifest& Manifest() const { return *manifest_; }
  // The handler IDs that have rules, ascending.
  std::vector<std::string> Handlers() const;
  bool Has(std::string_view id) const;
  // The parsed handler, or null.
  const handler* Find(std::string_view id) const;

  // Runs the handler on the input, its requests sent through client, which the caller
  // must give (the plugin manager's, with its address rules). Nothing but the error comes
  // back on failure.
  base::Result<resource::Result> ResolveResult(const base::Context& ctx, std::string_view id, const Input& in,
                                               std::shared_ptr<Client> client, const Env& env = {}) const;
  base::Result<std::vector<resource::Item>> ResolveItems(const base::Context& ctx, std::string_view id,
                                                         const Input& in, std::shared_ptr<Client> client,
                                                         const Env& env = {}) const;
  // The items' resources, without the items' Meta.
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx, std::string_view id, const Input& in,
                                                     std::shared_ptr<Client> client, const Env& env = {}) const;

 private:
  std::shared_ptr<const manifest::Manifest> manifest_;
  std::unique_ptr<std::map<std::string, handler, std::less<>>> handlers_;
};

// Makes a rules plugin from its folder and manifest: the manifest's rules file read from
// the tree (JSON by a ".json" extension in any case, else YAML). A manifest.Errors error
// listing every problem, or the tree's failure.
base::Result<Rules> Load(const base::FileTree& tree, std::shared_ptr<const manifest::Manifest> m);
// The same from the bytes of the rules file.
base::Result<Rules> Parse(std::string_view data, bool isJSON, std::shared_ptr<const manifest::Manifest> m);

}  // namespace wendloft::rules
