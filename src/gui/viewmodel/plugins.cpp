// The plugins page: the market's search and shelves, the lists' loads and their rate limits,
// and the plugin operations, one at a time per key. Every node call runs as a background job
// and only its step, on the UI thread, writes the model.
#include <algorithm>
#include <ranges>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/text.h"

namespace wendloft::viewmodel {
namespace {

// The words of a text, split at white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  while (!s.empty()) {
    // A rune can take several bytes, so the loop advances by the decoded length n; cutting byte by
    // byte would miss a multi-byte space such as U+3000.
    auto [r, n] = base::DecodeRune(s);
    if (base::IsSpace(r)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// A catalogue that was never read and lists nothing carries its failure as the read's own:
// the market shows the error, not an empty repository.
base::Result<model::Catalog> readOf(base::Result<model::Catalog> got) {
  // All the conditions must hold. An error that comes with entries or with a check time stays
  // inside the catalogue, and the caller gets a success.
  if (got && got->Error && base::IsZero(got->CheckedAt) && (!got->Entries || got->Entries->empty()))
    return base::Fail(got->Error->AsError());
  return got;
}

// The entry's category, or "other" for one the market does not list.
std::string_view categoryOf(const model::CatalogEntry& e) {
  // An empty category and an unlisted one such as "gadgets" both end up as "other".
  auto it = std::ranges::find(kMarketCategories, e.Category);
  return it == std::end(kMarketCategories) ? kOtherCategory : *it;
}

// Whether two lists are the same in every field.
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The comparison goes by the JSON text and by position, so the same items in another order
    // count as a change.
    if (model::ToJSON(a[i]) != model::ToJSON(b[i])) return false;
  }
  return true;
}

// Whether the moment lies less than gap before now (a moment after now counts as long ago).
bool within(base::Time at, base::Time now, std::chrono::nanoseconds gap) {
  const auto since = now - at;
  // The upper bound is exclusive: with a gap of one second, a moment 999 ms ago is within it and a
  // moment exactly one second ago is not.
  return since >= base::Duration::zero() && since < gap;
}

}  // namespace

// --- the record

std::vector<model::CatalogEntry> Plugins::Market() const {
  std::vector<model::CatalogEntry> out;
  if (!Catalog.Entries) return out;
  const std::vector<std::string> want = words(model::ToLower(Search));
  for (const model::CatalogEntry& e : *Catalog.Entries) {
    // The line breaks keep the fields apart. A search word holds no white space, so it cannot
    // match across the end of one field and the start of the next.
    const std::string text = model::ToLower(e.Name + "\n" + e.Description + "\n" + e.ID);
    // A blank search gives no words, and all_of over none is true, so every entry stays.
    if (std::ranges::all_of(want, [&](const std::string& w) { return text.find(w) != std::string::npos; }))
      out.push_back(e);
  }
  return out;
}

std::vector<Shelf> Plugins::Shelves() const {
  const std::vector<model::CatalogEntry> market = Market();
  std::vector<Shelf> out;
  // The shelves take their order from kMarketCategories, and the entries on a shelf keep the
  // catalogue's order. Entries filed under "other" show up only because that category is in the
  // list as well.
  for (std::string_view category : kMarketCategories) {
    if (!Category.empty() && Category != category) continue;
    Shelf shelf{.Category = std::string(category)};
    for (const model::CatalogEntry& e : market) {
      if (categoryOf(e) == category) shelf.Entries.push_back(e);
    }
    if (!shelf.Entries.empty()) out.push_back(std::move(shelf));
  }
  return out;
}

std::map<std::string, std::int64_t> Plugins::Counts() const {
  std::map<std::string, std::int64_t> out;
  if (!Catalog.Entries) return out;
  // This reads the whole catalogue and not Market(), so Search has no effect here. A category
  // without entries gets no key, and a caller has to allow for that.
  for (const model::CatalogEntry& e : *Catalog.Entries) ++out[std::string(categoryOf(e))];
  return out;
}

