// Push notifications: the channels users configure (Telegram, Bark, ServerChan,
// webhooks), the messages gathered from the node's task events, and their delivery.
//
// The node makes one Manager when it opens, seeds it with its tasks and feeds it the
// bus's task events. Credentials live in the vault under the channel's ID; the stored
// channel list never holds them, and what Channels shows has them masked.
//
// Threads: one sender per channel (started with its first message), one gathering
// timer on the clock. Lock order: setMu_, then mu_; neither is held while the vault,
// the store or the network is used.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/time.h"
#include "core/push/http.h"
#include "core/vault/vault.h"
#include "model/push.h"
#include "model/task.h"

namespace wendloft::push {

inline constexpr std::size_t kMaxChannels = 20;
inline constexpr std::size_t kMaxName = 60;
inline constexpr std::size_t kMaxField = 512;
inline constexpr std::size_t kMaxBody = 4096;
inline constexpr std::size_t kMaxHeaders = 10;
inline constexpr std::size_t kMaxHeaderName = 64;
inline constexpr std::size_t kMaxHeaderValue = 512;
// Messages waiting for a channel besides the one being sent.
inline constexpr std::size_t kQueueSize = 32;
// The longest wait a "Retry-After" may ask for.
inline constexpr std::chrono::seconds kMaxRetryAfter{30};
inline constexpr std::chrono::seconds kDefaultGather{3};
inline constexpr std::chrono::seconds kDefaultInterval{20};
// Task names in messages are clipped to this many characters.
inline constexpr std::size_t kNameRunes = 80;

// What a credential reads as when shown, and stands for when written back.
inline constexpr std::string_view kMask = "********";

// A channel's secret, Bark encryption key and webhook header values.
using Credentials = vault::PushSecrets;

// The services' public addresses.
struct Services {
  std::string TelegramAPI = "https://api.telegram.org";  // the bot API base
  std::string BarkServer = "https://api.day.app";
  std::string ServerChanSend = "https://sctapi.ftqq.com/";  // the send base, ending in "/"
  std::string ServerChanDomain = "push.ft07.com";           // per-user hosts are "<uid>." and this
};

// One observed happening, waiting for the next flush.
struct Note {
  model::PushEvent Event{};  // "added", "completed" or "failed"
  std::string Name{};        // the task's name, or its input while it has none
  std::int64_t Size = 0;
  std::optional<model::Error> Err{};
};

// What a channel is sent.
struct Message {
  model::PushEvent Event{};  // empty for the test message
  std::string Title{};
  std::string Text{};
  std::string Name{};
  std::string Size{};   // for display, or empty
  std::string Error{};  // the failure reason for display, or empty
  std::int64_t Count = 0;
};

struct Options {
  vault::Vault* Vault = nullptr;
  // The stored list, and why it could not be read (whatever was read comes with it).
  std::function<std::pair<std::vector<model::PushChannel>, base::Error>()> Load{};
  std::function<base::Error(const std::vector<model::PushChannel>&)> Save{};
  // Empty: a direct client with the 20-second time-out.
  std::shared_ptr<push::HTTP> HTTP{};
  // The language of message texts; empty: the catalogs' current language.
  std::function<std::string()> Language{};
  // Called after the list or a channel's last result changed; no lock is held.
  std::function<void()> Changed{};
  std::chrono::nanoseconds Gather{};    // zero: 3 seconds
  std::chrono::nanoseconds Interval{};  // zero: 20 seconds between flushes
  // Waits between delivery attempts; empty: 2 and then 10 seconds.
  std::vector<std::chrono::nanoseconds> Backoff{};
  base::Clock* Now = nullptr;  // empty: the real clock; must outlive the manager
  push::Services Services{};
};

struct channel;
class gate;

class Manager {
 public:
  ~Manager();  // Close()
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Stops for good: waits and requests end, queued messages are dropped, the
  // senders are joined. Later calls do nothing.
  void Close();

  // Every channel as clients see it: credentials masked, the last result filled in.
  std::vector<model::PushChannel> Channels() const;
  std::vector<std::string> IDs() const;
  // Replaces the whole list. "settings.invalid" (the cause "push: ..." says why) for
  // a list that does not hold; "internal" when the vault or the store fails.
  base::Error SetChannels(const std::vector<model::PushChannel>& list);
  // Sends the test message once through the channel, saved or not, on the caller's
  // thread; a saved channel records the result. "push.failed" {Detail} on failure.
  base::Error Test(const base::Context& ctx, const model::PushChannel& ch);

  // Notes the tasks' states without reporting anything.
  void Seed(const std::vector<model::Task>& tasks);
  void Seed(const model::Task& task);
  void Observe(const model::Task& task, bool added);
  void Forget(std::string_view id);

 private:
  friend std::unique_ptr<Manager> New(Options o);
  friend struct ManagerAccess;
  explicit Manager(Options o);

  using chanPtr = std::shared_ptr<channel>;

  // Gathering (under mu_).
  void setActive(const model::Task& t);
  void arm();
  void flush();
  // Delivery.
  void enqueue(channel& ch, const Message& m);
  void send(const std::string& id, const std::shared_ptr<base::Queue<Message>>& q);
  void deliver(const std::string& id, const Message& m);
  // failure: the text of why the message did not get through; none for success.
  void record(const std::string& id, const std::optional<std::string>& failure);

  chanPtr find(std::string_view id) const;  // under mu_

  Options o_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::shared_ptr<gate> gate_;  // lets a pending flush find the manager until Close
  std::once_flag closeOnce_;

  std::mutex setMu_;  // serialises SetChannels; before mu_
  mutable std::mutex mu_;
  std::vector<chanPtr> chans_;
  std::vector<std::jthread> senders_;
  std::function<void(const std::string& id, const Message& m)> tap_;  // replaces the queues when set

  // Each task seen, and whether its last status was "completed": all Observe compares.
  std::map<std::string, bool, std::less<>> known_;
  std::set<std::string, std::less<>> active_;
  std::set<std::string, std::less<>> failedTold_;
  std::vector<Note> notes_;
  std::int64_t done_ = 0;
  std::int64_t bad_ = 0;
  bool armed_ = false;
  std::optional<base::Time> last_;
  base::Timer timer_;
};

// Fills in the option defaults and loads the channels with their credentials. Never fails:
// what cannot be read is logged.
std::unique_ptr<Manager> New(Options o);

// Validates one channel with its credentials: "settings.invalid", its cause
// "push: " and the first test that fails.
base::Error Check(const std::string& secret, const std::string& key,
                  const std::map<std::string, std::string>& headers, const model::PushChannel& ch);

// The messages a channel with these events gets from one flush, in the language.
std::vector<Message> Compose(std::string_view lang, const std::vector<model::PushEvent>& events,
                             const std::vector<Note>& notes, bool all_done, std::int64_t done, std::int64_t bad);

// White space runs made one space, the ends trimmed; more than n characters keep
// n - 1 and "…".
std::string clip(std::string_view text, std::size_t n);

}  // namespace wendloft::push
