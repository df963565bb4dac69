// The settings page the desktop host fills for the Browser Extension, Command Line and About
// panes, over a temporary home folder with a Firefox profile folder and a real local server
// on loopback.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/test_http.h"
#include "base/format.h"
#include "client/demo/demo.h"
#include "gui/settings/integrations.h"
#include "gui/settings/page.h"
#include "gui/viewmodel/viewmodel.h"
#include "host.h"
#include "i18n/i18n.h"
#include "local_server.h"
#include "prefs.h"
#include "settings_links.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "wendloft/version.h"

namespace wendloft::desktop {
namespace {

namespace fs = std::filesystem;

// Builds a Host over a temporary home and catches each settings page it makes in pages. Tests that
// need a server call open, which adds the local server and its link; the others use the host
// alone.
class SettingsPanesTest : public ::testing::Test {
 protected:
  SettingsPanesTest() {
    i18n::SetLanguage("en");
    // This folder is what makes Firefox show up as a browser row.
    fs::create_directories(tmp.Join("home/.mozilla"));
    fs::create_directories(tmp.Join("data"));
    tmp.WriteFile("app/bin/wend", "#!/bin/sh\n");
    fs::permissions(tmp.Join("app/bin/wend"), fs::perms::owner_all);
    m.Client = node;
    m.Refresh();
    host = std::make_unique<Host>(HostOptions{
        .Model = &m,
        .Dirs = {.Data = tmp.Join("data").string(), .Cache = {}, .Logs = tmp.Join("data/logs").string(), .Downloads = {}},
        .Post = [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); },
        // As the program makes it: the local server's controls join the page.
        .MakeSettings = [this](settings::Page&& page) {
          // The link is null until open has made it, and a page made before that gets no local
          // server.
          if (link) page.Local = link.get();
          pages.push_back(std::move(page));
          return new QWindow();
        },
        .Panes = {.Home = tmp.Join("home").string(),
                  .CLI = tmp.Join("app/bin/wend").string(),
                  .ExtensionDir = "/src/wendloft/build/extension"},
    });
  }
  // The link refers to the server and therefore goes before it.
  ~SettingsPanesTest() override {
    host.reset();
    link.reset();
    local.reset();
  }

  // A local server on a free port, and the page of a newly opened settings window.
  settings::Page& open() {
    // The order matters: the port is stored before the server is made from these preferences, and
    // the link exists before OpenSettings, because MakeSettings attaches it while the page is
    // being handed over.
    prefs = Prefs::Load(tmp.Join("data").string());
    auto port = testing::FreePort();
    EXPECT_TRUE(port.has_value());
    prefs->SetAPIPort(port.value_or(0));
    local = Local::New(*node, tmp.Join("data").string(), prefs, {.Version = "9.9.9", .NodeID = "n1", .Desktop = host.get()});
    EXPECT_NE(local, nullptr);
    if (local) link = std::make_unique<LocalLink>(*local);
    host->OpenSettings();
    EXPECT_EQ(pages.size(), 1u);
    // The reference leads into the vector, so opening another window in the same test could
    // invalidate it.
    return pages.back();
  }
  // Returns the HTTP status of a real request, which shows whether the running server accepts the
  // token.
  long get(const std::string& token) {
    return http.Do("GET", base::Sprintf("http://127.0.0.1:%d/v1/tasks", local->Port()), {"Authorization: Bearer " + token})
        .status;
  }

  // Declared first and so destroyed last, after the members that use its folders. The clock
  // likewise comes before the node made with it.
  testing::TempDir tmp;
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> node = demo::New(clock, 42);
  viewmodel::Model m;
  std::shared_ptr<Prefs> prefs;
  std::unique_ptr<Local> local;
  std::unique_ptr<LocalLink> link;
  std::vector<settings::Page> pages;
  std::unique_ptr<Host> host;
  api::HttpClient http;
};

TEST_F(SettingsPanesTest, ThePageCarriesTheProgramsServices) {
  settings::Page& page = open();
  EXPECT_EQ(page.Wend, tmp.Join("app/bin/wend").string());
  EXPECT_EQ(page.ExtensionDir, "/src/wendloft/build/extension");
  EXPECT_EQ(page.Version, kVersion);
  EXPECT_EQ(page.Copyright, kCopyright);
  EXPECT_FALSE(page.Copyright.empty());
  // The callbacks are only checked for being set; the tests below call some of them.
  EXPECT_TRUE(page.InstallCLI);
  EXPECT_TRUE(page.Browsers);
  EXPECT_TRUE(page.RegisterBrowsers);
  EXPECT_TRUE(page.CheckForUpdates);
  EXPECT_TRUE(page.ShowLogs);
  EXPECT_TRUE(page.ExportDiagnostics);
  EXPECT_EQ(page.Local, link.get());
}

TEST_F(SettingsPanesTest, ConnectWritesTheHostManifestAndTheRowTurnsConnected) {
  settings::Page& page = open();
  auto rows = settings::hostRows(page);
  // The home folder holds .mozilla alone, hence a single row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Firefox");
  EXPECT_EQ(rows[0].Hint, "Firefox-based");
  EXPECT_EQ(rows[0].Status, "Not connected");

  settings::registerBrowsers(page);
  EXPECT_EQ(page.hostNote, "Connected; reopen the browsers for it to apply");
  // The rows are read again because the earlier ones describe the state before registration.
  rows = settings::hostRows(page);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Connected);
  EXPECT_EQ(rows[0].Status, "Connected");
  std::ifstream in(tmp.Join("home/.mozilla/native-messaging-hosts/com.wendloft.host.json"));
  ASSERT_TRUE(in.good());
  std::stringstream manifest;
  manifest << in.rdbuf();
  // The manifest must name the program at the path given to the host, since that is what the
  // browser starts.
  EXPECT_NE(manifest.str().find(tmp.Join("app/bin/wend").string()), std::string::npos) << manifest.str();
}

