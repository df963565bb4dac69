/*
 * Carries sleep, wake and network news from the system bus and the interface watch to the node's
 * sink, and decides when downloads pause on a metered network. Bus signals and replies reach
 * SystemWatch, which remembers the last network state and passes each status to Metered; Metered
 * then tells the sink, the view model and the user, but only when its decision flips. PowerHolds
 * works apart from this, on its own thread, because it waits for logind's answer. Both kinds of
 * sleep lock are descriptors owned by an Inhibitor, so a lock ends when its owner releases,
 * replaces or destroys it.
 */
#include "system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QWindow>

#include "base/context.h"
#include "base/format.h"
#include "gui/notify/dbus.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "logx/log.h"
#include "platform/network.h"
#include "prefs.h"

namespace wendloft::desktop {

namespace {

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// How long a hold request may wait for logind.
constexpr int kInhibitTimeoutMs = 3000;

}  // namespace

// Only these three states count as online; any other value, such as 20, reads as offline.
bool NMOnline(uint state) { return state == 50 || state == 60 || state == 70; }
// 1 and 3 read as metered, so a guessed yes counts like a certain one; 0 and 4 read as not
// metered.
bool NMMetered(uint metered) { return metered == 1 || metered == 3; }

void Metered::network(bool online, bool metered) {
  // A metered network that is offline counts as not metered, so losing the connection lifts the
  // hold and also ends an earlier choice to download anyway.
  const bool now = online && metered;
  if (now != on_) {
    on_ = now;
    // A choice to download anyway holds only until the network changes.
    allowed_ = false;
    logx::Info("the network changed", {{"online", online}, {"metered", metered}});
  }
  // Runs even when the status is the same, so a preference changed in the meantime takes effect
  // with the next report.
  update();
}

void Metered::update() {
  const bool want = on_ && !allowed_ && o_.Preferences && o_.Preferences->MeteredPause();
  // The sink, the model and the user hear only of a change; repeated reports with the same outcome
  // stop here.
  if (want == held_) return;
  held_ = want;
  // Read before the hold goes out, so the note is decided by what was running until now.
  const std::int64_t running = o_.Model ? o_.Model->Overview.Running : 0;
  if (o_.Sys) o_.Sys->HoldForMetered(want);
  // The step captures the model's pointer and the value, not this, so it does not need the Metered
  // object when it runs later; the model must still exist then.
  if (o_.Post && o_.Model) o_.Post([m = o_.Model, want] { m->MeteredHold = want; });
  if (want && running > 0 && notified && !(o_.InFront && o_.InFront())) {
    notified(i18n::T("metered.notify.title"), i18n::T("metered.notify.body"));
  }
}

Inhibitor::~Inhibitor() { release(); }

Inhibitor& Inhibitor::operator=(Inhibitor&& o) noexcept {
  // Without this check, moving an object onto itself would close the very lock it is meant to
  // keep.
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Inhibitor::release() {
  // The field becomes -1 before the close, so a second release does nothing and cannot close a
  // number the system has since given to another file.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

QDBusMessage InhibitCall(const QString& what, const QString& why, const QString& mode) {
  QDBusMessage call = QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
  // With no logind on the bus the call then fails with an error reply instead of making the bus
  // start a service.
  call.setAutoStartService(false);
  call << what << QStringLiteral("Wendloft") << why << mode;
  return call;
}

// Refusals, timeouts and replies without arguments all end in an empty Inhibitor with why set. The
// kept descriptor is a duplicate numbered 3 or higher, clear of the standard streams, and it
// closes on exec so that a child program cannot keep the lock alive.
Inhibitor FromInhibitReply(const QDBusMessage& reply, base::Error& why) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    why = base::New("desktop: logind: " + reply.errorMessage().toStdString());
    return {};
  }
  const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
  if (!fd.isValid()) {
    why = base::New("desktop: logind answered no lock");
    return {};
  }
  // The message's copy closes with it: the hold keeps its own.
  const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
  if (own < 0) {
    why = base::Errorf("desktop: keeping logind's lock: %s", std::strerror(errno));
    return {};
  }
  return Inhibitor(own);
}

// The thread starts inside the initializer list; asker_ is declared last in the class so that the
// mutex, the condition and the flags it uses exist by then.
PowerHolds::PowerHolds(QDBusConnection system)
    : bus_(std::move(system)), asker_([this](std::stop_token stop) { ask(stop); }) {}

// The stop request ends the waits in ask, but a call to logind already under way runs to its
// answer or its 3000 ms limit, so destruction can block that long.
PowerHolds::~PowerHolds() {
  asker_.request_stop();
  asker_.join();
}

void PowerHolds::keepAwake(bool on) {
  std::lock_guard lock(mu_);
  if (on == want_) return;
  want_ = on;
  // Switching off closes the lock here, on the caller's thread; switching on only wakes ask, which
  // fetches the lock later. A past refusal is kept, so switching off and on does not shorten the
  // retry pause.
  if (!on) awake_.release();
  wake_.notify_all();
}

bool PowerHolds::awake() const {
  std::lock_guard lock(mu_);
  return awake_.held();
}

void PowerHolds::ask(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!want_ || awake_.held()) {
      wake_.wait(lock, stop, [this] { return want_ && !awake_.held(); });
      continue;
    }
    // After a refusal at second 10, for example, logind is not asked again before second 70.
    if (refused_ && std::chrono::steady_clock::now() < *refused_ + kInhibitRetry) {
      // Until the next try, or until the hold is no longer wanted.
      wake_.wait_until(lock, stop, *refused_ + kInhibitRetry, [this] { return !want_; });
      continue;
    }
    // The call may block for seconds, so the mutex is let go meanwhile; keepAwake and awake can
    // run, and want_ has to be read again afterwards.
    lock.unlock();
    base::Error why;
    Inhibitor got;
    if (!bus_.isConnected()) {
      why = base::New("desktop: no system bus");
    } else {
      const QDBusMessage reply = bus_.call(
          InhibitCall("sleep", QString::fromStdString(i18n::T("power.downloading")), "block"), QDBus::Block,
          kInhibitTimeoutMs);
      got = FromInhibitReply(reply, why);
    }
    lock.lock();
    if (got.held()) {
      if (refusalLogged_) logx::Info("the computer is kept awake again");
      refused_.reset();
      refusalLogged_ = false;
      // A hold no longer wanted goes with got.
      if (want_) awake_ = std::move(got);
      continue;
    }
    // Taken after the call returned, so the pause counts from the refusal and not from the
    // request.
    refused_ = std::chrono::steady_clock::now();
    if (!refusalLogged_) {
      refusalLogged_ = true;
      logx::Info("no inhibitor", {{"what", "sleep"}, {"mode", "block"}, logx::Err(why)});
    }
  }
}

