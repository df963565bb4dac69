// System events over private buses: a fake logind and a fake NetworkManager on the "system"
// bus and a notification server on the "session" bus, each served from a thread of its own
// so that the program's blocking calls reach them.
#include "system.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ext/sandbox/engine.h"
#include "gui/notify/dbus.h"
#include "gui/testing/bus.h"
#include "gui/testing/items.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "logx/capture.h"
#include "netns_test.h"
#include "open_node.h"
#include "prefs.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

// What the node's sink was told, in order.
class Recorder final : public client::systemEvents {
 public:
  // Each event is kept as one word in a single list, so a test compares the whole sequence at
  // once, including order and unwanted repeats.
  void HoldForMetered(bool on) override { add(on ? "hold" : "release"); }
  void NetworkChanged() override { add("network"); }
  void Suspend() override { add("suspend"); }
  void Wake() override { add("wake"); }
  std::vector<std::string> Calls() const {
    // Hands out a copy under the lock, so a test can compare it while further events arrive.
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void add(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

// A unique connection name per use.
QString connName(const char* what) {
  // Qt looks connections up by name and would hand back an existing one for a name in use. The
  // counter keeps them apart, also when one test has two buses: server-1, client-2, server-3.
  static std::atomic<int> n{0};
  return QStringLiteral("%1-%2").arg(what).arg(++n);
}

}  // namespace

// logind's Manager: hands out one end of a pipe per inhibitor and keeps the other, so a
// release shows as the end of the pipe.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  // fd is the read end of the pipe; the write end is what the program receives as its lock.
  struct Lock {
    QString what, who, why, mode;
    int fd = -1;
  };
  ~FakeLogind() override {
    for (const auto& l : locks_) ::close(l.fd);
  }
  std::vector<Lock> Locks() const {
    std::lock_guard lock(mu_);
    return locks_;
  }
  // Whether every copy of the lock's descriptor was closed.
  bool Released(std::size_t i) const {
    // Works on a copy, so the mutex is free during the poll and Inhibit can still add locks from
    // the serving thread.
    const auto locks = Locks();
    // A lock that was never handed out does not count as released, so a wait on it keeps waiting.
    if (i >= locks.size()) return false;
    pollfd p{.fd = locks[i].fd, .events = POLLIN, .revents = 0};
    // Nothing is ever written to the pipe, and the hang-up shows only once the last write end is
    // closed. The zero timeout makes this a look at the present state, so callers repeat it with
    // WaitFor.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }
  // The locks in a mode that are still held.
  int Held(const QString& mode) const {
    int n = 0;
    const auto locks = Locks();
    // Adds 1 for each lock that matches the mode and is not released. With a released delay lock
    // and a newer open one, the sum for "delay" is 1.
    for (std::size_t i = 0; i < locks.size(); ++i) n += locks[i].mode == mode && !Released(i);
    return n;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return {};
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply leaves, so once the program reports a lock as held, its entry is
      // already in the list.
      locks_.push_back({what, who, why, mode, p[0]});
    }
    // QDBusUnixFileDescriptor makes its own duplicate, so the local write end must be closed as
    // well; left open, it would keep the pipe from ever showing a hang-up.
    QDBusUnixFileDescriptor out(p[1]);
    ::close(p[1]);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Lock> locks_;
};

// NetworkManager's two properties the program reads, and their change signal.
class FakeNM : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
  Q_PROPERTY(uint State READ state)
  Q_PROPERTY(uint Metered READ metered)

 public:
  FakeNM(uint state, uint metered) : state_(state), metered_(metered) {}
  uint state() const { return state_; }
  uint metered() const { return metered_; }
  // Sets what changed and tells it as NetworkManager does.
  void Change(QDBusConnection bus, const QVariantMap& changed) {
    // The test's thread writes these values while property reads are answered on the serving
    // thread, which is why both fields are atomic. They are set before the signal goes out, so a
    // query made in response sees the new values.
    if (changed.contains("State")) state_ = changed["State"].toUInt();
    if (changed.contains("Metered")) metered_ = changed["Metered"].toUInt();
    QDBusMessage sig = QDBusMessage::createSignal(kNMPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // Only the changed entries are sent, so the receiver has to remember the other property
    // itself.
    sig << QString(kNMInterface) << changed << QStringList();
    bus.send(sig);
  }

 private:
  std::atomic<uint> state_;
  std::atomic<uint> metered_;
};

// The notification server: keeps the notes' IDs by summary and the closes.
class NoteServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<std::pair<QString, QString>> Notes() const {
    std::lock_guard lock(mu_);
    return notes_;
  }
  int Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
              const QVariantMap&, int) {
    std::lock_guard lock(mu_);
    // Appends every note and ignores the ID to replace, so a note sent twice shows up as two
    // entries.
    notes_.emplace_back(summary, body);
    // The size after the append serves as the ID: 1 for the first note, 2 for the second, and
    // never 0.
    return static_cast<uint>(notes_.size());
  }
  void CloseNotification(uint) {
    std::lock_guard lock(mu_);
    ++closed_;
  }
  QStringList GetCapabilities() { return {"actions", "body"}; }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<QString, QString>> notes_;
  int closed_ = 0;
};

