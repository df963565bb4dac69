// Sign-in requests of the window's page: answered with what the user just typed (once), with
// a sign-in remembered in the secret store, or by cancelling the request and showing the
// sign-in sheet. A remembered sign-in that the server turns down is forgotten.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "secret/secret.h"

namespace wendloft::browserwin {

// One sign-in request as the web view reports it.
struct Challenge {
  std::string Host{};      // the server's or the proxy's, as reported
  int Port = 0;            // 0: unknown (the address's scheme gives the port)
  std::string Realm{};     // may be empty
  std::string Scheme{};    // the authentication scheme; in no key
  bool Proxy = false;
  std::string Protocol{};  // the scheme of the address asked for ("http", "https")
};

// Both empty: no answer.
struct Credentials {
  std::string User{};
  std::string Password{};

  bool empty() const { return User.empty() && Password.empty(); }
  bool operator==(const Credentials&) const = default;
};

// The request waiting for the user.
struct Sheet {
  browserwin::Challenge Challenge{};
  bool Failed = false;       // the previous answer for this request was turned down
  bool CanRemember = true;   // false in a private window: no remember box
};

// The sheet's fields as the window keeps them; emptied whenever no sheet is pending.
struct SignInForm {
  std::string user{};
  std::string password{};
  bool remember = false;
  bool shown = false;  // the user field has had its first focus
};

// A request for the same key this soon after an answer was given counts as its refusal.
inline constexpr std::chrono::seconds kAuthRepeat{20};
inline constexpr std::string_view kAuthPrefix = "browser/auth/";

// The key of a request in memory: "proxy host:port|realm" or "scheme://host:port|realm".
std::string challengeKey(const Challenge& c);
// The entry of a remembered sign-in: "browser/auth/" + identity + "/" + the scheme, "://",
// host, ":" and port (a proxy: "proxy/", host, ":" and port). The port is always written.
std::string SecretKey(const std::string& identity, const Challenge& c);

// Removes the identity's remembered sign-ins, the proxies' included (the entries under
// "browser/auth/" + identity + "/"): the first failure, to list them or to delete one, is the
// error; the others are still deleted. A store that cannot list its keys is an error.
base::Error ForgetSignIns(secret::Store& store, std::string_view identity);

// One per browser window. Handle runs where the web view reports requests; the rest on the UI
// thread. One lock guards everything below; callbacks run after it is released.
class Auth {
 public:
  // Where remembered sign-ins live; absent: nothing is remembered or read.
  std::shared_ptr<secret::Store> Secrets{};
  std::function<void()> Changed{};  // asks the window to redraw
  std::function<void()> Reload{};   // reloads the page
  base::Clock* Clock = nullptr;     // null: the real clock

  // The answer to send; empty credentials cancel the request (and show the sheet).
  Credentials Handle(const Challenge& c);
  std::optional<browserwin::Sheet> Sheet() const;
  // The user's answer to the sheet; both fields empty close it like Cancel.
  void Submit(const Credentials& answer, bool remember);
  void Cancel();
  // Drops the sheet, the typed answers and the send times, without a redraw.
  void Forget();
  // The identity whose remembered sign-ins the window uses; "incognito" reads and writes none.
  void SetIdentity(std::string id);
  std::string Identity() const;

 private:
  // The remembered sign-in of the key; the lock is held.
  std::optional<Credentials> saved(const std::string& key);
  bool remembering() const;  // the lock is held

  mutable std::mutex mu_;
  std::string identity_ = "default";
  std::optional<browserwin::Sheet> sheet_;
  std::map<std::string, Credentials> answers_;
  std::map<std::string, std::chrono::system_clock::time_point> sent_;
};

}  // namespace wendloft::browserwin
