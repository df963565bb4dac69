/*
 * Turns a script plugin's manifest and source into an extractor and runs its handlers in a
 * sandbox. Load compiles the plugin behind a built-in entry module, gives the sandbox its host
 * functions and request policy, and then asks the script what it defines, refusing a manifest that
 * promises more. ResolveResult packs one call's input as JSON, runs the handler with a CallState
 * carried in the context, and converts the answer. Close stops the plugin's services and drops the
 * compiled module.
 */
#include "ext/script/extractor.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/utf8.h"
#include "embed/script_js.h"
#include "ext/exttrace/exttrace.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::script {

namespace {

using namespace std::chrono_literals;

// A name that is not embedded gives an empty text, not an error.
std::string builtIn(std::string_view name) {
  for (const auto& f : embed::script_js()) {
    if (f.name == name) return std::string(f.data);
  }
  return {};
}

}  // namespace

Extractor::~Extractor() { Close(); }

// Builds the extractor step by step and returns the first failure. Options are moved out along the
// way, so later steps read the extractor's own copies; a half-built extractor is cleaned up by the
// destructor.
base::Result<std::shared_ptr<Extractor>> Extractor::Load(std::shared_ptr<web::Client> client, LoadOptions opt) {
  if (!client) return base::Fail(base::New("script: no HTTP client given"));
  if (opt.Manifest.Kind != "script") {
    return base::Fail(manifest::NewErrors({manifest::FieldError("kind", "not a script plugin")}));
  }
  if (opt.Manifest.Main.empty()) return base::Fail(manifest::NewErrors({manifest::FieldError("main", "required")}));
  std::shared_ptr<Extractor> e(new Extractor());
  e->man_ = std::move(opt.Manifest);
  e->lim_ = withDefaults(opt.Limits);
  e->platform_ = platformOf(opt.Platform);
  e->language_ = std::move(opt.Language);
  e->execs_.insert(opt.Exec.begin(), opt.Exec.end());
  e->log_ = logx::Logger(exttrace::traceHandler(logx::Default().handler()))
                .With({logx::Attr("plugin", logx::Value(e->man_.ID))});
  e->conv_.Items = e->lim_.Items;
  const std::string& main = e->man_.Main;
  e->policy_ = std::make_shared<RequestPolicy>();
  // A given Allow replaces the manifest's host permissions entirely; the two are not combined.
  if (opt.Allow) {
    e->policy_->allow = std::move(opt.Allow);
  } else {
    e->policy_->allow = [perms = e->man_.Permissions](std::string_view host) { return perms.AllowsHost(host); };
  }
  e->policy_->allowAddr = std::move(opt.AllowAddr);
  e->policy_->ports = opt.Ports ? std::move(opt.Ports) : std::make_shared<Ports>();
  e->client_ = std::make_shared<transport>(std::move(client),
                                           opt.UserAgent.empty() ? std::string(kDefaultUserAgent) : opt.UserAgent,
                                           e->lim_.MaxBytes);

  std::map<std::string, sandbox::Source> sources;
  sources["@wendloft/sdk"] = sandbox::Source{"@wendloft/sdk", builtIn("js/sdk.js"), false};
  // The entry module finds the plugin under this fixed name, while messages can use the real file
  // name. The last field is true only for a ".ts" file: "main.js" gives false.
  sources["wendloft:main"] = sandbox::Source{main, opt.Source, main.ends_with(".ts")};
  auto mod = sandbox::CompileWith("wendloft:entry", builtIn("js/entry.js"), false, sources);
  if (!mod) return base::Fail(mod.error());
  e->mod_ = *mod;

  sandbox::Options so;
  e->env_ = std::make_shared<hostEnv>(opt.Clock);
  e->env_->lim = e->lim_;
  // Copies the function, so the policy's allow must be set before this point.
  e->env_->allow = e->policy_->allow;
  e->env_->renderer = std::move(opt.Renderer);
  e->env_->browser = opt.Browser;
  e->env_->kv = opt.KV ? std::move(opt.KV) : std::make_shared<kv::KV>();
  e->env_->log = e->log_;
  // Assigns the whole table, so the single functions below must be added after it or they would be
  // lost.
  so.Host = hostTables(e->env_);
  // One set of data serves all four program functions, so exec, service, programAvailable and
  // proxyFor agree on permissions and settings.
  e->progs_ = std::make_shared<programEnv>();
  e->progs_->pluginID = e->man_.ID;
  e->progs_->execs = e->execs_;
  e->progs_->programs = std::move(opt.Programs);
  e->progs_->procs = opt.Procs;
  e->progs_->proxyFor = std::move(opt.ProxyFor);
  e->progs_->tmp = std::move(opt.TempDir);
  e->progs_->cookies = std::move(opt.Cookies);
  e->progs_->log = e->log_;
  e->svcs_ = std::make_shared<services>(e->progs_, e->policy_->ports, opt.ServiceIdle);
  so.Host.Async["exec"] = execHost(e->progs_);
  so.Host.Async["service"] = e->svcs_->host();
  so.Host.Sync["programAvailable"] = programAvailableHost(e->progs_);
  so.Host.Sync["proxyFor"] = proxyForHost(e->progs_);
  addEngineHost(so.Host);
  e->clock_ = opt.Clock;
  so.Global = "__wendloft";
  so.Idle = 2;
  // Captures the policy and not the extractor: the extractor owns the sandbox, and a shared
  // pointer back to it would keep both alive for good.
  so.Fetch = sandbox::Fetch{e->client_, [policy = e->policy_](const base::Context& ctx, const web::Request& req) {
                              return policy->allowRequest(ctx, req);
                            }};
  so.Budget = opt.Budget;
  auto sb = sandbox::Sandbox::New(std::move(so));
  if (!sb) return base::Fail(sb.error());
  e->sb_ = *sb;

  std::vector<std::string> ids;
  if (auto err = e->loadCall("handlers", ids)) return base::Fail(err);
  e->handlers_.insert(ids.begin(), ids.end());
  // Checked in one direction only. A handler the script defines but the manifest omits is accepted
  // and can be called.
  for (const auto& h : e->man_.Handlers) {
    if (!e->handlers_.contains(h.ID)) {
      return base::Fail(manifest::NewErrors({manifest::FieldError(
          "handlers", base::Sprintf("the handler %q is in the manifest, but %s does not define it", h.ID, main))}));
    }
  }
  std::vector<std::string> engines, actions;
  if (auto err = e->loadCall("engines", engines)) return base::Fail(err);
  if (auto err = e->loadCall("engineActions", actions)) return base::Fail(err);
  e->engineActions_.insert(actions.begin(), actions.end());
  std::set<std::string, std::less<>> defined(engines.begin(), engines.end());
  // Unlike handlers, only engines named in the manifest are kept; others the script defines are
  // ignored. Their protocols are gathered for the conversion of results.
  for (const auto& en : e->man_.Engines) {
    if (!defined.contains(en.ID)) {
      return base::Fail(manifest::NewErrors({manifest::FieldError(
          "engines", base::Sprintf("the engine %q is in the manifest, but %s does not define it", en.ID, main))}));
    }
    e->engines_.insert(en.ID);
    e->conv_.Protos.insert(en.Protocols.begin(), en.Protocols.end());
  }
  return e;
}

