// The install sheet and the link sheet over the demo client, driven by key: opened from the
// header, the market, "Update Now" and the link sheet; the installed record read back from the
// demo.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/components/toasts.h"
#include "gui/pages/plugins/page_steps_test.h"
#include "gui/testing/items.h"
#include "gui/testing/screens.h"
#include "gui/viewmodel/desktop_test.h"
#include "gui/viewmodel/recording_test.h"
#include "ext/manifest/manifest.h"
#include "ext/pkg/pkg.h"
#include "testing/temp_dir.h"

namespace wendloft::pages::plugins::sheets {
namespace {

using guitest::WaitFor;

using pagetest::HeldSteps;
using pagetest::Shows;
using pagetest::Text;

// Shared steps for driving the sheets through real window events. The bool parameter picks the
// theme, true for dark. Open() must run first in each test, since view_ is null until then.
class SheetTest : public ::testing::TestWithParam<bool> {
 protected:
  // An ASSERT in here ends only this helper, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void Open(const char* name) {
    auto view = harness_.Load(*guitest::FindScreen(name), GetParam());
    ASSERT_TRUE(view) << view.error().Text();
    view_ = std::move(*view);
    // Set after Load() and before the first click, so that "install" gets its file from
    // desktop_->plugin instead of a real file dialog.
    harness_.model()->Desktop = desktop_;
    view_->requestActivate();
    // Key events and input focus need an active window, and activation arrives later than the
    // request.
    ASSERT_TRUE(WaitFor([&] { return view_->isActive(); }));
    (void)guitest::ScreenHarness::Grab(*view_);
  }
  // Runs the event loop for the full 400 ms while the view and the harness still exist, so that
  // work still under way can finish before they are destroyed.
  void TearDown() override {
    QDeadlineTimer settled(std::chrono::milliseconds(400));
    while (!settled.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  QQuickItem* Item(const QString& name) { return guitest::FindItem(view_->contentItem(), name); }
  // Keys under the install sheet ("cookie-" and "program-" also name items of the drawer).
  QQuickItem* Sheet() { return Item("plugin-install"); }
  // Gives null while the sheet is absent, so it can be polled before the sheet exists.
  QQuickItem* InSheet(const QString& name) { return Sheet() == nullptr ? nullptr : guitest::FindItem(Sheet(), name); }
  QQuickItem* LinkSheet() { return Item("plugin-link"); }
  QQuickItem* InLink(const QString& name) {
    return LinkSheet() == nullptr ? nullptr : guitest::FindItem(LinkSheet(), name);
  }
  bool Showing(const QString& name, bool on = true) {
    // The item is looked up again on every poll, because QML may create or destroy it during the
    // wait.
    return WaitFor([&] { return Shows(Item(name)) == on; });
  }
  // The sheet shows its review (the preview arrived).
  bool Reviewing() {
    return WaitFor([&] { return Shows(InSheet("install-plugin")); });
  }
  // The frame grabbed first brings the layout up to date before the centre is computed. The click
  // goes to a point of the window and not to the item itself, so a disabled or covered item reacts
  // as it would for a user.
  void Click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    (void)guitest::ScreenHarness::Grab(*view_);
    ClickAt(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
  }
  void ClickAt(QPointF at) {
    const QPointF global = view_->mapToGlobal(at.toPoint());
    // Static, so the time goes on across clicks and tests. The first click presses at 1005 and
    // releases at 1010, the next presses at 2005; the gap keeps Qt from joining two clicks into a
    // double click.
    static int stamp = 0;
    stamp += 1000;
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, {}, stamp);
    qt_handleMouseEvent(view_.get(), at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, {},
                        stamp + 5);
    // On release the button that changed is the left one, while the set of buttons still held is
    // already empty.
    qt_handleMouseEvent(view_.get(), at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, {},
                        stamp + 10);
    QCoreApplication::processEvents();
  }
  // Brings the item into the sheet's scrolled view, then clicks it.
  void ClickInSheet(const QString& name) {
    QQuickItem* item = InSheet(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QQuickItem* scroll = InSheet("plugin-install-scroll");
    ASSERT_NE(scroll, nullptr);
    // Measuring against the content item gives a position that does not depend on how far the view
    // is scrolled now.
    auto* content = scroll->property("contentItem").value<QQuickItem*>();
    const double top = item->mapToItem(content, QPointF(0, 0)).y();
    // The furthest the view can scroll; 0 when the content is shorter than the view.
    const double most = std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height());
    // Leaves 40 pixels above the item where possible. With 900 of content in a view of 500 the
    // limit is 400: an item at 300 scrolls to 260, one at 600 would give 560 and stops at 400.
    scroll->setProperty("contentY", std::clamp(top - 40, 0.0, most));
    Click(item);
  }
  void Escape() {
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  void Type(const QString& text) {
    // Sends one key event per character, so the field's handlers run as in real typing. Only
    // Latin-1 characters get through the conversion.
    for (const QChar c : text) QTest::keyClick(view_.get(), c.toLatin1());
    QCoreApplication::processEvents();
  }
  bool Toasted(const std::string& text) {
    // Waits, as a toast may come after the sheet has closed, and compares the whole text.
    return WaitFor([&] {
      for (const QString& t : components::ToastQueue::of(*view_->engine())->texts()) {
        if (t.toStdString() == text) return true;
      }
      return false;
    });
  }
  viewmodel::Model& M() { return *harness_.model(); }
  void Changed() { harness_.bridge()->changed(); }
  // Reads the record from the demo client and not from the page. The tests take an empty ID to
  // mean that the plugin is not installed.
  model::Extension Demo(std::string_view id) { return pagetest::DemoExtension(*harness_.demo(), id); }
  // Holds back the model's steps so a test can look at the state in between. Release() takes the
  // same post_, so the two belong together in one test.
  std::shared_ptr<HeldSteps> Hold() { return pagetest::HoldSteps(M(), post_); }
  void Release(HeldSteps& held) { pagetest::ReleaseSteps(M(), post_, held); }
  // Checkbox keys under the sheet with their state, in the order given.
  std::vector<std::pair<std::string, bool>> Checks(const std::vector<QString>& keys) {
    std::vector<std::pair<std::string, bool>> out;
    for (const QString& k : keys) {
      QQuickItem* box = InSheet(k);
      out.emplace_back(Text(box ? box : nullptr), box != nullptr && box->property("checked").toBool());
    }
    return out;
  }

  // Members are destroyed in reverse order, so the view goes before the harness whose model it
  // shows.
  guitest::ScreenHarness harness_;
  std::shared_ptr<viewmodel::RecordingDesktop> desktop_ = std::make_shared<viewmodel::RecordingDesktop>();
  std::unique_ptr<QQuickView> view_;
  viewmodel::PostFunc post_{};
  wendloft::testing::TempDir dir_;
};

using PluginSheets = SheetTest;

// Follows an update from the drawer through reading, review and install, and checks that only the
// permission not granted before is asked for.
TEST_P(PluginSheets, UpdateNowShowsOnlyTheNewHostAndUpdates) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  M().Plugins.Detail = "official.github-releases";
  Changed();
  ASSERT_TRUE(Showing("update-now"));
  // Held before the click; otherwise the preview could arrive before the reading state is checked.
  auto held = Hold();
  Click(Item("update-now"));
  ASSERT_TRUE(Showing("plugin-install"));
  EXPECT_EQ(Text(InSheet("install-title")), "Install Plugin");  // still reading
  EXPECT_EQ(Text(InSheet("install-source")), "From the official plugin repository");
  EXPECT_TRUE(Shows(InSheet("install-reading")));
  EXPECT_EQ(Text(InSheet("install-cancel")), "Cancel");
  EXPECT_FALSE(Shows(InSheet("install-confirm")));
  Release(*held);
  ASSERT_TRUE(Reviewing());
  EXPECT_EQ(Text(InSheet("install-title")), "Update Plugin");
  EXPECT_EQ(Text(InSheet("version")), "0.9.0 → 1.1.0");
  EXPECT_EQ(Text(InSheet("perm-heading")), "New permissions");
  EXPECT_FALSE(Shows(InSheet("perm-kept")));
  QQuickItem* host = nullptr;
  int boxes = 0;
  // The number in a key is the position in the full host list, so the one new host may carry any
  // number. The loop tries eight and counts those that show.
  for (int i = 0; i < 8; ++i) {
    if (QQuickItem* b = InSheet(QString("host-%1").arg(i)); Shows(b)) {
      host = b;
      ++boxes;
    }
  }
  EXPECT_EQ(boxes, 1);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(Text(host), "api.github.com");
  EXPECT_TRUE(host->property("checked").toBool());
  // The "new" tag sits beside the checkbox and not inside it, so the search starts at the parent.
  EXPECT_TRUE(Shows(guitest::FindItem(host->parentItem(), "new")));
  EXPECT_EQ(Text(InSheet("install-confirm")), "Update");

  Click(InSheet("install-confirm"));
  ASSERT_TRUE(Showing("plugin-install", false));
  EXPECT_TRUE(WaitFor([&] { return Demo("official.github-releases").Version == "1.1.0"; }));
  EXPECT_TRUE(Toasted("Updated GitHub releases"));
  // The drawer still shows the same plugin after the update.
  EXPECT_EQ(M().Plugins.Detail, "official.github-releases");
}

TEST_P(PluginSheets, AFileThatRunsAProgramNeedsTheConfirmationAndGrantsOnlyWhatIsTicked) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  // This content makes the demo preview a plugin that runs a program; the "a package" file of a
  // later test can be confirmed without the extra tick.
  desktop_->plugin = dir_.WriteFile("grab.wendext", "exec: a package").string();
  Click(Item("install"));
  ASSERT_TRUE(Reviewing());
  EXPECT_EQ(Text(InSheet("install-source")), "grab.wendext");
  EXPECT_EQ(Text(InSheet("name")), "Media Grabber");
  EXPECT_EQ(Text(guitest::FindItem(InSheet("risk-community"), "title")), "Community plugin");
  EXPECT_FALSE(InSheet("cookie-0")->property("checked").toBool());
  EXPECT_TRUE(Shows(InSheet("install-programs")));
  EXPECT_TRUE(Shows(InSheet("program-0")));
  EXPECT_EQ(Text(InSheet("install-needed")), "Tick the confirmation above to install");
  EXPECT_FALSE(InSheet("install-confirm")->isEnabled());

