// The program and the services of the desktop session it runs in, from its own start-up:
// the notification server, the Secret Service, logind, later starts handing their arguments
// over, and the end of the session.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QQuickView>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include <signal.h>

#include "api/endpoint.h"
#include "test_paths.h"
#include "gui/viewmodel/viewmodel.h"
#include "model/task.h"
#include "api/test_http.h"
#include "handover.h"
#include "instance.h"
#include "session_test.h"
#include "testing/body.h"
#include "testing/http_server.h"

namespace wendloft::desktop::session {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Adds a download through the program's local API; the task's ID, or empty.
std::string addThroughAPI(const fs::path& data, const Json& submission) {
  auto ep = api::ReadEndpoint(data.string());
  if (!ep) {
    ADD_FAILURE() << ep.error().Text();
    return {};
  }
  api::HttpClient http;
  const api::Answer a = http.Do("POST", ep->URL + "/v1/tasks",
                                {"Authorization: Bearer " + ep->Token, "Content-Type: application/json"},
                                submission.dump());
  EXPECT_TRUE(a.status == 200 || a.status == 201) << a.status << " " << a.body;
  const Json j = a.JSON();
  if (j.is_object() && j.contains("id")) return j["id"].get<std::string>();
  if (j.is_object() && j.contains("task") && j["task"].contains("id")) return j["task"]["id"].get<std::string>();
  return {};
}

TEST_F(Program, ANotificationBodyCarriesAServersFileNameEscaped) {
  WL_IN_SESSION();
  auto notes = Fake::Start(session->Address(), dir.Join("notifications.txt"), "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", {"Notify=u:7"});
  ASSERT_TRUE(notes.has_value()) << notes.error().Text();
  const Fake& server = **notes;
  testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  // The name is the server's choice.
  files.Serve("/files/report.bin",
              {.body = testing::Body::Generated(4, 30000), .content_disposition = R"(attachment; filename="a&b<c>.bin")"});
  // In the background: notes show while the main window is not in front.
  const int rc = run(
      [&] {
        const std::string id = addThroughAPI(data(), {{"input", files.URL("/files/report.bin")}});
        EXPECT_FALSE(id.empty());
        std::vector<std::string> shown;
        EXPECT_TRUE(waitFor([&] { return !(shown = server.Calls("Notify")).empty(); }, 90s));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("\tDownload Complete\ta&amp;b&lt;c&gt;.bin\t"), std::string::npos) << shown[0];
      },
      {"--background"});
  EXPECT_EQ(rc, 0);
}

TEST_F(Program, ASecretServiceWithoutADefaultCollectionIsNeverAskedToMakeOne) {
  WL_IN_SESSION();
  // The keyring's prompts go to a prompter of the test's own, which records them and refuses.
  auto prompts = Fake::Start(session->Address(), dir.Join("prompts.txt"), "org.gnome.keyring.SystemPrompter",
                             "/org/gnome/keyring/Prompter", {"BeginPrompting=error:org.freedesktop.DBus.Error.Failed"});
  ASSERT_TRUE(prompts.has_value()) << prompts.error().Text();
  // A keyring daemon with a data folder of its own and no keyring in it yet.
  auto keyring = [&] {
    SignalsOpen open;
    return testing::Process::Spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets"},
                                   {.output = dir.Join("keyring.log")});
  }();
  if (!keyring && base::Is(keyring.error(), testing::ErrNotInstalled)) GTEST_SKIP() << "no gnome-keyring-daemon";
  ASSERT_TRUE(keyring.has_value()) << keyring.error().Text();
  const bool serving = testing::WaitUntil(
      [&] {
        auto r = testing::RunProgram({"dbus-send", "--bus=" + session->Address(), "--print-reply",
                                      "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                                      "org.freedesktop.Secret.Service.ReadAlias", "string:default"},
                                     10s);
        return r && r->exit_code == 0 && r->out.find("object path \"/\"") != std::string::npos;
      },
      30s);
  ASSERT_TRUE(serving) << "the keyring does not serve without a default collection: "
                       << testing::ReadFile(dir.Join("keyring.log")).value_or("");

  const int rc = run([] {});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE((*prompts)->Calls().empty()) << (*prompts)->Calls().front();
  EXPECT_EQ(logged("credential store"), 1) << log();
  EXPECT_NE(log().find("msg=\"credential store\" backend=file"), std::string::npos) << log();
  EXPECT_EQ(logged("the system's credential store is out of reach; secrets are kept in an encrypted file"), 1);
  EXPECT_NE(log().find("has no default collection"), std::string::npos) << log();
  (*keyring)->Stop();
}

