/*
 * Builds usage hits as JSON, holds them in a bounded queue and posts them one by one to a
 * collector. Event serialises a hit on the caller's thread and wakes Run, which takes hits in
 * order and hands each to send. The queue and the tick flag are under qmu_, the cache token and
 * the date of the last page view under mu_; neither lock is held during a request. Observe
 * compares a task list with the one before and reports the differences through the same Event.
 */
#include "analytics/analytics.h"

#include <ctime>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "core/push/http.h"
#include "logx/log.h"

#ifndef WL_ANALYTICS_URL
#define WL_ANALYTICS_URL ""
#endif
#ifndef WL_ANALYTICS_SITE
#define WL_ANALYTICS_SITE ""
#endif
#ifndef WL_ANALYTICS_HOST
#define WL_ANALYTICS_HOST ""
#endif

namespace wendloft::analytics {

namespace {

#if defined(__aarch64__)
constexpr const char* kArch = "arm64";
constexpr const char* kSystem = "X11; Linux aarch64";
#else
constexpr const char* kArch = "amd64";
constexpr const char* kSystem = "X11; Linux x86_64";
#endif

// The local date of t as "YYYY-MM-DD".
std::string localDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

}  // namespace

std::string BuiltinEndpoint() { return WL_ANALYTICS_URL; }
std::string BuiltinWebsite() { return WL_ANALYTICS_SITE; }
std::string BuiltinHostname() { return WL_ANALYTICS_HOST; }

bool Runs(bool packaged, bool demo, const char* env) {
  return (packaged && !demo) || (env != nullptr && std::strcmp(env, "1") == 0);
}

std::shared_ptr<Tracker> Tracker::New(Options o) {
  if (o.Endpoint.empty()) o.Endpoint = BuiltinEndpoint();
  if (o.Endpoint.empty()) return nullptr;
  if (o.Website.empty()) o.Website = BuiltinWebsite();
  if (o.Hostname.empty()) o.Hostname = BuiltinHostname();
  return std::shared_ptr<Tracker>(new Tracker(std::move(o)));
}

Tracker::Tracker(Options o) : opts_(std::move(o)) {
  http_ = opts_.HTTP ? opts_.HTTP
                     : push::NewClient({.Proxy = opts_.Proxy, .Timeout = kRequestTimeout, .CAPEM = {}, .ConnectTo = {},
                                        .ReplyLimit = kAnswerLimit});
  ua_ = base::Sprintf("Mozilla/5.0 (%s) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Wendloft/%s",
                     kSystem, opts_.Version);
}

// view calls this while holding mu_, so it must not take that lock itself.
std::string Tracker::today() const {
  return localDate(opts_.Clock ? opts_.Clock->Now() : std::chrono::system_clock::now());
}

void Tracker::Event(std::string name, Data data) {
  if (!enabled()) return;
  nlohmann::ordered_json payload;
  payload["website"] = opts_.Website;
  payload["hostname"] = opts_.Hostname;
  payload["url"] = "/";
  payload["title"] = "Wendloft";
  if (const std::string lang = opts_.Language ? opts_.Language() : std::string(); !lang.empty()) {
    payload["language"] = lang;
  }
  if (!name.empty()) payload["name"] = name;
  if (!data.empty()) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (auto& [k, v] : data) {
      std::visit([&](auto& x) { d[k] = x; }, v);
    }
    payload["data"] = std::move(d);
  }
  payload["browser"] = "Wendloft";
  nlohmann::ordered_json hit;
  hit["type"] = "event";
  hit["payload"] = std::move(payload);
  // Invalid UTF-8 in a value is replaced rather than failing the hit.
  std::string body = hit.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  {
    std::lock_guard lock(qmu_);
    if (queue_.size() >= kQueueSize) {
      logx::Debug("analytics: the queue is full, a hit dropped", {{"name", name}});
      return;
    }
    queue_.push_back(std::move(body));
  }
  wake_.notify_all();
}

void Tracker::view() {
  {
    std::lock_guard lock(mu_);
    // The date is recorded whether or not Event then keeps the hit, so a view dropped there is not
    // tried again before the date changes.
    day_ = today();
  }
  Event("");
}

void Tracker::Launch() {
  view();
  Event("launch", {{"version", opts_.Version}, {"os", std::string("linux")}, {"arch", std::string(kArch)}});
}

