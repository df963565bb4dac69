// The Browser Extension, Command Line and About panes in the settings window over the demo
// client, by their element keys: what each shows for the services passed, and what their
// controls call.
#include <gtest/gtest.h>

#include <QColor>
#include <QDesktopServices>
#include <QObject>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/demo/demo.h"
#include "gui/settings/bridge.h"
#include "gui/settings/window_fixture.h"
#include "gui/testing/items.h"
#include "gui/testing/settings_samples.h"
#include "testing/fake_clock.h"

namespace wendloft::settings {
namespace {

using guitest::WaitFor;
using windowtest::Shown;
using windowtest::Text;

// Takes the addresses the panes open in the system's browser.
class Opened : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> urls;

 public slots:
  // QDesktopServices finds this slot by the name "open" and passes it the URL, so its name has to
  // match the string given to setUrlHandler. It needs Q_OBJECT, and with the class in a .cpp the
  // panes_test.moc include at the end.
  void open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

// A browser as the host registration reports it. Installed and registered are separate, so a test
// can have a browser that is found but not yet connected.
nativehost::Status status(std::string name, std::string family, bool installed, bool registered) {
  return {.Browser = {.Name = std::move(name), .Family = std::move(family)},
          .Installed = installed,
          .Registered = registered};
}

// Holds what the pages point to. Over gives a page with the least services, a test adds those it
// is about, and Open shows the page. The page keeps pointers to these members, so a test changes a
// member and calls Redraw to see the pane follow.
class PanesTest : public windowtest::WindowFixture {
 protected:
  // From here on every https address goes to opened_ and no real browser starts. The handler is
  // process-wide and keeps a pointer to this fixture's member.
  PanesTest() { QDesktopServices::setUrlHandler("https", &opened_, "open"); }
  void TearDown() override {
    // Has to come before opened_ is destroyed with the fixture, or the process-wide handler would
    // point to a dead object in the next test.
    QDesktopServices::unsetUrlHandler("https");
    WindowFixture::TearDown();
  }

  // The window on the pane; tall enough that every pane shows whole.
  void Open(Page page, const char* pane) {
    page.Pane = pane;
    OpenWindow(std::move(page), {760, 1100});
  }
  // Sets neither Browsers, Identity, Prefs nor the About callbacks, so a test sees the pane
  // without a service just by not adding it. What the copy buttons copy lands in copied_ and not
  // in the system's clipboard.
  Page Over() {
    return Page{.Client = &demo_,
                .Local = &local_,
                .CopyText = [this](const std::string& text) { copied_.push_back(text); }};
  }
  std::string Hint(QQuickItem* row) { return Text(Item(row, "hint")); }
  // Sends the bridge's change signal, which makes the panes read their services again. Changing a
  // member alone doesn't promise that the window shows it.
  void Redraw() { bridge_->changed(); }