  // Ticks only the confirmation. The program's own allow box stays off, which is why the refused
  // line still names yt-dlp.
  ClickInSheet("understood");
  EXPECT_TRUE(WaitFor([&] { return InSheet("install-confirm")->isEnabled(); }));
  EXPECT_EQ(Text(InSheet("install-needed")), "");
  EXPECT_EQ(Text(InSheet("refused")), "yt-dlp not allowed: the plugin may not work properly.");
  Click(InSheet("install-confirm"));
  ASSERT_TRUE(Showing("plugin-install", false));
  // The sheet closing does not prove that the demo has the record yet, so the test waits for it.
  ASSERT_TRUE(WaitFor([&] { return !Demo("ext.grab").ID.empty(); }));
  const model::Extension got = Demo("ext.grab");
  // The grants mirror the boxes: the cookie and the program were off, while the hosts were left as
  // the sheet offered them.
  EXPECT_TRUE(got.Granted.Cookies.empty());
  EXPECT_TRUE(got.Granted.Exec.empty());
  EXPECT_FALSE(got.Granted.Network.empty());
  EXPECT_TRUE(Toasted("Installed Media Grabber"));
}

TEST_P(PluginSheets, TheMarketsAnyWebsiteAndCookiesStartUntickedAndAreOptedInto) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-market"));
  ASSERT_TRUE(Showing("get-official.gallery-dl"));
  Click(Item("get-official.gallery-dl"));
  ASSERT_TRUE(Reviewing());
  QQuickItem* any = nullptr;
  // Finds the wildcard by its label, so the test does not depend on its place in the list.
  for (int i = 0; i < 8 && any == nullptr; ++i) {
    QQuickItem* b = InSheet(QString("host-%1").arg(i));
    if (Text(b) == "Any website") any = b;
  }
  ASSERT_NE(any, nullptr);
  EXPECT_FALSE(any->property("checked").toBool());
  int cookies = 0;
  // Goes well past the 20 expected, so surplus cookies would be counted too and fail the check
  // below.
  for (int i = 0; i < 40; ++i) {
    if (QQuickItem* c = InSheet(QString("cookie-%1").arg(i)); c != nullptr) {
      ++cookies;
      EXPECT_FALSE(c->property("checked").toBool()) << i;
    }
  }
  EXPECT_EQ(cookies, 20);
  ClickInSheet(any->objectName());
  // Checks the view model and not the box: "Any website" is only the label, and the granted name
  // is "*".
  ASSERT_TRUE(WaitFor([&] { return M().Plugins.Install && !M().Plugins.Install->Granted().Network.empty() &&
                                   M().Plugins.Install->Granted().Network[0] == "*"; }));
  ClickInSheet("understood");  // it runs programs
  ASSERT_TRUE(WaitFor([&] { return InSheet("install-confirm")->isEnabled(); }));
  Click(InSheet("install-confirm"));
  ASSERT_TRUE(WaitFor([&] { return !Demo("official.gallery-dl").ID.empty(); }));
  // The reference binds to a part of a returned temporary, which keeps that whole record alive to
  // the end of the test.
  const auto& net = Demo("official.gallery-dl").Granted.Network;
  EXPECT_NE(std::ranges::find(net, "*"), net.end());
  EXPECT_TRUE(Demo("official.gallery-dl").Granted.Cookies.empty());
}