namespace {

// A private bus whose services run on a thread of their own.
class Served {
 public:
  // When no bus can be started, err holds the reason, the thread does not run and both connections
  // stay unconnected. Users check err before they serve anything.
  Served() {
    auto b = guitest::PrivateBus::Start();
    if (!b) {
      err = b.error().Text();
      return;
    }
    bus_ = std::move(*b);
    server = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), connName("server"));
    client = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), connName("client"));
    thread_.start();
  }
  ~Served() {
    // Off the bus first; then each object goes on its own thread, as Qt wants.
    for (const auto& [service, path] : served_) {
      server.unregisterService(service);
      server.unregisterObject(path);
    }
    // Each delete runs on the serving thread while this one waits for it. The event loop must
    // still be running, so this comes before quit; the other way round the wait would never end.
    for (QObject* o : objects_) QMetaObject::invokeMethod(o, [o] { delete o; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    QDBusConnection::disconnectFromBus(server.name());
    QDBusConnection::disconnectFromBus(client.name());
  }
  // Serves the object at the path under the service name.
  template <class T>
  T* Serve(T* obj, const char* service, const char* path, QDBusConnection::RegisterOptions how) {
    // Moved before it is registered, so that calls from the bus run on the serving thread. If they
    // ran on the test's thread, a blocking call made there would wait for itself.
    obj->moveToThread(&thread_);
    // From here on the object belongs to Served, whose destructor deletes it; tests only borrow
    // the returned pointer.
    objects_.push_back(obj);
    served_.emplace_back(service, path);
    EXPECT_TRUE(server.registerObject(path, obj, how));
    // The name comes after the object, so a client that reacts to the name appearing finds the
    // object already in place.
    EXPECT_TRUE(server.registerService(service));
    return obj;
  }

  std::string err;
  QDBusConnection server{QString()};
  QDBusConnection client{QString()};

 private:
  std::unique_ptr<guitest::PrivateBus> bus_;
  QThread thread_;
  std::vector<QObject*> objects_;
  std::vector<std::pair<QString, QString>> served_;
};

constexpr auto kSlots = QDBusConnection::ExportAllSlots;
constexpr auto kProps = QDBusConnection::ExportAllProperties;

class SystemTest : public ::testing::Test {
 protected:
  // The bus is started while the fixture's members are built, so its failure is known here and
  // skips the test instead of failing it.
  void SetUp() override {
    i18n::SetLanguage("en");
    if (!sys.err.empty()) GTEST_SKIP() << "no private bus: " << sys.err;
    std::filesystem::create_directories(tmp.Join("data"));
    prefs = Prefs::Load(tmp.Join("data").string());
  }
  Metered::Options holdOptions() {
    // Post runs its step at once, so m.MeteredHold can be checked right after a call. InFront
    // reads the fixture's flag each time, so a test may change front after the hold is built.
    return {.Model = &m, .Preferences = prefs, .Sys = events, .Post = [](std::function<void()> f) { f(); },
            .InFront = [this] { return front; }};
  }
  // Serve takes only what the flags export: slots for logind, and properties for the network
  // manager below.
  FakeLogind* logind() { return sys.Serve(new FakeLogind, kLogindService, kLogindPath, kSlots); }
  FakeNM* nm(uint state, uint metered) { return sys.Serve(new FakeNM(state, metered), kNMService, kNMPath, kProps); }
  std::unique_ptr<SystemWatch> watch(Metered* hold) {
    // A zero period turns the interface watch off, so the events a test sees come from its private
    // bus and not from the machine's real network.
    auto w = std::make_unique<SystemWatch>(SystemWatch::Options{
        .System = sys.client, .Sys = events, .Hold = hold, .WatchPeriod = std::chrono::nanoseconds::zero()});
    w->Start();
    return w;
  }

  testing::TempDir tmp;
  Served sys;
  std::shared_ptr<Prefs> prefs;
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  viewmodel::Model m;
  bool front = false;
};

// The rows cover offline, not metered, held, allowed by the user, and pause switched off; only the
// third ends with a hold.
TEST_F(SystemTest, MeteredHoldFollowsItsTable) {
  struct Row {
    bool online, metered, allowed, pause, held;
  };
  const Row rows[] = {
      {false, true, false, true, false}, {true, false, false, true, false}, {true, true, false, true, true},
      {true, true, true, true, false},   {true, true, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.online << r.metered << r.allowed << r.pause);
    auto rec = std::make_shared<Recorder>();
    // Must be replaced before holdOptions copies the pointer, so that each row starts with an
    // empty record.
    events = rec;
    prefs->SetMeteredPause(r.pause);
    m.MeteredHold = false;
    Metered hold(holdOptions());
    hold.network(r.online, r.metered);
    if (r.allowed) hold.allow();
    hold.network(r.online, r.metered);  // the same status again changes nothing
    EXPECT_EQ(hold.held(), r.held);
    EXPECT_EQ(m.MeteredHold, r.held);
    // An allowed row first holds and then releases, because allow comes after the first report.
    // With the pause off neither call is made, so the list is empty.
    EXPECT_EQ(rec->Calls(), r.held ? Calls{"hold"} : (r.allowed && r.pause ? Calls{"hold", "release"} : Calls{}));
  }
}

// Allowing releases the first hold. The unmetered report then clears that choice without a call,
// since nothing is held, and the next metered report holds again. The last release comes from the
// preference.
TEST_F(SystemTest, DownloadAnywayLastsUntilTheNetworkChangesAndPauseOffReleases) {
  Metered hold(holdOptions());
  hold.network(true, true);
  hold.allow();
  EXPECT_FALSE(hold.held());
  hold.network(true, false);
  hold.network(true, true);
  EXPECT_TRUE(hold.held());
  prefs->SetMeteredPause(false);
  // The hold does not follow the preference by itself here; update makes it read the new value.
  hold.update();
  EXPECT_FALSE(hold.held());
  EXPECT_FALSE(m.MeteredHold);
  EXPECT_EQ(events->Calls(), (Calls{"hold", "release", "hold", "release"}));
}

TEST_F(SystemTest, MeteredNoteOnlyWhenSomethingRunsAndTheWindowIsAway) {
  struct Case {
    const char* name;
    std::int64_t running;
    bool front, notify;
    int notes;
  };
  const Case cases[] = {
      {"hidden, two running", 2, false, true, 1},
      {"in front", 2, true, true, 0},
      {"nothing running", 0, false, true, 0},
      {"notify off", 2, false, false, 0},
  };
  // Notes go over a second private bus, separate from the one that stands for the system bus.
  Served session;
  ASSERT_TRUE(session.err.empty()) << session.err;
  auto* server = session.Serve(new NoteServer, notify::kNotificationsService, notify::kNotificationsPath, kSlots);
  notify::DBusNotifications notes(session.client);
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.Overview.Running = c.running;
    front = c.front;
    prefs->SetNotify(c.notify);
    Metered hold(holdOptions());
    WireMeteredNote(hold, notes, prefs);
    hold.network(true, true);
    // The second report is the same, so it must not produce a second note.
    hold.network(true, true);
    ASSERT_TRUE(hold.held());
    // A note shown after this marker would come after one that is due now.
    notes.Show({.ID = "marker", .TaskID = {}, .Title = "marker", .Body = {}});
    ASSERT_TRUE(guitest::WaitFor(
        [&] { return server->Notes().size() > seen && server->Notes().back().first == "marker"; }));
    const auto got = server->Notes();
    // One of the new entries is the marker itself. In the first case seen is 0 and the server has
    // 2 notes, so 1 was shown; in the second seen is 2 and the server has 3, so none was.
    const auto shown = static_cast<int>(got.size() - seen) - 1;
    EXPECT_EQ(shown, c.notes);
    if (c.notes == 1) {
      EXPECT_EQ(got[seen].first, "Downloads Paused");
      EXPECT_EQ(got[seen].second, "The network is metered. You can choose to download anyway in Wendloft.");
    }
    // The server keeps its notes across all cases, so the next case counts from here.
    seen = got.size();
  }
}

