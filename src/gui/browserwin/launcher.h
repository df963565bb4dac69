// The built-in browser window: the Launcher opens it and reuses it while it is open; each open
// window is a session bound to one identity (a stored one, or the private one), with its web
// view on that identity's web session, the page's events fed to the window's state, and the
// resource watch.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "browser/profiles.h"
#include "gui/browserwin/window.h"
#include "gui/viewmodel/desktop.h"
#include "secret/secret.h"

class QQmlEngine;
class QQuickView;

namespace wendloft::browser {
class Sessions;
}
namespace wendloft::client {
class Client;
}

namespace wendloft::browserwin {

class Session;

// The window's placement is remembered under this key.
inline constexpr std::string_view kStateKey = "browser";

inline const base::Error ErrNoWebSession = base::New("browser: no web session for the identity");

// What the desktop program fills in. UI thread, except profiles.
struct LauncherParts {
  std::shared_ptr<client::Client> Client{};        // the node; absent: nothing is handed over
  browserwin::Host* Host = nullptr;
  browserwin::Prefs* Prefs = nullptr;                // may be absent
  std::shared_ptr<browser::Profiles> Profiles{};    // may be absent
  std::shared_ptr<browser::Sessions> Sessions{};    // the identities' persistent web sessions
  QQmlEngine* Engine = nullptr;                     // the windows' engine
  std::shared_ptr<secret::Store> Secrets{};         // remembered sign-ins; absent: none
  // Keeps the window's placement (under kStateKey); may be absent.
  std::function<void(QQuickView& window)> Remember{};
  // Shows an error box (title, text); absent: logged.
  std::function<void(const std::string& title, const std::string& text)> Alert{};
};

// Filled by the desktop program; lives as long as the program.
class Launcher final : public viewmodel::BrowserLauncher, public LauncherParts {
 public:
  Launcher();
  ~Launcher() override;

  // Shows the window, loading the address when it is not blank.
  void Open(const std::string& address) override;
  // The identity list: Profiles, or one of its own in memory.
  std::shared_ptr<browser::Profiles> profiles();

  // The open window, or null (tests).
  QQuickView* window() const;
  Session* current() const;

 private:
  friend class Session;
  std::unique_ptr<Session> create();
  void closed(Session* s);

  mutable std::mutex mu_;
  std::unique_ptr<Session> current_;  // guarded by mu_
  std::shared_ptr<browser::Profiles> own_;
};

}  // namespace wendloft::browserwin