TEST_P(PluginSheets, AnErrorShowsOnlyCloseAndAnInstallRunningIgnoresEveryDismissal) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  // Join() only names a path and no file is written there, so reading it fails.
  desktop_->plugin = dir_.Join("missing.wendext").string();
  Click(Item("install"));
  ASSERT_TRUE(WaitFor([&] { return Shows(InSheet("install-error")); }));
  EXPECT_EQ(Text(guitest::FindItem(InSheet("install-error"), "title")), "Could not install");
  EXPECT_EQ(Text(InSheet("install-cancel")), "Close");
  EXPECT_FALSE(Shows(InSheet("install-confirm")));
  EXPECT_FALSE(Shows(InSheet("install-plugin")));
  Click(InSheet("install-cancel"));
  ASSERT_TRUE(Showing("plugin-install", false));
  EXPECT_FALSE(M().Plugins.Install);

  desktop_->plugin = dir_.WriteFile("plain.wendext", "a package").string();
  Click(Item("install"));
  ASSERT_TRUE(Reviewing());
  ASSERT_TRUE(WaitFor([&] { return InSheet("install-confirm")->isEnabled(); }));
  // Held only after the review is up, so it is the install itself that waits and the running state
  // can be examined.
  auto held = Hold();
  Click(InSheet("install-confirm"));
  ASSERT_TRUE(WaitFor([&] { return Text(InSheet("install-confirm")) == "Installing…"; }));
  // Kept to compare identity: the sheet must still be the same one after three attempts to dismiss
  // it, not one closed and reopened.
  const auto sheet = M().Plugins.Install;
  EXPECT_FALSE(InSheet("install-cancel")->isEnabled());
  Click(InSheet("install-cancel"));
  Escape();
  ClickAt(QPointF(40, 80));  // on the backdrop
  (void)guitest::ScreenHarness::Grab(*view_);
  EXPECT_EQ(M().Plugins.Install, sheet);
  EXPECT_TRUE(Shows(Sheet()));
  Release(*held);
  ASSERT_TRUE(Showing("plugin-install", false));

  // Once nothing runs, Escape and the backdrop dismiss it.
  for (const bool escape : {true, false}) {
    // desktop_->plugin still names the plain package, so each round opens a fresh review of it.
    Click(Item("install"));
    ASSERT_TRUE(Reviewing());
    if (escape) {
      Escape();
    } else {
      ClickAt(QPointF(40, 80));
    }
    ASSERT_TRUE(Showing("plugin-install", false)) << escape;
    EXPECT_FALSE(M().Plugins.Install);
  }
}