TEST_F(Program, WithoutLogindKeepingAwakeIsAskedOnceAndSaidOnce) {
  WL_IN_SESSION();
  // The system bus of the test has no logind; a download runs for some seconds, the windows
  // following its progress all along.
  testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  files.Serve("/files/slow.bin", {.body = testing::Body::Generated(5, 160000), .rate = 40000});
  const int rc = run([&] {
    const std::string id = addThroughAPI(data(), {{"input", files.URL("/files/slow.bin")}});
    ASSERT_FALSE(id.empty());
    QQuickView* main = waitWindow("Frame.qml");
    ASSERT_NE(main, nullptr);
    const viewmodel::Model* m = model(main);
    ASSERT_NE(m, nullptr);
    int refreshesWhileActive = 0;
    std::int64_t lastDone = -1;
    EXPECT_TRUE(waitFor(
        [&] {
          auto it = std::find_if(m->Tasks.begin(), m->Tasks.end(), [&](const model::Task& t) { return t.ID == id; });
          if (it == m->Tasks.end()) return false;
          if (m->Overview.Active > 0 && it->Downloaded != lastDone) {
            lastDone = it->Downloaded;
            ++refreshesWhileActive;
          }
          return it->Status == model::kStatusCompleted;
        },
        90s));
    EXPECT_GE(refreshesWhileActive, 2) << "the download went by too fast to show anything";
  });
  EXPECT_EQ(rc, 0);
  int block = 0;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    if (line.find("msg=\"no inhibitor\"") != std::string::npos && line.find("mode=block") != std::string::npos) ++block;
  }
  EXPECT_EQ(block, 1) << log();
}

// A later start's hand-over, as it goes over the program's socket (processing the program's
// events meanwhile); the answer, or empty when nobody took it.
std::string handOver(const fs::path& socket) {
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(socket.string()));
  waitFor([&] { return s.state() == QLocalSocket::ConnectedState || s.state() == QLocalSocket::UnconnectedState; },
          10s);
  if (s.state() != QLocalSocket::ConnectedState) return {};
  const std::string line = EncodeHandOver({.args = {}, .cwd = "/"});
  s.write(line.data(), static_cast<qint64>(line.size()));
  QByteArray got;
  waitFor(
      [&] {
        got += s.readAll();
        return got.contains('\n') || s.state() == QLocalSocket::UnconnectedState;
      },
      10s);
  return got.toStdString();
}

TEST_F(Program, LaterStartsHandNothingOverOnceQuittingBegan) {
  WL_IN_SESSION();
  const fs::path socket = data() / std::string(kSocketFile);
  bool tried = false;
  std::string late;
  const int rc = run([&] {
    ASSERT_NE(waitWindow("Frame.qml"), nullptr);
    // While it runs, a later start's arguments are taken.
    EXPECT_EQ(handOver(socket), "ok\n");
    // Once quitting began, one that comes while the program ends is not.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
      tried = true;
      late = handOver(socket);
    });
    QAction* quit = trayAction("quit");
    ASSERT_NE(quit, nullptr);
    quit->trigger();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(tried);
  EXPECT_EQ(late, "");
}

// The real program ended with SIGTERM at one point of its life, as the system ends it at
// logout or shutdown.
class Ended {
 public:
  // The program's log, which every run adds to.
  Ended(const fs::path& dir, std::string name, std::function<std::string()> log)
      : out_(dir / ("ended-" + name + ".txt")), name_(std::move(name)), log_(std::move(log)) {}

  // Starts the program with the environment's extra "NAME=value" settings.
  bool start(const std::vector<std::string>& env = {}) {
    logFrom_ = log_().size();
    std::vector<std::string> argv{"/usr/bin/env"};
    // X drivers leave allocations no stack can name; every other report stays on.
    const char* asan = std::getenv("ASAN_OPTIONS");
    argv.push_back("ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(WENDLOFT_EXE);
    // env execs the program at once: what the program gets is the program's own.
    SignalsOpen open;
    auto p = testing::Process::Spawn(argv, {.output = out_});
    EXPECT_TRUE(p.has_value()) << name_ << ": " << p.error().Text();
    if (!p) return false;
    proc_ = std::move(*p);
    return true;
  }
  // Waits until the output or the log (the caller's) holds the text; false when the program
  // ended or the limit passed.
  bool until(const std::function<std::string()>& text, const std::string& what,
             std::chrono::milliseconds limit = 120s) {
    const bool seen = testing::WaitUntil(
        [&] { return text().find(what) != std::string::npos || !proc_->Running(); }, limit);
    EXPECT_TRUE(seen && text().find(what) != std::string::npos)
        << name_ << ": never said " << what << "\n" << output();
    return seen && proc_->Running();
  }
  bool said(const std::string& what, std::chrono::milliseconds limit = 120s) {
    return until([this] { return output(); }, what, limit);
  }
  // Waits until this run's lines of the log hold the text.
  bool logged(const std::string& what, std::chrono::milliseconds limit = 120s) {
    return until([this] { return log_().substr(std::min(logFrom_, log_().size())); }, what, limit);
  }
  void terminate() { EXPECT_EQ(::kill(proc_->Pid(), SIGTERM), 0) << name_; }
  // Ended cleanly: status 0 and no sanitizer's report.
  void expectClean() {
    const auto rc = proc_->Wait(120s);
    const std::string text = output();
    EXPECT_EQ(rc, std::optional<int>(0)) << name_ << "\n" << text;
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(text.find(report), std::string::npos) << name_ << "\n" << text;
    }
  }
  std::string output() const { return testing::ReadFile(out_).value_or(""); }