TEST_F(SystemTest, NotifierIsEnabledWithNotifyOnAndTheWindowAway) {
  Served session;
  ASSERT_TRUE(session.err.empty()) << session.err;
  notify::DBusNotifications notes(session.client);
  notify::Notifier n;
  QObject ctx;
  WireNotifier(n, notes, &ctx, prefs, [this] { return front; });
  EXPECT_TRUE(n.Enabled());
  // Nothing is wired again: Enabled must notice both the window and the preference when it is
  // called.
  front = true;
  EXPECT_FALSE(n.Enabled());
  front = false;
  prefs->SetNotify(false);
  EXPECT_FALSE(n.Enabled());
  bool ran = false;
  // The timer fires only from the event loop, so the flag is waited for instead of checked at
  // once.
  n.Later(std::chrono::milliseconds(1), [&] { ran = true; });
  EXPECT_TRUE(guitest::WaitFor([&] { return ran; }));
}

TEST_F(SystemTest, SleepAndWakeReachTheSinkWithADelayHeldAround) {
  auto* fake = logind();
  logx::CaptureDefault logs;
  // No metered hold is attached, so the recorder sees only what the watch itself sends.
  auto w = watch(nullptr);
  // The delay lock is asked for without blocking, so it arrives some time after Start has
  // returned.
  ASSERT_TRUE(guitest::WaitFor([&] { return w->delaying(); }));
  ASSERT_EQ(fake->Locks().size(), 1u);
  EXPECT_EQ(fake->Locks()[0].what, "sleep");
  EXPECT_EQ(fake->Locks()[0].who, "Wendloft");
  EXPECT_EQ(fake->Held("delay"), 1);

  auto sleep = [&](bool on) {
    QDBusMessage sig = QDBusMessage::createSignal(kLogindPath, kLogindManager, "PrepareForSleep");
    sig << on;
    // Sent from the serving side's connection, which owns logind's name, as the watch listens for
    // signals from that service.
    sys.server.send(sig);
  };
  sleep(true);
  ASSERT_TRUE(guitest::WaitFor([&] { return events->Calls() == Calls{"suspend"}; }));
  // Suspend is recorded before the lock is let go, so its release needs a wait of its own.
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Released(0); }));
  EXPECT_EQ(fake->Held("delay"), 0);
  sleep(false);
  ASSERT_TRUE(guitest::WaitFor([&] { return events->Calls() == (Calls{"suspend", "wake"}); }));
  // Waking asks for a fresh lock. The first stays in the fake's list as released, so the count
  // below is 1 and not 2.
  EXPECT_TRUE(guitest::WaitFor([&] { return w->delaying(); }));
  EXPECT_EQ(fake->Held("delay"), 1);
  const std::string text = logs.Text();
  EXPECT_NE(text.find("the system sleeps: transfers pause"), std::string::npos);
  EXPECT_NE(text.find("the system wakes: transfers resume"), std::string::npos);
  // Destroying the watch has to give the lock back too, or the system would go on waiting for a
  // program that no longer listens.
  w.reset();
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Held("delay") == 0; }));
}

