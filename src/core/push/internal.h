// What the push manager's files share: the channel record, the checks and views of
// channels, the message texts, the request builders and the text tools.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/json.h"
#include "base/sync.h"
#include "core/push/push.h"
#include "model/codes.h"
#include "model/error.h"

namespace wendloft::push {

// One configured channel.
struct channel {
  // Set when the channel is made and never changed: the public record (secret, key,
  // header values, hint and results always empty) and the credentials.
  model::PushChannel pub;
  Credentials cred;
  // Guarded by the manager's mu_.
  std::shared_ptr<base::Queue<Message>> queue;
  std::optional<base::Time> sent;
  std::optional<model::Error> failed;
};

// The secret, the key and every header value: the texts kept out of error texts.
std::vector<std::string> secretsOf(const Credentials& cred);

// Lets a scheduled flush reach the manager until Close shuts it.
class gate {
 public:
  explicit gate(Manager* m) : m_(m) {}
  // Runs fn with the manager unless shut; Close waits for a call in progress.
  template <class F>
  void with(F&& fn) {
    std::lock_guard lock(mu_);
    if (m_) fn(*m_);
  }
  void shut() {
    std::lock_guard lock(mu_);
    m_ = nullptr;
  }

 private:
  std::mutex mu_;
  Manager* m_;
};

// The test seam: messages go to tap in place of the channels' queues.
struct ManagerAccess {
  static void Tap(Manager& m, std::function<void(const std::string& id, const Message& msg)> tap) {
    std::lock_guard lock(m.mu_);
    m.tap_ = std::move(tap);
  }
};

// --- Channels.

// A refused channel: "settings.invalid" whose cause is "push: " and the message.
template <class... A>
base::Error invalid(std::string_view format, const A&... args) {
  return model::Errorf(model::code::kSettingsInvalid, {}, base::New("push: " + base::Sprintf(format, args...)));
}

struct Resolved {
  model::PushChannel ch;  // normalised, without credentials
  Credentials cred;
  base::Error err;
};
// The incoming channel normalised against the stored one of its ID (null when none):
// masked credentials taken from it, strays of other kinds dropped, then checked.
Resolved resolve(const channel* stored, const model::PushChannel& in);
// The channel as clients see it; under the manager's mu_.
model::PushChannel view(const channel& c);
// "ch-" and 10 lower-case hexadecimal digits from the cryptographic random source.
std::string newID();
// An http or https link with a host.
bool httpURL(std::string_view text);
// The link's scheme, "://" and host (port as written); empty when it has none.
std::string host(std::string_view link);

// --- Message texts in one language.
struct words {
  std::string lang;

  std::string t(std::string_view key, const std::map<std::string, std::string>& params = {}) const;
  std::string reason(const std::optional<model::Error>& err) const;
  Message one(const Note& n) const;
  Message many(const std::vector<const Note*>& notes) const;
  Message allDone(std::int64_t done, std::int64_t bad) const;
  Message test(std::string_view name) const;
};

// --- Requests.

// Judges the bytes of a successful reply: the failure text, or none.
using ReplyCheck = std::function<std::optional<std::string>(std::string_view body)>;

struct Built {
  Request req;
  ReplyCheck check;  // empty: every 2xx is success
  base::Error err;
};
Built build(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s);
Built telegram(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s);
Built bark(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s);
Built serverChan(const Credentials& cred, const model::PushChannel& ch, const Message& m, const Services& s);
Built webhook(const Credentials& cred, const model::PushChannel& ch, const Message& m);

// What one attempt gave.
struct Outcome {
  bool ok = false;
  std::string err;  // why not, scrubbed
  bool retryable = false;
  std::chrono::nanoseconds wait{};  // what the service asked for
};
Outcome doRequest(HTTP& client, const base::Context& ctx, const Request& req, const ReplyCheck& check,
                  const std::vector<std::string>& secrets);

// --- Text tools.

// JSON without HTML escaping and without a final line feed; objects as given.
std::string marshal(const base::Json& v);
// An object whose keys come out in alphabetical order.
base::Json sortedObject(const std::map<std::string, base::Json>& members);
// The JSON string form without its quotes.
std::string jsonString(std::string_view s);
// The webhook placeholders' names and values, in the table's order.
std::vector<std::pair<std::string, std::string>> placeholders(const Message& m);
// Every "{{name}}" of the seven placeholders replaced by its escaped value; other text stays.
std::string fill(std::string_view tmpl, const std::function<std::string(std::string_view)>& escape, const Message& m);
// AES-GCM by the key's length under a 12-character IV of letters and digits: the
// standard Base64 of ciphertext and tag, and the IV.
base::Result<std::pair<std::string, std::string>> encryptGCM(std::string_view key, std::string_view plaintext);
std::string serverChanURL(std::string_view server, std::string_view key, const Services& s);
// "HTTP <status>", then ": " and the service's words when there are any.
std::string statusDetail(int status, std::string_view body);
// Every secret of 4 bytes or more replaced by "***".
std::string scrub(std::string text, const std::vector<std::string>& secrets);
// The failure's text, without the request's address, scrubbed.
std::string detail(const base::Error& err, const std::vector<std::string>& secrets);

}  // namespace wendloft::push
