// Anonymous usage reports to a collector: a page view at launch and once a day, a launch
// event, and events when tasks are added, finish or fail and when batches are added. An
// event carries no link, file name, path or ID: only a download method's family, an
// origin, a file kind, an error code or a count.
//
//   auto t = analytics::Tracker::New({.Version = v, .Enabled = [&] { return prefs.Analytics(); }});
//   if (t) { sender = std::jthread([t](std::stop_token) { t->Run(ctx); }); t->Launch(); }
//   analytics::Tasks observer(t);
//   observer.Observe(model.Tasks);  // after every refresh
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "engine/httpdl/transport.h"
#include "model/task.h"

namespace wendloft::push {
class HTTP;
}

namespace wendloft::analytics {

// At most this many hits wait to be sent.
inline constexpr std::size_t kQueueSize = 64;
// The collector's answers are read up to this many bytes.
inline constexpr std::size_t kAnswerLimit = 64 << 10;
inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr std::chrono::hours kTick{1};

// The build's collector: address, site identifier and the host name sent with each hit
// (all empty unless the build sets them).
std::string BuiltinEndpoint();
std::string BuiltinWebsite();
std::string BuiltinHostname();

// Whether analytics run: a packaged build not in demo mode, or WEND_ANALYTICS exactly "1".
bool Runs(bool packaged, bool demo, const char* env);

struct Options {
  std::string Endpoint{};  // empty: the build's
  std::string Website{};   // empty: the build's
  std::string Version{};
  // Asked before an event is queued and again before it is sent; empty: yes.
  std::function<bool()> Enabled{};
  // The language sent with each hit.
  std::function<std::string()> Language{};
  // The proxy of the collector's requests; empty: a direct connection.
  httpdl::ProxyFunc Proxy{};
  // The hourly tick and the date; null: the real clock.
  base::Clock* Clock = nullptr;
  std::string Hostname{};  // empty: the build's
  // The client the hits go through; null: libcurl with the time-out and the proxy above.
  std::shared_ptr<push::HTTP> HTTP{};
};

// A value of an event's data.
using Value = std::variant<std::string, std::int64_t>;
using Data = std::vector<std::pair<std::string, Value>>;

class Tracker {
 public:
  // Null without a collector address.
  static std::shared_ptr<Tracker> New(Options o);

  // The page view, then "launch".
  void Launch();
  // Sends the hits one at a time until ctx ends; an hourly tick makes a page view when the
  // local date changed.
  void Run(const base::Context& ctx);
  // Queues an event without waiting (dropped while not Enabled or when the queue is full).
  void Event(std::string name, Data data = {});
  // The request's user agent.
  const std::string& UserAgent() const { return ua_; }

 private:
  explicit Tracker(Options o);
  void view();
  void send(const base::Context& ctx, const std::string& body);
  std::string today() const;
  bool enabled() const { return !opts_.Enabled || opts_.Enabled(); }

  Options opts_;
  std::shared_ptr<push::HTTP> http_;
  std::string ua_;

  std::mutex qmu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool tick_ = false;

  std::mutex mu_;  // cache_ and day_
  std::string cache_;
  std::string day_;
};

// The family of a download method: "direct", "bt", … for built-in ones, "yt-dlp" for the
// shipped video plugin, "extension" for any other, "unknown" for none.
std::string MethodOf(std::string_view handlerID);

// Turns the changes of the task list between two observations into events.
class Tasks {
 public:
  explicit Tasks(std::shared_ptr<Tracker> t) : t_(std::move(t)) {}
  void Observe(const std::vector<model::Task>& tasks);

 private:
  std::shared_ptr<Tracker> t_;
  std::map<std::string, model::TaskStatus> known_;
  std::set<std::string> batches_;
  bool started_ = false;
};

}  // namespace wendloft::analytics