std::pair<model::Extension, bool> Plugins::Plugin(std::string_view id) const {
  auto it = std::ranges::find(Extensions, id, &model::Extension::ID);
  if (it == Extensions.end()) return {model::Extension{}, false};
  // The pair holds a copy, so it stays valid when a later load replaces Extensions.
  return {*it, true};
}

std::int64_t Plugins::Updates() const {
  return std::ranges::count_if(Extensions, [](const model::Extension& e) { return !e.UpdateAvailable.empty(); });
}

void Plugins::ShowSettings(std::string_view id) {
  // LoadPlugins and Uninstall may clear Detail later; they leave DetailFor and DetailTab as they
  // are.
  Detail = std::string(id);
  DetailFor = std::string(id);
  DetailTab = 1;
}

// The exchange leaves an empty list behind, so each problem is handed out once.
std::vector<base::Error> Plugins::TakeProblems() { return std::exchange(Problems, {}); }

std::vector<PluginDone> Plugins::TakeDone() { return std::exchange(Done, {}); }

// --- loads

void Model::LoadPlugins() {
  if (Plugins.loading) return;
  // The first load waits for nothing. A later one needs both a stale mark and kPluginsGap passed
  // since the last load ended; a call that comes too early leaves the mark for a later call.
  if (Plugins.Loaded && (!Plugins.stale || within(Plugins.loadedAt, now(), kPluginsGap))) return;
  // The mark is cleared before the node is read, not in the step. A change that arrives during the
  // read sets it again and so gets a load of its own.
  Plugins.stale = false;
  Plugins.loading = true;
  background([client = Client, this](const base::Context&) -> std::function<void()> {
    std::vector<model::Extension> extensions = client->Extensions();
    std::vector<model::HandlerInfo> handlers = client->Handlers();
    const bool debug = client->Settings().PluginDebug;
    return [this, extensions = std::move(extensions), handlers = std::move(handlers), debug]() mutable {
      Plugins.loading = false;
      Plugins.loadedAt = now();
      Plugins.DebugOn = debug;
      // Equal lists are left in place. Changed ones make the catalogue stale too, because its
      // entries carry their own Installed and Update marks.
      if (!Plugins.Loaded || !same(extensions, Plugins.Extensions) || !same(handlers, Plugins.Handlers)) {
        Plugins.Extensions = std::move(extensions);
        Plugins.Handlers = std::move(handlers);
        Plugins.catalogStale = true;
      }
      Plugins.Loaded = true;
      // This comes after the lists are replaced, since the lookup must see the new ones: a drawer
      // open on a plugin that is gone closes.
      if (!Plugins.Detail.empty() && !Plugins.Plugin(Plugins.Detail).second) Plugins.Detail.clear();
    };
  });
}

// True also while kPluginsGap still holds the load back, and false while a load runs even if a new
// change has been marked.
bool Model::PluginsPending() const { return Plugins.stale && !Plugins.loading; }

void Model::LoadCatalog() {
  if (Plugins.catalogLoading || (Plugins.CatalogLoaded && !Plugins.catalogStale)) return;
  Plugins.catalogStale = false;
  Plugins.catalogLoading = true;
  background([client = Client, this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kCatalogTimeout);
    base::Result<model::Catalog> got = readOf(client->Catalog(limited, false));
    cancel();
    return [this, got = std::move(got)]() mutable {
      Plugins.catalogLoading = false;
      // Set after a failure too. Otherwise each call would ask the node again; this way the next
      // read waits for catalogStale.
      Plugins.CatalogLoaded = true;
      if (!got) {
        Plugins.CatalogErr = got.error();
        // Returning here keeps the entries of the last good read beside the error.
        return;
      }
      Plugins.CatalogErr = {};
      Plugins.Catalog = std::move(*got);
    };
  });
}