  // Stands before demo_, which is built with it: members are constructed in this order and
  // destroyed in reverse, so the clock outlives the client.
  testing::FakeClock clock_;
  demo::Client demo_{clock_, 11};
  guitest::SampleLocal local_;
  guitest::SamplePrefs prefs_;
  guitest::SampleIdentities ids_;
  std::vector<std::string> copied_;
  Opened opened_;
};

TEST_F(PanesTest, WithOnlyTheIdentityTheCodeMovesToTheCommandLine) {
  // An ID outside the options, so the label can't find a name and falls back to the ID itself.
  ids_.current = "gone-7f3a";
  Page page = Over();
  page.Identity = &ids_;
  Open(std::move(page), "browsers");
  EXPECT_TRUE(Shown(Item("group-builtin")));
  for (const char* absent : {"group-install", "group-code", "group-hosts"}) EXPECT_FALSE(Shown(Item(absent))) << absent;

  // A stored identity that no option has: its ID, nothing checked.
  QQuickItem* button = Item("plugin-identity");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(Text(Item(button, "label")), "gone-7f3a");
  EXPECT_EQ(button->height(), 28);
  EXPECT_EQ(button->property("radius").toDouble(), 8);
  Click(button);
  // The options appear some time after the click, so the test waits for one. The assert stops it
  // here, since the lines below dereference the option items.
  ASSERT_TRUE(WaitFor([&] { return Shown(Item("plugin-identity-1")); }));
  EXPECT_EQ(Text(Item("plugin-identity-0")), "Default");
  EXPECT_FALSE(Item("plugin-identity-0")->property("checked").toBool());
  EXPECT_FALSE(Item("plugin-identity-1")->property("checked").toBool());
  Click(Item("plugin-identity-1"));
  // The click has to reach the service as the option's ID, while the button shows its name: "work"
  // against "Work".
  EXPECT_EQ(ids_.current, "work");
  EXPECT_EQ(Text(Item(Item("plugin-identity"), "label")), "Work");

  bridge_->setPane("cli");
  QQuickItem* row = Item("code-row");
  EXPECT_TRUE(Shown(row));
  // The token is 16 bytes long, short enough to show whole, so hint and copied text are the same
  // here. The next test has one that is shortened.
  EXPECT_EQ(Hint(row), "wendloft:51770:3f9a1c0e5b7d2468");
  Click(Item(row, "copy-code"));
  EXPECT_EQ(copied_, std::vector<std::string>{"wendloft:51770:3f9a1c0e5b7d2468"});
  EXPECT_EQ(Toasts(), QStringList{"Connection code copied"});
}

TEST_F(PanesTest, TheConnectionCodeShowsShortAndCopiesWhole) {
  // One byte over the longest token that shows whole. It is cut to its first 8 and last 8 bytes,
  // "01234567" and "defghijk", with an ellipsis between; the scheme word and the port stay.
  local_.token = "0123456789abcdefghijk";  // 21 bytes
  Page page = Over();
  // Lists no browsers, but the function being set is enough: the built-in group goes and the
  // connection code moves into this pane.
  page.Browsers = [] { return std::vector<nativehost::Status>{}; };
  page.RegisterBrowsers = [] { return std::pair<std::vector<nativehost::Status>, base::Error>{}; };
  page.ExtensionDir = "/src/wendloft/build/extension";
  Open(std::move(page), "browsers");
  EXPECT_FALSE(Shown(Item("group-builtin")));
  EXPECT_EQ(Text(Item("code")), "wendloft:51770:01234567…defghijk");
  Click(Item("copy-code"));
  EXPECT_EQ(copied_, std::vector<std::string>{"wendloft:51770:0123456789abcdefghijk"});
  EXPECT_EQ(Toasts(), QStringList{"Connection code copied"});

  // 20 bytes show whole, read at the next draw.
  local_.token = "0123456789abcdefghij";
  Redraw();
  EXPECT_EQ(Text(Item("code")), "wendloft:51770:0123456789abcdefghij");

  // The development note names the folder; the button opens the extension's page.
  const std::string note = Text(Item(Item("group-install"), "group-note"));
  // The pane adds "/chrome" to ExtensionDir, so the note names the folder for one kind of browser
  // and not the parent that was passed.
  EXPECT_NE(note.find("choose /src/wendloft/build/extension/chrome;"), std::string::npos) << note;
  Click(Item("install-extension"));
  EXPECT_EQ(opened_.urls, std::vector<std::string>{"https://wendloft.app/extension"});

  // In the Command Line pane the code is not repeated.
  bridge_->setPane("cli");
  EXPECT_FALSE(Shown(Item("code-row")));
  EXPECT_TRUE(Shown(Item("token-row")));
}

TEST_F(PanesTest, BrowsersFoundListsTheInstalledAndConnectShowsTheOutcome) {
  std::vector<nativehost::Status> found;
  int checks = 0;
  std::pair<std::vector<nativehost::Status>, base::Error> registered;
  Page page = Over();
  // Captures by reference, so assigning found later changes what the next draw gets, and checks
  // shows that the pane asked again and kept no old list.
  page.Browsers = [&] {
    ++checks;
    return found;
  };
  page.RegisterBrowsers = [&] { return registered; };
  Open(std::move(page), "browsers");

  // None installed: the none text, no Connect row; asked again at the next draw.
  EXPECT_TRUE(Shown(Item("hosts-none")));
  EXPECT_EQ(Text(Item("hosts-none")).rfind("No supported browser found.", 0), 0u);
  EXPECT_FALSE(Shown(Item("register-row")));
  const int before = checks;
  // Vivaldi is not installed and gets no row. Rows are numbered after that filter, so Chromium,
  // third here, is host-1 and there is no host-2.
  found = {status("Firefox", "firefox", true, true), status("Vivaldi", "chromium", false, false),
           status("Chromium", "chromium", true, false)};
  Redraw();
  // Asks only for more calls than before, as the number of calls in one draw is not part of what
  // the pane promises.
  EXPECT_GT(checks, before);
  EXPECT_FALSE(Shown(Item("hosts-none")));
  EXPECT_TRUE(Shown(Item("register-row")));
  struct Row {
    const char* key;
    std::string title, hint, status;
    bool connected;
  };
  const std::vector<Row> rows = {{"host-0", "Firefox", "Firefox-based", "Connected", true},
                                 {"host-1", "Chromium", "Chromium-based", "Not connected", false}};
  for (const Row& r : rows) {
    QQuickItem* row = Item(r.key);
    EXPECT_EQ(Text(Item(row, "title")), r.title);
    EXPECT_EQ(Hint(row), r.hint);
    QQuickItem* s = Item(row, "status");
    EXPECT_EQ(Text(s), r.status);
    ASSERT_NE(s, nullptr);
    // Compares two truths: the accent colour must be there for a connected browser and must be
    // missing for one that is not.
    EXPECT_EQ(s->property("color").value<QColor>() == QColor("#3fb6a8"), r.connected) << r.key;
  }
  EXPECT_EQ(Item("host-2"), nullptr);

  // A registration failing for one browser: its note, and the statuses it gave.
  registered = {{status("Firefox", "firefox", true, true), status("Chromium", "chromium", true, false),
                 status("Brave", "chromium", true, true)},
                base::New("nativehost: Chromium: permission denied")};
  Click(Item("register"));
  EXPECT_EQ(Text(Item(Item("group-hosts"), "group-note")), "Not all connected: nativehost: Chromium: permission denied");
  EXPECT_EQ(Text(Item(Item("host-2"), "title")), "Brave");
  EXPECT_EQ(Text(Item(Item("host-2"), "status")), "Connected");
  EXPECT_EQ(Text(Item(Item("host-1"), "status")), "Not connected");

  // The empty error means success. This result has two browsers, so Brave's row must go again:
  // each outcome replaces the rows and adds nothing to the earlier ones.
  registered = {{status("Firefox", "firefox", true, true), status("Chromium", "chromium", true, true)}, {}};
  Click(Item("register"));
  EXPECT_EQ(Text(Item(Item("group-hosts"), "group-note")), "Connected; reopen the browsers for it to apply");
  EXPECT_EQ(Text(Item(Item("host-1"), "status")), "Connected");
  EXPECT_EQ(Item("host-2"), nullptr);
}

TEST_F(PanesTest, TheCommandLinePaneInstallsAndHoldsTheLocalConnection) {
  local_.token = "abcd";
  // The state after the chosen port was taken: port is the one in use, chosen the one asked for,
  // and problem says why they differ.
  local_.port = 51771;
  local_.chosen = 51770;
  local_.problem = base::New("listen 127.0.0.1:51770: address already in use");
  // The callback returns this variable by reference, so the same button first fails and then,
  // after the assignment below, succeeds.
  base::Result<std::string> install = base::Fail(base::New("desktop: /usr/local/bin/wend exists"));
  Page page = Over();
  page.InstallCLI = [&] { return install; };
  Open(std::move(page), "cli");

  Click(Item("install-cli"));
  EXPECT_EQ(Text(Item(Item("group-cli-install"), "group-note")), "Not installed: desktop: /usr/local/bin/wend exists");
  install = "/root/.local/bin/wend";
  Click(Item("install-cli"));
  EXPECT_EQ(Text(Item(Item("group-cli-install"), "group-note")), "Installed at /root/.local/bin/wend");

  const std::vector<std::pair<std::string, std::string>> commands = {{"Add a download", "wend add <URL>"},
                                                                     {"List tasks", "wend ls"},
                                                                     {"Pause everything", "wend pause --all"},
                                                                     {"Every command", "wend help"}};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    QQuickItem* line = Item(QString("command-%1").arg(i));
    EXPECT_EQ(Text(Item(line, "label")), commands[i].first);
    ASSERT_NE(Item(line, "label"), nullptr);
    // A fixed label width makes the commands start in one column, whatever the length of the
    // label.
    EXPECT_EQ(Item(line, "label")->width(), 120);
    EXPECT_EQ(Text(Item(line, "command")), commands[i].second);
  }

