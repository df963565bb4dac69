// The tray icon as a StatusNotifier item on a private session bus, under Xvfb: a watcher
// written here takes the registration, then the item's tooltip and exported menu are read
// back over the bus.
#include "gui/tray/tray.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/demo/demo.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::tray {

// The desktop's side of StatusNotifier items: says a host is there and keeps who registered.
class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  // A tray may refuse to show an icon when no host is present, so this claims one although nothing
  // here draws it.
  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const {
    // Registrations arrive on the watcher's thread while the test reads from its own, so each
    // access to the list takes the lock.
    std::lock_guard lock(mu_);
    return items_;
  }
  // The first registration: the item's bus name (the sender when it sent a path).
  std::string Item() const {
    std::lock_guard lock(mu_);
    return items_.isEmpty() ? std::string() : items_.front().toStdString();
  }

 public slots:
  // Qt fills in the trailing message itself; callers on the bus pass the one string. A path such
  // as "/StatusNotifierItem" names no service, so the sender's bus name is kept instead.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& msg) {
    std::lock_guard lock(mu_);
    items_ << (service.startsWith('/') ? msg.service() : service);
  }
  // Accepts hosts without recording them, as hostRegistered() answers true regardless.
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  // Declared so that the exported interface has them; nothing in this class emits them.
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  mutable std::mutex mu_;
  QStringList items_;
};

namespace {

// The watcher, answering on a thread of its own (the tray asks it with blocking calls) on a
// connection of its own, registered from that thread (the bus hangs helpers off the object).
class WatcherHost {
 public:
  WatcherHost() {
    // The thread has to run before the blocking call below, which would otherwise wait forever for
    // an event loop. The watcher has no parent, as moveToThread requires.
    thread_.start();
    watcher_->moveToThread(&thread_);
    // Blocks until the lambda is done, so registered is settled before the constructor returns and
    // can be read without a lock.
    QMetaObject::invokeMethod(
        watcher_,
        [this] {
          QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "watcher");
          // The object goes up before the service name, so whoever sees the name appear can call
          // the object at once. The first step that fails skips the rest and leaves the flag
          // false.
          registered = bus.isConnected() &&
                       bus.registerObject("/StatusNotifierWatcher", watcher_,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                              QDBusConnection::ExportAllSignals) &&
                       bus.registerService("org.kde.StatusNotifierWatcher");
        },
        Qt::BlockingQueuedConnection);
  }
  // Undoes the setup on the thread that did it: first the name, so no new caller finds the object,
  // then the object, then the connection. The thread ends last, because it has to run the lambda.
  ~WatcherHost() {
    QMetaObject::invokeMethod(
        watcher_,
        [this] {
          // Looks up the connection opened in the constructor by its name; it does not open a new
          // one.
          QDBusConnection bus("watcher");
          bus.unregisterService("org.kde.StatusNotifierWatcher");
          bus.unregisterObject("/StatusNotifierWatcher");
          delete watcher_;
          QDBusConnection::disconnectFromBus("watcher");
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    // Destroying a QThread that is still running aborts the program, so the end of its loop is
    // awaited.
    thread_.wait();
  }
  WatcherHost(const WatcherHost&) = delete;
  WatcherHost& operator=(const WatcherHost&) = delete;

  Watcher& watcher() { return *watcher_; }
  bool registered = false;

 private:
  QThread thread_;
  Watcher* watcher_ = new Watcher;
};

// Runs the event loop until the condition holds or 20 seconds have passed. The final check is the
// result, so a timeout comes back as false and the caller can report it.
bool Spin(const std::function<bool()>& cond) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// A call answered while the event loop runs (the item lives on this thread).
QDBusMessage Ask(QDBusConnection& bus, const QDBusMessage& call) {
  // The call gives up after 10 seconds, half of what Spin allows, so a silent peer yields an error
  // reply rather than an unfinished watcher.
  QDBusPendingCallWatcher w(bus.asyncCall(call, 10000));
  EXPECT_TRUE(Spin([&] { return w.isFinished(); }));
  return w.reply();
}

// Reads one property of the tray item. A failed read marks the test as failed and returns an
// invalid variant, so the caller goes on with empty values.
QVariant Property(QDBusConnection& bus, const QString& service, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
  get << QString("org.kde.StatusNotifierItem") << name;
  QDBusMessage reply = Ask(bus, get);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString() << ": " << reply.errorMessage().toStdString();
  if (reply.arguments().isEmpty()) return {};
  // Get wraps its answer in a variant, which is taken off here so callers can convert the value
  // directly.
  return reply.arguments().front().value<QDBusVariant>().variant();
}

// A menu node as read from the bus, with its submenu entries held by value.
struct Layout {
  int id = 0;
  QVariantMap props;
  std::vector<Layout> children;
};

// The argument is a cursor that moves with each read, so the fields must be taken in the order
// they were sent: id, properties, children.
Layout ReadLayout(const QDBusArgument& arg) {
  Layout l;
  arg.beginStructure();
  arg >> l.id >> l.props;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    // Each child comes wrapped in a variant that holds an argument of its own, so the recursion
    // does not disturb the position in the parent's array.
    l.children.push_back(ReadLayout(child.variant().value<QDBusArgument>()));
  }
  arg.endArray();
  arg.endStructure();
  return l;
}

// The labels of the menu's entries that are not separators.
std::vector<std::string> Labels(QDBusConnection& bus, const QString& service, const QString& path) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
  // Asks from the root entry 0, at unlimited depth (-1), with an empty name list meaning all
  // properties.
  get << 0 << -1 << QStringList{};
  QDBusMessage reply = Ask(bus, get);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // The menu's revision number comes first and the layout second, so a shorter reply has no tree
  // to read.
  if (reply.arguments().size() < 2) return {};
  Layout root = ReadLayout(reply.arguments()[1].value<QDBusArgument>());
  std::vector<std::string> out;
  for (const Layout& c : root.children) {
    if (c.props.value("type").toString() == "separator") continue;
    // Properties at their default may be left out of the reply, so a missing "visible" means the
    // entry shows.
    if (c.props.contains("visible") && !c.props.value("visible").toBool()) continue;
    out.push_back(c.props.value("label").toString().toStdString());
  }
  return out;
}

