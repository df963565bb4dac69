// The desktop host in a QApplication over the demo node: Qt's dialogs are found among the
// top-level widgets and answered, files and addresses go to a fake xdg-open on PATH, and
// reveals to a fake file manager on the private bus.
#include "host.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "api/test_http.h"
#include "base/format.h"
#include "client/demo/demo.h"
#include "gui/desktop/shell.h"
#include "gui/settings/page.h"
#include "gui/viewmodel/viewmodel.h"
#include "i18n/i18n.h"
#include "local_server.h"
#include "logx/capture.h"
#include "prefs.h"
#include "testing/fake_clock.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace wendloft::desktop {
namespace {

// Runs the event loop on the test's own thread until the condition holds or the time is up. The
// host's posted steps, dialogs and D-Bus calls move on only while events are processed, so the
// tests wait here rather than sleep. The condition is evaluated once more before returning, so it
// must bear being called repeatedly.
bool Spin(const std::function<bool()>& cond, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return cond();
}

// Runs the events queued so far, and those they queue, until a step posted now has run.
void Drain() {
  // Each round's marker lands behind what is queued at that moment. A step that queues a second,
  // which queues a third, is thus through after the three rounds.
  for (int i = 0; i < 3; ++i) {
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    Spin([&] { return ran; });
  }
}

// The visible top-level widget of the type with the object name; null when none shows.
template <class W>
W* Shown(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Visibility matters because a dismissed dialog can stay among the top-level widgets until it
    // is deleted.
    if (auto* d = qobject_cast<W*>(w); d && d->isVisible() && d->objectName() == name) return d;
  }
  return nullptr;
}
template <class W>
W* WaitShown(const char* name) {
  W* found = nullptr;
  // The condition stores what it finds, so after a timeout the result is that of the last look,
  // null if nothing showed.
  Spin([&] { return (found = Shown<W>(name)) != nullptr; });
  return found;
}

// A port no one listens on now, away from the program's default.
int freePort() {
  auto p = testing::FreePort();
  // A failed probe is recorded but does not stop the test; the caller then gets 0.
  EXPECT_TRUE(p.has_value());
  return p.value_or(0);
}

// Looks the button up by object name, not by its text, so it works in whatever language the box is
// shown. Null when no button has the name.
QAbstractButton* Button(QMessageBox* box, const char* name) { return box->findChild<QAbstractButton*>(name); }

