/*
 * Builds the download node in numbered steps, runs its background loops, shuts it down and answers
 * calls, many of which go straight to the scheduler. Open passes the default factories to
 * OpenWith, which fills one Core; later steps use what earlier ones stored, so their order
 * matters. The callbacks handed to the parts reach back into the Core, and those that need a
 * setting mostly read it when called, so a change takes effect without a rebuild. Task events
 * travel over the bus to pushEvent and on to push. Close runs the teardown once, also after an
 * opening that stopped halfway.
 */
#include "core/node.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/file.h"
#include "base/json_codec.h"
#include "base/memory.h"
#include "core/builtin_parts.h"
#include "engine/httpdl/client.h"
#include "engine/httpdl/http_engine.h"
#include "engine/httpdl/proxy.h"
#include "core/vault/vault.h"
#include "logx/log.h"
#include "model/codes.h"
#include "model/error.h"
#include "platform/codesign/codesign.h"
#include "platform/device.h"
#include "platform/env.h"
#include "platform/proxy.h"
#include "i18n/i18n.h"
#include "secret/secret.h"
#include "store/store.h"

namespace wendloft::core {

namespace {

// The handler alias table of the settings.
const std::pair<std::string_view, std::string_view> kHandlerAliases[] = {
    {"builtin/yt-dlp", "official.yt-dlp/video"},
};

}  // namespace

// Matches the whole ID exactly: "builtin/yt-dlp" gives "official.yt-dlp/video", while that target
// itself gives nothing. The returned view points at a string literal, so it stays valid for the
// whole run.
std::optional<std::string_view> handlerAliasTarget(std::string_view id) {
  for (const auto& [from, to] : kHandlerAliases)
    if (from == id) return to;
  return std::nullopt;
}

namespace {

// An empty folder gives the bare name, relative to the working directory. Without that test "" and
// "bt" would become "/bt", at the root of the file system.
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// Names no scheduler or push factory, so OpenWith falls back to NewScheduler and NewPush for those
// two.
base::Result<std::unique_ptr<Core>> Open(NodeOptions opts) {
  return OpenWith(std::move(opts),
                  Parts{.Handlers = NewHandlers, .Builtins = RegisterBuiltins, .BT = NewBT, .Plugins = NewPlugins});
}

// After a step, parts.Fault, when given, is asked with the step's name; an error from it ends the
// opening just as a failure of the step itself would.
base::Result<std::unique_ptr<Core>> OpenWith(NodeOptions opts, Parts parts) {
  const base::Context ctx = base::Background();
  // The constructor is private and only this friend may call it, so std::make_unique cannot be
  // used here.
  std::unique_ptr<Core> c(new Core());
  if (opts.Now) c->now_ = opts.Now;

  // Every failure from here on releases what was opened, in the reverse order.
  auto fail = [&c](base::Error err) -> base::Result<std::unique_ptr<Core>> {
    // A failing close is only logged, so the caller gets the error that stopped the opening. Close
    // also sets closed_, which keeps the destructor from running the teardown again.
    if (auto cerr = c->Close()) logx::Error("closing the database", {logx::Err(cerr)});
    return base::Fail(std::move(err));
  };
  auto fault = [&parts](std::string_view step) -> base::Error {
    return parts.Fault ? parts.Fault(step) : base::Error{};
  };

  // 1. The task store.
  if (!opts.Dir.empty()) {
    // No part is open yet, so a plain return is enough here and for the store; the destructor then
    // finds nothing to close.
    if (auto err = base::MakeDirs(opts.Dir, 0700)) return base::Fail(err);
  }
  auto st = store::Open(join(opts.Dir, "wendloft.db"), *c->now_);
  if (!st) return base::Fail(st.error());
  c->store_ = std::move(*st);
  if (auto err = fault("store")) return fail(err);

  // 2. The secret store and the vault.
  std::shared_ptr<secret::Store> secrets = opts.Secrets;
  // The same store object serves the vault here and the plugin manager in step 13, so it is kept
  // in a local until then.
  if (!secrets) secrets = secret::NewFile(opts.Dir.empty() ? std::string(".") : opts.Dir);
  c->secretStore_ = secret::BackendOf(secrets.get());
  c->vault_ = vault::New(secrets);
  if (auto err = fault("vault")) return fail(err);

  // 3. The bus (a member), the handler registry, the node's name.
  c->handlers_ = parts.Handlers ? parts.Handlers() : NewHandlerStandIn();
  c->nodeName_ = opts.NodeName.empty() ? platform::DeviceName() : opts.NodeName;
  if (auto err = fault("handlers")) return fail(err);

  // 4. The settings.
  {
    config::Settings live = config::Defaults(opts.SaveDir);
    config::Settings stored = live;
    // A read error, a missing record and a record that fails Validate all leave the defaults in
    // force, and none of them stops the opening.
    auto found = c->store_->Setting(ctx, kSettingsKey, stored);
    if (!found) {
      logx::Error("loading the settings", {logx::Err(found.error())});
    } else if (*found) {
      // Upgrade comes first, so that Validate judges the record in its upgraded form.
      stored = config::Upgrade(std::move(stored));
      if (auto err = stored.Validate()) {
        logx::Warn("the stored settings do not hold; using the defaults", {logx::Err(err)});
      } else {
        live = c->recoverSettings(stored);
      }
    }
    // Taken only for the move: reading, checking and recovering the record all happen before the
    // lock.
    std::lock_guard lock(c->mu_);
    c->settings_ = std::move(live);
  }
  if (auto err = fault("settings")) return fail(err);

  // 5. The global limiter at the limit in force.
  c->limiter_ = engine::NewLimiter(0, *c->now_);
  // Needs the settings of step 4. Without this call the limiter would keep its initial 0 until the
  // limit loop's first pass.
  c->applyLimit();
  if (auto err = fault("limiter")) return fail(err);

  // 6. The HTTP download client.
  Core* self = c.get();
  // Shared by the download client, the tool client, the plugin manager and push. The raw pointer
  // stays good after the node is returned, because only the unique_ptr moves and the Core keeps
  // its address.
  auto proxy = [self](const base::URL& u) { return self->proxy(u); };
  c->http_ = httpdl::New(httpdl::Options{.UserAgent = opts.UserAgent, .Proxy = proxy, .Limiter = c->limiter_});
  if (auto err = fault("http")) return fail(err);

  // 7. The tool manager.
  if (opts.Tools) {
    c->tools_ = opts.Tools;
  } else {
    // With Dir "data" and no CacheDir the tools go to "data/cache/tools"; with CacheDir "tmp" they
    // go to "tmp/tools".
    const std::string cache = opts.CacheDir.empty() ? join(opts.Dir, "cache") : opts.CacheDir;
    // Its own client: the node's proxy choice, no speed limit (tool downloads are no tasks).
    c->tools_ = NewTools(join(cache, "tools"), httpdl::New(httpdl::Options{.UserAgent = opts.UserAgent, .Proxy = proxy}));
  }
  if (auto err = fault("tools")) return fail(err);

  // 8. The engines.
  c->engines_["http"] = std::make_shared<httpdl::Engine>(
      c->http_, [](const model::Proxy& p) { return httpdl::ProxyOfTask(p); });
  AddBuiltinEngines(c->engines_, c->http_, c->tools_, join(opts.Dir, "known_hosts"), c->limiter_);
  if (auto err = fault("engines")) return fail(err);

  // 9. The handler aliases.
  for (const auto& [from, to] : kHandlerAliases) {
    if (auto err = c->handlers_->Alias(from, to)) return fail(err);
  }
  if (auto err = fault("aliases")) return fail(err);

  // 10. The BitTorrent engine, unless switched off; its failure only turns it off.
  if (!opts.NoBT && parts.BT) {
    std::int64_t port;
    {
      std::lock_guard lock(c->mu_);
      // A stored port of 0 selects the default port. The lock covers only this read and is free
      // again before the engine starts.
      port = c->settings_.BTPort == 0 ? config::kDefaultBTPort : c->settings_.BTPort;
    }
    BTOptions bo{
        .Dir = join(opts.Dir, "bt"),
        .Port = port,
        .Limiter = c->limiter_,
        .UserAgent = opts.UserAgent,
        .Proxy = [self](const base::URL& u) { return self->btProxy(u); },
        .SeedTime =
            [self] {
              // Read at each call, so a new seed time counts for a running engine. 90 minutes come
              // back as 5,400,000,000,000 nanoseconds.
              std::lock_guard lock(self->mu_);
              return std::chrono::nanoseconds(std::chrono::minutes(self->settings_.SeedMinutes));
            },
    };
    // Runs after the options are filled, so the hook sees the chosen values and can replace them.
    if (opts.TuneBT) opts.TuneBT(bo);
    auto bt = parts.BT(bo);
    if (!bt) {
      // Kept for two readers: the built-in methods registered in step 11 and BTError.
      c->btErr_ = bt.error();
      logx::Error("BT is off", {logx::Err(bt.error())});
    } else {
      c->bt_ = std::move(*bt);
      // Both keys share one engine object. They are set before step 15, where the engines are
      // handed to the scheduler.
      c->engines_["bt"] = c->bt_;
      c->engines_["magnet"] = c->bt_;
    }
  }
  if (auto err = fault("bt")) return fail(err);

  // 11. The built-in methods as the group "builtin".
  if (parts.Builtins) {
    // The flag is false both when BT is switched off and when it failed; only in the second case
    // does btErr_ hold a reason.
    if (auto err = parts.Builtins(*c->handlers_, c->bt_ != nullptr, c->btErr_)) return fail(err);
  }
  if (auto err = fault("builtins")) return fail(err);

  // 12. The methods the settings switch off.
  if (auto err = c->handlers_->SetDisabled(c->liveSettings().DisabledHandlers)) return fail(err);
  if (auto err = fault("disabled")) return fail(err);

  // 13. The cookie grants and the plugin manager.
  {
    // Must run before the options below are filled, since they take gate_, grants_ and audit_ as
    // they are at that moment.
    if (auto err = c->openCookies(opts.CookieSources)) return fail(err);
    PluginOptions po{
        .Dir = join(opts.Dir, "extensions"),
        .AppVersion = opts.AppVersion,
        .Handlers = c->handlers_.get(),
        .Secrets = secrets,
        .Language = opts.Language ? opts.Language : std::function<std::string()>([] { return i18n::Language(); }),
        .UserAgent = opts.UserAgent,
        .Proxy = proxy,
        .StorageDir = join(opts.Dir, "extensions-data"),
        .AllowLoopback = opts.AllowLoopback,
        .Hosts = opts.Hosts,
        .Tools = c->tools_,
        .BinDir = join(opts.Dir, "extensions-bin"),
        .RunDir = join(opts.Dir, "extensions-run"),
        .GlobalLimit = [limiter = c->limiter_] { return limiter->Limit(); },
        .EnginesGone =
            [self](const std::function<bool(std::string_view)>& gone) {
              // May run on the plugin manager's thread before the scheduler exists.
              if (auto s = self->pausing_.load()) s->PauseProtocols(gone);
            },
        .OnChange = [self] { self->bus_.Publish(event::Event{.Kind = event::Kind::ExtensionsChanged}); },
        .CatalogURL = opts.CatalogURL,
        .CatalogCache = join(opts.Dir, "extensions-catalog.json"),
        .Debug =
            [self] {
              // Looked up at each call, so switching plugin debugging needs no restart of the
              // plugin manager.
              std::lock_guard lock(self->mu_);
              return self->settings_.PluginDebug;
            },
        .GetValues = [self](std::string_view id) { return self->extValues(id); },
        .SetValues = [self](std::string_view id, const std::map<std::string, std::string>& v) {
          return self->setExtValues(id, v);
        },
        .Cookies = c->gate_,
        .Grants = c->grants_,
        .Audit = c->audit_,
        .Trust = opts.Trust,
        .Renderer = opts.Renderer,
        .Bundled = opts.AppPlugins,
        .CatalogClient = opts.CatalogClient,
        .Adopt = c->adoptVideoTools(),
        .Adopted = [self](const Adoption& a) { self->adopted(a); },
    };
    // Unlike a BT failure, an error here ends the opening: the scheduler and the loops use ext_
    // without testing it.
    auto ext = parts.Plugins ? parts.Plugins(po) : OpenPluginStandIn(po);
    if (!ext) return fail(ext.error());
    c->ext_ = std::move(*ext);
  }
  if (auto err = fault("plugins")) return fail(err);

  // 14. The stored tasks of the retired video method, brought to the plugin once.
  c->migrateVideoTasks(base::WithoutCancel(base::Background()));

  // 15. The scheduler.
  {
    // MaxActive and Connections are taken from this snapshot. The signature and folder callbacks
    // ask for the live settings at each call instead.
    const config::Settings s = c->liveSettings();
    SchedulerOptions so{
        .Store = c->store_.get(),
        .Vault = c->vault_.get(),
        .Bus = &c->bus_,
        .Engines = c->engines_,
        .Plugins = [self](std::string_view name) { return self->ext_->Engine(name); },
        .Post = postproc::Pipeline{.Resolve = [self] { return self->postSteps(); }},
        .MaxActive = s.MaxActive,
        .Connections = s.Connections,
        .Resolve = [self](const base::Context& cx, const model::Task& t) { return self->resolveLater(cx, t); },
        .Sign =
            [self](const base::Context& cx, const std::string& path) -> std::optional<model::Signature> {
              // With the setting off no check runs at all, and the empty result says that there is
              // no verdict.
              if (!self->liveSettings().VerifySignatures) return std::nullopt;
              return codesign::Check(cx, path);
            },
        .Signs = [self](const std::string& path) { return self->liveSettings().VerifySignatures && codesign::Checks(path); },
        // What the command line, the browser extension and AI tools submitted stays within
        // the save folder also when its file is made: a folder may have become a link
        // leading out since.
        .CheckDir = [self](const model::Task& t) -> base::Error {
          // Tasks without an origin or from the GUI may save anywhere. The others are held to the
          // save folder as set now, not as it was at submission, so changing that setting also
          // affects tasks already queued.
          if (t.Origin.empty() || t.Origin == model::kOriginGUI) return {};
          if (config::Within(self->liveSettings().SaveDir, t.SaveDir)) return {};
          return model::Errorf(model::code::kTaskSaveDir, {{"Dir", t.SaveDir}});
        },
        // Transfers, post-processing and the records of removed tasks leave much freed
        // memory in the heaps once they end: it goes back to the system.
        .Settled = [] { base::ReleaseFreeMemorySoon(); },
        .Clock = c->now_,
    };
    if (opts.TuneScheduler) opts.TuneScheduler(so);
    c->sched_ = parts.Scheduler ? parts.Scheduler(so) : NewScheduler(so);
    // EnginesGone may run on another thread, so it reads this atomic copy and not the plain
    // sched_. Until this line it finds null and does nothing.
    c->pausing_.store(c->sched_);
  }
  if (auto err = fault("scheduler")) return fail(err);

  // 16. The stored tasks.
  if (auto err = c->sched_->Restore(ctx)) return fail(err);
  if (auto err = fault("restore")) return fail(err);

  // 17. The stored batches.
  {
    auto batches = c->store_->Batches(ctx);
    if (!batches) return fail(batches.error());
    std::lock_guard lock(c->bmu_);
    // The key is read before the content leaves b, because std::move is only a cast and the
    // assignment does the moving. A second record with the same ID would replace the first.
    for (auto& b : *batches) c->batches_[b.ID] = std::move(b);
  }
  if (auto err = fault("batches")) return fail(err);

  // 18. Push, subscribed to the bus.
  {
    // A plain pointer is enough for push: shutdown closes push before the store.
    store::Store* db = c->store_.get();
    PushOptions po{
        .Vault = c->vault_.get(),
        .Load = [db]() -> std::pair<std::vector<model::PushChannel>, base::Error> {
          std::vector<model::PushChannel> list;
          // A missing record is no error: found then holds false, and the caller gets an empty
          // list with an empty error.
          auto found = db->Setting(base::Background(), kPushKey,
                                   store::SettingDecoder([&list](const base::Json& j) { return base::DecodeJSON(j, list); }));
          return {std::move(list), found ? base::Error{} : found.error()};
        },
        .Save = [db](const std::vector<model::PushChannel>& list) {
          return db->SetSetting(base::Background(), kPushKey, base::EncodeJSON(list));
        },
        .HTTP = push::NewClient({.Proxy = proxy}),
        .Language = opts.Language,
        .Changed = [self] { self->bus_.Publish(event::Event{.Kind = event::Kind::SettingsChanged}); },
    };
    if (opts.TunePush) opts.TunePush(po);
    c->push_ = parts.Push ? parts.Push(po) : NewPush(po);
    {
      PushManager& push = *c->push_;
      // Goes over the restored tasks before push is subscribed, so the first event finds them
      // already seeded.
      c->sched_->EachTask([&push](const model::Task& t) { push.Seed(t); });
    }
    c->pushStop_ = c->bus_.Subscribe([self](const event::Event& e) { self->pushEvent(e); });
  }
  if (auto err = fault("push")) return fail(err);

  // 19. The background loops.
  c->startLoops(opts);
  if (auto err = fault("loops")) return fail(err);

  return c;
}

// Starts two or three threads on one cancellable context. It comes last because the loops use the
// plugin manager and the limiter unchecked. A loop ends when Sleep returns an error, so a cancel
// takes effect at the next Sleep.
void Core::startLoops(const NodeOptions& opts) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  stop_ = cancel;
  base::Clock& clock = *now_;
  loops_.emplace_back([this, ctx, &clock] {
    for (;;) {
      // Works before it sleeps, so the programs are looked at on every start and then every 24
      // hours.
      ext_->UpdatePrograms(ctx);
      if (clock.Sleep(ctx, kToolsEvery)) return;
    }
  });
  if (opts.CheckPlugins) {
    // A zero or negative delay falls back to kPluginCheckDelay. The first catalog call then comes
    // after 20 seconds, the next about 24 hours later.
    const std::chrono::nanoseconds delay = opts.PluginCheckDelay > std::chrono::nanoseconds::zero()
                                               ? opts.PluginCheckDelay
                                               : std::chrono::nanoseconds(kPluginCheckDelay);
    loops_.emplace_back([this, ctx, &clock, delay] {
      if (clock.Sleep(ctx, delay)) return;
      (void)ext_->Catalog(ctx, false);
      for (;;) {
        // Only these repeated calls pass true for force; the first one above passes false. Results
        // are dropped, so a failed refresh just waits for the next round.
        if (clock.Sleep(ctx, kPluginCheckEvery)) return;
        (void)ext_->Catalog(ctx, true);
      }
    });
  }
  loops_.emplace_back([this, ctx, &clock] {
    for (;;) {
      // A limit that starts or ends by the clock reaches the limiter within about 15 seconds, with
      // no event needed.
      if (clock.Sleep(ctx, kLimitEvery)) return;
      applyLimit();
    }
  });
}

// The close error is lost here; a caller that wants the database's result must call Close itself.
Core::~Core() {
  if (!closed_) (void)Close();
}

// The flag is set before the work starts, so a second call returns no error even if the first one
// reported a failure.
base::Error Core::Close() {
  if (closed_) return {};
  closed_ = true;
  return shutdown();
}

// The parts are tested for null because a failed opening comes here with only the first of them
// built.
base::Error Core::shutdown() {
  // The loops use the plugin manager, the limiter and the bus: they end before any part closes.
  if (!loops_.empty()) stop_();
  // Destroying a jthread waits for it to end. Without the cancel just before, this could block
  // until a 24-hour sleep runs out.
  loops_.clear();  // joins
  // Push leaves the bus before it closes, because pushEvent calls into it.
  if (pushStop_) pushStop_();
  if (push_) push_->Close();
  if (sched_) sched_->Close();
  if (http_) http_->CloseIdle();
  // Its downloads end before the plugin manager, whose calls may wait for them.
  if (tools_) tools_->Close();
  // Closes after the scheduler, which looks up plugin engines through ext_.
  if (ext_) ext_->Close();
  if (bt_) {
    // Only logged: the one error that shutdown returns is the store's.
    if (auto err = bt_->Close()) logx::Error("closing BT", {logx::Err(err)});
  }
  // The store goes last, since the scheduler and push work on it until they are closed. It is null
  // when opening it failed.
  if (!store_) return {};
  return store_->Close();
}

void Core::Suspend() { sched_->Hold(kHoldSuspended); }

// The limit is brought up to date first, since the limit in force may have changed during the
// sleep and the loop may not have run yet.
void Core::Wake() {
  applyLimit();
  sched_->Wake();
}

void Core::NetworkChanged() { sched_->NetworkChanged(); }

void Core::HoldForMetered(bool on) {
  if (on)
    sched_->Hold(kHoldMetered);
  else
    sched_->Release(kHoldMetered);
}

std::vector<model::Tool> Core::Tools() { return ext_->Tools(kVideoPlugin); }

// The record is looked up after the update whether it worked or not, so the caller sees the tool's
// present state beside the error.
std::pair<model::Tool, base::Error> Core::UpdateTool(const base::Context& ctx, std::string_view name,
                                                     const ProgressFunc& progress) {
  base::Error err = ext_->UpdateProgram(ctx, kVideoPlugin, name, progress);
  // The plugin manager's "not found" is reported in terms of the tool, with the first error passed
  // along; other errors go out unchanged.
  if (err && model::CodeOf(err) == model::code::kExtNotFound)
    err = model::Errorf(model::code::kToolUnavailable, {{"Tool", std::string(name)}}, err);
  for (auto& t : Tools())
    if (t.Name == name) return {std::move(t), err};
  // No such program is listed: the record carries just the name that was asked for.
  return {model::Tool{.Name = std::string(name)}, err};
}

model::Overview Core::Overview() {
  applyLimit();
  const core::Counts n = sched_->Counts();
  const config::Settings s = Settings();
  std::pair<std::int64_t, std::optional<base::Time>> lim;
  {
    // limit() expects mu_ to be held. The block ends the lock before the disk queries below, which
    // may be slow.
    std::lock_guard lock(mu_);
    lim = limit();
  }
  model::Overview o{
      .NodeName = nodeName_,
      .Speed = n.Speed,
      .Running = n.Running,
      .Active = n.Active,
      .Paused = n.Paused,
      .SpeedLimit = lim.first,
      .SpeedLimitUntil = lim.second,
      .SecretStore = secretStore_,
  };
  // The folder need not exist yet: its nearest existing parent answers.
  std::filesystem::path p = s.SaveDir;
  // For "/data/new/films" with only "/data" present it asks for the full path, then "/data/new",
  // then "/data", and takes the first answer.
  while (!p.empty()) {
    auto free = platform::FreeSpace(p.string());
    if (free) {
      o.FreeSpace = static_cast<std::int64_t>(*free);
      break;
    }
    const auto parent = p.parent_path();
    // A root is its own parent, so without this test the loop would never end there. A relative
    // path ends by becoming empty. If no folder answers, FreeSpace keeps its initial value.
    if (parent == p) break;
    p = parent;
  }
  return o;
}

// Works on copies, so naming the methods does not touch the scheduler's tasks. The map lets tasks
// of the same method share one lookup.
std::vector<model::Task> Core::Tasks() {
  std::vector<model::Task> out = sched_->Tasks();
  std::map<std::string, std::string, std::less<>> names;
  for (auto& t : out) nameHandler(t, &names);
  return out;
}

// Goes over the tasks twice: first to collect the method IDs that still need a name, then to hand
// out the views. With 500 tasks of two methods, two lookups are done in between. fn runs inside
// EachView, so it should be quick and not call back into the scheduler.
void Core::ListTasks(const std::function<void(model::Task&)>& fn) {
  // The methods' names are looked up before the scheduler's lock is taken; only one of a
  // task added in between is looked up under it.
  std::set<std::string, std::less<>> ids;
  sched_->EachTask([&ids](const model::Task& t) {
    if (t.HandlerName.empty() && !t.HandlerID.empty() && !ids.contains(t.HandlerID)) ids.insert(t.HandlerID);
  });
  std::map<std::string, std::string, std::less<>> names;
  for (const std::string& id : ids) {
    // An empty task with only the ID set makes nameHandler fill the map; the probe itself is
    // thrown away.
    model::Task probe;
    probe.HandlerID = id;
    nameHandler(probe, &names);
  }
  sched_->EachView([&](model::Task& t) {
    nameHandler(t, &names);
    fn(t);
  });
}

std::optional<model::Task> Core::Task(std::string_view id) {
  auto t = sched_->Task(id);
  if (t) nameHandler(*t, nullptr);
  return t;
}

// The event is dropped, so fn learns only that something happened and must ask the node for the
// new state.
client::Cancel Core::Subscribe(std::function<void()> fn) {
  return bus_.Subscribe([fn = std::move(fn)](const event::Event&) { fn(); });
}

// This and the calls below use sched_ without a null test: a Core reaches its caller only once all
// opening steps have passed, and Close does not reset the pointer.
base::Error Core::Pause(std::string_view id) { return sched_->Pause(id); }
base::Error Core::Resume(std::string_view id) { return sched_->Resume(id); }
void Core::PauseAll() { sched_->PauseAll(); }
void Core::ResumeAll() { sched_->ResumeAll(); }
base::Error Core::MoveToTop(std::string_view id) { return sched_->MoveToTop(id); }
base::Error Core::Remove(std::string_view id, bool delete_files) { return sched_->Remove(id, delete_files); }
base::Error Core::ScheduleStart(std::string_view id, base::Time at) { return sched_->ScheduleStart(id, at); }
base::Error Core::SetTaskLimit(std::string_view id, std::int64_t limit) { return sched_->SetLimit(id, limit); }
base::Error Core::SelectFiles(std::string_view id, const std::optional<std::vector<int>>& indexes) {
  return sched_->SelectFiles(id, indexes);
}

void Core::pushEvent(const event::Event& e) {
  switch (e.Kind) {
    case event::Kind::TaskAdded:
    case event::Kind::TaskChanged:
      // The event names the task only by ID. If the task is gone by now, the lookup is empty and
      // nothing is observed.
      if (auto t = sched_->Task(e.TaskID)) push_->Observe(*t, e.Kind == event::Kind::TaskAdded);
      break;
    case event::Kind::TaskRemoved:
      push_->Forget(e.TaskID);
      break;
    // Names no single task, so all of them are observed again, with the flag for newly added ones
    // false.
    case event::Kind::Resync:
      // In place: a copy of every task would double the memory the list takes while it runs.
      sched_->EachTask([this](const model::Task& t) { push_->Observe(t, false); });
      break;
    // Also takes the SettingsChanged that push itself publishes through its Changed callback, so
    // that event does not lead back into push.
    default:
      break;
  }
}

}  // namespace wendloft::core