SystemWatch::SystemWatch(Options o, QObject* parent) : QObject(parent), o_(std::move(o)) {}

SystemWatch::~SystemWatch() {
  if (watch_.joinable()) {
    watch_.request_stop();
    watch_.join();
  }
}

// The signal handlers are connected before the first status query, so a change that happens while
// the query is under way is not lost.
void SystemWatch::Start() {
  QDBusConnection& bus = o_.System;
  if (bus.isConnected()) {
    bus.connect(kLogindService, kLogindPath, kLogindManager, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    takeDelay();
    bus.connect(kNMService, kNMPath, kProperties, "PropertiesChanged", this,
                SLOT(nmChanged(QString, QVariantMap, QStringList)));
    auto* appear = new QDBusServiceWatcher(kNMService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(appear, &QDBusServiceWatcher::serviceRegistered, this, &SystemWatch::nmAppeared);
  }
  query();

  if (o_.WatchPeriod > std::chrono::nanoseconds::zero()) {
    // The thread gets copies of the sink and the period, not this. The stop callback turns the
    // thread's stop request into a cancelled context, which is how the destructor ends
    // WatchNetwork.
    watch_ = std::jthread([sys = o_.Sys, period = o_.WatchPeriod](std::stop_token stop) {
      auto [ctx, cancel] = base::WithCancel(base::Background());
      std::stop_callback ended(stop, [&cancel] { cancel(); });
      platform::WatchNetwork(ctx, period, [&sys] {
        logx::Info("the network changed: what failed for it retries");
        if (sys) sys->NetworkChanged();
      });
    });
  }
}

void SystemWatch::prepareForSleep(bool sleeping) {
  // Set first, so that a delay lock still being asked for is dropped if its answer comes during
  // sleep.
  sleeping_ = sleeping;
  if (sleeping) {
    logx::Info("the system sleeps: transfers pause");
    if (o_.Sys) o_.Sys->Suspend();
    // Transfers are stopped: the system may sleep now.
    delay_.release();
  } else {
    logx::Info("the system wakes: transfers resume");
    if (o_.Sys) o_.Sys->Wake();
    takeDelay();
  }
}

// At most one request is open at a time. After a refusal nothing asks again until the next wake.
void SystemWatch::takeDelay() {
  if (delay_.held() || delayAsked_ || !o_.System.isConnected()) return;
  delayAsked_ = true;
  const QDBusMessage call = InhibitCall("sleep", QString::fromStdString(i18n::T("power.downloading")), "delay");
  auto* pending = new QDBusPendingCallWatcher(o_.System.asyncCall(call, kInhibitTimeoutMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    delayAsked_ = false;
    base::Error why;
    Inhibitor got = FromInhibitReply(w->reply(), why);
    if (!got.held()) {
      logx::Info("no inhibitor", {{"what", "sleep"}, {"mode", "delay"}, logx::Err(why)});
      return;
    }
    // A delay answered once the system went to sleep is let go with got.
    if (!delay_.held() && !sleeping_) delay_ = std::move(got);
  });
}

// The signal carries only the properties that changed, so the other one comes from the stored
// fields. With state_ at 70, a change of Metered to 4 alone gives online and not metered.
void SystemWatch::nmChanged(const QString& iface, const QVariantMap& changed, const QStringList&) {
  if (iface != kNMInterface) return;
  bool any = false;
  if (auto it = changed.find("State"); it != changed.end()) {
    state_ = it->toUInt();
    any = true;
  }
  if (auto it = changed.find("Metered"); it != changed.end()) {
    metered_ = it->toUInt();
    any = true;
  }
  if (any) status(NMOnline(state_), NMMetered(metered_));
}

void SystemWatch::nmAppeared() {
  logx::Info("the network manager appeared");
  query();
}

// Asks NetworkManager once for its State and Metered; the answer comes back on this thread.
void SystemWatch::query() {
  auto none = [this] {
    if (!noNMLogged_) {
      noNMLogged_ = true;
      logx::Info("no network manager: the network counts as online and not metered");
    }
    status(true, false);
  };
  if (!o_.System.isConnected()) {
    none();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kNMService, kNMPath, kProperties, "GetAll");
  call.setAutoStartService(false);
  call << QString(kNMInterface);
  auto* pending = new QDBusPendingCallWatcher(o_.System.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, none](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      none();
      return;
    }
    const auto props = qdbus_cast<QVariantMap>(reply.arguments().at(0));
    // A property missing from the answer falls back to 70 or 0, that is online and not metered,
    // the same as with no network manager.
    state_ = props.value("State", 70U).toUInt();
    metered_ = props.value("Metered", 0U).toUInt();
    status(NMOnline(state_), NMMetered(metered_));
  });
}

