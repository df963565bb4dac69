// A loaded script plugin: its module compiled with the entry module and the development kit,
// run in a sandbox, one call state per call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ext/manifest/manifest.h"
#include "ext/resource/resource.h"
#include "ext/sandbox/sandbox.h"
#include "base/clock.h"
#include "ext/rules/rules.h"
#include "ext/script/convert.h"
#include "ext/script/exec/programs.h"
#include "ext/script/service/services.h"
#include "ext/script/host.h"
#include "ext/script/jobs.h"
#include "ext/script/kv/kv.h"
#include "ext/script/state.h"
#include "ext/script/transport.h"
#include "logx/log.h"
#include "model/selection.h"

namespace wendloft::script {

struct LoadOptions {
  manifest::Manifest Manifest{};
  std::string Source{};                    // the main module's text
  HostCheck Allow{};                       // none: the manifest's network permission
  AddrCheck AllowAddr{};                   // addresses the user granted for a call
  std::string UserAgent{};                 // empty: kDefaultUserAgent
  std::shared_ptr<script::Ports> Ports{};  // none: a new empty one
  std::shared_ptr<rules::Renderer> Renderer{};
  bool Browser = false;                    // the plugin may render pages
  std::shared_ptr<kv::KV> KV{};            // none: a store in memory only
  base::Clock* Clock = nullptr;            // of the log gate; null: the real clock
  std::function<std::string()> Language{}; // empty: "en"
  std::string Platform{};                  // "os/arch"
  script::Limits Limits{};
  std::vector<std::string> Exec{};         // programs the plugin may run
  std::shared_ptr<script::Programs> Programs{};  // the plugin's program set; none: no programs
  exec::Manager* Procs = nullptr;          // the node's program runner; outlives the extractor
  ProxyFunc ProxyFor{};                    // the node's proxy for a link
  std::string TempDir{};                   // the plugin work folder; empty: the system's
  CookieFunc Cookies{};                    // cookies the plugin may hand to its programs
  std::chrono::nanoseconds ServiceIdle{0}; // 0 or less: kServiceIdle
  std::shared_ptr<sandbox::RuntimeBudget> Budget{};
};

struct Input {
  std::string URL{};
  std::map<std::string, std::string> Settings{};
  std::chrono::nanoseconds Wall{0};  // 0: the default
  std::string WorkDir{};
  model::Selection Options{};
};

// The longest wall time an input may ask for.
inline constexpr std::chrono::minutes kMaxWall{30};

class Extractor {
 public:
  // The plugin's requests go through client, a one-hop client the caller must give (the
  // plugin manager's, with its address rules).
  static base::Result<std::shared_ptr<Extractor>> Load(std::shared_ptr<web::Client> client, LoadOptions opt);
  ~Extractor();

  std::vector<std::string> Handlers() const;
  const std::set<std::string, std::less<>>& EngineActions() const { return engineActions_; }
  base::Result<resource::Result> ResolveResult(const base::Context& ctx, std::string_view id, const Input& in);
  base::Result<std::vector<resource::Item>> Resolve(const base::Context& ctx, std::string_view id, const Input& in);
  void Close();

  // Engine jobs (jobs.cpp). The IDs of the plugin's engines, in no particular order.
  std::vector<std::string> Engines() const;
  // Runs the engine's "start" until it ends; the path or remote place it named.
  base::Result<EngineResult> RunEngineJob(const base::Context& ctx, std::string_view id, const EngineJob& job,
                                          const EngineHooks& hooks);
  // As RunEngineJob, for a local file only.
  base::Result<std::string> RunEngine(const base::Context& ctx, std::string_view id, const EngineJob& job,
                                      const EngineHooks& hooks);
  bool HasEngineAction(std::string_view id, std::string_view action) const;
  // Runs the action when the engine defines it; none at once otherwise.
  base::Error RunEngineAction(const base::Context& ctx, std::string_view id, std::string_view action,
                              const EngineJob& job, const EngineHooks& hooks);

  // The wall time of a resolve call.
  std::chrono::nanoseconds wallOf(std::chrono::nanoseconds asked) const;

 private:
  Extractor() = default;
  base::Error loadCall(std::string_view name, std::vector<std::string>& out);
  // The request check of the plugin's fetches.
  base::Error allowRequest(const base::Context& ctx, const web::Request& req) const {
    return policy_->allowRequest(ctx, req);
  }
  void addLanguage(base::Json& arg) const;
  base::Result<EngineResult> runEngine(const base::Context& ctx, std::string_view id, std::string_view fn,
                                       const EngineJob& job, const EngineHooks& hooks);

  manifest::Manifest man_;
  Limits lim_;
  std::shared_ptr<sandbox::Sandbox> sb_;
  std::shared_ptr<sandbox::Module> mod_;
  std::shared_ptr<RequestPolicy> policy_;
  std::shared_ptr<web::Client> client_;
  std::shared_ptr<hostEnv> env_;
  std::shared_ptr<programEnv> progs_;
  std::shared_ptr<services> svcs_;
  std::function<std::string()> language_;
  std::pair<std::string, std::string> platform_;
  logx::Logger log_{logx::Default()};
  std::set<std::string, std::less<>> handlers_, engines_, engineActions_, execs_;
  Converter conv_;
  base::Clock* clock_ = nullptr;  // of the callback budget; null: the real clock
};

}  // namespace wendloft::script