// The file manager's D-Bus service as a test's own connection offers it.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // The URIs of all calls so far, in order of arrival.
  QStringList shown;

 public slots:
  // Reached through the bus, so it runs only while the test processes events. The second argument,
  // the startup ID, is ignored.
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// Gives each test a host over the demo node with its own temporary folder, bare windows in place
// of the real ones and a fake opener. The host's posted steps are queued, so a test sees their
// effect only after Spin, Drain or WaitShown.
class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    i18n::SetLanguage("en");
    // A fake xdg-open first on PATH: it notes its arguments, and fails for "fail".
    const std::string log = tmp.Join("opened").string();
    // One line per argument, written before the exit code is chosen: "/data/fail.bin" is noted in
    // the log and then fails with 4.
    tmp.WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log +
                                      "'\ncase \"$1\" in *fail*) exit 4;; esac\n");
    // Without the execute bit the lookup on PATH would pass over the script.
    std::filesystem::permissions(tmp.Join("bin/xdg-open"), std::filesystem::perms::owner_all);
    // Copied into a string before setenv runs, as the pointer from getenv may not survive the
    // change.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (tmp.Join("bin").string() + ":" + savedPath_).c_str(), 1);

    std::filesystem::create_directories(tmp.Join("data"));
    // The model gets its client and first data before the host is built over it.
    m.Client = node;
    m.Refresh();
    // The callbacks capture the fixture and read its members when called, so a test can replace
    // the exporter or set quitting long after this point. Post only queues, which keeps a step
    // from running inside the call that posted it.
    host = std::make_unique<Host>(HostOptions{
        .Model = &m,
        .Dirs = {.Data = tmp.Join("data").string(), .Cache = {}, .Logs = tmp.Join("data/logs").string(), .Downloads = {}},
        .Post = [](std::function<void()> step) { QMetaObject::invokeMethod(qApp, std::move(step), Qt::QueuedConnection); },
        .MakeAdd = [this] {
          adds.push_back(std::make_unique<QWindow>());
          return adds.back().get();
        },
        .MakeSettings = [this](settings::Page&& page) {
          ++settingsMade;
          pages.push_back(std::move(page));
          return new QWindow();
        },
        .ExportDiagnostics = [this] { return exporter(); },
        .Quitting = [this] { return quitting; },
    });
    host->SetMain(&main);
  }
  // The order matters. Dialogs left by a failed assertion are closed and their queued steps run
  // while the host still exists; the openers end while PATH still leads to the fake; the host goes
  // before PATH is restored.
  ~HostTest() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    Drain();
    EXPECT_TRUE(host->shell().WaitIdle(std::chrono::seconds(20)));
    host.reset();
    setenv("PATH", savedPath_.c_str(), 1);
  }

  // What the fake xdg-open was given, once every opener started has ended.
  std::vector<std::string> opened() {
    // The fake writes from its own process, so its log is complete only once the openers have
    // ended. If nothing was opened there is no file, and the list stays empty.
    EXPECT_TRUE(host->shell().WaitIdle(std::chrono::seconds(20)));
    std::vector<std::string> out;
    std::ifstream in(tmp.Join("opened"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  model::Task task(const std::string& id) {
    auto [t, found] = m.Task(id);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(found) << id;
    return t;
  }

  // Members are built in this order and destroyed in reverse: the clock exists before the node
  // made over it, and the host, declared last, ends before the model and the main window it points
  // to.
  testing::TempDir tmp;
  testing::FakeClock clock;
  std::shared_ptr<demo::Client> node = demo::New(clock, 42);
  viewmodel::Model m;
  QWindow main;
  // Owns the windows handed to the host as plain pointers; its size tells how many were made.
  std::vector<std::unique_ptr<QWindow>> adds;
  int settingsMade = 0;
  // The pages the settings windows were made over.
  std::vector<settings::Page> pages;
  // Read anew each time the host asks whether the program is quitting.
  bool quitting = false;
  // What the diagnostics export answers.
  std::function<base::Result<std::string>()> exporter = [] { return base::Result<std::string>(""); };
  std::unique_ptr<Host> host;

 private:
  std::string savedPath_;
};

TEST_F(HostTest, RemoveAsksWithTheCheckboxOnlyForFilesWorthDeleting) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::string text;
    bool checkbox;
    enum { kRemove, kCheckAndRemove, kCancel } act;
    // No value means the callback was not called at all, which differs from false: remove, but
    // keep the files.
    std::optional<bool> answer;
  };
  // The queued t5 alone gets no checkbox, but together with the finished t6 it does: one task with
  // files worth deleting is enough. Cancelling that pair leaves the answer without a value.
  const std::vector<Case> cases = {
      {"queued download", {"t5"}, "Remove “Figma-125.4.dmg”?", false, Case::kRemove, false},
      {"finished download", {"t6"}, "Remove “Docker.dmg”?", true, Case::kCheckAndRemove, true},
      {"unfinished torrent", {"t3"}, "Remove “ubuntu-26.04-desktop-amd64.iso”?", true, Case::kRemove, false},
      {"two, cancelled", {"t5", "t6"}, "Remove these 2 tasks?", true, Case::kCancel, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Task> tasks;
    for (const auto& id : c.ids) tasks.push_back(task(id));
    std::optional<bool> got;
    host->ConfirmRemove(tasks, [&](bool del) { got = del; });
    auto* box = WaitShown<QMessageBox>("ask");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), c.text);
    EXPECT_EQ(box->informativeText().toStdString(), "What is not done yet is deleted with it.");
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), Button(box, "accept"));
    // Has to stop the test on a mismatch, since the next lines use the checkbox.
    ASSERT_EQ(box->checkBox() != nullptr, c.checkbox);
    if (c.checkbox) {
      EXPECT_EQ(box->checkBox()->text().toStdString(), "Delete the downloaded files too");
      EXPECT_FALSE(box->checkBox()->isChecked());
    }
    if (c.act == Case::kCheckAndRemove) box->checkBox()->setChecked(true);
    Button(box, c.act == Case::kCancel ? "cancel" : "accept")->click();
    // The callback writes to a variable of this loop round, so it has to run before the round
    // ends.
    Drain();
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(Shown<QMessageBox>("ask"), nullptr);
  }
}