// Calls a function of the entry module without an argument and expects a list of strings. Needs
// sb_ and mod_ to be set. On a bad entry, out may already hold the ones before it.
base::Error Extractor::loadCall(std::string_view name, std::vector<std::string>& out) {
  base::Json res;
  sandbox::Limits l{kLoadTimeout, kLoadTimeout, lim_.Memory};
  if (auto err = sb_->Call(base::Context(), mod_, name, nullptr, &res, l)) return loadError(man_.Main, err);
  out.clear();
  if (!res.is_array()) return loadError(man_.Main, base::Errorf("%s: not a list", name));
  for (const auto& v : res) {
    if (!v.is_string()) return loadError(man_.Main, base::Errorf("%s: not a list of texts", name));
    out.push_back(v.get<std::string>());
  }
  return {};
}

std::vector<std::string> Extractor::Handlers() const { return {handlers_.begin(), handlers_.end()}; }

// A positive request wins but is capped at kMaxWall. Zero or less picks the default, which is
// ExecTimeout for a plugin that may run programs.
std::chrono::nanoseconds Extractor::wallOf(std::chrono::nanoseconds asked) const {
  if (asked.count() > 0) return std::min<std::chrono::nanoseconds>(asked, kMaxWall);
  return execs_.empty() ? lim_.Timeout : lim_.ExecTimeout;
}

// The language is asked for again in each call, so a change shows in the next one; an empty answer
// falls back to "en".
void Extractor::addLanguage(base::Json& arg) const {
  std::string lang = language_ ? language_() : std::string();
  if (lang.empty()) lang = "en";
  base::Json texts = base::Json::object();
  for (const auto& [k, v] : man_.Strings(lang)) texts[k] = v;
  arg["lang"] = lang;
  arg["texts"] = std::move(texts);
  arg["os"] = platform_.first;
  arg["arch"] = platform_.second;
}

base::Result<resource::Result> Extractor::ResolveResult(const base::Context& ctx, std::string_view id,
                                                       const Input& in) {
  if (!handlers_.contains(id)) return base::Fail(model::Errorf(model::code::kHandlerNone, {{"ID", id}}));
  std::string url(base::TrimSpace(in.URL));
  if (url.empty()) return base::Fail(model::Errorf(model::code::kInputEmpty));
  // Lives on this stack frame, and the context holds only its address, so nothing may use that
  // context after the return.
  CallState st(lim_.Requests);
  if (!in.WorkDir.empty()) st.setDir(in.WorkDir);
  base::Context call = base::WithValue(ctx, stateKey, &st);
  struct Finish {
    CallState& s;
    ~Finish() { s.finish(); }
  } finish{st};

  base::Json arg = base::Json::object();
  arg["handler"] = id;
  arg["url"] = url;
  arg["settings"] = typedSettings(man_.Settings, in.Settings);
  base::Json opts = base::Json::object();
  for (const auto& [k, vs] : in.Options) opts[k] = vs;
  arg["options"] = std::move(opts);
  addLanguage(arg);

  base::Json out;
  sandbox::Limits l{lim_.Timeout, wallOf(in.Wall), lim_.Memory};
  base::Error err = sb_->Call(call, mod_, "resolve", &arg, &out, l);
  // Called even when the script answered without an error, because a limit the script caught is
  // still to end the call. It also gets the caller's own ctx rather than the derived one.
  if (auto fixed = fix(ctx, st, err, log_)) return base::Fail(fixed);
  return conv_.result(out, url);
}

base::Result<std::vector<resource::Item>> Extractor::Resolve(const base::Context& ctx, std::string_view id,
                                                             const Input& in) {
  auto r = ResolveResult(ctx, id, in);
  if (!r) return base::Fail(r.error());
  return std::move(r->Items);
}

void Extractor::Close() {
  // Both members are checked because a Load that failed early destroys an extractor without them.
  if (svcs_) svcs_->stopServices();
  if (sb_ && mod_) sb_->Forget(mod_);
}

}  // namespace wendloft::script
