// A service of the desktop's buses for tests: owns one name, answers every method call on
// one object (and below it) and writes each call to a file, one line a call: the member and
// its arguments, separated by tabs (lists joined by commas).
//
//   bus_fake <bus address> <record file> <name> <path> [<member>=<answer>]...
//
// An answer is "u:<number>" (a uint), "error:<name>" (an error of that name) or "none" (the
// call is never answered); a member without one gets an empty reply. The record file is
// created once the name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <map>

namespace {

QString Text(const QVariant& v) {
  if (v.canConvert<QDBusObjectPath>() && v.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
    return v.value<QDBusObjectPath>().path();
  }
  if (v.metaType() == QMetaType::fromType<QStringList>()) return v.toStringList().join(',');
  return v.toString();
}

class Recorder final : public QDBusVirtualObject {
 public:
  Recorder(QString file, std::map<QString, QString> answers) : file_(std::move(file)), answers_(std::move(answers)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    QStringList line{message.member()};
    for (const QVariant& a : message.arguments()) line << Text(a).replace('\t', ' ').replace('\n', ' ');
    QFile f(file_);
    if (f.open(QIODevice::Append)) {
      f.write(line.join('\t').toUtf8() + "\n");
      f.close();
    }
    const QString answer = answers_.contains(message.member()) ? answers_.at(message.member()) : QString();
    if (answer == "none") {
      message.setDelayedReply(true);
      held_.push_back(message);
      return true;
    }
    if (answer.startsWith("error:")) {
      connection.send(message.createErrorReply(answer.mid(6), "refused by the test's service"));
    } else if (answer.startsWith("u:")) {
      connection.send(message.createReply(QVariant::fromValue(answer.mid(2).toUInt())));
    } else {
      connection.send(message.createReply());
    }
    return true;
  }

 private:
  QString file_;
  std::map<QString, QString> answers_;
  QList<QDBusMessage> held_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) {
    std::fprintf(stderr, "usage: bus_fake <bus> <record file> <name> <path> [<member>=<answer>]...\n");
    return 2;
  }
  std::map<QString, QString> answers;
  for (qsizetype i = 5; i < args.size(); ++i) {
    const auto eq = args[i].indexOf('=');
    if (eq > 0) answers[args[i].left(eq)] = args[i].mid(eq + 1);
  }
  QDBusConnection bus = QDBusConnection::connectToBus(args[1], "fake");
  if (!bus.isConnected()) {
    std::fprintf(stderr, "bus_fake: no bus at %s\n", qPrintable(args[1]));
    return 1;
  }
  Recorder recorder(args[2], std::move(answers));
  if (!bus.registerVirtualObject(args[4], &recorder, QDBusConnection::SubPath) || !bus.registerService(args[3])) {
    std::fprintf(stderr, "bus_fake: cannot serve %s: %s\n", qPrintable(args[3]), qPrintable(bus.lastError().message()));
    return 1;
  }
  QFile ready(args[2]);
  if (!ready.open(QIODevice::Append)) return 1;
  ready.close();
  return app.exec();
}
