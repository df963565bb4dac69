/*
 * Runs a test scenario against the program's real start-up in a child process. Outside, runInside
 * starts this binary again for the current test in a private network namespace and X server.
 * Inside, Program::SetUp prepares the environment, buses and window manager, and Program::run
 * sends standard output to a file and enters desktop::Main. A hook on the application object
 * queues runScenario, which polls that file, calls the scenario and raises SIGTERM. They share
 * current, said and stdoutSaved, so run sets these before Main makes the application. The
 * remaining helpers find, read and drive windows.
 */
#include "session_test.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app.h"
#include "gui/bridge/model_bridge.h"
#include "gui/testing/items.h"
#include "test_paths.h"

namespace wendloft::desktop::session {

namespace {

using namespace std::chrono_literals;

constexpr const char* kInside = "WL_SESSION_TEST_INSIDE";

// The scenario of the test running now, where the program's standard output goes until it
// says it serves, and the test's own standard output meanwhile.
const std::function<void()>* current = nullptr;
fs::path said;
int stdoutSaved = -1;

// The program's standard output goes back to the test's (which reports the scenario's failures).
void restoreStdout() {
  // Both runScenario and run call this; the second call finds -1 and leaves descriptor 1 alone.
  if (stdoutSaved < 0) return;
  // Text still buffered belongs to the program's file, so it is flushed before descriptor 1
  // changes its target.
  std::fflush(stdout);
  ::dup2(stdoutSaved, 1);
  ::close(stdoutSaved);
  stdoutSaved = -1;
}

// What a tool prints.
QString tool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // A tool that cannot start or has not finished after 30 seconds gives an empty string, which
  // parse turns into -1 for each field.
  if (!p.waitForFinished(30000)) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

Geometry parse(const QString& info) {
  // Takes the first "name: number" in the text, so "Width: 800" gives 800. A minus sign is
  // accepted, as a window may lie left of or above the screen's origin.
  auto field = [&](const char* name) {
    const auto m = QRegularExpression(QString(name) + R"(:\s+(-?\d+))").match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  };
  return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// Once the start-up has said it serves: the scenario, then SIGTERM.
void runScenario() {
  // waitFor runs events from inside this timer callback, so start-up steps still queued go on
  // while the file is polled.
  const bool served = waitFor(
      [] {
        auto text = testing::ReadFile(said);
        return text && text->find(" on port ") != std::string::npos;
      },
      180s);
  // Restored before the check below, so that a failure is reported in the test's output and not in
  // the program's file.
  restoreStdout();
  EXPECT_TRUE(served) << "the program did not say it serves";
  // The signal below is sent even when the program never served, so that Main is asked to end in
  // that case too.
  if (served && current != nullptr) (*current)();
  ::kill(::getpid(), SIGTERM);
}

// The program's application object is made: the scenario follows its start sequence, which
// it queues next.
void schedule() {
  // Null outside Program::run, where an application object gets no scenario.
  if (current == nullptr) return;
  // One zero timer would stand ahead of whatever Main queues after making the application. The
  // second is queued only when the first fires, and so lands behind that work.
  QTimer::singleShot(0, qApp, [] { QTimer::singleShot(0, qApp, runScenario); });
}

}  // namespace

}  // namespace wendloft::desktop::session

namespace {
// The macro below pastes the function's name into a new identifier, so it needs an unqualified
// name.
void scheduleScenario() { wendloft::desktop::session::schedule(); }
}  // namespace
// Qt calls the function while the application object is being constructed, which gets the scenario
// into Main's event loop without Main taking part.
Q_COREAPP_STARTUP_FUNCTION(scheduleScenario)

namespace wendloft::desktop::session {

// Only the variable's presence counts, not its value.
bool inside() { return std::getenv(kInside) != nullptr; }

namespace {
sigset_t quitSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}
}  // namespace

// The mask belongs to the calling thread and is inherited by the processes it starts, so the
// object must live on the spawning thread until the spawn is done.
SignalsOpen::SignalsOpen() {
  const sigset_t s = quitSignals();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// Blocks both signals whatever the mask was before, so the end of a nested object also closes the
// outer one's window.
SignalsOpen::~SignalsOpen() {
  const sigset_t s = quitSignals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

void endProcessesOf(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    const std::string cmd = testing::ReadFile(e.path() / "cmdline").value_or("");
    // A plain substring match over all arguments: the folder /tmp/a also matches /tmp/ab/x.
    // SIGKILL works even on a process that inherited blocked signals.
    if (cmd.find(folder.string()) != std::string::npos) ::kill(pid, SIGKILL);
  }
}

void runInside() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Resolved here, because inside the child /proc/self/exe would name another program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The mapped root user is what allows the loopback to be brought up. The words after the script
  // become $0 ("sh") and "$@", so the binary and its filter need no quoting. The loop waits at
  // most 300 times 0.1 s, about 30 s, for the display number, and rc carries the test's exit
  // status past the server's shutdown.
  auto r = testing::RunProgram(
      {"/usr/bin/env", std::string(kInside) + "=1", "unshare", "--map-root-user", "--net", "/bin/sh", "-c",
       // The X server picks a free display itself (-displayfd), which holds when many tests start
       // one at once, where a display chosen beforehand may be taken by another in between. It
       // never resets (-noreset): a reset when the last client leaves, as one test's window
       // manager does, refuses the connections made meanwhile, such as the next test's.
       "PATH=$PATH:/usr/sbin:/sbin; ip link set lo up || exit 1; f=$(mktemp) || exit 1; "
       "Xvfb -displayfd 3 -noreset -screen 0 1400x900x24 -nolisten tcp 3>\"$f\" 2>/dev/null & x=$!; i=0; "
       "while [ ! -s \"$f\" ] && [ $i -lt 300 ] && kill -0 $x 2>/dev/null; do sleep 0.1; i=$((i+1)); done; "
       "n=$(cat \"$f\"); rm -f \"$f\"; [ -n \"$n\" ] || { kill $x 2>/dev/null; echo 'no X server' >&2; exit 1; }; "
       "DISPLAY=:$n \"$@\"; rc=$?; kill $x; wait $x; exit $rc",
       "sh", self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
      280s);
  // Without gtest's RUN line the test never began, so the surroundings failed and the test is
  // skipped. With it, a non-zero status is the test's own failure.
  if (!r || (r->exit_code != 0 && r->out.find("[ RUN      ]") == std::string::npos)) {
    GTEST_SKIP() << "no private network namespace or X server here: " << (r ? r->err : r.error().Text());
  }
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
}

base::Result<std::unique_ptr<Fake>> Fake::Start(const std::string& bus, const fs::path& record,
                                                const std::string& name, const std::string& path,
                                                const std::vector<std::string>& answers) {
  std::vector<std::string> argv{WL_BUS_FAKE, bus, record.string(), name, path};
  argv.insert(argv.end(), answers.begin(), answers.end());
  SignalsOpen open;
  auto proc = testing::Process::Spawn(argv, {.output = record.string() + ".out"});
  if (!proc) return base::Fail(proc.error());
  std::unique_ptr<Fake> f(new Fake());
  f->record_ = record;
  f->proc_ = std::move(*proc);
  // The record file's appearance is the sign of readiness. A process that has ended also stops the
  // wait, so a failed start is reported at once and not after 30 seconds; hence the second look at
  // the file below.
  testing::WaitUntil([&] { return fs::exists(record) || !f->proc_->Running(); }, 30s);
  if (!fs::exists(record)) {
    return base::Fail(base::New("session: " + name + " was not served: " +
                                testing::ReadFile(record.string() + ".out").value_or("")));
  }
  return f;
}

std::vector<std::string> Fake::Calls() const {
  std::vector<std::string> out;
  // Read afresh at each call; a record that cannot be read counts as no calls.
  std::istringstream in(testing::ReadFile(record_).value_or(""));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> Fake::Calls(const std::string& member) const {
  std::vector<std::string> out;
  for (auto& c : Calls()) {
    // The tab keeps a longer name out: "Open" matches "Open" and "Open\tx" but not "OpenFile\tx".
    if (c == member || c.starts_with(member + "\t")) out.push_back(c);
  }
  return out;
}

void Program::SetUp() {
  // Outside the child nothing is prepared, as the test body only hands over to runInside.
  if (!inside()) return;
  // Inherited language, proxy and desktop settings would make results depend on the machine.
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "WEND_DEMO", "WEND_ANALYTICS", "QT_QPA_PLATFORM",
                        "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "http_proxy", "https_proxy", "HTTP_PROXY",
                        "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(v);
  }
  const fs::path runtime = dir.Join("run");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::vector<std::pair<const char*, fs::path>> folders{
      {"HOME", dir.Path()},
      {"XDG_DATA_HOME", dir.Join("data")},
      {"XDG_STATE_HOME", dir.Join("state")},
      {"XDG_CACHE_HOME", dir.Join("cache")},
      {"XDG_CONFIG_HOME", dir.Join("config")},
      {"XDG_RUNTIME_DIR", runtime}};
  for (const auto& [name, path] : folders) ::setenv(name, path.c_str(), 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Root of its own user namespace: the web engine's sandbox cannot be had there.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);

  // Lives to the end of SetUp, so the buses and the window manager all start with the signals
  // unblocked.
  SignalsOpen open;
  auto s = guitest::PrivateBus::Start();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  session = std::move(*s);
  auto y = guitest::PrivateBus::Start();
  ASSERT_TRUE(y.has_value()) << y.error().Text();
  system = std::move(*y);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session->Address().c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system->Address().c_str(), 1);

  auto wm = testing::Process::Spawn({"openbox", "--sm-disable"}, {.output = dir.Join("openbox.log")});
  ASSERT_TRUE(wm.has_value()) << wm.error().Text();
  windowManager = std::move(*wm);
  // The window manager is up once it names its check window on the root.
  const bool managed = testing::WaitUntil(
      [] {
        auto r = testing::RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 10s);
        return r && r->out.find("window id") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(managed) << testing::ReadFile(dir.Join("openbox.log")).value_or("");
}

void Program::TearDown() {
  // Null when SetUp returned early, outside the child or at a failed assertion.
  if (windowManager) windowManager->Stop();
}

int Program::run(const std::function<void()>& scenario, const std::vector<std::string>& args) {
  said = dir.Join("stdout.txt");
  // Keeps gtest's own buffered lines out of the program's file.
  std::fflush(stdout);
  stdoutSaved = ::dup(1);
  const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(out, 1);
  ::close(out);
  std::vector<std::string> argv{"wendloft"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers lead into argv's strings, so argv must stay unchanged until Main returns.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  current = &scenario;
  const int rc = desktop::Main(static_cast<int>(argv.size()), raw.data());
  // The scenario belongs to the caller; a pointer left here would dangle for a later application
  // object.
  current = nullptr;
  // Takes effect when Main returned before runScenario got to run.
  restoreStdout();
  return rc;
}

std::string Program::log() const { return testing::ReadFile(logFile()).value_or(""); }

int Program::logged(const std::string& msg) const {
  int n = 0;
  std::istringstream in(log());
  // Both spellings of the field count: msg="app started" for a quoted message, msg=ready for a
  // bare one. The bare one must be followed by a space or end the line, so msg=readying is not
  // counted as ready.
  const std::string plain = "msg=" + msg, quoted = "msg=\"" + msg + "\"";
  for (std::string line; std::getline(in, line);) {
    if (line.find(quoted) != std::string::npos ||
        (line.find(plain + " ") != std::string::npos || line.ends_with(plain))) {
      ++n;
    }
  }
  return n;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  // The condition is tested first, so one that already holds returns without running events. The
  // limit is looked at only between rounds.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents does not carry out deleteLater, so those deletions are delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
  return true;
}

QQuickView* window(const QString& qml) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* v = qobject_cast<QQuickView*>(w);
    if (v != nullptr && v->isVisible() && v->source().fileName() == qml) return v;
  }
  return nullptr;
}

QQuickView* waitWindow(const QString& qml, std::chrono::milliseconds limit) {
  QQuickView* found = nullptr;
  waitFor(
      [&] {
        found = window(qml);
        return found != nullptr && found->isExposed() && found->rootObject() != nullptr;
      },
      limit);
  // After a timeout found may still hold a window that was visible but not exposed, so exposure is
  // checked again.
  return found != nullptr && found->isExposed() ? found : nullptr;
}

QQuickItem* item(QQuickView* w, const QString& name) {
  return w != nullptr ? guitest::FindItem(w->contentItem(), name) : nullptr;
}

QQuickItem* waitItem(QQuickView* w, const QString& name) {
  QQuickItem* found = nullptr;
  waitFor([&] {
    found = item(w, name);
    // An item without width is not laid out yet and has no useful middle to click.
    return found != nullptr && found->isVisible() && found->width() > 0;
  });
  return found;
}

QAction* trayAction(const char* id) {
  // allWidgets also lists hidden widgets, so the menu need not be open.
  for (QWidget* w : QApplication::allWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    if (menu == nullptr || menu->objectName() != "tray") continue;
    for (QAction* a : menu->actions()) {
      if (a->objectName() == id) return a;
    }
  }
  return nullptr;
}

void click(QQuickView* w, QQuickItem* it) {
  // Scene coordinates are the window's own, as mouseClick expects: an unscaled 200 by 40 item at
  // (10, 20) is clicked at (110, 40).
  const QPointF mid = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, {}, mid.toPoint());
}

bool clickToFocus(QQuickView* w, QQuickItem* it) {
  // Each round works out the middle anew and gives the focus 500 ms to arrive before the next
  // click.
  return waitFor([&] {
    if (!it->hasActiveFocus()) click(w, it);
    return waitFor([&] { return it->hasActiveFocus(); }, std::chrono::milliseconds(500));
  });
}

const viewmodel::Model* model(QQuickView* w) {
  QQmlEngine* engine = w != nullptr && w->rootObject() != nullptr ? qmlEngine(w->rootObject()) : nullptr;
  // Negative while the type is not registered. The singleton exists once per engine, so it is
  // asked of the window's own engine.
  const int id = qmlTypeId("Wendloft.Bridge", 1, 0, "ViewModel");
  if (engine == nullptr || id < 0) return nullptr;
  auto* vm = engine->singletonInstance<bridge::ModelBridge*>(id);
  return vm != nullptr ? &vm->model() : nullptr;
}

void type(QQuickView* w, const QString& text) {
  for (const QChar c : text) QTest::keyClick(w, c.toLatin1());
}

QString textOf(QQuickItem* it) {
  if (it == nullptr) return {};
  const QVariant t = it->property("text");
  // An item with a string text property answers with it, even when empty; the parent then passes
  // over an empty child and tries the next, depth first.
  if (t.isValid() && t.metaType() == QMetaType::fromType<QString>()) return t.toString();
  for (QQuickItem* child : it->childItems()) {
    if (QString s = textOf(child); !s.isEmpty()) return s;
  }
  return {};
}

Geometry geometry(const QWindow* w) { return parse(tool("xwininfo", {"-id", QString::number(w->winId())})); }

Geometry screen() { return parse(tool("xwininfo", {"-root"})); }

unsigned pixel(const QWindow* w, QPoint p) {
  QScreen* s = w->screen();
  if (s == nullptr) return 0;
  const QImage img = s->grabWindow(w->winId(), p.x(), p.y(), 1, 1).toImage();
  // Drops the alpha byte, so 0xff336699 becomes 0x336699. A failed grab gives 0, which is also
  // black.
  return img.isNull() ? 0 : img.pixel(0, 0) & 0xffffff;
}

}  // namespace wendloft::desktop::session
