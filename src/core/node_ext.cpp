// The node's plugin, download-method and cookie operations: forwarded to the plugin
// manager, the handler registry and the cookie audit, each change announced.
#include <algorithm>
#include <utility>

#include "core/builtin_parts.h"
#include "core/cookiegrant/cookiegrant.h"
#include "core/handler/handler.h"
#include "core/node.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "store/store.h"

namespace wendloft::core {

namespace {

// Grant and audit rows in the task store.
class cookieBackend final : public cookiegrant::Backend {
 public:
  // The pointer is borrowed: the store belongs to the Core and must outlive the grants and the
  // audit, which share this backend.
  explicit cookieBackend(store::Store* db) : db_(db) {}

  base::Error AppendUse(const cookiegrant::Use& u, std::int64_t keep) override {
    return db_->AppendCookieUse(ctx(),
                                store::CookieUse{.At = u.Time, .Plugin = u.Plugin, .Domain = u.Domain,
                                                 .Purpose = u.Purpose, .Source = u.Source, .Task = u.Task},
                                keep);
  }
  base::Error DeleteGrants(std::string_view plugin) override { return db_->DeleteCookieGrants(ctx(), plugin); }
  // A failed read comes back as an error and not as an empty list, so the caller can tell it from
  // having no grants. The rows are a local result, so their strings can be moved out.
  base::Result<std::vector<cookiegrant::Row>> Grants() override {
    auto rows = db_->CookieGrants(ctx());
    if (!rows) return base::Fail(rows.error());
    std::vector<cookiegrant::Row> out;
    out.reserve(rows->size());
    for (auto& g : *rows)
      out.push_back({.Plugin = std::move(g.Plugin), .Domain = std::move(g.Domain), .State = std::move(g.State),
                     .At = g.At});
    return out;
  }
  base::Error SaveGrant(const cookiegrant::Row& r) override {
    return db_->SaveCookieGrant(ctx(), store::CookieGrant{.Plugin = r.Plugin, .Domain = r.Domain, .State = r.State,
                                                          .At = r.At});
  }
  base::Result<std::vector<cookiegrant::Use>> Uses(std::string_view plugin, std::int64_t count) override {
    auto rows = db_->CookieUses(ctx(), plugin, count);
    if (!rows) return base::Fail(rows.error());
    std::vector<cookiegrant::Use> out;
    out.reserve(rows->size());
    for (auto& u : *rows)
      out.push_back({.Time = u.At, .Plugin = std::move(u.Plugin), .Domain = std::move(u.Domain),
                     .Purpose = std::move(u.Purpose), .Source = std::move(u.Source), .Task = std::move(u.Task)});
    return out;
  }

