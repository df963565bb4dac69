/*
 * Offers the download methods that plugins bring as tools of a server and keeps that set current.
 * ServeWithClose registers the tools once, then starts a thread in which Loop waits for a client
 * event or a periodic tick and calls sync. sync compares what wanted reads from the client with
 * what have_ records as registered, and applies only the difference. The function returned beside
 * the server ends the thread and must be called before the server is destroyed, because the thread
 * works on it.
 */
#include "mcp/plugin_tools.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/format.h"
#include "base/utf8.h"

namespace wendloft::mcp {
namespace {

bool AlphaNum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first three bytes of the ID's SHA-256 digest, as six hexadecimal digits.
std::string Suffix(std::string_view id) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Even a failed digest yields six characters, because toolName reserves exactly 7 for an
  // underscore and this suffix.
  if (EVP_Digest(id.data(), id.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 3) return "000000";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 3; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// sync registers a tool again when this string changes. The id belongs in it because a name can
// pass to another handler: when "a-b" goes away, "a.b" takes over the plain name and Fn must carry
// the new id.
std::string Signature(const pluginTool& t) { return t.id + "|" + t.desc + "|" + (t.choose ? "true" : "false"); }

std::string Text(const base::Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Tool MakeTool(const pluginTool& p, const std::shared_ptr<tools>& t) {
  Tool tool;
  tool.Name = p.name;
  tool.Description = p.desc;
  tool.Args = p.choose ? pluginChooseIn() : pluginToolIn();
  tool.Hints.OpenWorld = true;
  // id and choose are copied because p refers to an element of a list that ends with sync, while
  // the function stays with the tool; the shared t keeps its object alive as long.
  tool.Fn = [t, id = p.id, choose = p.choose](const base::Context& ctx, const base::Json& args) {
    downloadIn in;
    in.Input = Text(args, "url");
    in.Handler = id;
    in.SaveDir = Text(args, "save_dir");
    if (auto w = args.find("wait"); w != args.end() && w->is_boolean()) in.Wait = w->get<bool>();
    if (choose) {
      if (auto o = args.find("options"); o != args.end() && o->is_object()) in.Options = *o;
    }
    return t->download(ctx, in);
  };
  return tool;
}

}  // namespace

// Each character other than an ASCII letter or digit becomes one underscore, so "a-b" and "a.b"
// both give "a_b" after the prefix; the first keeps that name and the second gets its suffix. The
// outcome thus depends on the order of the calls that share taken.
std::string toolName(std::string_view id, std::set<std::string>& taken) {
  std::string text;
  for (std::size_t i = 0; i < id.size();) {
    auto c = static_cast<unsigned char>(id[i]);
    if (AlphaNum(c)) {
      text.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto [r, width] = base::DecodeRune(id.substr(i));
    // At least one byte is consumed, as a width of zero would loop forever.
    i += std::max<std::size_t>(width, 1);
    text.push_back('_');
  }
  std::string name = std::string(kToolPrefix) + text;
  const std::string suffix = Suffix(id);
  // 7 is the underscore and six digits, so a cut name is exactly kMaxToolName bytes long.
  if (name.size() > kMaxToolName) name = name.substr(0, kMaxToolName - 7) + "_" + suffix;
  if (taken.contains(name)) name = name.substr(0, std::min(name.size(), kMaxToolName - 7)) + "_" + suffix;
  taken.insert(name);
  return name;
}

std::string describeMethod(std::string_view plugin_desc, const model::Handler& h) {
  const std::string& label = h.Name.empty() ? h.ID : h.Name;
  std::string out;
  if (!h.Provider.empty()) {
    out = "Download a link with " + base::Quote(label) + " from the plugin " + base::Quote(h.Provider) + ".";
  } else {
    out = "Download a link with " + base::Quote(label) + ".";
  }
  std::string_view d = base::TrimSpace(plugin_desc);
  if (!d.empty()) {
    out += " ";
    out += d;
    if (!d.ends_with(".") && !d.ends_with("\xE3\x80\x82")) out += ".";
  }
  if (!h.Tags.empty()) {
    out += " Capabilities: ";
    for (std::size_t i = 0; i < h.Tags.size(); ++i) {
      if (i > 0) out += ", ";
      out += h.Tags[i];
    }
    out += ".";
  }
  if (!h.Badge.empty()) out += " Source: " + h.Badge + ".";
  if (h.Choose) {
    out += " It asks for choices before it downloads (quality, subtitles\xE2\x80\xA6): call wend_resolve with handler " +
           base::Quote(h.ID) + " to see them, and pass what you choose as options.";
  }
  out += " Equivalent to wend_download with handler " + base::Quote(h.ID) +
         "; the task waits for the user's confirmation in Wendloft unless they trust AI tools.";
  return out;
}

// The function built in MakeTool reads these same keys, so a renamed key must change in both
// places.
std::vector<Arg> pluginToolIn() {
  return {
      {"url", ArgType::kString, true, "the link to download"},
      {"save_dir", ArgType::kString, false, "a folder inside the user's download folder; that folder when left out"},
      {"wait", ArgType::kBoolean, false, "wait for the tasks to end, up to 10 minutes"},
  };
}

std::vector<Arg> pluginChooseIn() {
  auto args = pluginToolIn();
  args.push_back({"options", ArgType::kObject, false,
                  "what you choose of the options the method asks, by key, as wend_resolve with this method lists "
                  "them; the defaults when left out"});
  return args;
}

// One deadline covers all three client calls. An empty list, whether from the setting, a failed
// settings or handler call, or no matching handler, makes sync remove every plugin tool it had
// registered; a failed listExtensions costs only the descriptions.
std::vector<pluginTool> pluginTools::wanted() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kResyncLimit);
  auto settings = t_->getSettings(ctx);
  std::vector<pluginTool> out;
  if (!settings || settings->NoPluginTools) {
    cancel();
    return out;
  }
  auto handlers = t_->listHandlers(ctx);
  if (!handlers) {
    cancel();
    return out;
  }
  std::vector<model::HandlerInfo> kept;
  for (auto& h : *handlers) {
    if (h.Enabled && !h.Builtin && !h.Handler.Builtin()) kept.push_back(std::move(h));
  }
  if (kept.empty()) {
    cancel();
    return out;
  }
  // A fixed order keeps the names, and the choice of tools that fit under kMaxPluginTools,
  // independent of the order in which the client lists the handlers.
  std::ranges::sort(kept, [](const model::HandlerInfo& a, const model::HandlerInfo& b) {
    return a.Handler.ID < b.Handler.ID;
  });
  std::map<std::string, std::string> descs;
  if (auto exts = t_->listExtensions(ctx)) {
    for (const auto& e : *exts) descs[e.ID] = e.Description;
  }
  cancel();
  std::set<std::string> taken;
  for (std::size_t i = 0; i < kept.size() && i < kMaxPluginTools; ++i) {
    const model::Handler& h = kept[i].Handler;
    auto d = descs.find(kept[i].Owner);
    out.push_back({.name = toolName(h.ID, taken),
                   .desc = describeMethod(d == descs.end() ? std::string_view() : std::string_view(d->second), h),
                   .id = h.ID,
                   .choose = h.Choose});
  }
  return out;
}

void pluginTools::sync() {
  // Fetched before locking, so that have() need not wait for the client.
  std::vector<pluginTool> want = wanted();
  std::lock_guard lock(mu_);
  std::set<std::string> names;
  for (const auto& w : want) {
    names.insert(w.name);
    std::string sig = Signature(w);
    auto it = have_.find(w.name);
    if (it != have_.end() && it->second == sig) continue;
    have_[w.name] = sig;
    s_.AddTool(MakeTool(w, t_));
  }
  std::vector<std::string> drop;
  for (auto it = have_.begin(); it != have_.end();) {
    if (names.contains(it->first)) {
      ++it;
    } else {
      drop.push_back(it->first);
      it = have_.erase(it);
    }
  }
  if (!drop.empty()) s_.RemoveTools(drop);
}

std::map<std::string, std::string> pluginTools::have() const {
  std::lock_guard lock(mu_);
  return have_;
}

namespace {

// The resync worker's state, shared with the clock's timers and the event callback.
struct Worker {
  explicit Worker(base::Clock& c) : clock(c) { std::tie(stopCtx, stopCancel) = base::WithCancelCause({}); }