TEST_F(SystemTest, NetworkManagerStatusDrivesTheHoldAndRetries) {
  auto* fake = nm(70, 1);  // connected, metered
  Metered hold(holdOptions());
  auto w = watch(&hold);
  // A start on a metered network holds at once.
  ASSERT_TRUE(guitest::WaitFor([&] { return hold.held(); }));
  EXPECT_TRUE(m.MeteredHold);

  // Only Metered is in the signal, so the watch has to combine it with the State of 70 it got from
  // its first query.
  fake->Change(sys.server, {{"Metered", 4U}});  // guessed no
  ASSERT_TRUE(guitest::WaitFor([&] { return !hold.held(); }));
  // The three changes are sent without waits in between. They arrive in the order sent, so waiting
  // for the hold after the last one covers them all.
  fake->Change(sys.server, {{"State", 20U}});  // disconnected: nothing to retry
  fake->Change(sys.server, {{"Metered", 3U}});  // guessed yes, still offline
  fake->Change(sys.server, {{"State", 70U}});   // back, metered
  ASSERT_TRUE(guitest::WaitFor([&] { return hold.held(); }));
  // Going offline and turning metered while offline add nothing. The return to 70 gives the retry
  // first and then the hold. The start gives no retry, since the watch assumes it was online
  // before.
  EXPECT_EQ(events->Calls(), (Calls{"hold", "release", "network", "hold"}));
}

