// Notes over a private D-Bus bus, to a small notification server written here.
#include "gui/notify/dbus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "gui/testing/bus.h"

namespace wendloft::notify {

// The server side of org.freedesktop.Notifications: numbers its notes from 1, keeps what it
// was given, and tells clicks and closes as signals.
class Server : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // One Notify call as it arrived, with the number it was answered with. A replacement is a
  // further entry, so notes lists calls, not what would be on screen.
  struct Shown {
    uint number = 0;
    uint replaces = 0;
    QString app, icon, summary, body;
    QStringList actions;
  };

  explicit Server(QDBusConnection bus) : bus_(std::move(bus)) {}

  // The object is registered before the name is taken, so a caller that finds the service also
  // finds its slots. A test that leaves Start out has a bus with no notification service.
  bool Start() {
    return bus_.registerObject(kNotificationsPath, this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(kNotificationsService);
  }
  // The number and action are sent as given, unchecked against notes, so a test can click a number
  // that was not handed out.
  void Click(uint number, const QString& action) { emitSignal("ActionInvoked", {number, action}); }
  // The reason is written as unsigned because the client's slot takes two uints; a plain int would
  // change the signal's D-Bus signature and the slot would not match.
  void Dismiss(uint number) { emitSignal("NotificationClosed", {number, 2U}); }

  std::vector<Shown> notes;
  std::vector<uint> closed;

 public slots:
  // The parameter types form the D-Bus signature of the method, so they have to agree with the
  // arguments DBusNotifications::send puts in its message, in the same order.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& /*hints*/, int /*timeout*/) {
    // A replacement keeps its number: replaces 1 is answered with 1 and next_ stays where it is,
    // while replaces 0 takes the next free number.
    const uint number = replaces != 0 ? replaces : next_++;
    notes.push_back({number, replaces, app, icon, summary, body, actions});
    return number;
  }
  // The request is recorded and no NotificationClosed follows, so the client goes on knowing the
  // number after a Close. CloseAckAll relies on this by expecting the same number twice.
  void CloseNotification(uint number) { closed.push_back(number); }
  QStringList GetCapabilities() { return {"actions", "body"}; }

 private:
  void emitSignal(const char* name, const QVariantList& args) {
    QDBusMessage sig = QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, name);
    sig.setArguments(args);
    bus_.send(sig);
  }

  QDBusConnection bus_;
  uint next_ = 1;
};