  base::Clock& clock;
  std::mutex mu;
  std::condition_variable cv;
  bool kick = false;     // the one-slot queue of pending kicks
  bool tick = false;     // a tick that fell due
  bool stopped = false;
  base::Timer ticker;    // guarded by mu
  base::Context stopCtx;
  base::CancelFunc stopCancel;

  void Kick() {
    std::lock_guard lock(mu);
    kick = true;
    cv.notify_all();
  }
  // The timer fires once, so its callback arms the next tick itself, after releasing mu, which Arm
  // takes again. It holds a weak pointer because the worker owns the timer. Checking stopped under
  // mu keeps a late callback from arming a timer after Stop.
  static void Arm(const std::shared_ptr<Worker>& w) {
    std::lock_guard lock(w->mu);
    if (w->stopped) return;
    w->ticker = w->clock.AfterFunc(kResyncTick, [weak = std::weak_ptr<Worker>(w)] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mu);
        self->tick = true;
        self->cv.notify_all();
      }
      Arm(self);
    });
  }
  void Stop() {
    std::lock_guard lock(mu);
    stopped = true;
    ticker.Stop();
    cv.notify_all();
    // The condition variable cannot wake a thread inside clock.Sleep; cancelling stopCtx does.
    stopCancel({});
  }
  void Loop(pluginTools& p) {
    for (;;) {
      bool kicked = false;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return kick || tick || stopped; });
        if (stopped) break;
        if (kick) {
          // Cleared before the quiet sleep and the sync, so an event that arrives during either
          // sets it anew and gets another round.
          kick = false;
          kicked = true;
        } else {
          tick = false;
        }
      }
      // The quiet time lets a burst of events end in one sync; a tick goes ahead without it.
      if (kicked && clock.Sleep(stopCtx, kResyncQuiet)) break;
      p.sync();
      if (clock.Sleep(stopCtx, kResyncPause)) break;
    }
    std::lock_guard lock(mu);
    ticker.Stop();
  }
};

}  // namespace