TEST_F(SystemTest, WithoutNetworkManagerOnlineUntilItAppears) {
  logx::CaptureDefault logs;
  Metered hold(holdOptions());
  auto w = watch(&hold);
  // The log line shows that the query failed and the fallback status was applied before the fake
  // joins the bus.
  ASSERT_TRUE(guitest::WaitFor([&] { return logs.Text().find("no network manager") != std::string::npos; }));
  EXPECT_FALSE(hold.held());
  // Registering the name makes the watch query again, and State 60 with Metered 1 reads as online
  // and metered.
  nm(60, 1);
  ASSERT_TRUE(guitest::WaitFor([&] { return hold.held(); }));
  // No "network" entry: the fallback already counted as online, so the manager's arrival is not a
  // return from offline.
  EXPECT_EQ(events->Calls(), Calls{"hold"});
}

TEST_F(SystemTest, KeepAwakeHoldsOneBlockWhileOn) {
  auto* fake = logind();
  PowerHolds holds(sys.client);
  holds.keepRunning(true);  // nothing to take here
  EXPECT_TRUE(fake->Locks().empty());
  holds.keepAwake(true);
  // The second call finds the hold already wanted and returns, so logind sees a single request.
  holds.keepAwake(true);
  ASSERT_TRUE(guitest::WaitFor([&] { return holds.awake(); }));
  ASSERT_EQ(fake->Locks().size(), 1u);
  const auto l = fake->Locks()[0];
  EXPECT_EQ(l.what, "sleep");
  EXPECT_EQ(l.who, "Wendloft");
  EXPECT_EQ(l.why, "Wendloft is downloading");
  EXPECT_EQ(l.mode, "block");
  EXPECT_FALSE(fake->Released(0));
  holds.keepAwake(false);
  // keepAwake(false) closes the lock before it returns, so this needs no wait. The pipe's end is
  // waited for below, because the bus may close its copy later.
  EXPECT_FALSE(holds.awake());
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Released(0); }));
  holds.keepAwake(true);
  // There was no refusal before, so the new lock is asked for straight away and not after the
  // retry pause.
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Held("block") == 1; }));
}