 private:
  // The Backend methods take no context, so each store call gets one that no caller can cancel,
  // and a dropped request does not cut off a grant or audit write.
  static base::Context ctx() { return base::WithoutCancel(base::Background()); }
  store::Store* db_;
};

// Takes the list by value so the strings can be moved into the client's type; callers hand over
// their result with std::move.
std::vector<model::CookieUse> usesOf(std::vector<cookiegrant::Use> uses) {
  std::vector<model::CookieUse> out;
  out.reserve(uses.size());
  for (auto& u : uses)
    out.push_back({.Time = u.Time, .Plugin = std::move(u.Plugin), .Domain = std::move(u.Domain),
                   .Purpose = std::move(u.Purpose), .Source = std::move(u.Source), .Task = std::move(u.Task)});
  return out;
}

}  // namespace

// Builds the cookie parts in order of need: grants and audit share one backend, and the gate needs
// both. If the grants cannot be created, it returns before setting audit_, grants_ or gate_.
// CookieUses, ExtensionCookieUses and AuditCookieImport dereference audit_ without a check, so
// this has to succeed before they are called.
base::Error Core::openCookies(const std::vector<std::shared_ptr<const cookiegrant::Source>>& sources) {
  auto backend = std::make_shared<cookieBackend>(store_.get());
  auto grants = cookiegrant::NewGrants(backend, *now_);
  if (!grants) return grants.error();
  audit_ = std::make_shared<cookiegrant::Audit>(backend, cookiegrant::kKeep, cookiegrant::kWindow, *now_);
  grants_ = std::shared_ptr<cookiegrant::Grants>(std::move(*grants));
  gate_ = std::make_shared<cookiegrant::Gate>(grants_, audit_, *now_);
  // Null entries are skipped, so a caller may pass a source that is not available.
  for (const auto& s : sources)
    if (s) gate_->AddSource(s);
  return {};
}

// The event carries its kind and no details, so subscribers must ask for the current state again.
// It is therefore published after a change has been made, never before.
void Core::extensionsChanged() { bus_.Publish(event::Event{.Kind = event::Kind::ExtensionsChanged}); }

std::vector<model::Extension> Core::Extensions() { return ext_->Extensions(); }

base::Result<model::ExtensionPreview> Core::PreviewExtension(const base::Context&, std::string_view package) {
  return ext_->Preview(std::string(package));
}

base::Result<model::Extension> Core::InstallExtension(const base::Context&, std::string_view package,
                                                      const model::ExtensionPermissions& granted) {
  // The manager returns the id of what it installed, which is then used to read the plugin back.
  // That read comes after the announcement, so an error from it does not mean that the install
  // failed.
  auto id = ext_->Install(std::string(package), granted);
  if (!id) return base::Fail(id.error());
  extensionsChanged();
  return ext_->Extension(*id);
}

base::Result<model::Catalog> Core::Catalog(const base::Context& ctx, bool force) { return ext_->Catalog(ctx, force); }

base::Result<model::ExtensionPreview> Core::PreviewExtensionFrom(const base::Context& ctx,
                                                                 const model::ExtensionSource& source) {
  return ext_->PreviewFrom(ctx, source);
}

base::Result<model::Extension> Core::InstallExtensionFrom(const base::Context& ctx,
                                                          const model::ExtensionSource& source,
                                                          const model::ExtensionPermissions& granted) {
  auto id = ext_->InstallFrom(ctx, source, granted);
  if (!id) return base::Fail(id.error());
  extensionsChanged();
  return ext_->Extension(*id);
}

base::Result<model::Extension> Core::LoadDevExtension(const base::Context&, const model::DevRequest& req) {
  // The manager's result is passed on unchanged; a failed load changed nothing worth announcing.
  auto e = ext_->LoadDev(req);
  if (e) extensionsChanged();
  return e;
}

base::Result<std::vector<model::ExtensionTrace>> Core::ExtensionDebug(const base::Context&,
                                                                      std::string_view plugin_id) {
  return ext_->Debug(plugin_id);
}

base::Error Core::SetExtensionEnabled(std::string_view plugin_id, bool on) {
  base::Error err = ext_->SetEnabled(plugin_id, on);
  if (!err) extensionsChanged();
  return err;
}

base::Result<model::Extension> Core::RollbackExtension(std::string_view plugin_id) {
  if (auto err = ext_->Rollback(plugin_id)) return base::Fail(err);
  extensionsChanged();
  return ext_->Extension(plugin_id);
}

// Removes the plugin first and gives up if that fails, leaving its values and disabled methods in
// place. After that the cleanup runs in the registry, then in the settings, and the change is
// announced last.
base::Error Core::UninstallExtension(std::string_view plugin_id) {
  if (auto err = ext_->Uninstall(plugin_id)) return err;
  // The slash ends the plugin's name: for "a.b" the prefix is "a.b/", which drops "a.b/x" but
  // keeps "a.bc/z".
  const std::string prefix = std::string(plugin_id) + "/";
  std::vector<std::string> disabled = handlers_->Disabled();
  std::erase_if(disabled, [&](const std::string& id) { return id.starts_with(prefix); });
  (void)handlers_->SetDisabled(disabled);
  // Read back from the registry instead of reusing the filtered list, so the settings store what
  // the registry really holds after SetDisabled.
  const std::vector<std::string> kept = handlers_->Disabled();
  // Values and disabled methods change in one mutation, so no other settings change can fall
  // between the two.
  base::Error err = mutateSettings([&](config::Settings& s) {
    s.Extensions.erase(std::string(plugin_id));
    s.DisabledHandlers = kept;
  });
  // The plugin is already gone and cannot be brought back here, so a failed settings write is
  // logged and the call still reports success.
  if (err)
    logx::Error("forgetting the settings of a plugin that was uninstalled",
                {logx::Attr("plugin", logx::Value(std::string(plugin_id))), logx::Err(err)});
  extensionsChanged();
  return {};
}

base::Error Core::SetExtensionSettings(std::string_view plugin_id, const std::map<std::string, std::string>& values) {
  base::Error err = ext_->SetSettings(plugin_id, values);
  if (!err) extensionsChanged();
  return err;
}

// Copies the map while holding mu_, so the caller can use it after the lock is released. Having no
// entry gives nullopt, which is distinct from an empty map.
std::optional<std::map<std::string, std::string>> Core::extValues(std::string_view plugin_id) const {
  std::lock_guard lock(mu_);
  auto it = settings_.Extensions.find(std::string(plugin_id));
  if (it == settings_.Extensions.end()) return std::nullopt;
  return it->second;
}

base::Error Core::setExtValues(std::string_view plugin_id, const std::map<std::string, std::string>& values) {
  return mutateSettings([&](config::Settings& s) {
    // An empty map removes the entry, so extValues then answers nullopt. Any other map replaces
    // the entry whole: with {k: 2} stored, setting {j: 4} leaves j alone.
    if (values.empty()) {
      s.Extensions.erase(std::string(plugin_id));
      return;
    }
    s.Extensions[std::string(plugin_id)] = values;
  });
}

std::vector<model::HandlerInfo> Core::Handlers() {
  std::vector<model::HandlerInfo> out;
  // Handler is moved but Owner is copied, because the initializers run in order and Builtin still
  // compares Owner afterwards.
  for (auto& h : registry().Handlers())
    out.push_back(model::HandlerInfo{.Handler = std::move(h.Handler), .Owner = h.Owner,
                                     .Builtin = h.Owner == "builtin", .Enabled = h.Enabled, .Required = h.Required});
  return out;
}

// Switches the method in the registry first, since the registry can refuse, and stores the
// resulting list second. The id is made canonical before anything else, so an alias and its target
// share one entry in the disabled list.
base::Error Core::SetHandlerEnabled(std::string_view handler_id, bool on) {
  auto* real = dynamic_cast<RealHandlers*>(handlers_.get());
  handler::Registry& reg = registry();
  const std::string id = reg.Canonical(handler_id);
  // A method counts as known if a plugin declares it, even when it is not registered, or if the
  // registry lists it. This lets a plugin's method be switched off before it is loaded.
  bool known = ext_->HasHandler(id);
  if (!known) {
    for (const auto& h : reg.Handlers())
      if (h.Handler.ID == id) known = true;
  }
  if (!known) return model::Errorf(model::code::kHandlerNone, {{"Handler", id}});

  // Kept so that the registry can be put back if the settings cannot be stored.
  const std::vector<std::string> before = handlers_->Disabled();
  base::Error refused;
  if (real) {
    refused = reg.SetEnabled(id, on);
  } else {
    // A registry without methods: the switch is the disabled list alone.
    std::vector<std::string> next = before;
    // Erasing first makes the switch repeatable: turning off a method twice leaves one entry, and
    // turning it on simply leaves it out. With {"b/y"} disabled, switching off "a/x" gives {"a/x",
    // "b/y"} after the sort.
    std::erase(next, id);
    if (!on) next.push_back(id);
    std::sort(next.begin(), next.end());
    refused = handlers_->SetDisabled(next);
  }
  // The registry's own error is kept as the cause beneath the coded one.
  if (refused) return model::Errorf(model::code::kHandlerRequired, {{"ID", id}}, refused);
  const std::vector<std::string> after = handlers_->Disabled();
  // On failure the earlier list goes back into the registry and no event is sent, so the running
  // state does not drift from the stored settings.
  if (auto err = mutateSettings([&](config::Settings& s) { s.DisabledHandlers = after; })) {
    (void)handlers_->SetDisabled(before);
    return err;
  }
  extensionsChanged();
  return {};
}

base::Result<std::vector<model::CookieGrant>> Core::CookieGrants() { return ext_->CookieGrants(); }

base::Result<model::Extension> Core::AllowExtensionCookies(std::string_view plugin_id, std::string_view domain) {
  // Nothing is announced on failure. On success the plugin is read again, so the caller gets it
  // with the new grant applied.
  if (auto err = ext_->AllowCookies(plugin_id, domain)) return base::Fail(err);
  extensionsChanged();
  return ext_->Extension(plugin_id);
}

base::Result<model::Extension> Core::RevokeExtensionCookies(std::string_view plugin_id, std::string_view domain) {
  if (auto err = ext_->RevokeCookies(plugin_id, domain)) return base::Fail(err);
  extensionsChanged();
  return ext_->Extension(plugin_id);
}

base::Result<std::vector<model::CookieUse>> Core::CookieUses(int limit) {
  auto uses = audit_->Uses("", limit);
  if (!uses) return base::Fail(uses.error());
  return usesOf(std::move(*uses));
}

base::Result<std::vector<model::CookieUse>> Core::ExtensionCookieUses(std::string_view plugin_id, int limit) {
  // The plugin id narrows the rows to that plugin, and limit is passed on as the number of rows
  // wanted.
  auto uses = audit_->Uses(plugin_id, limit);
  if (!uses) return base::Fail(uses.error());
  return usesOf(std::move(*uses));
}

base::Error Core::AuditCookieImport(std::string_view source, std::string_view domain) {
  // The source is prefixed, so "firefox" is stored as "import:firefox" and stands apart from other
  // kinds of source. Whether a row was written is ignored: a repeat merged into an earlier row is
  // still a success for the caller.
  auto [recorded, err] = audit_->Record(cookiegrant::Use{.Domain = std::string(domain),
                                                         .Purpose = std::string(cookiegrant::kImport),
                                                         .Source = "import:" + std::string(source)});
  (void)recorded;
  return err;
}

}  // namespace wendloft::core
