/*
 * Presents a plugin's handler to the registry as a download method. Names, options and matching
 * are read from the manifest, in the manager's current language. A resolve may first be wrapped in
 * a trace; it then ties the plugin's identity and grants to the context, collects the setting
 * values, runs the script or the rules, and checks the items before handing them out. The parts
 * shared with the manager sit in the method's environment.
 */
#include "core/plugins/method.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "core/plugins/manager_internal.h"
#include "core/plugins/rules_client.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::plugins {

namespace {

// Whether the resource's address names a file on this machine.
bool localFile(std::string_view url) {
  // Four forms count after trimming: a leading slash or backslash, a drive path and the "file:"
  // scheme in any case. Setting bit 0x20 folds ASCII letters to lower case, so "C:\x" passes as
  // 'c', ':' and a backslash, while "c:x" does not. "//host/x" counts as local too, because of its
  // first slash.
  url = base::TrimSpace(url);
  if (url.starts_with('/') || url.starts_with('\\')) return true;
  if (url.size() >= 3 && ((url[0] | 0x20) >= 'a' && (url[0] | 0x20) <= 'z') && url[1] == ':' && (url[2] == '\\' || url[2] == '/')) return true;
  return url.size() >= 5 && base::EqualFoldASCII(url.substr(0, 5), "file:");
}

// Only a missing, null or empty-string default counts as empty; false or 0 is a real default.
bool emptyDefault(const manifest::Setting& s) {
  return !s.Default || s.Default->is_null() || (s.Default->is_string() && s.Default->get<std::string>().empty());
}

}  // namespace

base::Result<std::vector<model::Resource>> resources(std::vector<resource::Item> items) {
  std::vector<model::Resource> out;
  out.reserve(items.size());
  for (resource::Item& it : items) {
    // Checked before the move below, which takes the address out of the item.
    if (localFile(it.Resource.URL)) {
      return base::Fail(model::Errorf(model::code::kExtFailed, {{"Detail", "a plugin result names a file on this machine"}}));
    }
    model::Resource r = std::move(it.Resource);
    r.Meta = std::move(it.Meta);
    out.push_back(std::move(r));
  }
  return out;
}

// Goes by the manifest's settings, so stored values under other keys are dropped. Passwords come
// from the secret store as "ext/", the plugin ID, a slash and the key. An empty value counts as
// not set: the key is left out, even when a default exists, and the run fails only if the setting
// is required and has no usable default.
base::Result<std::map<std::string, std::string>> settingValues(const methodEnv& env, const manifest::Manifest& m) {
  std::map<std::string, std::string> stored;
  if (env.values) stored = env.values->Get(m.ID);
  std::map<std::string, std::string> out;
  for (const manifest::Setting& s : m.Settings) {
    std::string v;
    if (s.Type == "password") {
      if (env.secrets) {
        auto got = env.secrets->Get("ext/" + m.ID + "/" + s.Key);
        if (got) {
          v = std::move(*got);
        } else if (!base::Is(got.error(), secret::ErrNotFound)) {
          logx::Default().Warn("reading a plugin's password setting",
                               {logx::Attr("plugin", logx::Value(m.ID)), logx::Attr("key", logx::Value(s.Key)),
                                logx::Err(got.error())});
        }
      }
    } else if (auto it = stored.find(s.Key); it != stored.end()) {
      v = it->second;
    }
    if (!v.empty()) {
      out[s.Key] = std::move(v);
    } else if (s.Required && emptyDefault(s)) {
      return base::Fail(
          model::Errorf(model::code::kExtFailed, {{"Detail", "the setting " + s.Key + " is required, and not set"}}));
    }
  }
  return out;
}

// The ID is built from p_, since p has been moved from: plugin "acme.rules" and handler "page"
// give "acme.rules/page".
method::method(methodParts p) : p_(std::move(p)) { id_ = p_.man->ID + "/" + p_.h.ID; }

// The language is asked for on every call, so a change shows in the next Info or Declare without a
// new method.
std::string method::text(std::string_view key) const { return p_.man->Text(p_.env->language(), key); }

model::Handler method::Info() const {
  return model::Handler{.ID = id_,
                        .Name = text("handlers." + p_.h.ID + ".name"),
                        .Provider = text("name"),
                        .Badge = p_.badge,
                        .Tags = p_.h.Capabilities,
                        .Choose = p_.h.Choose};
}

std::vector<model::Option> method::Declare() const {
  if (p_.h.Options.empty()) return {};
  const std::string lang = p_.env->language();
  const std::string base = "handlers." + p_.h.ID + ".options.";
  std::vector<model::Option> out;
  for (const manifest::HandlerOption& o : p_.h.Options) {
    model::Option opt;
    opt.Key = o.Key;
    // Labels are looked up by path: option "q" of handler "page" uses "handlers.page.options.q",
    // and its value "hd" adds ".values.hd".
    opt.Label = p_.man->Text(lang, base + o.Key);
    opt.Kind = o.Kind.empty() ? "single" : o.Kind;
    opt.Default = o.Default;
    opt.HideWhen = o.HideWhen;
    opt.Pattern = o.Pattern;
    // An option that says nothing about it counts as needing a new resolve.
    opt.Reresolve = o.Reresolve.value_or(true);
    for (const manifest::HandlerOptionValue& v : o.Values) {
      opt.Values.push_back({.Value = v.Value, .Label = p_.man->Text(lang, base + o.Key + ".values." + v.Value)});
    }
    out.push_back(std::move(opt));
  }
  return out;
}