std::pair<std::unique_ptr<Server>, std::function<void()>> ServeWithClose(client::Client& c, std::string version,
                                                                        base::Clock& clock) {
  auto [server, t] = newServer(c, clock, nullptr, std::move(version));
  auto p = std::make_shared<pluginTools>(*server, t);
  p->sync();
  auto w = std::make_shared<Worker>(clock);
  client::Cancel unsubscribe = c.Subscribe([weak = std::weak_ptr<Worker>(w)] {
    if (auto self = weak.lock()) self->Kick();
  });
  Worker::Arm(w);
  // jthread is move-only and std::function needs a copyable target, hence the shared pointer.
  auto thread = std::make_shared<std::jthread>([w, p] { w->Loop(*p); });
  auto close = [w, thread, unsubscribe = std::move(unsubscribe)]() mutable {
    // Stop comes before join, since Loop ends only after it. A second call finds nothing to
    // unsubscribe and no thread to join.
    w->Stop();
    if (unsubscribe) {
      unsubscribe();
      unsubscribe = nullptr;
    }
    if (thread->joinable()) thread->join();
  };
  return {std::move(server), std::move(close)};
}

std::pair<std::unique_ptr<Server>, std::function<void()>> ServeWithClose(client::Client& c, std::string version) {
  return ServeWithClose(c, std::move(version), base::RealClock());
}

}  // namespace wendloft::mcp