namespace {

// Runs the event loop until cond holds, for at most 20 seconds; whether it holds.
bool Spin(const std::function<bool()>& cond) {
  // The condition is tested before any event is processed, so one that already holds returns at
  // once. After a timeout it is evaluated once more for the result.
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// The outcome a done function was handed.
struct Outcome {
  bool called = false;
  base::Error err{};
  // The function writes through this, so the Outcome has to stay in place until the call has been
  // made.
  std::function<void(base::Error)> Fn() {
    return [this](base::Error e) {
      called = true;
      err = std::move(e);
    };
  }
};

// Gives each test a bus of its own with two connections, so that client and server are separate
// peers as they would be on a desktop. The server object exists from the start, but each test
// decides whether to put it on the bus.
class DBusNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = guitest::PrivateBus::Start();
    // A machine without the daemon skips the test; a daemon that is there but fails to start makes
    // it fail on the next line.
    if (!started && base::Is(started.error(), wendloft::testing::ErrNotInstalled)) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_TRUE(started) << started.error().Text();
    bus_ = std::move(*started);
    const QString address = QString::fromStdString(bus_->Address());
    // connectToBus hands back an existing connection when the name is already in use, so the two
    // roles need different names to be two peers.
    server_conn = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("server")));
    client_conn = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name("client")));
    ASSERT_TRUE(server_conn->isConnected());
    ASSERT_TRUE(client_conn->isConnected());
    server = std::make_unique<Server>(*server_conn);
    // The client subscribes to the signals before a test calls Start, so its match has to pick up
    // the service's owner once the name is taken.
    notes = std::make_unique<DBusNotifications>(*client_conn);
  }
  void TearDown() override {
    // The notifier goes first because its destructor still disconnects its signals on the client
    // connection. TearDown also runs after a skipped SetUp, where resetting the empty pointers
    // does nothing.
    notes.reset();
    server.reset();
    for (const char* n : {"server", "client", "stranger"}) QDBusConnection::disconnectFromBus(name(n));
  }

  // Holds the test's name too, such as "client-WithoutAServerShowFails", so that one test does not
  // pick up the connection of another.
  static QString name(const char* role) {
    return QString("%1-%2").arg(role, ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Shows the note and waits for the server's answer; the error handed to done.
  base::Error show(const Note& note) {
    Outcome o;
    notes->Show(note, o.Fn());
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(Spin([&] { return o.called; })) << "no answer for " << note.ID;
    return o.err;
  }

  std::unique_ptr<guitest::PrivateBus> bus_;
  std::unique_ptr<QDBusConnection> server_conn, client_conn;
  std::unique_ptr<Server> server;
  std::unique_ptr<DBusNotifications> notes;
};

// The server answers 1, 1 and 2: the second call carries replaces 1 because its ID is known by
// then, while the third has an ID of its own and starts with 0.
TEST_F(DBusNotificationsTest, ANoteShownAgainWithItsIDReplacesTheFirst) {
  ASSERT_TRUE(server->Start());
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso"}));
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso again"}));
  ASSERT_FALSE(show({"task/t2", "t2", "Download Failed", "b.zip"}));
  ASSERT_EQ(server->notes.size(), 3U);
  const auto& first = server->notes[0];
  EXPECT_EQ(first.app, "Wendloft");
  EXPECT_EQ(first.replaces, 0U);
  EXPECT_EQ(first.summary, "Download Complete");
  EXPECT_EQ(first.body, "a.iso");
  ASSERT_FALSE(first.actions.isEmpty());
  EXPECT_EQ(first.actions[0], "default");
  EXPECT_EQ(server->notes[1].replaces, first.number);
  EXPECT_EQ(server->notes[1].body, "a.iso again");
  EXPECT_EQ(server->notes[2].replaces, 0U);
  EXPECT_NE(server->notes[2].number, first.number);
}

TEST_F(DBusNotificationsTest, BodiesReachTheServerWithTheirMarkupCharactersEscaped) {
  ASSERT_TRUE(server->Start());
  const struct {
    const char* body;
    const char* sent;
  } cases[] = {
      {"a&b<c>.bin", "a&amp;b&lt;c&gt;.bin"},
      {R"(a<img src="http://127.0.0.1:9/x">.bin)", R"(a&lt;img src="http://127.0.0.1:9/x"&gt;.bin)"},
      {"Tom &amp; Jerry.mkv", "Tom &amp;amp; Jerry.mkv"},
      {"report 2026 (final).pdf · 下载", "report 2026 (final).pdf · 下载"},
  };
  // The cases share one ID, so each note replaces the one before, and back() is the call just
  // made. The third case holds text that looks escaped already and must be escaped once more.
  for (const auto& c : cases) {
    ASSERT_FALSE(show({"task/t1", "t1", "A <b>title</b>", c.body}));
    EXPECT_EQ(server->notes.back().body.toStdString(), c.sent);
    // Titles are plain text to every server.
    EXPECT_EQ(server->notes.back().summary, "A <b>title</b>");
  }
}

TEST_F(DBusNotificationsTest, ANoteShownAgainBeforeTheServerAnsweredStillReplaces) {
  ASSERT_TRUE(server->Start());
  Outcome a, b, c;
  // No event is processed between the three calls, so the first is still unanswered when the
  // others come. "two" is parked and then overtaken by "three", whose Show also calls b; a and c
  // are called as the answers arrive.
  notes->Show({"tasks/1-1", "", "2 Downloads Complete", "one"}, a.Fn());
  notes->Show({"tasks/1-1", "", "2 Downloads Complete", "two"}, b.Fn());
  notes->Show({"tasks/1-1", "", "3 Downloads Complete", "three"}, c.Fn());
  ASSERT_TRUE(Spin([&] { return a.called && b.called && c.called; }));
  EXPECT_FALSE(a.err);
  EXPECT_FALSE(c.err);
  ASSERT_EQ(server->notes.size(), 2U) << "the middle note was overtaken before it was sent";
  EXPECT_EQ(server->notes[1].replaces, server->notes[0].number);
  EXPECT_EQ(server->notes[1].body, "three");
}

TEST_F(DBusNotificationsTest, ClicksAndClosesComeBackAsStringIDs) {
  ASSERT_TRUE(server->Start());
  QSignalSpy clicked(notes.get(), &DBusNotifications::clicked);
  QSignalSpy closed(notes.get(), &DBusNotifications::closed);
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso"}));
  ASSERT_FALSE(show({"task/t2", "t2", "Download Failed", "b.zip"}));
  const uint done = server->notes[0].number;
  const uint failed = server->notes[1].number;

  server->Click(failed + 100, "default");  // another program's note
  // A known number with an action other than the default one must not count as a click.
  server->Click(done, "other");
  server->Click(done, "default");
  // Signals of one sender arrive in order, so once this click is in, the two before it have been
  // handled. The exact count of 2 further down then shows that neither was emitted.
  ASSERT_TRUE(Spin([&] { return clicked.size() >= 1; }));
  server->Click(failed, "default");
  ASSERT_TRUE(Spin([&] { return clicked.size() >= 2; }));
  EXPECT_EQ(clicked.size(), 2);
  EXPECT_EQ(clicked[0][0].toString(), "done/t1");
  EXPECT_EQ(clicked[1][0].toString(), "task/t2");
  // The string ID survives the trip through the server's numbers well enough for Clicked to split
  // it again: "done/t1" gives t1 and true, "task/t2" gives t2 and false.
  EXPECT_EQ(Notifier::Clicked(clicked[0][0].toString().toStdString()), std::make_pair(std::string("t1"), true));
  EXPECT_EQ(Notifier::Clicked(clicked[1][0].toString().toStdString()), std::make_pair(std::string("t2"), false));

  server->Dismiss(done);
  ASSERT_TRUE(Spin([&] { return closed.size() >= 1; }));
  EXPECT_EQ(closed[0][0].toString(), "done/t1");
  // Closed on the server: shown again, it is a new note.
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso"}));
  // The dismissal removed the ID from both maps, so there is no number left to replace.
  EXPECT_EQ(server->notes.back().replaces, 0U);
}

TEST_F(DBusNotificationsTest, AClickFromAnotherPeerIsIgnored) {
  ASSERT_TRUE(server->Start());
  QSignalSpy clicked(notes.get(), &DBusNotifications::clicked);
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso"}));
  ASSERT_FALSE(show({"task/t2", "t2", "Download Failed", "b.zip"}));
  QDBusConnection stranger = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), name("stranger"));
  ASSERT_TRUE(stranger.isConnected());
  QDBusMessage fake = QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, "ActionInvoked");
  // The number and the action are those of a real click; the sender is the one thing that differs,
  // so nothing else can be the reason it is ignored.
  fake.setArguments({server->notes[0].number, QString("default")});
  stranger.send(fake);
  // Once the bus answered the stranger it holds the fake click, which then reaches the
  // client before the server's own click that follows.
  QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId");
  ASSERT_EQ(stranger.call(ping, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);
  // This click on the other note marks the end of the wait: when it has arrived, the fake one
  // would have arrived too, and a count of 1 proves it was dropped.
  server->Click(server->notes[1].number, "default");
  ASSERT_TRUE(Spin([&] { return !clicked.isEmpty() && clicked.back()[0].toString() == "task/t2"; }));
  EXPECT_EQ(clicked.size(), 1) << "first: " << clicked.front()[0].toString().toStdString();
}

