// What the push tests share: a manager over the real vault on a recording memory
// store, the stored list kept in memory, the fake clock, and channel makers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json_codec.h"
#include "core/push/internal.h"
#include "core/vault/recording_store.h"
#include "testing/fake_clock.h"

namespace wendloft::push {

// "code: cause" of a coded failure, "" for success.
inline std::string causeOf(const base::Error& err) {
  if (!err) return "";
  auto e = model::ErrorOf(err);
  // A failure without a model::Error inside still gives its own text, so an uncoded error shows up
  // in a comparison instead of passing for a coded one.
  if (!e) return err.Text();
  return e->Code + (e->Err ? ": " + e->Err.Text() : "");
}

// Like the makers below, this gives an enabled channel that listens to "completed" alone and has
// no ID; a test that needs other events or an ID sets them on the result.
inline model::PushChannel telegramChannel(std::string name = "chat", std::string token = "123456:ABCDEFGH",
                                          std::string chat = "-1001") {
  return {.Kind = "telegram", .Name = std::move(name), .Enabled = true, .Events = std::vector<std::string>{"completed"},
          .Secret = std::move(token), .ChatID = std::move(chat)};
}
inline model::PushChannel barkChannel(std::string key = "", std::string device = "devkey1") {
  return {.Kind = "bark", .Name = "phone", .Enabled = true, .Events = std::vector<std::string>{"completed"},
          .Secret = std::move(device), .EncryptKey = std::move(key)};
}
inline model::PushChannel serverChanChannel(std::string key, std::string server = "") {
  return {.Kind = "serverchan", .Name = "sc", .Enabled = true, .Events = std::vector<std::string>{"completed"},
          .Secret = std::move(key), .Server = std::move(server)};
}
// The whole link goes into Secret, so the address counts as a credential here, not only the header
// values.
inline model::PushChannel webhookChannel(std::string link = "https://hooks.example:8443/in",
                                         std::vector<model::PushHeader> headers = {}) {
  return {.Kind = "webhook", .Name = "hook", .Enabled = true, .Events = std::vector<std::string>{"completed"},
          .Secret = std::move(link), .Headers = std::move(headers)};
}

// The options from Opts() hold this object's address and pointers to its vault and clock, so
// declare the harness before the manager and let it outlive it.
class Harness {
 public:
  Harness() = default;

  // Repeated calls give options over the same list, vault and clock, so a second manager made from
  // them loads what the first one saved. HTTP, Gather, Interval and Backoff stay empty and take
  // the manager's defaults unless the test sets them.
  Options Opts() {
    Options o;
    o.Vault = &vault;
    o.Load = [this] {
      std::lock_guard lock(mu);
      return std::pair{saved, base::Error{}};
    };
    o.Save = [this](const std::vector<model::PushChannel>& list) -> base::Error {
      std::lock_guard lock(mu);
      // Counted before the failure check, so Saves() includes refused saves; those leave both the
      // list and its JSON as they were.
      saves++;
      if (saveErr) return saveErr;
      saved = list;
      savedJSON = base::DumpJSON(base::EncodeJSON(list));
      return {};
    };
    o.Language = [] { return std::string("en"); };
    o.Changed = [this] {
      // Counting and notifying under cmu keeps WaitChanged from missing a change that falls
      // between its test and its sleep.
      std::lock_guard lock(cmu);
      changed++;
      ccv.notify_all();
    };
    o.Now = &clock;
    return o;
  }

  // Waits (at most the bound) until Changed has been called n times in all.
  bool WaitChanged(int n, std::chrono::seconds bound = std::chrono::seconds(20)) {
    // n counts from the harness's construction, not from this call: after two changes,
    // WaitChanged(3) waits for one more. The bound runs in real time, whatever the fake clock
    // shows.
    std::unique_lock lock(cmu);
    return ccv.wait_for(lock, bound, [&] { return changed.load() >= n; });
  }

  std::vector<model::PushChannel> Saved() {
    std::lock_guard lock(mu);
    return saved;
  }
  std::string SavedJSON() {
    std::lock_guard lock(mu);
    return savedJSON;
  }
  int Saves() {
    std::lock_guard lock(mu);
    return saves;
  }

  std::shared_ptr<vault::RecordingStore> store = std::make_shared<vault::RecordingStore>();
  // Built from store, which must therefore stay declared above it.
  vault::Vault vault{store};
  wendloft::testing::FakeClock clock;
  std::atomic<int> changed{0};
  // Tests write this without mu, which Save holds while reading it, so set it only when no save
  // can be running.
  base::Error saveErr;

 private:
  std::mutex mu;
  std::mutex cmu;
  std::condition_variable ccv;
  std::vector<model::PushChannel> saved;
  std::string savedJSON;
  int saves = 0;
};

}  // namespace wendloft::push
