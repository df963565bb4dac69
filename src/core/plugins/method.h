// A plugin's handler as a download method of the registry (inside the package).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/handler/handler.h"
#include "core/plugins/manager.h"
#include "ext/resource/resource.h"

namespace wendloft::plugins {

// What methods read of their manager; shared so that a method outlives a closed manager.
struct methodEnv {
  std::function<std::string()> language{};  // never empty
  std::function<bool()> debug{};
  std::shared_ptr<rules::Renderer> renderer{};
  std::string userAgent{};
  std::shared_ptr<Values> values{};
  std::shared_ptr<secret::Store> secrets{};
  std::shared_ptr<Client> client{};
  std::shared_ptr<cookiegrant::Gate> gate{};
  // Records a traced resolve: plugin, the trace's start, handler ID, input, items, error.
  // Set by the manager; may be empty.
  std::function<void(const base::Context& traced, std::string_view plugin, base::Time start, std::string_view handler,
                     std::string_view input, std::int64_t items, const base::Error& err)>
      finishTrace{};
  // A context carrying a fresh trace of one run; empty: no tracing.
  std::function<base::Context(const base::Context&)> newTrace{};
  // Of plugin engines: the node's speed limit (0 or less: none), the clock of the action
  // bounds, and the bound of a pause or remove action.
  std::function<std::int64_t()> globalLimit{};
  base::Clock* clock = nullptr;  // null: the real clock
  std::chrono::nanoseconds actionTimeout = std::chrono::seconds(20);
};

struct methodParts {
  std::shared_ptr<const methodEnv> env;
  std::shared_ptr<const manifest::Manifest> man;
  manifest::Handler h;
  std::string badge;
  std::shared_ptr<const rules::Rules> rules;     // exactly one of rules and script
  std::shared_ptr<script::Extractor> script;
  manifest::Permissions granted;
  bool dev = false;
};

class method : public handler::Handler,
               public handler::Declarer,
               public handler::Narrower,
               public handler::ResultResolver {
 public:
  explicit method(methodParts p);

  model::Handler Info() const override;
  std::vector<model::Option> Declare() const override;
  std::optional<handler::Precision> Match(std::string_view input) const override;
  bool Narrow(std::string_view input) const override;
  base::Result<std::vector<model::Resource>> Resolve(const base::Context& ctx,
                                                     const handler::Request& req) const override;
  base::Result<model::Resolution> ResolveResult(const base::Context& ctx, const handler::Request& req) const override;

  const std::string& id() const { return id_; }

 private:
  base::Result<model::Resolution> resolve(const base::Context& ctx, const handler::Request& req) const;
  std::string text(std::string_view key) const;

  methodParts p_;
  std::string id_;
};

// A method whose handler declares options: it also checks a selection.
class declaredMethod final : public method, public handler::Validator {
 public:
  using method::method;
  base::Error CheckSelection(const model::Selection& sel) const override;
};

std::shared_ptr<const handler::Handler> newMethod(methodParts p);

// The resources of a plugin's result items, each with its own copy of the item's metadata.
// An item that names a file on this machine fails the whole result.
base::Result<std::vector<model::Resource>> resources(std::vector<resource::Item> items);

// The values of the plugin's settings for a run.
base::Result<std::map<std::string, std::string>> settingValues(const methodEnv& env, const manifest::Manifest& m);

}  // namespace wendloft::plugins