TEST_F(SystemTest, KeepAwakeWithoutLogindAsksOnceAndSaysSoOnce) {
  logx::CaptureDefault logs;
  PowerHolds holds(sys.client);
  // Every refresh wants the hold again; logind is not there to give it.
  for (int i = 0; i < 20; ++i) {
    holds.keepAwake(true);
    // Switches off after i = 4, 9, 14 and 19, so the hold is dropped and wanted again several
    // times; neither may lead to a second try or a second log line.
    if (i % 5 == 4) holds.keepAwake(false);
  }
  holds.keepAwake(true);
  // The line is logged after the refusal time is stored, so from here on the retry pause is in
  // force.
  ASSERT_TRUE(guitest::WaitFor([&] { return logs.Text().find("no inhibitor") != std::string::npos; }));
  // Logind arrives: the hold waits for the next try, a minute after the refusal.
  auto* fake = logind();
  for (int i = 0; i < 20; ++i) holds.keepAwake(true);
  EXPECT_FALSE(holds.awake());
  EXPECT_TRUE(fake->Locks().empty());
  const std::string text = logs.Text();
  // The first and the last match are at the same place only if the line was logged exactly once.
  EXPECT_EQ(text.find("no inhibitor"), text.rfind("no inhibitor")) << text;
}

// The real node under sleep and wake, in a network namespace of its own: a throttled
// download goes back to the queue and runs again.
TEST_F(SystemTest, SleepPutsTheRealNodesDownloadBackInTheQueue) {
  WL_RUN_INSIDE();
  testing::HttpServer http;
  ASSERT_FALSE(http.Start());
  // The body is 64 << 20 = 67,108,864 bytes and the rate 64 << 10 = 65,536, so the size is 1024
  // times the rate and the download is still unfinished when the sleep signal comes.
  http.Serve("/big.bin", {.body = testing::Body::Generated(1, 64 << 20), .rate = 64 << 10});
  auto node = openCore({.DataDir = tmp.Join("node").string(), .SaveDir = tmp.Join("saved").string(), .Version = "1.0"});
  ASSERT_TRUE(node) << node.error().Text();
  auto* fake = logind();
  // Here the sink is the node's own and not the recorder, so the effect shows in the task's
  // status.
  auto w = std::make_unique<SystemWatch>(SystemWatch::Options{
      .System = sys.client, .Sys = node->events, .Hold = nullptr, .WatchPeriod = std::chrono::nanoseconds::zero()});
  w->Start();
  auto t = node->client->Add(base::Background(), http.URL("/big.bin"), "");
  ASSERT_TRUE(t) << t.error().Text();
  auto status = [&] {
    auto got = node->client->Task(t->ID);
    // A failed lookup gives an empty status, which matches none of the awaited ones, so the wait
    // simply goes on.
    return got ? got->Status : std::string();
  };
  ASSERT_TRUE(guitest::WaitFor([&] { return status() == "downloading"; })) << status();
  QDBusMessage sig = QDBusMessage::createSignal(kLogindPath, kLogindManager, "PrepareForSleep");
  sig << true;
  sys.server.send(sig);
  // The task must be back in the queue, neither failed nor paused for good, since it has to start
  // again on wake without the user.
  ASSERT_TRUE(guitest::WaitFor([&] { return status() == "queued"; })) << status();
  // The bus may still hold its copy of the descriptor for a moment.
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Held("delay") == 0; }));
  QDBusMessage wake = QDBusMessage::createSignal(kLogindPath, kLogindManager, "PrepareForSleep");
  wake << false;
  sys.server.send(wake);
  EXPECT_TRUE(guitest::WaitFor([&] { return status() == "downloading"; })) << status();
  // The watch takes its next delay lock from the bus's answer, after the transfers resume.
  EXPECT_TRUE(guitest::WaitFor([&] { return fake->Held("delay") == 1; })) << fake->Held("delay");
  // The watch goes first, while the node whose sink it calls is still open.
  w.reset();
  node->close();
  sandbox::StopEngine();
}

}  // namespace
}  // namespace wendloft::desktop

#include "system_test.moc"
