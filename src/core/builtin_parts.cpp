// The node's own engines beside "http": the stream engine over the tool manager, the
// FTP engine, and the BitTorrent engine behind the node's BTEngine.
#include <utility>

#include "core/builtin_parts.h"

#include "engine/bt/engine.h"
#include "engine/ftp/ftp_engine.h"
#include "engine/stream/stream_engine.h"
#include "engine/stream/tools.h"
#include "core/handler/builtin/builtin.h"
#include "core/handler/handler.h"

namespace wendloft::core {
namespace {

// ffmpeg for the stream engine, from the tool manager.
class streamTools final : public stream::Tools {
 public:
  explicit streamTools(std::shared_ptr<ToolManager> tools) : tools_(std::move(tools)) {}

  stream::Status Find(std::string_view tool) const override {
    // The tool manager and the stream engine each have their own status struct, so the answer is
    // copied over field by field; a field the stream engine is to see must be named here.
    ToolStatus s = tools_->Find(tool);
    return {.Tool = s.Tool, .Path = s.Path, .Version = s.Version, .Managed = s.Managed};
  }
  base::Result<std::string> Ensure(const base::Context& ctx, std::string_view tool,
                                   const stream::ToolProgress& progress) override {
    return tools_->Ensure(ctx, tool, progress);
  }

 private:
  std::shared_ptr<ToolManager> tools_;
};

// Forwards every call unchanged to the one bt::Engine it owns, which gives that engine the
// BTEngine and engine::Forgetter interfaces; errors from Start and Close pass through as they
// come.
class btEngine final : public BTEngine, public engine::Forgetter {
 public:
  explicit btEngine(std::unique_ptr<bt::Engine> e) : e_(std::move(e)) {}

  std::string Name() const override { return e_->Name(); }
  base::Result<std::shared_ptr<engine::Transfer>> Start(const base::Context& ctx, const engine::Job& job) override {
    return e_->Start(ctx, job);
  }
  void Forget(const model::Resource& resource) override { e_->Forget(resource); }
  base::Error Close() override { return e_->Close(); }

 private:
  std::unique_ptr<bt::Engine> e_;
};

class handlers final : public RealHandlers {
 public:
  // An empty base::Error means success, and that is what this method and SetDisabled return after
  // passing the call to the registry.
  base::Error Alias(std::string_view from, std::string_view to) override {
    reg_.Alias(from, to);
    return {};
  }
  base::Error SetDisabled(const std::vector<std::string>& ids) override {
    reg_.SetDisabled(ids);
    return {};
  }
  std::vector<std::string> Disabled() const override { return reg_.Disabled(); }
  handler::Registry& Registry() override { return reg_; }

 private:
  handler::Registry reg_;
};

}  // namespace

std::unique_ptr<HandlerRegistry> NewHandlers() { return std::make_unique<handlers>(); }

base::Error RegisterBuiltins(HandlerRegistry& h, bool bt, const base::Error& bt_off) {
  // Only a RealHandlers can give out the handler::Registry that the built-in methods register in,
  // so another implementation of HandlerRegistry ends in an error here and nothing is registered.
  auto* real = dynamic_cast<RealHandlers*>(&h);
  if (!real) return base::New("core: the built-in methods need the handler registry");
  return builtin::Register(real->Registry(), bt, bt_off);
}

void AddBuiltinEngines(Engines& engines, const std::shared_ptr<httpdl::Client>& http,
                       const std::shared_ptr<ToolManager>& tools, const std::string& known_hosts,
                       const std::shared_ptr<engine::Limiter>& limiter) {
  auto s = std::make_shared<stream::Engine>(http, std::make_shared<streamTools>(tools), 0);
  // Both names share the same engine object, so it lives until the last of the two entries and
  // other owners let go of it.
  engines["hls"] = s;
  engines["dash"] = s;
  // Assigning by key replaces an engine already stored under that name.
  engines["ftp"] = std::make_shared<ftp::Engine>(ftp::Options{.KnownHosts = known_hosts, .Limiter = limiter});
}

base::Result<std::shared_ptr<BTEngine>> NewBT(const BTOptions& o) {
  bt::Options bo;
  bo.Dir = o.Dir;
  bo.Port = static_cast<int>(o.Port);
  bo.Limiter = o.Limiter;
  bo.UserAgent = o.UserAgent;
  bo.Proxy = o.Proxy;
  bo.SeedTime = o.SeedTime;
  auto e = bt::Engine::New(std::move(bo));
  if (!e) return base::Fail(e.error());
  // The wrapper takes sole ownership of the opened engine. The explicit conversion to the base
  // pointer comes first because the result type holds a BTEngine, not a btEngine.
  return std::shared_ptr<BTEngine>(std::make_shared<btEngine>(std::move(*e)));
}

}  // namespace wendloft::core