void Tracker::Run(const base::Context& ctx) {
  base::Clock& clock = opts_.Clock ? *opts_.Clock : base::RealClock();
  auto ring = [this] {
    {
      std::lock_guard lock(qmu_);
      tick_ = true;
    }
    wake_.notify_all();
  };
  base::Timer timer = clock.AfterFunc(kTick, ring);
  const base::AfterFuncStop stopWake = base::AfterFunc(ctx, [this] {
    { std::lock_guard lock(qmu_); }
    wake_.notify_all();
  });
  std::unique_lock lock(qmu_);
  for (;;) {
    wake_.wait(lock, [&] { return tick_ || !queue_.empty() || ctx.Done().IsSet(); });
    // The end of ctx is looked at first, so hits still queued then stay unsent.
    if (ctx.Done().IsSet()) break;
    if (tick_) {
      tick_ = false;
      timer = clock.AfterFunc(kTick, ring);
      lock.unlock();
      std::string day;
      {
        std::lock_guard dl(mu_);
        day = day_;
      }
      // day_ is empty until the first view, so a tick with no Launch before it makes one too.
      if (today() != day) view();
      lock.lock();
      continue;
    }
    // Neither ctx nor a tick ended the wait, so the queue holds at least one hit.
    std::string body = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (enabled()) send(ctx, body);
    lock.lock();
  }
  // Given up before the waiting stop below: a callback still running needs qmu_ and could not
  // finish while this thread held it.
  lock.unlock();
  timer.Stop();
  stopWake.StopAndWait();
}

// Makes one attempt: the hit has already left the queue, so a failed or refused one is lost. Only
// a 200 can renew the token that the next request carries.
void Tracker::send(const base::Context& ctx, const std::string& body) {
  push::Request req{.Method = "POST", .URL = opts_.Endpoint, .Header = {}, .Body = body};
  req.Header.emplace_back("Content-Type", "application/json");
  req.Header.emplace_back("User-Agent", ua_);
  {
    std::lock_guard lock(mu_);
    if (!cache_.empty()) req.Header.emplace_back("X-Umami-Cache", cache_);
  }
  auto reply = http_->Do(ctx, req);
  if (!reply) {
    logx::Debug("analytics: not sent", {logx::Err(reply.error())});
    return;
  }
  if (reply->Status != 200) {
    logx::Debug("analytics: refused", {{"status", reply->Status}});
    return;
  }
  // With exceptions off, a malformed body parses to a discarded value, which is no object and ends
  // here.
  const auto answer = nlohmann::json::parse(reply->Body, nullptr, false);
  if (!answer.is_object()) return;
  const auto it = answer.find("cache");
  if (it == answer.end() || !it->is_string()) return;
  if (std::string token = it->get<std::string>(); !token.empty()) {
    std::lock_guard lock(mu_);
    cache_ = std::move(token);
  }
}

std::string MethodOf(std::string_view id) {
  if (id.empty()) return "unknown";
  // "builtin/" is 8 characters: "builtin/bt" gives "bt", while the bare prefix falls through to
  // "extension".
  if (id.starts_with("builtin/") && id.size() > 8) return std::string(id.substr(8));
  if (id == "official.yt-dlp/video") return "yt-dlp";
  return "extension";
}

// The first call only records what is there. The remembered list is replaced whole at the end, so
// a task that disappears and returns counts as new.
void Tasks::Observe(const std::vector<model::Task>& tasks) {
  if (!t_) return;
  std::map<std::string, model::TaskStatus> known;
  std::set<std::string> batches;
  struct added {
    std::int64_t count = 0;
    std::string origin;
  };
  std::map<std::string, added> newBatches;
  for (const model::Task& t : tasks) {
    known[t.ID] = t.Status;
    if (!t.BatchID.empty()) {
      batches.insert(t.BatchID);
      if (started_ && !batches_.contains(t.BatchID)) {
        auto& b = newBatches[t.BatchID];
        ++b.count;
        // The origin of the batch's last task in the list wins.
        b.origin = t.Origin;
      }
    }
    if (!started_) continue;
    const auto was = known_.find(t.ID);
    const std::string method = MethodOf(t.HandlerID);
    if (was == known_.end() && t.BatchID.empty()) {
      t_->Event("task_add", {{"method", method}, {"origin", t.Origin}, {"kind", t.Kind}});
    }
    // A new task can give two events at once, task_add and then task_done if it is already
    // completed.
    if (was == known_.end() || was->second != t.Status) {
      if (t.Status == model::kStatusCompleted) {
        t_->Event("task_done", {{"method", method}, {"kind", t.Kind}});
      } else if (t.Status == model::kStatusFailed && !t.RetryAt) {
        t_->Event("task_fail", {{"method", method}, {"code", t.Err && !t.Err->Code.empty() ? t.Err->Code : "unknown"}});
      }
    }
  }
  for (auto& [id, b] : newBatches) t_->Event("batch_add", {{"count", b.count}, {"origin", b.origin}});
  known_ = std::move(known);
  batches_ = std::move(batches);
  started_ = true;
}

}  // namespace wendloft::analytics