void Model::CheckUpdates() {
  if (Plugins.Checking) return;
  Plugins.Checking = true;
  background([client = Client, this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kCatalogTimeout);
    base::Result<model::Catalog> got = readOf(client->Catalog(limited, true));
    cancel();
    return [this, got = std::move(got)]() mutable {
      Plugins.Checking = false;
      Plugins.CatalogLoaded = true;
      // Done ahead of the error branches, so the installed lists are read again whatever the check
      // brought.
      reloadPlugins();
      if (!got) {
        Plugins.CatalogErr = got.error();
        Plugins.Problems.push_back(got.error());
        return;
      }
      Plugins.CatalogErr = {};
      Plugins.Catalog = std::move(*got);
      // A catalogue that carries its own error has already been stored with its entries. The error
      // goes out as a problem, and no result is announced.
      if (Plugins.Catalog.Error) {
        Plugins.Problems.push_back(Plugins.Catalog.Error->AsError());
        return;
      }
      const std::int64_t updates = Plugins.Catalog.Updates();
      if (updates == 0) {
        Plugins.Done.push_back({.Kind = "checked"});
      } else {
        Plugins.Done.push_back({.Kind = "updates", .Count = updates});
      }
    };
  });
}

void Model::LoadDebug(std::string_view id) {
  if (Plugins.debugLoading) return;
  // debugAt is shared by all plugins, but the wait applies only to one that already has traces.
  // After a load for one plugin, another without traces is asked for at once.
  if (Plugins.Traces.contains(std::string(id)) && within(Plugins.debugAt, now(), kTracesGap)) return;
  Plugins.debugLoading = true;
  background([client = Client, id = std::string(id), this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kTracesTimeout);
    base::Result<std::vector<model::ExtensionTrace>> got = client->ExtensionDebug(limited, id);
    cancel();
    return [this, id, got = std::move(got)]() mutable {
      Plugins.debugLoading = false;
      Plugins.debugAt = now();
      if (got) Plugins.Traces.insert_or_assign(id, std::move(*got));
    };
  });
}

void Model::LoadCookieUses(std::string_view id) {
  const std::string key(id);
  // The running mark and the time are kept per plugin, so loads for two plugins can run side by
  // side.
  if (Plugins.cookieLoading.contains(key)) return;
  if (auto at = Plugins.cookieAt.find(key); at != Plugins.cookieAt.end() && within(at->second, now(), kCookieUsesGap))
    return;
  Plugins.cookieLoading[key] = true;
  background([client = Client, key, this](const base::Context&) -> std::function<void()> {
    base::Result<std::vector<model::CookieUse>> got = client->ExtensionCookieUses(key, kCookieUsesShown);
    return [this, key, got = std::move(got)]() mutable {
      Plugins.cookieLoading.erase(key);
      Plugins.cookieAt[key] = now();  // after a failure too, so a failing plugin waits as well
      if (!got) return;
      auto held = Plugins.CookieUses.find(key);
      if (held != Plugins.CookieUses.end() && same(held->second, *got)) return;
      Plugins.CookieUses.insert_or_assign(key, std::move(*got));
    };
  });
}

void Model::UpdateProgram(std::string_view name, std::string_view shown) {
  const std::string key(name);
  if (Plugins.ProgramBusy.contains(key)) return;
  Plugins.ProgramBusy[key] = true;
  // The last outcome goes first, so none is on record while the new update runs.
  Plugins.Programs.erase(key);
  background([client = Client, key, shown = std::string(shown), this](const base::Context& ctx) -> std::function<void()> {
    auto [limited, cancel] = base::WithTimeout(ctx, kProgramTimeout);
    auto [tool, err] = client->UpdateTool(limited, key, nullptr);
    cancel();
    // Latest means that the update succeeded and left the version the page already showed: shown
    // "7.1.2" and returned "7.1.2" gives true, shown "7.0" gives false.
    ProgramResult result{.Err = err, .Version = tool.Version, .Latest = !err && tool.Version == shown};
    return [this, key, result = std::move(result)]() mutable {
      Plugins.ProgramBusy.erase(key);
      Plugins.Programs.insert_or_assign(key, std::move(result));
      reloadPlugins();
    };
  });
}

// --- operations