TEST_F(HostTest, PickedTorrentsAndLinkListsOpenTheAddDialog) {
  const auto a = tmp.WriteFile("in/a.torrent", "d4:infoe");
  const auto b = tmp.WriteFile("in/b.torrent", "d4:infoe");
  host->ChooseTorrents();
  auto* d = WaitShown<QFileDialog>("pick-files");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle().toStdString(), "Open Torrent Files");
  EXPECT_EQ(d->nameFilters(), QStringList{"BitTorrent (*.torrent)"});
  // Set before the selection, because the names selected next are relative to it.
  d->setDirectory(QString::fromStdString(tmp.Join("in").string()));
  // Several files are given to Qt's dialog as quoted names separated by spaces.
  d->selectFile("\"a.torrent\" \"b.torrent\"");
  // QFileDialog makes accept protected. Called through QDialog it is public, and being virtual it
  // still runs the file dialog's own version.
  static_cast<QDialog*>(d)->accept();
  ASSERT_TRUE(Spin([&] { return m.Adding; }));
  EXPECT_EQ(m.Draft, a.string() + "\n" + b.string());

  // Of two link lists one cannot be read (past the size limit); the other's links open.
  m.CloseAdd();
  // The word before the first link must not reach the draft, which is expected to hold just the
  // two addresses, one per line.
  const auto list = tmp.WriteFile("in/links.txt", "see https://example.com/one.zip\nhttps://example.com/two.iso\n");
  const auto big = tmp.Join("in/big.txt");
  // Grows the one-byte file to 17 MiB (17 << 20 is 17,825,792 bytes) without the test having to
  // write that much.
  std::filesystem::resize_file(tmp.WriteFile("in/big.txt", "x"), 17 << 20);
  // Has to exist before the import starts, or the warning about the large file would be missed.
  logx::CaptureDefault logs(logx::Level::Warn);
  host->ImportLinks();
  d = WaitShown<QFileDialog>("pick-files");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle().toStdString(), "Import Link List");
  d->setDirectory(QString::fromStdString(tmp.Join("in").string()));
  d->selectFile("\"big.txt\" \"links.txt\"");
  static_cast<QDialog*>(d)->accept();
  ASSERT_TRUE(Spin([&] { return m.Adding; }));
  EXPECT_EQ(m.Draft, "https://example.com/one.zip\nhttps://example.com/two.iso");
  EXPECT_NE(logs.Text().find("importing links"), std::string::npos) << logs.Text();
  EXPECT_NE(logs.Text().find(big.string()), std::string::npos) << logs.Text();

  // A list without links opens nothing; a cancelled picker neither.
  m.CloseAdd();
  tmp.WriteFile("in/none.txt", "no links here\n");
  host->ImportLinks();
  d = WaitShown<QFileDialog>("pick-files");
  ASSERT_NE(d, nullptr);
  d->setDirectory(QString::fromStdString(tmp.Join("in").string()));
  d->selectFile("none.txt");
  static_cast<QDialog*>(d)->accept();
  // There is no event to wait for when nothing should happen, so the queue is emptied before the
  // check.
  Drain();
  EXPECT_FALSE(m.Adding);
  host->ChooseTorrents();
  d = WaitShown<QFileDialog>("pick-files");
  ASSERT_NE(d, nullptr);
  d->reject();
  Drain();
  EXPECT_FALSE(m.Adding);
}