 private:
  fs::path out_;
  std::string name_;
  std::function<std::string()> log_;
  std::size_t logFrom_ = 0;
  std::unique_ptr<testing::Process> proc_;
};

TEST_F(Program, EndsCleanlyWhateverItIsDoingWhenTerminated) {
  WL_IN_SESSION();
  testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  files.Serve("/files/slow.bin", {.body = testing::Body::Generated(6, 4 << 20), .rate = 64 << 10});
  auto logText = [this] { return log(); };
  // What it must keep: its preferences and, once its window was up, the window's place,
  // readable after every end.
  bool shown = false;
  auto kept = [&](const std::string& run) {
    const Json prefs = Json::parse(testing::ReadFile(data() / "prefs.json").value_or(""), nullptr, false);
    EXPECT_TRUE(prefs.is_object() && prefs.value("api_token", "").size() == 64) << run;
    if (!shown) return;
    const Json places = Json::parse(testing::ReadFile(data() / "window-state.json").value_or(""), nullptr, false);
    EXPECT_TRUE(places.is_object() && places.contains("main")) << run << ": " << places.dump();
  };

  // Start-up: the preferences read and the node opening, then the local server up with the
  // windows still to come, then just as it serves.
  for (const char* point : {"msg=starting", "msg=\"api: serving\""}) {
    Ended run(dir.Path(), point, logText);
    ASSERT_TRUE(run.start());
    if (run.logged(point)) run.terminate();
    run.expectClean();
    kept(point);
  }
  {
    Ended run(dir.Path(), "served", logText);
    ASSERT_TRUE(run.start());
    if (run.said(" on port ")) run.terminate();
    run.expectClean();
    shown = true;
    kept("served");
  }

  // Idle: two seconds after the windows, with a download running, then across the memory
  // handed back after start-up. The download is kept for the next start.
  std::string id;
  {
    Ended run(dir.Path(), "downloading", logText);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.said(" on port "));
    const auto served = std::chrono::steady_clock::now();
    id = addThroughAPI(data(), {{"input", files.URL("/files/slow.bin")}});
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testing::WaitUntil([&] { return files.Active("/files/slow.bin") > 0; }, 60s));
    testing::WaitUntil([] { return false; }, std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                served + 2s - std::chrono::steady_clock::now())));
    run.terminate();
    run.expectClean();
    kept("downloading");
  }
  for (const char* point : {"handing back", "handed back"}) {
    Ended run(dir.Path(), point, logText);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.said(" on port "));
    // The task is still there, its download held.
    auto ep = api::ReadEndpoint(data().string());
    ASSERT_TRUE(ep.has_value()) << ep.error().Text();
    api::HttpClient http;
    const api::Answer a = http.Do("GET", ep->URL + "/v1/tasks/" + id, {"Authorization: Bearer " + ep->Token});
    EXPECT_EQ(a.status, 200) << a.body;
    if (std::string_view(point) == "handing back") {
      // The first hand-back begins three seconds after the windows.
      testing::WaitUntil([] { return false; }, 2900ms);
    } else if (!run.logged("start-up pages handed back")) {
      continue;
    }
    run.terminate();
    run.expectClean();
    kept(point);
  }

  // Shutdown: a second SIGTERM while the stop steps run.
  {
    Ended run(dir.Path(), "quitting", logText);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.said(" on port "));
    run.terminate();
    if (run.logged("step=browser")) run.terminate();
    run.expectClean();
    kept("quitting");
  }

  // Logout: the session bus, with the accessibility bus the program uses on it, ends first.
  {
    SignalsOpen open;
    auto bus = guitest::PrivateBus::Start();
    ASSERT_TRUE(bus.has_value()) << bus.error().Text();
    std::unique_ptr<testing::Process> a11y;
    auto launcher = testing::Process::Spawn({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address(),
                                             "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                            {.output = dir.Join("a11y.log")});
    if (launcher) a11y = std::move(*launcher);
    Ended run(dir.Path(), "logout", logText);
    ASSERT_TRUE(run.start({"DBUS_SESSION_BUS_ADDRESS=" + (*bus)->Address(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}));
    ASSERT_TRUE(run.said(" on port "));
    // The accessibility bus's own daemon is started apart from its launcher, in the test's
    // runtime folder.
    if (a11y) a11y->Stop();
    endProcessesOf(dir.Join("run/at-spi"));
    bus->reset();
    run.terminate();
    run.expectClean();
    kept("logout");
  }
}

}  // namespace
}  // namespace wendloft::desktop::session
