// The "http" engine: one file over HTTP or HTTPS with several connections into
// a partial file beside the final name, resumable from its checkpoints.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/httpdl/client.h"
#include "model/resource.h"

namespace wendloft::httpdl {

inline constexpr std::string_view kEngineName = "http";

// Turns a task's proxy record into the proxy choice of its requests.
using TaskProxyFunc = std::function<ProxyFunc(const model::Proxy&)>;

// Checkpoint of its transfers returns {"path": the final path, "http": State}.
class Engine final : public engine::Engine {
 public:
  // c: the shared client; proxy: applied to the requests of a task that carries
  // a proxy record (may be empty: the client's own choice then).
  Engine(std::shared_ptr<Client> c, TaskProxyFunc proxy = {});

  std::string Name() const override { return std::string(kEngineName); }
  // Headers (canonical names), cookies and the task's proxy go with every
  // request. A job with a state keeps the path it names; otherwise the file is
  // probed and a free name reserved in the job's folder ("disk.write" when
  // that fails). Probe and start failures are returned unchanged.
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override;

  const std::shared_ptr<Client>& C() const { return c_; }

 private:
  std::shared_ptr<Client> c_;
  TaskProxyFunc proxy_;
};

}  // namespace wendloft::httpdl