base::Error declaredMethod::CheckSelection(const model::Selection& sel) const {
  const std::vector<model::Option> opts = Declare();
  std::vector<std::string> keys;
  for (const auto& [k, v] : sel) keys.push_back(k);
  // Sorting makes the reported key predictable: with several bad choices, the first by name is the
  // one in the error.
  std::sort(keys.begin(), keys.end());
  for (const std::string& k : keys) {
    auto o = std::find_if(opts.begin(), opts.end(), [&](const model::Option& x) { return x.Key == k; });
    // A key the handler does not declare is skipped, not refused.
    if (o == opts.end()) continue;
    // Checking a single key against its own option lets the error name that key, but rules between
    // options are not seen here.
    model::Selection one;
    one[k] = sel.at(k);
    if (base::Error err = model::CheckAgainst({*o}, one)) {
      return model::Errorf(model::code::kTaskBadOption, {{"Detail", k}}, err);
    }
  }
  return {};
}

std::optional<handler::Precision> method::Match(std::string_view input) const {
  auto [prec, ok] = p_.h.Match(input);
  if (!ok) return std::nullopt;
  return prec;
}

bool method::Narrow(std::string_view input) const { return p_.h.Narrow(input); }

base::Result<std::vector<model::Resource>> method::Resolve(const base::Context& ctx, const handler::Request& req) const {
  // Shares the traced path and drops the options; a result without a resource list becomes an
  // empty list.
  auto r = ResolveResult(ctx, req);
  if (!r) return base::Fail(r.error());
  return r->Resources.value_or(std::vector<model::Resource>{});
}

base::Result<model::Resolution> method::ResolveResult(const base::Context& ctx, const handler::Request& req) const {
  const methodEnv& env = *p_.env;
  // Plugins in development are traced even with debug off. Without newTrace the run goes straight
  // through.
  const bool traced = p_.dev || (env.debug && env.debug());
  if (!traced || !env.newTrace) return resolve(ctx, req);
  const base::Time start = base::RealClock().Now();
  base::Context tctx = env.newTrace(ctx);
  auto r = resolve(tctx, req);
  // Runs after failures as well, with zero items and the error, so a failed run is recorded too.
  if (env.finishTrace) {
    const std::int64_t items = r && r->Resources ? static_cast<std::int64_t>(r->Resources->size()) : 0;
    env.finishTrace(tctx, p_.man->ID, start, id_, req.Input, items, r ? base::Error() : r.error());
  }
  return r;
}

base::Result<model::Resolution> method::resolve(const base::Context& ctx, const handler::Request& req) const {
  const methodEnv& env = *p_.env;
  std::function<std::vector<manifest::Address>()> addrs;
  if (!p_.granted.NetworkFrom.empty()) {
    // Captures copies and the shared environment, not this method, so it can be called after the
    // method is gone. The setting values are read at each call, so the addresses follow later
    // changes.
    addrs = [env = p_.env, id = p_.man->ID, granted = p_.granted] {
      std::map<std::string, std::string> values;
      if (env->values) values = env->values->Get(id);
      return granted.Addresses(values);
    };
  }
  const base::Context call = withScope(ctx, p_.man->ID, req.TaskID, req.Cookies, toModel(p_.granted), std::move(addrs));
  auto settings = settingValues(env, *p_.man);
  if (!settings) return base::Fail(settings.error());

  // Starts out as a failure, so a method with neither a script nor rules returns this error.
  base::Result<resource::Result> got = base::Fail(base::New("plugins: nothing to run"));
  if (p_.script) {
    got = p_.script->ResolveResult(
        call, p_.h.ID, script::Input{.URL = req.Input, .Settings = std::move(*settings), .Options = req.Options});
  } else if (p_.rules) {
    // Needed on the rules path only; the script call above is given no client here.
    if (!env.client) return base::Fail(model::Errorf(model::code::kInternal, {}, base::New("plugins: no HTTP client")));
    rules::Env renv;
    renv.Allow = [granted = p_.granted](std::string_view host) { return granted.AllowsHost(host); };
    // Without the browser grant the rules get no renderer. A renderer that can handle cookies is
    // wrapped together with the gate when there is one; otherwise it is passed as it is.
    if (p_.granted.Browser && env.renderer) {
      if (auto cr = std::dynamic_pointer_cast<CookieRenderer>(env.renderer); cr && env.gate) {
        renv.Renderer = std::make_shared<signedRenderer>(cr, env.gate);
      } else {
        renv.Renderer = env.renderer;
      }
    }
    renv.UserAgent = env.userAgent;
    got = p_.rules->ResolveResult(
        call, p_.h.ID, rules::Input{.URL = req.Input, .Settings = std::move(*settings), .Options = req.Options},
        RulesClient(env.client), renv);
  }
  if (!got) return base::Fail(got.error());
  auto res = resources(std::move(got->Items));
  if (!res) return base::Fail(res.error());
  return model::Resolution{.Resources = std::move(*res), .Options = std::move(got->Options)};
}

std::shared_ptr<const handler::Handler> newMethod(methodParts p) {
  // The class decides whether a caller finds a Validator: only handlers with options get one that
  // can check a selection.
  if (!p.h.Options.empty()) return std::make_shared<declaredMethod>(std::move(p));
  return std::make_shared<method>(std::move(p));
}

}  // namespace wendloft::plugins