// Types each text by key and checks the button, the danger line and what Return does. The link
// sheet is opened anew for each case, which also shows that the earlier text is gone.
TEST_P(PluginSheets, TheLinkSheetTakesOnlyAnHTTPSLinkAndHandsItOverTrimmed) {
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  struct Case {
    QString typed;
    bool valid;
  };
  // In order: a scheme with no host, the wrong scheme, blanks only, and a valid link with an
  // upper-case scheme and a space at both ends.
  const Case cases[] = {
      {"https://", false},
      {"http://x/y", false},
      {"   ", false},
      {" HTTPS://example.com/p.wendext ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    Click(Item("install-link"));
    ASSERT_TRUE(Showing("plugin-link"));
    QQuickItem* input = InLink("plugin-link-input");
    // Typed keys go to the item with focus, so typing earlier would lose characters.
    ASSERT_TRUE(WaitFor([&] { return input->hasActiveFocus(); }));
    EXPECT_EQ(Text(input), "");  // reopened empty
    EXPECT_FALSE(Shows(InLink("plugin-link-invalid")));
    Type(c.typed);
    // The model keeps the text exactly as typed, spaces included; trimming happens only when the
    // link is handed over.
    EXPECT_EQ(M().Plugins.Link, c.typed.toStdString());
    EXPECT_EQ(InLink("plugin-link-go")->isEnabled(), c.valid);
    // None of the cases is empty, so here the danger line is exactly the opposite of a valid link.
    EXPECT_EQ(Shows(InLink("plugin-link-invalid")), !c.valid);
    if (!c.valid) {
      EXPECT_EQ(Text(InLink("plugin-link-invalid")), "Only https links are accepted.");
      QTest::keyClick(view_.get(), Qt::Key_Return);  // does nothing
      QCoreApplication::processEvents();
      EXPECT_TRUE(M().Plugins.LinkOpen);
      EXPECT_FALSE(M().Plugins.Install);
      Escape();
      ASSERT_TRUE(Showing("plugin-link", false));
      EXPECT_FALSE(M().Plugins.LinkOpen);
      continue;
    }
    // Keeps the download from finishing, so the reading text and the source line can be checked.
    auto held = Hold();
    QTest::keyClick(view_.get(), Qt::Key_Return);
    ASSERT_TRUE(Showing("plugin-link", false));
    ASSERT_TRUE(Showing("plugin-install"));
    // Only the outer spaces are gone; the upper-case scheme stays as typed.
    EXPECT_EQ(Text(InSheet("install-source")), "HTTPS://example.com/p.wendext");
    EXPECT_EQ(Text(guitest::FindItem(InSheet("install-reading"), "text")), "Downloading the package…");
    ASSERT_TRUE(M().Plugins.Install);
    EXPECT_EQ(M().Plugins.Install->Source.URL, "HTTPS://example.com/p.wendext");
    Release(*held);
  }
}

// A FIFO that nobody may open: a reader would block until a writer comes, so a thread waits
// as its writer, notes whether anyone opened it, and lets such a reader go on at once.
class FifoWatch {
 public:
  // The thread starts only if the FIFO was made, since it would otherwise have nothing to wait on.
  // Tests must check Made() first, because a watch without a FIFO reports that nobody opened it.
  explicit FifoWatch(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) writer_ = std::thread([this] {
      // Blocks until some reader opens the FIFO, be it a stray one or Opened() itself.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      // ending_ tells the two apart: if it is not set yet, the reader came from elsewhere.
      if (!ending_) opened_ = true;
      // Closing the only writing end gives a stray reader the end of the file, so it does not
      // hang.
      if (fd >= 0) ::close(fd);
    });
  }
  // The thread must be joined before writer_ is destroyed, as destroying a joinable std::thread
  // ends the program.
  ~FifoWatch() { (void)Opened(); }
  bool Made() const { return made_; }
  // Ends the watch: whether anyone opened the FIFO meanwhile.
  bool Opened() {
    // True for a second call and for a FIFO that was not made; both give the stored result.
    if (!writer_.joinable()) return opened_;
    // Set before the open below, or the writer it wakes would count this reader as a stray one.
    ending_ = true;
    // With O_NONBLOCK a reading open returns at once even when no writer is there.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
    writer_.join();
    // Closed only after the join: a writer that had not reached its own open yet still finds a
    // reader and cannot block for good.
    if (fd >= 0) ::close(fd);
    return opened_;
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  // Atomic because the writer thread and the test's thread both use them without a lock.
  std::atomic<bool> ending_{false}, opened_{false};
  std::thread writer_;
};

// A package whose icon names a file of the machine, as a path and relative to the working
// folder: shown on the page and in its install sheet, no file is opened. One plugin is read
// from the package as the node reads it; another hands the page the icon's text unmended.
TEST_P(PluginSheets, AnIconThatNamesFilesOpensNoneOfThem) {
  namespace fs = std::filesystem;
  FifoWatch absolute(dir_.Join("passwd.png"));
  FifoWatch relative(dir_.Join("icon.png"));
  ASSERT_TRUE(absolute.Made() && relative.Made());
  const fs::path was = fs::current_path();
  // Makes the bare name "icon.png" lead to the watched FIFO if anything resolves it against the
  // working folder.
  fs::current_path(dir_.Path());
  struct back {
    fs::path to;
    // Also runs when an ASSERT leaves the test early, so later tests start in the old folder.
    ~back() { fs::current_path(to); }
  } restore{was};
  // A text of its own for each run: the icon cache lives as long as the process.
  static int run = 0;
  // Two image references point at the watched files. The rectangle is harmless content that must
  // still be drawn, which separates an icon with parts removed from one dropped altogether.
  const std::string icon = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='48' height='48'><!-- " + std::to_string(++run) + (GetParam() ? " dark" : " light") +
                           " --><image xlink:href='" + dir_.Join("passwd.png").string() + "' width='48' height='48'/>"
                           "<image xlink:href='icon.png' width='48' height='48'/>"
                           "<rect width='24' height='24' fill='#3fb6a8'/></svg>";
  const std::string manifest =
      R"({"id": "acme.icon", "name": "Icon Test", "version": "1.0.0", "kind": "script", "main": "main.js",
 "author": "Acme Ltd", "icon": "icon.svg",
 "handlers": [{"id": "video", "name": "Video", "specificity": "site", "match": {"domains": ["example.com"]}}]})";
  auto bytes = pkg::Build({{"manifest.json", manifest}, {"main.js", "export default {}"}, {"icon.svg", icon}});
  ASSERT_TRUE(bytes) << bytes.error().Text();
  desktop_->plugin = dir_.WriteFile("icon.wendext", *bytes).string();
  // Set before Open(), which loads the screen with its client. Previews are then made by opening
  // the package and loading its manifest, so the icon takes the path of a real package, and a
  // failure in either step is passed on as the preview's error.
  harness_.wrap = [](std::shared_ptr<demo::Client> demo) {
    auto thin = std::make_shared<viewmodel::Recording>(std::move(demo));
    thin->OnPreview([](std::string_view package) -> base::Result<model::ExtensionPreview> {
      auto p = pkg::OpenBytes(package);
      if (!p) return base::Fail(p.error());
      auto m = manifest::Load(*p->FS(), false);
      if (!m) return base::Fail(m.error());
      // A manifest without icon bytes gives an empty icon.
      return model::ExtensionPreview{.ID = m->ID, .Name = m->Name, .Version = m->Version,
                                     .Icon = m->IconBytes.value_or(""), .Kind = m->Kind};
    });
    return thin;
  };
  ASSERT_NO_FATAL_FAILURE(Open("plugins-installed"));
  // The second path: the same icon text goes straight into an installed record, without the
  // package reader.
  harness_.demo()->AddPlugin({.ID = "acme.raw", .Name = "Raw Icon", .Version = "1.0.0", .Icon = icon,
                              .Enabled = true, .Status = std::string(model::kExtActive)});
  harness_.clock()->Advance(std::chrono::seconds(2));
  // The added plugin reaches the page through a refresh, so its card is awaited before anything in
  // it is looked up.
  harness_.bridge()->refresh();
  ASSERT_TRUE(WaitFor([&] { return Item("card-acme.raw") != nullptr; }));
  QQuickItem* card = guitest::FindItem(Item("card-acme.raw"), "tile");
  ASSERT_NE(card, nullptr);
  (void)guitest::ScreenHarness::Grab(*view_);
  EXPECT_TRUE(card->property("pictured").toBool()) << "the rest of the icon is drawn";

  Click(Item("install"));
  ASSERT_TRUE(Reviewing());
  EXPECT_EQ(Text(InSheet("name")), "Icon Test");
  QQuickItem* tile = InSheet("tile");
  ASSERT_NE(tile, nullptr);
  (void)guitest::ScreenHarness::Grab(*view_);
  EXPECT_TRUE(tile->property("pictured").toBool());
  // Opened() ends the watch, so it has to come after both the card and the sheet have been
  // rendered.
  EXPECT_FALSE(absolute.Opened()) << "the icon's path was opened";
  EXPECT_FALSE(relative.Opened()) << "the icon's relative path was opened";
}

// Runs each test twice, false giving the suffix "light" and true "dark".
INSTANTIATE_TEST_SUITE_P(Themes, PluginSheets, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace wendloft::pages::plugins::sheets
