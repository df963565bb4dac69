/*
 * Sends notes to the desktop's notification service and turns its answers and signals back into
 * the notes' string IDs. For each ID one Notify is in flight at a time: Show either sends or parks
 * the note in next_, and the answer records the server's number, carries out a Close asked for
 * meanwhile and then sends the parked note. That wait is needed because a replacement must carry
 * the number the server gave the note before. Signals are looked up in ids_, so a number with no
 * entry there is dropped.
 */
#include "gui/notify/dbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace wendloft::notify {
namespace {

// The length is passed along because a string_view need not end in a null byte.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QDBusMessage Call(const char* method) {
  return QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsInterface, method);
}

}  // namespace

std::string EscapeBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  // Each "&" is escaped, also one that already begins an entity: "&amp;" goes out as "&amp;amp;",
  // so the reader sees the text as it was written. The three characters are ASCII, so multi-byte
  // UTF-8 passes through unchanged.
  for (const char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

DBusNotifications::DBusNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  // Matched on the service's owner, so other peers cannot fake a click.
  bus_.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "ActionInvoked", this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "NotificationClosed", this,
               SLOT(notificationClosed(uint, uint)));
}

DBusNotifications::~DBusNotifications() {
  bus_.disconnect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "ActionInvoked", this,
                  SLOT(actionInvoked(uint, QString)));
  bus_.disconnect(kNotificationsService, kNotificationsPath, kNotificationsInterface, "NotificationClosed", this,
                  SLOT(notificationClosed(uint, uint)));
}

void DBusNotifications::Show(const Note& note, std::function<void(base::Error)> done) {
  if (!bus_.isConnected()) {
    // Here done runs before Show returns; for a note that is sent it runs later, from the event
    // loop.
    if (done) done(base::New("notify: no session bus"));
    return;
  }
  if (sending_.contains(note.ID)) {
    // Replacing needs the server's number for the first; the newest waits for it.
    auto& slot = next_[note.ID];
    // The overtaken note will not be sent, yet its caller still hears back, with an empty error.
    if (slot.done) slot.done({});
    slot = queued{note, std::move(done)};
    // A newer Show cancels an earlier Close of the same ID. Close in turn empties next_, so the
    // later of the two calls wins.
    closing_.erase(note.ID);
    return;
  }
  send(note, std::move(done));
}

void DBusNotifications::send(const Note& note, std::function<void(base::Error)> done) {
  // 0 asks the server for a new note; a known number asks it to replace that one.
  uint replaces = 0;
  if (auto it = numbers_.find(note.ID); it != numbers_.end()) replaces = it->second;
  QDBusMessage msg = Call("Notify");
  msg << QString(kAppName) << replaces << QString() << Q(note.Title) << Q(EscapeBody(note.Body))
      << QStringList{kDefaultAction, QString()} << QVariantMap{} << -1;
  sending_.insert(note.ID);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, id = note.ID, done = std::move(done)](QDBusPendingCallWatcher* w) { answered(id, w, done); });
}

void DBusNotifications::answered(const std::string& id, QDBusPendingCallWatcher* call,
                                 const std::function<void(base::Error)>& done) {
  call->deleteLater();
  sending_.erase(id);
  QDBusPendingReply<uint> reply = *call;
  base::Error err;
  if (reply.isError()) {
    err = base::New("notify: the notification service did not take the note: " +
                    reply.error().name().toStdString() + ": " + reply.error().message().toStdString());
  } else {
    const uint number = reply.value();
    // If the server answered a replacement of 5 with 7, the entry for 5 goes, so a late signal
    // about 5 no longer reaches this ID.
    if (auto old = numbers_.find(id); old != numbers_.end() && old->second != number) ids_.erase(old->second);
    numbers_[id] = number;
    ids_[number] = id;
  }
  // After a failed Notify numbers_ may still hold the number of an earlier showing, which is then
  // the one closed.
  if (closing_.erase(id) > 0) {
    if (auto it = numbers_.find(id); it != numbers_.end()) closeNumber(it->second);
  }
  auto next = next_.extract(id);
  if (done) done(err);
  if (!next.empty()) send(next.mapped().note, std::move(next.mapped().done));
}

void DBusNotifications::Close(std::string_view id) {
  const std::string key(id);
  if (sending_.contains(key)) {
    if (auto next = next_.extract(key); !next.empty() && next.mapped().done) next.mapped().done({});
    closing_.insert(key);
    return;
  }
  // The entry stays until NotificationClosed arrives; an ID without a number sends nothing.
  if (auto it = numbers_.find(key); it != numbers_.end()) closeNumber(it->second);
}

void DBusNotifications::CloseAll() {
  for (const std::string& id : sending_) Close(id);
  for (const auto& [id, number] : numbers_) closeNumber(number);
}

void DBusNotifications::closeNumber(uint number) {
  if (!bus_.isConnected()) return;
  QDBusMessage msg = Call("CloseNotification");
  msg << number;
  bus_.asyncCall(msg);
}

void DBusNotifications::actionInvoked(uint number, const QString& action) {
  if (action != QLatin1String(kDefaultAction)) return;
  auto it = ids_.find(number);
  if (it == ids_.end()) return;  // another program's note
  emit clicked(Q(it->second));
}

void DBusNotifications::notificationClosed(uint number, uint /*reason*/) {
  auto it = ids_.find(number);
  if (it == ids_.end()) return;
  // Copied first, since erasing the entry destroys the string that closed needs.
  const std::string id = it->second;
  ids_.erase(it);
  if (auto n = numbers_.find(id); n != numbers_.end() && n->second == number) numbers_.erase(n);
  emit closed(Q(id));
}

}  // namespace wendloft::notify