TEST_F(DBusNotificationsTest, CloseAndCloseAllAskTheServer) {
  ASSERT_TRUE(server->Start());
  ASSERT_FALSE(show({"done/t1", "t1", "Download Complete", "a.iso"}));
  ASSERT_FALSE(show({"task/t2", "t2", "Download Failed", "b.zip"}));
  notes->Close("done/t1");
  // An ID that was not shown has no number, so no request goes out for it.
  notes->Close("batch/unknown");
  ASSERT_TRUE(Spin([&] { return server->closed.size() >= 1; }));
  EXPECT_EQ(server->closed, std::vector<uint>{server->notes[0].number});
  notes->CloseAll();
  ASSERT_TRUE(Spin([&] { return server->closed.size() >= 3; }));
  // The server has now been asked for 1, then 1 and 2 again. Dropping the first entry leaves what
  // CloseAll asked for, and sorting keeps the check free of the order of its calls.
  std::vector<uint> all(server->closed.begin() + 1, server->closed.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<uint>{server->notes[0].number, server->notes[1].number}));
}

TEST_F(DBusNotificationsTest, WithoutAServerShowFails) {
  // Start was not called, so the bus daemon itself answers the call with an error, and answered
  // puts the error's name into the text.
  base::Error err = show({"done/t1", "t1", "Download Complete", "a.iso"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << err.Text();

  // A connection made from a name that was not opened is not connected, so Show calls done before
  // it returns and no event loop is needed.
  DBusNotifications offline(QDBusConnection(QString("nowhere")));
  Outcome o;
  offline.Show({"done/t1", "t1", "Download Complete", "a.iso"}, o.Fn());
  EXPECT_TRUE(o.called);
  EXPECT_TRUE(o.err);
}

}  // namespace
}  // namespace wendloft::notify

#include "dbus_test.moc"