TEST_F(SettingsPanesTest, WithoutWendNothingIsRegisteredAndTheNoteSaysWhy) {
  fs::remove(tmp.Join("app/bin/wend"));
  // Replaces the fixture's host by one with an empty CLI path and no folders. The first host never
  // opened its settings, so pages still ends up with one entry.
  host = std::make_unique<Host>(HostOptions{
      .Model = &m,
      .Post = [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); },
      .MakeSettings = [this](settings::Page&& page) {
        pages.push_back(std::move(page));
        return new QWindow();
      },
      .Panes = {.Home = tmp.Join("home").string(), .CLI = {}, .ExtensionDir = {}},
  });
  host->OpenSettings();
  ASSERT_EQ(pages.size(), 1u);
  settings::Page& page = pages[0];
  EXPECT_EQ(page.Wend, "");
  EXPECT_FALSE(page.ShowLogs);  // no logs folder
  settings::registerBrowsers(page);
  EXPECT_EQ(page.hostNote, "Not all connected: wend: not in this build (make helpers)");
  ASSERT_EQ(settings::hostRows(page).size(), 1u);
  EXPECT_FALSE(settings::hostRows(page)[0].Connected);
  // The missing program is noticed before anything is written, so not even the folder appears.
  EXPECT_FALSE(fs::exists(tmp.Join("home/.mozilla/native-messaging-hosts")));
  // The same error comes back through the install closure, which returns it before looking for a
  // command folder.
  settings::installCLI(page);
  EXPECT_EQ(page.cliNote, "Not installed: wend: not in this build (make helpers)");
}

TEST_F(SettingsPanesTest, AfterAResetTheOldTokenIsRefusedAndTheCopiedCodeHoldsTheNewOne) {
  settings::Page& page = open();
  ASSERT_NE(page.Local, nullptr);
  const std::string old = local->Token();
  ASSERT_EQ(get(old), 200);

  settings::resetToken(page);
  EXPECT_EQ(page.err, "");
  const std::string fresh = local->Token();
  EXPECT_NE(fresh, old);
  // The server was not restarted in between, so the reset has to reach the running one: the old
  // token gets 401 and the new one 200.
  EXPECT_EQ(get(old), 401);
  EXPECT_EQ(get(fresh), 200);
  // The hint shows the first six characters of the token, enough to see that the page follows the
  // reset.
  EXPECT_EQ(settings::tokenHint(page.Local->Token()).substr(0, 6), fresh.substr(0, 6));

  // The Copy button's text: the whole code, put on the clipboard as a secret.
  page.CopyText(page.Local->ConnectionCode());
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  // The code is the word wendloft, the port and the new token, joined by colons.
  EXPECT_EQ(copied->text().toStdString(), base::Sprintf("wendloft:%d:%s", local->Port(), fresh));
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), QByteArray("secret"));
}

TEST_F(SettingsPanesTest, AResetThatCannotBeStoredKeepsTheOldTokenAndShowsTheError) {
  settings::Page& page = open();
  const std::string old = local->Token();
  // A folder in the place of the preferences file makes storing fail, even for root, whom file
  // permissions would not stop.
  fs::remove(tmp.Join("data/prefs.json"));
  fs::create_directory(tmp.Join("data/prefs.json"));
  settings::resetToken(page);
  EXPECT_EQ(page.err, "Something went wrong; please try again");
  // The failed reset must leave both sides as they were: the token read here and the one the
  // server accepts stay the same, so clients already connected keep working.
  EXPECT_EQ(local->Token(), old);
  EXPECT_EQ(get(old), 200);
}

}  // namespace
}  // namespace wendloft::desktop