TEST(StatusNotifierItem, TheIconRegistersWithItsTooltipAndMenu) {
  // The language is shared by the whole process, so it is put back at the end for the tests that
  // follow.
  const std::string saved = i18n::Language();
  i18n::SetLanguage("en");
  // The watcher must be on the bus before the tray is made, or no icon would come up.
  WatcherHost host;
  ASSERT_TRUE(host.registered) << "no private session bus";
  Watcher& watcher = host.watcher();

  wendloft::testing::FakeClock clock;
  std::shared_ptr<demo::Client> node = demo::New(clock, 42);
  viewmodel::Model m;
  m.Client = node;
  m.Refresh();
  // The expected tooltip and the "Pause All" label both depend on something running; with nothing
  // running the tooltip would have no speed line.
  ASSERT_GT(m.Overview.Running, 0) << "the demo runs downloads";
  QWindow window;
  auto tray = Tray::New(m, &window);
  ASSERT_NE(tray->Icon(), nullptr) << "no tray icon although a watcher is there";
  // Registration may complete while events are handled, so the test spins instead of checking
  // once.
  ASSERT_TRUE(Spin([&] { return !watcher.Item().empty(); })) << "the icon never registered";
  const QString item = QString::fromStdString(watcher.Item());

  // A connection of its own makes the reads below come from another client, through the bus, as a
  // desktop's would.
  QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "reader");
  // The tooltip: (icon name, icon pixmaps, title, text).
  QVariant tip = Property(reader, item, "ToolTip");
  const QDBusArgument arg = tip.value<QDBusArgument>();
  QString iconName, title, text;
  arg.beginStructure();
  arg >> iconName;
  // The pixmaps are not compared, but they have to be read through to reach the title behind them.
  arg.beginArray();
  while (!arg.atEnd()) {
    int w = 0, h = 0;
    QByteArray bytes;
    arg.beginStructure();
    arg >> w >> h >> bytes;
    arg.endStructure();
  }
  arg.endArray();
  arg >> title >> text;
  arg.endStructure();
  const std::string shown = (title + "\n" + text).toStdString();
  // Both lines of the tooltip are expected in the title field; the text field is printed only if
  // this fails.
  EXPECT_EQ(title.toStdString(), "Wendloft\n" + i18n::Speed(m.Overview.Speed)) << shown;

  const QString menuPath = Property(reader, item, "Menu").value<QDBusObjectPath>().path();
  ASSERT_FALSE(menuPath.isEmpty());
  // Of the six entries the menu is built from, the two separators are skipped, which leaves four
  // labels.
  EXPECT_EQ(Labels(reader, item, menuPath),
            (std::vector<std::string>{"New Download…", "Pause All", "Open Wendloft", "Quit Wendloft"}));

  // The relabelled menu is what the bus shows.
  i18n::SetLanguage("zh-CN");
  // The menu text is made when the entries are built, so a change of language needs a refresh, and
  // pending events are handled before the menu is read back.
  tray->Refresh();
  QCoreApplication::processEvents();
  EXPECT_EQ(Labels(reader, item, menuPath), (std::vector<std::string>{i18n::T("tray.new"), i18n::T("tray.pause_all"),
                                                                      i18n::T("tray.open"), i18n::T("tray.quit")}));

  // A click on the icon brings the window forward.
  QDBusMessage activate = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
  // The two numbers are the screen position of the click.
  activate << 0 << 0;
  Ask(reader, activate);
  // The window was never shown by the test, so its becoming visible can be put down to the click.
  EXPECT_TRUE(Spin([&] { return window.isVisible(); }));

  // The tray goes first, while the window and the model it was given, and the watcher it
  // registered with, still exist.
  tray.reset();
  QDBusConnection::disconnectFromBus("reader");
  i18n::SetLanguage(saved);
}

}  // namespace
}  // namespace wendloft::tray

#include "sni_test.moc"