  QQuickItem* group = Item("group-local");
  EXPECT_EQ(Text(Item(group, "group-note")),
            "Port 51770 is taken; using 51771 for now: listen 127.0.0.1:51770: address already in use");
  // The field holds the chosen port, not the 51771 in use, which only the note tells.
  EXPECT_EQ(Text(Item("api-port")), "51770");
  // Key events go to the item with the focus, so it is taken first. The old text is cleared, or
  // the digits would be added to "51770"; Return then submits the number.
  Item("api-port")->forceActiveFocus();
  Item("api-port")->setProperty("text", "");
  for (QChar c : QString("51772")) QTest::keyClick(view_.get(), c.toLatin1());
  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_EQ(local_.port, 51772);
  EXPECT_FALSE(Shown(Item(group, "group-note")));  // listening on the chosen port now

  EXPECT_EQ(Hint(Item("token-row")), "abcd… · After a reset, paste the new connection code into the browser extension");
  Click(Item("reset-token"));
  // The sample's reset turns "abcd" into "bcda", so the new token is known in advance and differs
  // from the old at its first letter.
  EXPECT_EQ(local_.token, "bcda");
  EXPECT_EQ(Hint(Item("token-row")).rfind("bcda…", 0), 0u);
  // Without Browsers the code row stands here.
  EXPECT_EQ(Hint(Item("code-row")), "wendloft:51772:bcda");
}

TEST_F(PanesTest, TheAboutPaneShowsWhatIsPassed) {
  std::function<void(const std::string&, base::Error)> finish;
  int exports = 0, checks = 0, logs = 0;
  Page page = Over();
  page.Prefs = &prefs_;
  page.Version = "1.2.3";
  page.Copyright = "© 2026 The Wendloft authors";
  page.CheckForUpdates = [&] { ++checks; };
  page.ShowLogs = [&] { ++logs; };
  // Keeps the callback and doesn't call it, so the export stays running until the test calls
  // finish. That gives time to check the busy state.
  page.ExportDiagnostics = [&](std::function<void(const std::string&, base::Error)> done) {
    ++exports;
    finish = std::move(done);
  };
  Open(std::move(page), "about");

  QQuickItem* tile = Item("about-tile");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->width(), 64);
  EXPECT_EQ(tile->property("radius").toDouble(), 16);
  const QColor tint = tile->property("color").value<QColor>();
  EXPECT_EQ(tint.alpha(), 31);
  // rgb() leaves the alpha out, so this compares the hue alone; the line above checks the alpha,
  // 31 of 255 or about 12%.
  EXPECT_EQ(tint.rgb(), QColor("#3fb6a8").rgb());
  EXPECT_EQ(Text(Item("about-name")), "Wendloft");
  EXPECT_EQ(Text(Item("about-version")), "Version 1.2.3");
  EXPECT_EQ(Text(Item("copyright")), "© 2026 The Wendloft authors");

