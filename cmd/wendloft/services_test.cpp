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

#include "api/endpoint.h"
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
  auto keyring = testing::Process::Spawn({"gnome-keyring-daemon", "--foreground", "--components=secrets"},
                                         {.output = dir.Join("keyring.log")});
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

}  // namespace
}  // namespace wendloft::desktop::session