TEST_F(HostTest, TheAPIsOpenAsksFirstAndRefusesAnInvalidSignature) {
  auto prefs = Prefs::Load(tmp.Join("data").string());
  // Set before the server is made, so that it listens on the free port.
  prefs->SetAPIPort(freePort());
  auto local = Local::New(*node, tmp.Join("data").string(), prefs, {.Version = "9.9.9", .NodeID = "n1", .Desktop = host.get()});
  ASSERT_GT(local->Port(), 0);
  api::HttpClient http;
  // Sends the request with the API's token and gives back just the status. The 204 is asserted
  // before the question is answered, so it says the request was taken, not that the file was
  // opened.
  auto open = [&](const std::string& id) {
    return http.Do("POST", base::Sprintf("http://127.0.0.1:%d/v1/tasks/%s/open", local->Port(), id),
                   {"Authorization: Bearer " + prefs->APIToken()}, "")
        .status;
  };
  const std::string path = task("t6").Path;

  ASSERT_EQ(open("t6"), 204);
  auto* box = WaitShown<QMessageBox>("ask");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Open “Docker.dmg”?");
  EXPECT_NE(box->informativeText().toStdString().find(path), std::string::npos);
  // Cancel is the default here, unlike in the removal question: a request from outside must not be
  // confirmed by a stray Enter.
  EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), Button(box, "cancel"));
  Button(box, "cancel")->click();
  Drain();
  EXPECT_TRUE(opened().empty());

  ASSERT_EQ(open("t6"), 204);
  box = WaitShown<QMessageBox>("ask");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(Button(box, "accept")->text().toStdString(), "Open");
  Button(box, "accept")->click();
  EXPECT_EQ(opened(), std::vector<std::string>{path});

  // The result is true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(node->Tweak("t6", [](model::Task& t) { t.Signature = model::Signature{.Status = "invalid"}; }));
  logx::CaptureDefault logs(logx::Level::Warn);
  // The caller gets 204 for the invalid signature too; the refusal shows only in the log and in
  // the question that does not appear.
  ASSERT_EQ(open("t6"), 204);
  Drain();
  EXPECT_EQ(Shown<QMessageBox>("ask"), nullptr);
  EXPECT_NE(logs.Text().find("opening a file"), std::string::npos) << logs.Text();
  // The opener's log is kept through the test, so the one path is still that of the accepted
  // question.
  EXPECT_EQ(opened(), std::vector<std::string>{path});
  // The server holds a plain pointer to the host, so it ends first.
  local.reset();
}

TEST_F(HostTest, AddressesFilesAndLogsGoToTheOpener) {
  logx::CaptureDefault logs(logx::Level::Warn);
  host->OpenURL("https://example.com/a?b=c%20d");
  host->OpenURL("HTTP://example.com/");
  // Other schemes, something that would read as an option, and an http address without a host:
  // none may reach the opener. The upper-case HTTP above passes, and unchanged.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "--help", "http://"}) {
    host->OpenURL(refused);
  }
  // Arrives as "./-rf", so that the opener takes it for a path and not for options.
  host->OpenFile("-rf");
  host->OpenFile("/data/fail.bin");
  host->ShowLogs();
  const auto got = opened();
  const std::vector<std::string> want = {"https://example.com/a?b=c%20d", "HTTP://example.com/", "./-rf", "/data/fail.bin",
                                         tmp.Join("data/logs").string()};
  // The openers are separate processes and may write in any order. A multiset ignores the order
  // but still notices an address opened twice.
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), std::multiset<std::string>(want.begin(), want.end()));
  const std::string text = logs.Text();
  EXPECT_NE(text.find("opening a link"), std::string::npos);
  // The opener's own failure is logged with what it said.
  EXPECT_NE(text.find("opening a file"), std::string::npos) << text;
  EXPECT_NE(text.find("exited with 4"), std::string::npos) << text;
}

