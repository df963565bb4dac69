// What the system tells the program, carried to the node and to the user: sleep and wake
// (logind), network changes and metered networks (NetworkManager and the interface watch),
// the power holds that keep the system awake while downloads run, and the desktop
// notifier's means of showing notes.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QDBusMessage>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/client.h"
#include "gui/notify/notify.h"

class QWindow;

namespace wendloft::viewmodel {
class Model;
}
namespace wendloft::notify {
class DBusNotifications;
}

namespace wendloft::desktop {

class Prefs;

inline constexpr const char* kLogindService = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kNMService = "org.freedesktop.NetworkManager";
inline constexpr const char* kNMPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kNMInterface = "org.freedesktop.NetworkManager";
// The period of the interface watch.
inline constexpr std::chrono::seconds kNetworkWatchPeriod{5};

// NetworkManager's State and Metered, read as online and metered.
bool NMOnline(uint state);
bool NMMetered(uint metered);

// The metered-network hold. Touched on the UI thread only.
class Metered {
 public:
  struct Options {
    viewmodel::Model* Model = nullptr;
    std::shared_ptr<desktop::Prefs> Preferences{};
    std::shared_ptr<client::systemEvents> Sys{};
    // Hands a step to the UI thread (the main window's post).
    std::function<void(std::function<void()>)> Post{};
    // Whether the main window is visible and has the focus.
    std::function<bool()> InFront{};
  };
  explicit Metered(Options o) : o_(std::move(o)) {}

  // The network status as last reported.
  void network(bool online, bool metered);
  // Decides the hold again.
  void update();
  // The user chose to download anyway on this metered network.
  void allow() {
    allowed_ = true;
    update();
  }
  bool held() const { return held_; }

  // Shows a desktop note with a title and a text; empty: none.
  std::function<void(const std::string& title, const std::string& text)> notified{};

 private:
  Options o_;
  bool on_ = false;
  bool allowed_ = false;
  bool held_ = false;
};

// A logind inhibitor: the descriptor logind hands out; closing it releases the lock.
class Inhibitor {
 public:
  Inhibitor() = default;
  explicit Inhibitor(int fd) : fd_(fd) {}
  ~Inhibitor();
  Inhibitor(Inhibitor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Inhibitor& operator=(Inhibitor&& o) noexcept;
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// The message logind's Inhibit for what ("sleep") in mode ("block", "delay").
QDBusMessage InhibitCall(const QString& what, const QString& why, const QString& mode);
// The inhibitor in logind's answer; an empty one with the reason when there is none.
Inhibitor FromInhibitReply(const QDBusMessage& reply, base::Error& why);

// After logind refused to keep the system awake, how long until it is asked again.
inline constexpr std::chrono::seconds kInhibitRetry{60};

// The power holds: safe to call from any thread. Logind is asked on a thread of the holds'
// own, once while the hold is wanted and not held; after a refusal (or no answer, or no
// logind) at most once every kInhibitRetry, and the refusal is logged once until a hold works.
class PowerHolds {
 public:
  explicit PowerHolds(QDBusConnection system);
  ~PowerHolds();
  PowerHolds(const PowerHolds&) = delete;
  PowerHolds& operator=(const PowerHolds&) = delete;
  // Keeps the system from sleeping (the display may) while on.
  void keepAwake(bool on);
  // Linux has no notion of a program being suspended or throttled: nothing is taken.
  void keepRunning(bool) {}
  // Whether the system is kept awake now.
  bool awake() const;

 private:
  void ask(std::stop_token stop);

  QDBusConnection bus_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  bool want_ = false;
  Inhibitor awake_;
  std::optional<std::chrono::steady_clock::time_point> refused_;
  bool refusalLogged_ = false;
  std::jthread asker_;
};

// Follows sleep, wake and the network on the system bus and the interface list, for the
// node's sink and the metered hold. Lives on the UI thread.
class SystemWatch : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QDBusConnection System;
    std::shared_ptr<client::systemEvents> Sys{};
    Metered* Hold = nullptr;
    // The interface watch's period; zero: no interface watch.
    std::chrono::nanoseconds WatchPeriod = kNetworkWatchPeriod;
  };
  explicit SystemWatch(Options o, QObject* parent = nullptr);
  ~SystemWatch() override;

  // Registers the handlers, takes the sleep delay and starts the status query and the watch.
  void Start();
  // Whether a sleep delay is held now.
  bool delaying() const { return delay_.held(); }

 private slots:
  void prepareForSleep(bool sleeping);
  void nmChanged(const QString& iface, const QVariantMap& changed, const QStringList& invalidated);
  void nmAppeared();

 private:
  void query();
  void status(bool online, bool metered);
  // Asks logind for the sleep delay, without waiting for its answer.
  void takeDelay();

  Options o_;
  Inhibitor delay_;
  bool delayAsked_ = false;
  bool sleeping_ = false;
  bool wasOnline_ = true;
  uint state_ = 70;
  uint metered_ = 0;
  bool noNMLogged_ = false;
  std::jthread watch_;
};

// The desktop notifier's three functions over the notes on the bus: Show (never blocks),
// Later (a timer on the context), Enabled (Notify on and the main window not in front).
void WireNotifier(notify::Notifier& n, notify::DBusNotifications& notes, QObject* context,
                  std::shared_ptr<Prefs> prefs, std::function<bool()> inFront);

// The metered hold's note: with Notify on, "metered" on the notes.
void WireMeteredNote(Metered& hold, notify::DBusNotifications& notes, std::shared_ptr<Prefs> prefs);

// Whether the window is visible and has the focus.
bool InFront(const QWindow* w);

}  // namespace wendloft::desktop