  Click(Item("check-updates"));
  EXPECT_EQ(checks, 1);
  // The switch must start on, or the click below would turn it on and the checks after it would
  // mean nothing.
  ASSERT_TRUE(prefs_.autoUpdate);
  Click(Item("updates"));
  EXPECT_FALSE(prefs_.autoUpdate);
  EXPECT_FALSE(Item("updates")->property("checked").toBool());

  // The lock note follows the node's secret store at every redraw.
  EXPECT_FALSE(Shown(Item("secret-note")));
  demo_.SetSecretStore("file");
  Redraw();
  EXPECT_TRUE(Shown(Item("secret-note")));
  demo_.SetSecretStore("keyring");
  Redraw();
  EXPECT_FALSE(Shown(Item("secret-note")));

  Click(Item("show-logs"));
  EXPECT_EQ(logs, 1);
  // Two clicks start one export; its end comes back on the window's thread.
  Click(Item("export-diag"));
  Click(Item("export-diag"));
  EXPECT_EQ(exports, 1);
  EXPECT_EQ(Text(Item(Item("export-diag"), "label")), "Exporting…");
  EXPECT_FALSE(Item("export-diag")->isEnabled());
  // Ends the export from another thread, as a real one may. join only waits for the callback to
  // return; the button changes later, when the window's thread handles it, hence the wait below.
  std::thread([&] { finish("/root/Desktop/Wendloft-diagnostics-20260302-090000.zip", {}); }).join();
  ASSERT_TRUE(WaitFor([&] { return Item("export-diag")->isEnabled(); }));
  EXPECT_EQ(Text(Item(Item("export-diag"), "label")), "Export");
  // Shows the file's name alone, though finish was given the whole path.
  EXPECT_EQ(Hint(Item("diagnostics")), "Exported Wendloft-diagnostics-20260302-090000.zip, shown in its folder");