TEST_F(HostTest, RevealAsksTheFileManagerElseOpensTheFolder) {
  const std::string address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").toStdString();
  // An address with this word in it stands for a run without a bus of its own, where the fake
  // service could not be offered.
  if (address.find("nonexistent") != std::string::npos) GTEST_SKIP() << "no private bus";
  const auto file = tmp.WriteFile("dl/Docker 1.dmg", "x");
  {
    // A connection of its own, apart from the default session connection, so the fake acts as
    // another program on the bus.
    QDBusConnection fm = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-file-manager");
    ASSERT_TRUE(fm.isConnected());
    FakeFileManager fake;
    // The object is registered before the service name, so it can answer as soon as the name can
    // be found.
    ASSERT_TRUE(fm.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
    host->ShowInFolder(file.string());
    ASSERT_TRUE(Spin([&] { return !fake.shown.isEmpty(); }));
    // Joining the list also proves that just one item came. The space in "Docker 1.dmg" has to
    // arrive as %20.
    EXPECT_EQ(fake.shown.join(' ').toStdString(),
              QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString());
    EXPECT_TRUE(opened().empty());
    // Gives the name up so that the second half of the test finds no file manager.
    fm.unregisterService("org.freedesktop.FileManager1");
  }
  // The handle above has left its scope, but a named connection stays open until it is closed by
  // name.
  QDBusConnection::disconnectFromBus("fake-file-manager");
  // Without the file manager the folder opens.
  const model::Task t6 = task("t6");
  host->Reveal(t6);
  // The folder is the fallback, so events are processed until the opener has started its log.
  ASSERT_TRUE(Spin([&] { return std::filesystem::exists(tmp.Join("opened")); }));
  EXPECT_EQ(opened(), std::vector<std::string>{std::filesystem::path(t6.Path).parent_path().string()});
}

TEST_F(HostTest, DiagnosticsExportRevealsTheZipOrShowsWhyNot) {
  exporter = [] { return base::Result<std::string>(base::Fail(base::New("diagnostics: the disk is full"))); };
  logx::CaptureDefault logs(logx::Level::Warn);
  host->ExportDiagnostics();
  auto* box = WaitShown<QMessageBox>("ask");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text().toStdString(), "Diagnostics Could Not Be Exported");
  EXPECT_EQ(box->informativeText().toStdString(), "diagnostics: the disk is full");
  Button(box, "accept")->click();
  EXPECT_NE(logs.Text().find("exporting the diagnostics"), std::string::npos);

  // From the settings window the outcome goes to its done function, and the zip is revealed:
  // without a file manager, its folder opens.
  const auto zip = tmp.WriteFile("saved/Wendloft-diagnostics-20260302-090000.zip", "zip");
  exporter = [zip] { return base::Result<std::string>(zip.string()); };
  host->OpenSettings();
  ASSERT_FALSE(pages.empty());
  std::string got;
  pages.back().ExportDiagnostics([&](const std::string& path, base::Error err) { got = err ? err.Text() : path; });
  // The order of the two conditions matters: opened() blocks until the openers are idle, so it is
  // asked only once the outcome is there.
  ASSERT_TRUE(Spin([&] { return !got.empty() && opened().size() == 1; }));
  EXPECT_EQ(got, zip.string());
  EXPECT_EQ(opened(), std::vector<std::string>{tmp.Join("saved").string()});

  // From the menu likewise.
  host->ExportDiagnostics();
  // Two entries, because the log still holds the folder from the settings window's export.
  ASSERT_TRUE(Spin([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened().back(), tmp.Join("saved").string());

  // A failed export from the settings window reveals nothing.
  exporter = [] { return base::Result<std::string>(base::Fail(base::New("diagnostics: the disk is full"))); };
  // Otherwise the path from the earlier export would end the wait below at once.
  got.clear();
  pages.back().ExportDiagnostics([&](const std::string& path, base::Error err) { got = err ? err.Text() : path; });
  ASSERT_TRUE(Spin([&] { return !got.empty(); }));
  EXPECT_EQ(got, "diagnostics: the disk is full");
  EXPECT_TRUE(host->shell().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(opened().size(), 2u);
}

TEST_F(HostTest, CopySecretCarriesTheClipboardManagersHint) {
  host->CopySecret("s3cret-token");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text().toStdString(), "s3cret-token");
  // Clipboard managers such as KDE's read this format and keep the text out of their history when
  // it says "secret".
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  host->CopyText("plain");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "plain");
  // The hint must go with the secret it belonged to; plain text copied afterwards has to be free
  // of it.
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
}

TEST_F(HostTest, CommandsBringTheMainWindowUpUnlessTheyOpenedTheirOwn) {
  struct Case {
    std::string name;
    std::function<void()> run;
    // Whether the main window is expected to be visible after the command.
    bool main;
  };
  const std::vector<Case> cases = {
      {"pause all", [this] { (void)m.PauseAll(); }, true},
      {"new", [this] { m.OpenAdd(); }, false},
      {"settings", [this] { m.Desktop->OpenSettings(); }, false},
  };
  // The fixture owns the host, so this shared pointer gets a deleter that does nothing; a normal
  // one would delete the host twice.
  m.Desktop = std::shared_ptr<viewmodel::Desktop>(host.get(), [](viewmodel::Desktop*) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hidden again each round, so that a window left visible by the previous case cannot pass for
    // this one's result.
    main.hide();
    host->command(c.run);
    Drain();
    EXPECT_EQ(main.isVisible(), c.main);
  }
  // Takes the host out of the model before the fixture destroys it, so the model keeps no pointer
  // to it.
  m.Desktop = std::make_shared<viewmodel::NoDesktop>();
}

TEST_F(HostTest, SettingsRaisesTheOpenWindowAndBuildsANewOneAfterAClose) {
  host->OpenSettings();
  QWindow* first = host->settingsWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->title().toStdString(), "Settings");
  // The page over the view model's client; texts copied from it are concealed.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Client, m.Client.get());
  EXPECT_FALSE(pages[0].SystemPlaces);
  // Calling an empty std::function throws, so both are checked before one is used.
  ASSERT_TRUE(pages[0].CopyText);
  ASSERT_TRUE(pages[0].ChooseFolder);
  pages[0].CopyText("token-1");
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text().toStdString(), "token-1");
  EXPECT_EQ(copied->data("x-kde-passwordManagerHint"), "secret");
  host->OpenSettings();
  // The same pointer and a count still at 1 show that the second call reused the window.
  EXPECT_EQ(host->settingsWindow(), first);
  EXPECT_EQ(settingsMade, 1);
  first->close();
  // Closing makes the host forget the window at once, before any event is processed.
  EXPECT_EQ(host->settingsWindow(), nullptr);
  Drain();
  host->OpenSettings();
  EXPECT_NE(host->settingsWindow(), nullptr);
  EXPECT_EQ(settingsMade, 2);
}