void SystemWatch::status(bool online, bool metered) {
  if (online && !wasOnline_) {
    logx::Info("the network is back: what failed for it retries");
    // Sent only on the step from offline to online, and before the hold is decided. wasOnline_
    // starts as true, so a first report of online triggers no retry.
    if (o_.Sys) o_.Sys->NetworkChanged();
  }
  wasOnline_ = online;
  if (o_.Hold) o_.Hold->network(online, metered);
}

// The notifier keeps a reference to notes, so notes must outlive it. Later rounds down to whole
// milliseconds, and its timer is dropped if context is destroyed first. Enabled reads the
// preference and the window state anew on each call.
void WireNotifier(notify::Notifier& n, notify::DBusNotifications& notes, QObject* context,
                  std::shared_ptr<Prefs> prefs, std::function<bool()> inFront) {
  n.Show = [&notes](const notify::Note& note) {
    notes.Show(note, [](base::Error err) {
      if (err) logx::Info("no notification", {logx::Err(err)});
    });
  };
  n.Later = [context](std::chrono::nanoseconds after, std::function<void()> fn) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(after), context, std::move(fn));
  };
  n.Enabled = [prefs = std::move(prefs), inFront = std::move(inFront)] {
    return prefs->Notify() && !(inFront && inFront());
  };
}

void WireMeteredNote(Metered& hold, notify::DBusNotifications& notes, std::shared_ptr<Prefs> prefs) {
  hold.notified = [&notes, prefs = std::move(prefs)](const std::string& title, const std::string& text) {
    // Checked when the note is due, so a change of the preference needs no new wiring.
    if (!prefs->Notify()) return;
    notes.Show({.ID = "metered", .TaskID = {}, .Title = title, .Body = text}, [](base::Error err) {
      if (err) logx::Info("no notification", {logx::Err(err)});
    });
  };
}

bool InFront(const QWindow* w) { return w && w->isVisible() && w->isActive(); }

}  // namespace wendloft::desktop