  // A new export clears the last outcome, so the hint is the standing description again while it
  // runs. It also stores a fresh callback in finish for the failure below.
  Click(Item("export-diag"));
  EXPECT_EQ(Hint(Item("diagnostics")),
            "Exports the logs and a summary of the app, to attach to a report. Tokens, cookies and passwords are "
            "taken out; the names and links of tasks are not in it");
  finish("", base::New("diag: no space left on the device"));
  ASSERT_TRUE(WaitFor([&] { return Hint(Item("diagnostics")) == "Not exported: diag: no space left on the device"; }));
}

TEST_F(PanesTest, TheAboutPaneWithoutItsServicesHasNoGroups) {
  Open(Over(), "about");
  EXPECT_TRUE(Shown(Item("about-name")));
  for (const char* absent : {"group-updates", "group-diagnostics", "copyright", "about-version"}) {
    EXPECT_FALSE(Shown(Item(absent))) << absent;
  }

  // Only the switch, or only the logs: one row each, no divider between.
  Page page = Over();
  page.Prefs = &prefs_;
  page.ShowLogs = [] {};
  Open(std::move(page), "about");
  EXPECT_TRUE(Shown(Item("updates")));
  EXPECT_FALSE(Shown(Item("check-updates")));
  EXPECT_TRUE(Shown(Item("show-logs")));
  EXPECT_FALSE(Shown(Item("export-diag")));

  // Where no updater runs (the system's package manager updates the program), no switch.
  prefs_.updater = false;
  // The earlier page was moved into the window, so a new one is made. ShowLogs is not set this
  // time, and with updater false the switch goes though Prefs is there.
  page = Over();
  page.Prefs = &prefs_;
  Open(std::move(page), "about");
  EXPECT_FALSE(Shown(Item("group-updates")));
  EXPECT_FALSE(Shown(Item("updates")));
}

}  // namespace
}  // namespace wendloft::settings

#include "panes_test.moc"