TEST_F(HostTest, RetitleNamesTheOpenWindowsInTheNewLanguage) {
  host->retitle();  // no window yet: nothing to name
  host->ShowAddWindow();
  host->OpenSettings();
  ASSERT_NE(host->addWindow(), nullptr);
  ASSERT_NE(host->settingsWindow(), nullptr);
  i18n::SetLanguage("zh-CN");
  host->retitle();
  EXPECT_EQ(host->addWindow()->title().toStdString(), "新建下载");
  EXPECT_EQ(host->settingsWindow()->title().toStdString(), "设置");
  // The language is shared by the whole process, so the test goes back to English and checks the
  // titles a second time.
  i18n::SetLanguage("en");
  host->retitle();
  EXPECT_EQ(host->addWindow()->title().toStdString(), "New Download");
  EXPECT_EQ(host->settingsWindow()->title().toStdString(), "Settings");
}

TEST_F(HostTest, TheAddWindowFollowsTheAddDialog) {
  m.Desktop = std::shared_ptr<viewmodel::Desktop>(host.get(), [](viewmodel::Desktop*) {});
  auto prefs = Prefs::Load(tmp.Join("data").string());
  prefs->SetAPIPort(freePort());
  auto local = Local::New(*node, tmp.Join("data").string(), prefs, {.Version = "9.9.9", .NodeID = "n1", .Desktop = host.get()});
  api::HttpClient http;
  const auto answer =
      http.Do("POST", base::Sprintf("http://127.0.0.1:%d/v1/actions/add-window", local->Port()),
              {"Authorization: Bearer " + prefs->APIToken(), "Content-Type: application/json"},
              R"({"input":"https://example.com/f.zip","header":{"Referer":"https://example.com/"}})");
  ASSERT_EQ(answer.status, 204) << answer.body;
  // The request is already answered at this point; the window comes up only as events are
  // processed.
  ASSERT_TRUE(Spin([&] { return host->addWindow() && host->addWindow()->isVisible(); }));
  QWindow* add = host->addWindow();
  EXPECT_EQ(m.Draft, "https://example.com/f.zip");
  // The JSON header object has become text, one "Name: value" for the given field.
  EXPECT_NE(m.Header.find("Referer: https://example.com/"), std::string::npos) << m.Header;
  EXPECT_EQ(add->title().toStdString(), "New Download");
  EXPECT_EQ(add->size(), QSize(640, 104));

  // Heights round to the nearest pixel.
  host->addContentHeight(104.4);
  Drain();
  // 104.4 rounds down to the height it already had, while 104.6 below gives 105. The width stays
  // at 640.
  EXPECT_EQ(add->size(), QSize(640, 104));
  host->addContentHeight(104.6);
  Drain();
  EXPECT_EQ(add->size(), QSize(640, 105));

  // Closing hides the window and ends the dialog; the window stays for the next time.
  add->close();
  Drain();
  EXPECT_FALSE(m.Adding);
  EXPECT_FALSE(add->isVisible());
  host->command([this] { m.OpenAdd(); });
  Drain();
  // The same window is shown again and the fixture has made just one, so closing hid it rather
  // than destroying it.
  EXPECT_EQ(host->addWindow(), add);
  EXPECT_TRUE(add->isVisible());
  EXPECT_EQ(adds.size(), 1u);

  // Its folder picker keeps the dialog through the focus loss, and gives the folder.
  std::string folder;
  host->ChooseFolder(tmp.Path().string(), [&](const std::string& f) { folder = f; });
  // True from the call on, even before the picker is visible, so a focus change in between does
  // not end the dialog.
  EXPECT_TRUE(host->choosing());
  auto* picker = WaitShown<QFileDialog>("pick-folder");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle().toStdString(), "Choose a Folder to Save To");
  EXPECT_EQ(picker->windowHandle()->transientParent(), add);
  QWindow other;
  other.show();
  // Moves the focus away while the picker is open, which must leave the add dialog as it is.
  other.requestActivate();
  Drain();
  EXPECT_TRUE(m.Adding);
  picker->selectFile(QString::fromStdString(tmp.Join("data").string()));
  static_cast<QDialog*>(picker)->accept();
  Drain();
  EXPECT_FALSE(host->choosing());
  EXPECT_EQ(folder, tmp.Join("data").string());
  EXPECT_TRUE(m.Adding);

  // Without the picker a focus loss ends the dialog.
  add->requestActivate();
  // Whether a window becomes active depends on the platform. If it does not within two seconds,
  // the focus check is skipped rather than failed.
  Spin([&] { return add->isActive(); }, 2000);
  if (add->isActive()) {
    other.requestActivate();
    ASSERT_TRUE(Spin([&] { return !m.Adding; }));
    Drain();
    EXPECT_FALSE(add->isVisible());
  }

  // While quitting, the close goes ahead.
  quitting = true;
  // The model lets go of the host first and the server ends next, both while the host still
  // exists.
  m.Desktop = std::make_shared<viewmodel::NoDesktop>();
  local.reset();
}

