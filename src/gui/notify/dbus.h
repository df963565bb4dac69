// Notes shown by the desktop's notification service, org.freedesktop.Notifications on a D-Bus
// connection. Calls never block the GUI thread: answers come back through its event loop.
// The server's numbers are mapped back to the notes' string IDs; a note shown again with the
// same ID replaces the one on screen.
//
//   notify::DBusNotifications bus(QDBusConnection::sessionBus());
//   QObject::connect(&bus, &DBusNotifications::clicked, [&](const QString& id) { ... });
//   bus.Show(note, [](base::Error err) { if (err) logx::Warn("notify: showing failed", {logx::Err(err)}); });
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gui/notify/notify.h"

class QDBusPendingCallWatcher;

namespace wendloft::notify {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The application name the notes carry.
inline constexpr const char* kAppName = "Wendloft";
// The action a click on the note's body invokes.
inline constexpr const char* kDefaultAction = "default";

// The body as notification servers read it: servers take markup in bodies, so "&", "<" and
// ">" are written as "&amp;", "&lt;" and "&gt;".
std::string EscapeBody(std::string_view body);

class DBusNotifications : public QObject {
  Q_OBJECT

 public:
  explicit DBusNotifications(QDBusConnection bus, QObject* parent = nullptr);
  ~DBusNotifications() override;

  // Hands the note to the server; done, when given, hears on the GUI thread how that went
  // (an error when no server answers or the bus is not connected).
  void Show(const Note& note, std::function<void(base::Error)> done = {});
  // Takes the note with the string ID off the screen.
  void Close(std::string_view id);
  // Takes every note of this program off the screen.
  void CloseAll();

 signals:
  // The user clicked the note with this string ID.
  void clicked(const QString& id);
  // The server took the note with this string ID away (expired, dismissed or closed).
  void closed(const QString& id);

 private slots:
  void actionInvoked(uint number, const QString& action);
  void notificationClosed(uint number, uint reason);

 private:
  struct queued {
    Note note;
    std::function<void(base::Error)> done;
  };
  void send(const Note& note, std::function<void(base::Error)> done);
  void answered(const std::string& id, QDBusPendingCallWatcher* call, const std::function<void(base::Error)>& done);
  void closeNumber(uint number);

  QDBusConnection bus_;
  std::map<std::string, uint> numbers_{};  // string ID → the server's number
  std::map<uint, std::string> ids_{};      // and back
  std::set<std::string> sending_{};        // IDs whose Notify has not been answered yet
  std::map<std::string, queued> next_{};   // the latest note for an ID in sending_
  std::set<std::string> closing_{};        // IDs in sending_ to close once answered
};

}  // namespace wendloft::notify
