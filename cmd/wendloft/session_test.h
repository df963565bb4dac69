// The desktop program as its users run it, for tests: its real start-up (desktop::Main) in the
// test's own process, once per process. Each test runs again in a child of this binary, in a
// network namespace of its own (only loopback) and on an X server of its own, where the test
// starts a window manager, a session bus and a system bus of its own, and whatever services
// of the desktop it plays itself. The scenario runs on the program's UI thread once its
// start-up has said it serves, and drives its windows as a user would; the program is then
// ended with SIGTERM, as at logout.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "gui/testing/bus.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::viewmodel {
class Model;
}

class QAction;
class QQuickItem;
class QQuickView;
class QWindow;

namespace wendloft::desktop::session {

namespace fs = std::filesystem;

// Set in the child that runs one test.
bool inside();
// Outside: runs the current test again in a child inside its own network namespace and
// X server, and takes on its result (skipped where no namespace can be made).
void runInside();

// The first line of every test.
#define WL_IN_SESSION()                              \
  if (!::wendloft::desktop::session::inside()) {     \
    ::wendloft::desktop::session::runInside();       \
    return;                                          \
  }

// The test's process keeps SIGINT and SIGTERM blocked, as the program does; what it starts
// while one of these lives gets them as usual, so that it ends when told.
class SignalsOpen {
 public:
  SignalsOpen();
  ~SignalsOpen();
  SignalsOpen(const SignalsOpen&) = delete;
  SignalsOpen& operator=(const SignalsOpen&) = delete;
};

// Ends every process whose command line names the folder (what a test's services left
// behind in it), the test's own process aside.
void endProcessesOf(const fs::path& folder);

// A service of the test's own on one of the buses (bus_fake): the calls it got, one line each
// (the member and its arguments, separated by tabs).
class Fake {
 public:
  // Serves name at path on the bus with the given answers ("Member=u:1", "Member=error:Name",
  // "Member=none"); waits (bounded) until it owns the name.
  static base::Result<std::unique_ptr<Fake>> Start(const std::string& bus, const fs::path& record,
                                                   const std::string& name, const std::string& path,
                                                   const std::vector<std::string>& answers = {});
  std::vector<std::string> Calls() const;
  // The calls of one member.
  std::vector<std::string> Calls(const std::string& member) const;

 private:
  fs::path record_;
  std::unique_ptr<testing::Process> proc_;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the program's start-up with the arguments; the scenario runs on its UI thread once
  // the program says it serves, then the program gets SIGTERM. The program's exit status.
  int run(const std::function<void()>& scenario, const std::vector<std::string>& args = {});

  // The folders of the program, as it names them.
  fs::path data() const { return dir.Join("data/Wendloft"); }
  fs::path logFile() const { return dir.Join("state/Wendloft/logs/wendloft.log"); }
  std::string log() const;
  // Lines of the log whose message is msg.
  int logged(const std::string& msg) const;

  testing::TempDir dir;
  std::unique_ptr<guitest::PrivateBus> session;
  std::unique_ptr<guitest::PrivateBus> system;
  std::unique_ptr<testing::Process> windowManager;
};

// --- inside the scenario, on the UI thread

// Runs events until done holds; false after the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
// The first visible window whose QML is the named file ("Frame.qml"); null when none.
QQuickView* window(const QString& qml);
// Waits until such a window is visible and exposed; null after the limit.
QQuickView* waitWindow(const QString& qml, std::chrono::milliseconds limit = std::chrono::seconds(60));
// The item of the window (overlays included) with the objectName; null when none.
QQuickItem* item(QQuickView* w, const QString& name);
// Waits until the window holds a visible item with the objectName; null after the limit.
QQuickItem* waitItem(QQuickView* w, const QString& name);
// The action of the tray's menu with the entry ID; null when none.
QAction* trayAction(const char* id);
// A left click in the item's middle.
void click(QQuickView* w, QQuickItem* it);
// Clicks the item until it has the active focus (a window still growing to its content moves
// it under the pointer); false after the limit.
bool clickToFocus(QQuickView* w, QQuickItem* it);
// The view model the window reads (its engine's ViewModel); null when none. For reading what
// the program holds, never for changing it.
const viewmodel::Model* model(QQuickView* w);
// Types the ASCII text into the window's focused item, key by key.
void type(QQuickView* w, const QString& text);
// The text of the item's first Text or TextEdit (itself included).
QString textOf(QQuickItem* it);

// The window's place on the X server as xwininfo reads it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  QPoint centre() const { return {x + width / 2, y + height / 2}; }
};
Geometry geometry(const QWindow* w);
// The screen's size as the X server has it.
Geometry screen();
// The colour of the window's pixel at p (window coordinates), read back from the X server.
unsigned pixel(const QWindow* w, QPoint p);

}  // namespace wendloft::desktop::session