TEST_F(HostTest, ANotificationClickRevealsAFinishedFileElseShowsTheTask) {
  const auto file = tmp.WriteFile("dl/done.bin", "x");
  ASSERT_FALSE(node->Tweak("t6", [&](model::Task& t) { t.Path = file.string(); }));
  // The model works on what it last fetched, so it has to see the changed path before the clicks.
  m.Refresh();
  struct Case {
    std::string id;
    bool revealed;
    std::string detail;
  };
  // Without a file manager on the bus a reveal opens the folder.
  const std::vector<Case> cases = {
      {"done/t6", true, ""}, {"done/t5", false, "t5"}, {"task/t6", false, "t6"}, {"other", false, ""}};
  // "done/t6" names a finished file and reveals it; t5 is not finished, so its task is shown
  // instead. "task/t6" shows the task although it is finished, and "other" just brings up the main
  // window with no detail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each case starts with an empty log, so anything opened belongs to this click.
    std::filesystem::remove(tmp.Join("opened"));
    main.hide();
    // Starts on another page, so that finding page 0 afterwards proves the click switched to it.
    m.Page = 1;
    m.Detail.clear();
    host->showNotified(c.id);
    Drain();
    // A timeout here is not checked itself; the next line reports the empty log.
    if (c.revealed) Spin([&] { return std::filesystem::exists(tmp.Join("opened")); });
    EXPECT_EQ(!opened().empty(), c.revealed);
    EXPECT_EQ(main.isVisible(), !c.revealed);
    EXPECT_EQ(m.Detail, c.detail);
    if (!c.revealed) {
      EXPECT_EQ(m.Page, 0);
    }
  }
}

}  // namespace
}  // namespace wendloft::desktop

#include "host_test.moc"
