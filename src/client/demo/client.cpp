// The demo client: its samples, the lock and change notification every operation shares,
// the clock, and the reads of tasks, the overview, settings and tools.
#include <algorithm>
#include <condition_variable>
#include <random>
#include <thread>

#include "base/url.h"
#include "client/demo/demo.h"
#include "client/demo/plugins.h"
#include "model/codes.h"

namespace wendloft::demo {

namespace {

constexpr std::int64_t kMiB = 1'048'576;

// The rows below fill this by position, so a field moved here would silently shift their values.
// The views point at literals, which last as long as the program.
struct Sample {
  std::string_view id, name, kind, source, handler, origin, status;
  std::int64_t size, downloaded, speed, connections;
  bool trusted;
};

// The ten samples in list order; "completed" samples hold their whole size.
constexpr Sample kSamples[] = {
    {"t1", "VSCode-darwin-arm64.zip", "app", "code.visualstudio.com", "builtin/direct", "gui", "downloading",
     207'618'048, 137'363'456, 18 * kMiB, 16, true},
    {"t2", "流浪地球 2 4K HDR.mkv", "video", "bilibili.com", "official.yt-dlp/video", "browser-ext", "downloading",
     6'442'450'944, 2'566'914'048, 9 * kMiB, 8, false},
    {"t3", "ubuntu-26.04-desktop-amd64.iso", "torrent", "magnet", "builtin/bt", "cli", "downloading",
     6'207'569'920, 943'718'400, 4 * kMiB, 42, true},
    {"t4", "wikitext-103 · dataset", "data", "huggingface.co", "builtin/direct", "mcp", "paused", 536'870'912,
     125'829'120, 0, 0, true},
    {"t5", "Figma-125.4.dmg", "app", "figma.com", "builtin/direct", "gui", "queued", 293'601'280, 0, 0, 0, true},
    {"t6", "Docker.dmg", "app", "docker.com", "builtin/direct", "gui", "completed", 671'088'640, 671'088'640, 0, 0,
     true},
    {"t7", "WWDC26 Keynote.mp4", "video", "youtube.com", "official.yt-dlp/video", "gui", "completed", 1'388'314'624,
     1'388'314'624, 0, 0, false},
    {"t8", "go1.27.2.darwin-arm64.pkg", "app", "go.dev", "builtin/direct", "mcp", "completed", 79'691'776,
     79'691'776, 0, 0, true},
    {"t9", "papers-2026.zip", "archive", "arxiv.org", "builtin/direct", "gui", "completed", 230'686'720, 230'686'720,
     0, 0, false},
    {"t10", "Wendloft-manual.pdf", "doc", "wendloft.app", "builtin/direct", "gui", "failed", 12'582'912, 3'145'728, 0,
     0, true},
};

constexpr std::string_view kT3Hash = "43519d14444904f6015e1a0d92018068fb0a49fa";
// Used for the URL of "t1", whose host thereby differs from the one in its Input.
constexpr std::string_view kT1Host = "vscode.cdn.visualstudio-download.net";

base::Error notFound(std::string_view id) { return model::Errorf(model::code::kTaskNotFound, {{"ID", id}}); }

// Walks backwards from the speed: each earlier sample is the later one plus a jitter,
// held between a third of the speed and twice it.
std::vector<std::int64_t> sampleHistory(std::int64_t speed, Rand& rnd) {
  std::vector<std::int64_t> h(kHistorySamples);
  // The newest value is last, so the history ends exactly at the task's current speed. At 18 MiB
  // the earlier values stay between 6 and 36 MiB.
  h.back() = speed;
  for (size_t i = kHistorySamples - 1; i > 0; --i)
    h[i - 1] = std::clamp(h[i] + rnd.Below(kMiB) - kMiB / 2, speed / 3, speed * 2);
  return h;
}

}  // namespace

// Shared between the client's map and a running notify, while a cancel holds it weakly. When both
// locks are needed, the client's mu_ is taken before this mu; fn runs with neither held.
struct Client::Subscription {
  std::function<void()> fn;
  std::mutex mu;
  // Signalled after each call of fn ends, which is what a waiting cancel checks for.
  std::condition_variable idle;
  bool live = true;                      // guarded by mu
  std::vector<std::thread::id> calling;  // guarded by mu: the threads inside fn
};

// The clock stays the caller's, and moving it changes what the client sees. The samples are built
// without the lock, since no other thread can know the client yet.
Client::Client(base::Clock& clock, std::uint64_t seed) : clock_(clock), rand_(seed) {
  buildSamples(clock_.Now());
}

Client::~Client() = default;

// Takes a fresh seed each time, so the random figures differ between runs. The overload below
// takes a given seed.
std::unique_ptr<Client> New() { return New(base::RealClock(), std::random_device{}()); }

std::unique_ptr<Client> New(base::Clock& clock, std::uint64_t seed) { return std::make_unique<Client>(clock, seed); }

// Draws from rand_ sample by sample, so adding or moving a sample changes the random values of
// those after it.
void Client::buildSamples(base::Time now) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // Comes first because each task takes its folder from these settings.
  settings_ = config::Defaults(std::string(kDemoSaveDir));
  for (const auto& s : kSamples) {
    model::Task t;
    t.ID = s.id;
    t.Name = s.name;
    t.Kind = s.kind;
    t.Source = s.source;
    t.HandlerID = s.handler;
    t.Origin = s.origin;
    t.Status = s.status;
    t.Size = s.size;
    t.Downloaded = s.downloaded;
    t.Speed = s.speed;
    t.Connections = s.connections;
    t.Trusted = s.trusted;
    t.SampledAt = now;
    t.SaveDir = settings_.SaveDir;
    t.Path = t.SaveDir + "/" + t.Name;
    // Names hold spaces and non-ASCII characters, so the name is escaped before it goes into the
    // link. URL equals Input unless a case below changes it.
    t.Input = "https://" + t.Source + "/download/" + base::PathEscape(t.Name);
    t.URL = t.Input;
    // A magnet link has no web address behind it, so URL is emptied and the name goes into the
    // query with query escaping.
    if (t.Source == "magnet") {
      t.Input = "magnet:?xt=urn:btih:" + std::string(kT3Hash) + "&dn=" + base::QueryEscape(t.Name);
      t.URL.clear();
    }
    // The sample with a resolved URL different from its Input, and with request headers and a
    // proxy of its own.
    if (t.ID == "t1") {
      t.URL = "https://" + std::string(kT1Host) + "/stable/7f6ab5485bbc008386c4386d08766667e155244e/" +
              base::PathEscape(t.Name) +
              "?sv=2026-08-04&se=2026-10-15T08%3A00%3A00Z&sr=b&sp=r"
              "&sig=Lr7tW2qX9bN4cV6yH1jK8mP3sD5fG0aE%2BzQ4wR6uT1x%3D";
      t.Header = {
          {"Referer", "https://" + t.Source + "/download"},
          {"User-Agent",
           "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/153.0.0.0 Safari/537.36"},
          {"Cookie",
           "MSCC=NR; MS0=c03d97b5e1a86f42d0b97e15a3c86f2d; MSFPC=GUID=f8a27c04d9b6e31a&HASH=3f1c&LV=202610&V=4"},
      };
      t.Proxy = model::Proxy{.Mode = std::string(model::kProxyCustom), .URL = "socks5://127.0.0.1:7890"};
    }
    if (t.ID == "t3") {
      // The file sizes add up to the task's: the two small files take 2048 + 4096 = 6144 bytes,
      // which the first one leaves out.
      t.Files = {
          {.Path = "ubuntu-26.04-desktop-amd64.iso", .Size = t.Size - 6'144, .Done = t.Downloaded, .Selected = true},
          {.Path = "SHA256SUMS", .Size = 2'048, .Done = 2'048, .Selected = true},
          {.Path = "README.txt", .Size = 4'096, .Done = 0, .Selected = true},
      };
      // Connected is the sum of its sources, 23 + 15 + 4 = 42, and equals the connection count in
      // the sample table. Keep them in step when changing one.
      t.Swarm = model::Swarm{.DHTNodes = 214,
                             .Known = 386,
                             .Trackers = 23,
                             .DHT = 15,
                             .PEX = 4,
                             .Connected = 42,
                             .Seeders = 31,
                             .FakeIP = false,
                             .Port = 51735};
    }
    // The finish times of "t6" to "t9" go further back down the list, from 12 minutes to 26 hours,
    // which puts the last more than a day ago.
    if (t.ID == "t6") {
      t.FinishedAt = now - minutes(12);
      t.Signature =
          model::Signature{.Status = "valid", .Signer = "Docker Inc", .Team = "9BNSXJN65R", .Notarized = true};
    }
    if (t.ID == "t7") t.FinishedAt = now - hours(2);
    if (t.ID == "t8") {
      t.FinishedAt = now - hours(5);
      t.Signature =
          model::Signature{.Status = "valid", .Signer = "Google LLC", .Team = "EQHXZ8M8AV", .Notarized = true};
    }
    if (t.ID == "t9") t.FinishedAt = now - hours(26);
    if (t.ID == "t10") t.Err = model::Error{.Code = std::string(model::code::kHTTPLinkExpired)};
    // Runs once sizes, progress and files are set, and before the task is moved into the list.
    initTransfer(t, rand_);
    if (t.Status == model::kStatusDownloading) t.History = sampleHistory(t.Speed, rand_);
    tasks_.push_back(std::move(t));
  }
  plugins_ = demoPlugins(now);
  // Appended after the other plugins. The list may be empty.
  for (auto& p : demoOfficialUpdate(now)) plugins_.push_back(std::move(p));
  catalogAt_ = now - hours(3);
  uses_ = demoCookieUses(now);
}

// --- lock, notification and the clock

base::Error Client::update(std::string_view task_id, const std::function<void(model::Task&)>& change) {
  {
    // change runs while mu_ is held, so it must not call client methods that take the lock. An
    // unknown ID returns before the notification.
    std::lock_guard lock(mu_);
    auto it = std::ranges::find(tasks_, task_id, &model::Task::ID);
    if (it == tasks_.end()) return notFound(task_id);
    change(*it);
  }
  notify();
  return {};
}

// Works in two passes: it collects the live subscriptions under mu_, then calls them with no lock
// held, so a callback may use the client. Callers must have released mu_ first.
void Client::notify() {
  std::vector<std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard lock(mu_);
    for (auto it = subs_.begin(); it != subs_.end();) {
      // Held here so that the erase below does not free the mutex this holds.
      const std::shared_ptr<Subscription> sub = it->second;
      std::lock_guard sub_lock(sub->mu);
      // A cancel only marks the subscription; its map entry is dropped here.
      if (!sub->live) {
        it = subs_.erase(it);
        continue;
      }
      subs.push_back(sub);
      ++it;
    }
  }
  const auto me = std::this_thread::get_id();
  for (const auto& sub : subs) {
    std::function<void()> fn;
    {
      std::lock_guard lock(sub->mu);
      // Checked again because a cancel may have come in since the first pass.
      if (!sub->live) continue;
      // Entered under the same lock as the check, so a cancel either stops this call or sees it
      // and waits.
      sub->calling.push_back(me);
      // A copy, because a callback that ends its own subscription clears the stored function while
      // this one is still running.
      fn = sub->fn;
    }
    fn();
    std::lock_guard lock(sub->mu);
    // Removes one entry. A callback that causes another notification puts the same thread in
    // twice, and each call takes out one.
    sub->calling.erase(std::ranges::find(sub->calling, me));
    sub->idle.notify_all();
  }
}

client::Cancel Client::Subscribe(std::function<void()> fn) {
  auto sub = std::make_shared<Subscription>();
  sub->fn = std::move(fn);
  {
    std::lock_guard lock(mu_);
    // The new subscriber is not called now; it first hears of the next change.
    subs_[++subID_] = sub;
  }
  // The cancel holds only the subscription, so it stays safe to call after the client has
  // gone; the next notification drops the entry from the map.
  std::weak_ptr<Subscription> weak = sub;
  return [weak] {
    // Nothing is left to end when the client and any running notification have let go of the
    // subscription.
    auto sub = weak.lock();
    if (!sub) return;
    // Waits for calls in progress on other threads; a callback may end its own subscription.
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(sub->mu);
    // Set before waiting, so no new call can begin while those in progress finish.
    sub->live = false;
    // Called from inside its own callback, the list holds just this thread, so the wait ends at
    // once instead of blocking on itself.
    sub->idle.wait(lock, [&] { return std::ranges::all_of(sub->calling, [&](auto id) { return id == me; }); });
    // Frees whatever the callback captured; after the wait no other thread is inside it.
    sub->fn = nullptr;
  };
}

// Blocks the calling thread, ticking once a second by the client's clock, until Sleep returns an
// error.
void Client::Run(const base::Context& ctx) {
  while (!clock_.Sleep(ctx, std::chrono::seconds(1))) Tick(clock_.Now());
}

// Takes the time as an argument, so the demo can be moved on without Run.
void Client::Tick(base::Time now) {
  {
    std::lock_guard lock(mu_);
    step(now);
  }
  notify();
}

// Needs mu_ held. Queued tasks are started and speeds moved first, then the overall limit is
// shared out, and the data advances last, at the final speeds.
void Client::step(base::Time now) {
  // Counted over the whole list beforehand, since a running task may stand after a queued one.
  int downloading = 0;
  for (const auto& t : tasks_)
    if (t.Status == model::kStatusDownloading) ++downloading;
  for (auto& t : tasks_) {
    if (t.Status == model::kStatusQueued) {
      // A task scheduled for later waits, and so does one that finds all slots taken. Free slots
      // go to queued tasks in list order.
      if (t.Scheduled(now) || downloading >= kDemoActive) continue;
      t.StartAt.reset();
      t.Status = model::kStatusDownloading;
      t.Speed = kStartSpeed;
      if (t.Connections == 0) t.Connections = 8;
      // A task that already has segments or pieces keeps them, and with them its progress.
      if (t.Segments.empty() && t.Pieces.empty()) initTransfer(t, rand_);
      ++downloading;
      // Skips the speed change for this tick, but the new status still counts in the limit and
      // transfer passes below.
      continue;
    }
    if (t.Status != model::kStatusDownloading) continue;
    // Half a MiB for each connection plus 3 MiB, capped at 20 MiB: 16 connections aim for 11 MiB,
    // and the cap is reached at 34.
    const std::int64_t target = std::min<std::int64_t>(t.Connections * 524'288 + 3'145'728, 20'971'520);
    // Goes a quarter of the way to the target, then adds a random shift. From 18 MiB towards 11 it
    // drops by 1.75 MiB before the shift.
    t.Speed = t.Speed + (target - t.Speed) / 4 + rand_.Below(3'145'728) - 1'572'864;
    // The floor comes before the limits, so a limit below 1 MiB can still take effect.
    t.Speed = std::max<std::int64_t>(t.Speed, kMiB);
    if (t.Limit > 0) {
      // A random part is taken off, so a limited speed wavers instead of standing still. The lower
      // bound of 1 matters for limits under 20, where the division gives 0.
      const std::int64_t j = rand_.Below(std::max<std::int64_t>(t.Limit / 20, 1));
      t.Speed = std::min(t.Speed, t.Limit - j);
    }
  }
  // Zero means no overall limit.
  if (limit_ != 0) {
    // 128 bits, so neither the sum nor the product of speed and limit below can overflow.
    __int128 sum = 0;
    for (const auto& t : tasks_)
      if (t.Status == model::kStatusDownloading) sum += t.Speed;
    if (sum > limit_) {
      for (auto& t : tasks_) {
        if (t.Status != model::kStatusDownloading) continue;
        // Each task is scaled by the same factor: 12 and 4 MiB under a limit of 8 MiB become 6 and
        // 2.
        auto shared = static_cast<std::int64_t>(static_cast<__int128>(t.Speed) * limit_ / sum);
        // Rounding down could give 0, so a running task keeps at least one byte per second.
        t.Speed = std::max<std::int64_t>(shared, 1);
      }
    }
  }
  for (auto& t : tasks_) {
    if (t.Status == model::kStatusDownloading) {
      advance(t, rand_);
      if (t.Downloaded >= t.Size) {
        // The last step may overshoot, so the count is cut back to the exact size.
        t.Downloaded = t.Size;
        t.Status = model::kStatusCompleted;
        t.Speed = 0;
        t.Connections = 0;
        t.FinishedAt = now;
        settle(t);
      }
    }
    // Stamped on all tasks, including those that did not move.
    t.SampledAt = now;
  }
}

// --- own operations

void Client::SetSecretStore(std::string kind) {
  // Subscribers are not told; the new value shows in the next Overview.
  std::lock_guard lock(mu_);
  secrets_ = std::move(kind);
}

std::vector<model::Submission> Client::Submissions() {
  std::lock_guard lock(mu_);
  return sent_;
}

// Follows the rules of update: the change runs under the lock, and subscribers are told
// afterwards.
base::Error Client::Tweak(std::string_view task_id, const std::function<void(model::Task&)>& change) {
  return update(task_id, change);
}

// Appends the record as given and does not notify.
void Client::AddPlugin(model::Extension ext) {
  std::lock_guard lock(mu_);
  plugins_.push_back(std::move(ext));
}

void Client::SetPushTest(PushTestFunc fn) {
  std::lock_guard lock(mu_);
  pushTest_ = std::move(fn);
}

// --- reads, overview, settings and tools

std::vector<model::Task> Client::Tasks() {
  std::lock_guard lock(mu_);
  std::vector<model::Task> out;
  out.reserve(tasks_.size());
  // Cloned under the lock, so callers can read the list while the ticks go on.
  for (const auto& t : tasks_) out.push_back(t.Clone());
  return out;
}

std::optional<model::Task> Client::Task(std::string_view task_id) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find(tasks_, task_id, &model::Task::ID);
  if (it == tasks_.end()) return std::nullopt;
  return it->Clone();
}

model::Overview Client::Overview() {
  const base::Time now = clock_.Now();
  std::lock_guard lock(mu_);
  model::Overview o{.NodeName = std::string(kDemoNodeName),
                    .FreeSpace = kDemoFreeSpace,
                    .SpeedLimit = limit_,
                    .SecretStore = secrets_};
  // When the settings give an end time, their limit and that time are reported; otherwise the
  // client's own limit_ stands.
  auto [in_force, until] = settings_.Limit(now);
  if (!base::IsZero(until)) {
    o.SpeedLimit = in_force;
    o.SpeedLimitUntil = until;
  }
  for (const auto& t : tasks_) {
    o.Speed += t.Speed;
    if (t.Status == model::kStatusPaused) ++o.Paused;
    // Running covers queued and downloading tasks, Active just the downloading ones. The fresh
    // samples give 3 active, 4 running and 1 paused, at 31 MiB together.
    if (t.Status == model::kStatusQueued) ++o.Running;
    if (t.Status == model::kStatusDownloading) {
      ++o.Active;
      ++o.Running;
    }
  }
  return o;
}

config::Settings Client::Settings() {
  std::lock_guard lock(mu_);
  return settings_;
}

base::Error Client::SetSettings(const config::Settings& settings) {
  // Rejected settings return here, before anything is stored and without a notification.
  if (auto err = settings.Validate()) return model::Errorf(model::code::kSettingsInvalid, {}, err);
  {
    std::lock_guard lock(mu_);
    settings_ = settings;
    // limit_ is what step reads, so it is set under the same lock as the settings. SetSpeedLimit
    // likewise writes both.
    limit_ = settings.SpeedLimit;
  }
  notify();
  return {};
}

void Client::SetSpeedLimit(std::int64_t limit) {
  // A negative limit becomes 0, which step takes as unlimited.
  limit = std::max<std::int64_t>(limit, 0);
  {
    std::lock_guard lock(mu_);
    limit_ = limit;
    settings_.SpeedLimit = limit;
  }
  notify();
}

// Fills the list on first use. The caller must hold mu_, for the call and for as long as it uses
// the reference.
std::vector<model::Tool>& Client::toolsLocked() {
  if (tools_.empty()) {
    tools_ = {
        {.Name = "yt-dlp",
         .Version = "2026.09.27",
         .Path = "/home/demo/.cache/Wendloft/tools/yt-dlp/2026.09.27/yt-dlp",
         .Managed = true,
         .Optional = false},
        {.Name = "ffmpeg",
         .Version = "7.1.2",
         .Path = "/home/demo/.cache/Wendloft/tools/ffmpeg/7.1.2/ffmpeg",
         .Managed = true,
         .Optional = true},
    };
  }
  return tools_;
}

std::vector<model::Tool> Client::Tools() {
  std::lock_guard lock(mu_);
  return toolsLocked();
}

std::pair<model::Tool, base::Error> Client::UpdateTool(const base::Context&, std::string_view name,
                                                       const client::ProgressFunc& progress) {
  constexpr std::int64_t kTotal = 30 * kMiB;
  // Reports 0, 10, 20 and 30 MiB without transferring anything, and before the lock is taken, so
  // the callback may call the client.
  if (progress)
    for (std::int64_t done : {std::int64_t{0}, 10 * kMiB, 20 * kMiB, kTotal}) progress(done, kTotal);
  model::Tool tool;
  {
    std::lock_guard lock(mu_);
    auto& tools = toolsLocked();
    auto it = std::ranges::find(tools, name, &model::Tool::Name);
    if (it == tools.end()) return {model::Tool{}, model::Errorf(model::code::kToolUnavailable, {{"Tool", name}})};
    // The one tool that gets a new version here; another known tool comes back with the version it
    // has.
    if (it->Name == "yt-dlp") it->Version = "2026.10.14";
    // Copied out, since the iterator must not be used once the lock is released.
    tool = *it;
    // Plugins keep their own record of the programs they need, so those with this tool's name are
    // brought to the same version and marked ready.
    for (auto& p : plugins_) {
      for (auto& prog : p.Programs) {
        if (prog.Name != tool.Name) continue;
        prog.Version = tool.Version;
        prog.Ready = true;
      }
    }
  }
  notify();
  return {tool, {}};
}

}  // namespace wendloft::demo
