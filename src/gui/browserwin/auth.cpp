/*
 * Answers the sign-in challenges of a web view and keeps what the user chose to remember. Handle
 * returns a typed answer, else a remembered one, else it opens the sheet and returns empty
 * credentials. Submit stores the answer under the challenge's key and asks for a reload, so that
 * the challenge comes again and Handle finds it. The sheet, the answers, the times of sending and
 * the identity are shared under mu_; Changed and Reload are called after it is released, since
 * their handlers may call back into Auth.
 */
#include "gui/browserwin/auth.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/ascii.h"
#include "base/format.h"
#include "browser/profiles.h"

namespace wendloft::browserwin {

namespace {

std::string protocolOf(const Challenge& c) {
  std::string p = base::ToLowerASCII(c.Protocol);
  return p.empty() ? std::string("http") : p;
}

// The port, or the scheme's own when the web view gave none; a proxy's unknown port stays 0.
int portOf(const Challenge& c) {
  if (c.Port > 0 || c.Proxy) return c.Port;
  return protocolOf(c) == "https" ? 443 : 80;
}

std::string place(const Challenge& c) {
  std::string host = base::ToLowerASCII(c.Host) + ":" + std::to_string(portOf(c));
  return c.Proxy ? "proxy/" + host : protocolOf(c) + "://" + host;
}

}  // namespace

std::string challengeKey(const Challenge& c) {
  std::string host = base::ToLowerASCII(c.Host) + ":" + std::to_string(portOf(c));
  return (c.Proxy ? "proxy " + host : protocolOf(c) + "://" + host) + "|" + c.Realm;
}

std::string SecretKey(const std::string& identity, const Challenge& c) {
  return std::string(kAuthPrefix) + identity + "/" + place(c);
}

base::Error ForgetSignIns(secret::Store& store, std::string_view identity) {
  auto* lister = dynamic_cast<secret::KeyLister*>(&store);
  if (lister == nullptr) return base::New("browser: the secret store cannot list the remembered sign-ins");
  // The closing slash keeps the identity "work" from matching the keys of "work2".
  auto keys = lister->Keys(std::string(kAuthPrefix) + std::string(identity) + "/");
  if (!keys) return base::Errorf("browser: listing the identity's remembered sign-ins: %w", keys.error());
  base::Error first;
  for (const std::string& key : *keys) {
    // A failed delete does not stop the rest; the first error is returned at the end.
    if (base::Error err = store.Delete(key); err && !first) {
      first = base::Errorf("browser: forgetting a remembered sign-in: %w", err);
    }
  }
  return first;
}

// Reads identity_ without locking: callers hold mu_.
bool Auth::remembering() const { return Secrets != nullptr && identity_ != browser::kIncognito; }

std::optional<Credentials> Auth::saved(const std::string& key) {
  if (!remembering()) return std::nullopt;
  auto value = Secrets->Get(key);
  if (!value || value->empty()) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which fails the object test below.
  auto j = nlohmann::json::parse(*value, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  // A missing member reads as empty, but one that is not a string makes the whole entry count as
  // not saved.
  auto member = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto user = member("user");
  auto password = member("password");
  if (!user || !password) return std::nullopt;
  Credentials c{.User = *user, .Password = *password};
  if (c.empty()) return std::nullopt;
  return c;
}

Credentials Auth::Handle(const Challenge& c) {
  const std::string key = challengeKey(c);
  base::Clock& clock = Clock != nullptr ? *Clock : base::RealClock();
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    const auto now = clock.Now();
    if (auto it = answers_.find(key); it != answers_.end()) {
      Credentials answer = std::move(it->second);
      // Removed so that it is used once. If it is refused, the next challenge must reach the sheet
      // and not send it again.
      answers_.erase(it);
      sent_[key] = now;
      return answer;
    }
    auto at = sent_.find(key);
    // The same challenge again within kAuthRepeat of an answer is taken as a refusal.
    const bool repeat = at != sent_.end() && now - at->second < kAuthRepeat;
    const std::string secretKey = SecretKey(identity_, c);
    auto remembered = saved(secretKey);
    if (remembered && !repeat) {
      sent_[key] = now;
      return *remembered;
    }
    // Reached with a remembered answer only on a repeat, so it is deleted rather than sent again.
    if (remembered) (void)Secrets->Delete(secretKey);
    sent_.erase(key);
    sheet_ = browserwin::Sheet{.Challenge = c, .Failed = repeat, .CanRemember = identity_ != browser::kIncognito};
    changed = Changed;
  }
  if (changed) changed();
  return {};
}

std::optional<Sheet> Auth::Sheet() const {
  std::lock_guard lock(mu_);
  return sheet_;
}

void Auth::Submit(const Credentials& answer, bool remember) {
  bool reload = false;
  {
    std::lock_guard lock(mu_);
    // Taking the sheet makes a second Submit harmless: it finds none and stores nothing.
    std::optional<browserwin::Sheet> sheet = std::exchange(sheet_, std::nullopt);
    if (sheet && !answer.empty()) {
      answers_[challengeKey(sheet->Challenge)] = answer;
      if (remember && remembering()) {
        nlohmann::ordered_json j;
        j["user"] = answer.User;
        j["password"] = answer.Password;
        // Text that is not UTF-8 cannot be written: nothing is remembered.
        try {
          (void)Secrets->Set(SecretKey(identity_, sheet->Challenge), j.dump());
        } catch (const nlohmann::json::exception&) {
        }
      }
      reload = true;
    }
  }
  if (Changed) Changed();
  // Comes after the answer is stored, because the reload brings the challenge back to Handle. An
  // empty answer only closes the sheet.
  if (reload && Reload) Reload();
}

void Auth::Cancel() {
  {
    std::lock_guard lock(mu_);
    sheet_.reset();
  }
  if (Changed) Changed();
}

// Clears what is held in memory; sign-ins in the secret store stay until ForgetSignIns.
void Auth::Forget() {
  std::lock_guard lock(mu_);
  sheet_.reset();
  answers_.clear();
  sent_.clear();
}

void Auth::SetIdentity(std::string id) {
  std::lock_guard lock(mu_);
  identity_ = id.empty() ? std::string(browser::kDefaultProfile) : std::move(id);
}

std::string Auth::Identity() const {
  std::lock_guard lock(mu_);
  return identity_;
}

}  // namespace wendloft::browserwin