void Model::busy(std::string key, std::function<base::Error()> op, std::function<void()> done) {
  // A second call under a running key is dropped, not queued, and no problem is reported. Whatever
  // its caller already changed in the lists stands until the next reload.
  if (Plugins.Busy.contains(key)) return;
  Plugins.Busy[key] = true;
  background([key = std::move(key), op = std::move(op), done = std::move(done),
              this](const base::Context&) mutable -> std::function<void()> {
    base::Error err = op();
    return [this, key = std::move(key), err = std::move(err), done = std::move(done)] {
      Plugins.Busy.erase(key);
      if (err) {
        Plugins.Problems.push_back(err);
      } else if (done) {
        done();
      }
      // Runs after a failure too: the switches and the cookie revoke change the lists before the
      // node answers, and only a reload puts a refused change right.
      reloadPlugins();
    };
  });
}

void Model::SetPlugin(std::string_view id, bool on) {
  // The list changes before the node is asked, so the switch shows at once. An unknown ID changes
  // nothing here but is still sent, and the node's error becomes the problem.
  for (model::Extension& e : Plugins.Extensions) {
    if (e.ID == id) e.Enabled = on;
  }
  busy(std::string(id), [client = Client, id = std::string(id), on] { return client->SetExtensionEnabled(id, on); });
}

void Model::SetMethod(std::string_view handler_id, bool on) {
  for (model::HandlerInfo& h : Plugins.Handlers) {
    if (h.Handler.ID == handler_id) h.Enabled = on;
  }
  // A method is held twice, in Handlers and under its plugin, and both copies have to agree until
  // the reload.
  for (model::Extension& e : Plugins.Extensions) {
    for (model::ExtensionHandler& h : e.Handlers) {
      if (h.ID == handler_id) h.Enabled = on;
    }
  }
  // The prefix keeps method keys apart from plugin keys, so a method switch can run beside an
  // operation on its plugin.
  busy(std::string(kMethodKey) + std::string(handler_id),
       [client = Client, id = std::string(handler_id), on] { return client->SetHandlerEnabled(id, on); });
}

void Model::SaveSettings(std::string_view id, const std::map<std::string, std::string>& values) {
  busy(std::string(id),
       [client = Client, id = std::string(id), values] { return client->SetExtensionSettings(id, values); });
}

void Model::RevokeCookies(std::string_view id, std::string_view domain) {
  for (model::Extension& e : Plugins.Extensions) {
    // The domain is added only if it is missing, so a repeated revoke does not list it twice.
    if (e.ID == id && std::ranges::find(e.RevokedCookies, domain) == e.RevokedCookies.end())
      e.RevokedCookies.emplace_back(domain);
  }
  busy(std::string(id), [client = Client, id = std::string(id), domain = std::string(domain)] {
    auto r = client->RevokeExtensionCookies(id, domain);
    return r ? base::Error{} : r.error();
  });
}

void Model::Rollback(std::string_view id) {
  busy(
      std::string(id),
      [client = Client, id = std::string(id)] {
        auto r = client->RollbackExtension(id);
        return r ? base::Error{} : r.error();
      },
      [this, name = pluginName(id)] { Plugins.Done.push_back({.Kind = "rolled_back", .Name = name}); });
}

void Model::Uninstall(std::string_view plugin_id) {
  // A copy first: the caller may hand in Uninstalling itself.
  const std::string id(plugin_id);
  Plugins.Uninstalling.clear();
  busy(
      id, [client = Client, id] { return client->UninstallExtension(id); },
      [this, id, name = pluginName(id)] {
        // The name was looked up when the operation began, because a reload may have dropped the
        // plugin by the time this runs.
        Plugins.Done.push_back({.Kind = "removed", .Name = name});
        // The drawer may show another plugin by now, and that one stays open.
        if (Plugins.Detail == id) Plugins.Detail.clear();
      });
}

std::string Model::pluginName(std::string_view id) const {
  auto [e, ok] = Plugins.Plugin(id);
  return ok ? e.Name : std::string(id);
}

void Model::reloadPlugins() {
  Plugins.stale = true;
  // The stale mark alone would still wait out kPluginsGap, and the zero time ends that wait. If a
  // load is running, its step sets loadedAt anew, so the mark survives but the gap applies again.
  Plugins.loadedAt = base::kZeroTime;
}

}  // namespace wendloft::viewmodel
