/*
 * Tests the install sheet, from its helper functions up to whole runs over a demo node. The first
 * tests call the path, link, file and choice functions directly, mostly with tables of cases. The
 * later ones open a sheet on a model, wait for the background results and let them run, then check
 * the sheet, the finished installs and the calls the node received. A preview that arrives puts a
 * new sheet object in place, so these tests take m.Plugins.Install again after waiting and make
 * their ticks on that one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "gui/viewmodel/plugins_test.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "testing/temp_dir.h"

namespace wendloft::viewmodel {
namespace {

using std::chrono::seconds;
using Strings = std::vector<std::string>;

// The demo yields its program-running sample for package bytes that begin with "exec", and
// its plain one for any other.
constexpr std::string_view kGrabBytes = "exec: a package";
constexpr std::string_view kPagesBytes = "pages: a package";

// Uses the same key and limit as readPackage, so the tests compare the detail without spelling out
// its wording.
std::string tooBig() { return i18n::T("plugins.install.too_big", {{"Max", i18n::Bytes(static_cast<std::int64_t>(kMaxPackage))}}); }

Strings names(const std::vector<Choice>& cs) {
  Strings out;
  for (const auto& c : cs) out.push_back(c.Name);
  return out;
}

// --- package functions

TEST(PackageNames, APackageIsTheLastPathElementsExtensionInAnyCase) {
  // The text from the last dot of the last element decides: "tool.wendext.zip" yields ".zip" and
  // fails, ".wendext" is all extension and passes, and "wendext" has no dot to start from.
  const std::pair<std::string_view, bool> cases[] = {
      {"/home/u/Downloads/tool.wendext", true},
      {"C:\\Users\\u\\TOOL.WENDEXT", true},
      {"tool.WendExt", true},
      {".wendext", true},
      {"/home/u/my.wendext/readme", false},  // the dot is in a folder's name
      {"C:\\plugins.wendext\\tool", false},
      {"/home/u/tool.wendext.zip", false},
      {"/home/u/tool.wendex", false},
      {"wendext", false},
      {"", false},
  };
  for (auto [path, want] : cases) EXPECT_EQ(IsPackage(path), want) << path;
}

TEST(PackageNames, AnHTTPSLinkIsMoreThanItsSchemeAfterTrimming) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://", false},
      {"  https://  ", false},
      {" \tHTTPS://example.com/p.wendext\n", true},
      {"https://x", true},
      {"http://example.com/p.wendext", false},
      {"ftp://example.com/p", false},
      {"see https://example.com", false},
      {"", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(IsHTTPS(text), want) << text;
}

TEST(PackageRead, AFileOfTheLimitIsReadAndOneByteMoreIsRefused) {
  wendloft::testing::TempDir dir;
  struct Case {
    std::string name;
    std::uintmax_t size;
    bool ok;
  };
  // The limit itself is included: kMaxPackage bytes are read whole and one more is refused. The
  // empty file passes because readPackage judges size and readability, not content.
  const Case cases[] = {
      {"empty.wendext", 0, true},
      {"limit.wendext", kMaxPackage, true},
      {"over.wendext", kMaxPackage + 1, false},
      {"huge.wendext", std::uintmax_t{8} * kMaxPackage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.WriteFile(c.name, "");
    std::filesystem::resize_file(path, c.size);  // sparse: nothing is written
    auto got = readPackage(path.string());
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->size(), c.size);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(DetailOf(got.error()), tooBig());
  }
}

TEST(PackageRead, AFileThatCannotBeReadNamesItselfAndKeepsTheCause) {
  wendloft::testing::TempDir dir;
  // A folder exists but cannot be read as a file, so it and the missing name both take the branch
  // of readPackage that names the file.
  std::filesystem::create_directory(dir.Join("folder.wendext"));
  for (std::string name : {"missing.wendext", "folder.wendext"}) {
    SCOPED_TRACE(name);
    auto got = readPackage(dir.Join(name).string());
    ASSERT_FALSE(got);
    EXPECT_EQ(DetailOf(got.error()), i18n::T("plugins.install.unreadable", {{"Name", name}}));
    auto coded = model::ErrorOf(got.error());
    ASSERT_TRUE(coded);
    EXPECT_TRUE(coded->Err) << "the cause is kept";
  }
  // The coded error wraps the read error, so a caller can still tell a missing file from other
  // failures.
  EXPECT_TRUE(base::Is(readPackage(dir.Join("missing.wendext").string()).error(), base::ErrNotExist));
}

// The stream is held open after one byte over the limit: a reader that wanted the whole of it
// would wait for its end.
TEST(PackageRead, AnEndlessStreamIsRefusedOnceItPassesTheLimit) {
  wendloft::testing::TempDir dir;
  const std::string fifo = dir.Join("stream.wendext").string();
  // A pipe has no size that could be asked for beforehand, so the limit has to be noticed while
  // the bytes come in.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Opening a pipe for writing blocks until a reader opens it, so the writer needs a thread of its
  // own; the read started below lets it go on.
  std::jthread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string chunk(1 << 20, 'x');
    std::size_t left = kMaxPackage + 1;
    while (left > 0) {
      // A write may take fewer bytes than it was given, so left goes down by what was written. The
      // min keeps the last chunk from going past the one byte over the limit.
      const ssize_t n = ::write(fd, chunk.data(), std::min(left, chunk.size()));
      if (n <= 0) break;
      left -= static_cast<std::size_t>(n);
    }
    // Holding the write end open keeps the reader from seeing an end of file. The 120 seconds
    // outlast the 60 the read is given, so a reader that waits for the end is still waiting when
    // the test looks.
    released.wait_for(seconds(120));
    ::close(fd);
  });
  auto reading = std::async(std::launch::async, [&] { return readPackage(fifo); });
  const bool returned = reading.wait_for(seconds(60)) == std::future_status::ready;
  // Released before the assertion, which may leave the test: the writer then closes the pipe, a
  // read still waiting gets its end of file, and the destructors of the future and the thread,
  // which wait for both, can finish.
  release.set_value();
  ASSERT_TRUE(returned) << "the read waited for the end of the stream";
  auto got = reading.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(DetailOf(got.error()), tooBig());
}

// --- choices

model::ExtensionPreview preview(model::ExtensionPermissions declared, model::ExtensionPermissions ask) {
  // Equal lists make a fresh install, and an asked list shorter than the declared one makes an
  // update. The ID is filled in because Ready refuses a preview without one.
  return {.ID = "acme.tool", .Name = "Acme", .Declared = std::move(declared), .Ask = std::move(ask)};
}

TEST(InstallChoices, NewPermissionsStartOnKnownOnesAreGrantedWhateverIsTicked) {
  struct Case {
    std::string name;
    model::ExtensionPreview preview;
    // The user's changes to the sheet, made after newInstall has set the starting ticks and before
    // Granted is read.
    std::function<void(Install&)> tick;
    model::ExtensionPermissions want;
  };
  const Case cases[] = {
      {"a new install with two hosts", preview({.Network = {"a.com", "b.com"}}, {.Network = {"a.com", "b.com"}}),
       [](Install&) {}, {.Network = {"a.com", "b.com"}}},
      {"one of them switched off", preview({.Network = {"a.com", "b.com"}}, {.Network = {"a.com", "b.com"}}),
       [](Install& in) { in.Hosts[1].On = false; }, {.Network = {"a.com"}}},
      {"an update asking one new host, refused",
       preview({.Network = {"a.com", "b.com", "c.com"}}, {.Network = {"c.com"}}),
       [](Install& in) {
         // Switches off the known a.com and b.com along with the new c.com. The first two are
         // still expected in the grant, since Known is enough without On.
         for (auto& h : in.Hosts) h.On = false;
       },
       {.Network = {"a.com", "b.com"}}},
      {"cookies like hosts", preview({.Cookies = {"a.com", "b.com"}}, {.Cookies = {"b.com"}}),
       [](Install& in) { in.Cookies[1].On = false; }, {.Cookies = {"a.com"}}},
      {"the browser asked anew", preview({.Browser = true}, {.Browser = true}), [](Install&) {}, {.Browser = true}},
      {"the browser refused", preview({.Browser = true}, {.Browser = true}), [](Install& in) { in.Browser.On = false; },
       {}},
      {"the browser known", preview({.Browser = true}, {}), [](Install& in) { in.Browser.On = false; },
       {.Browser = true}},
      {"the browser not declared", preview({}, {}), [](Install& in) { in.Browser.On = true; }, {}},
      {"typed addresses asked", preview({.NetworkFrom = {"server", "proxy"}}, {.NetworkFrom = {"proxy"}}),
       [](Install&) {}, {.NetworkFrom = {"server", "proxy"}}},
      {"typed addresses refused", preview({.NetworkFrom = {"server"}}, {.NetworkFrom = {"server"}}),
       [](Install& in) { in.Address.On = false; }, {}},
      {"typed addresses known", preview({.NetworkFrom = {"server"}}, {}), [](Install& in) { in.Address.On = false; },
       {.NetworkFrom = {"server"}}},
      {"programs: the known one runs, the new one only when allowed",
       preview({.Exec = {"yt-dlp", "ffmpeg"}}, {.Exec = {"ffmpeg"}}), [](Install&) {}, {.Exec = {"yt-dlp"}}},
      {"programs: the new one allowed", preview({.Exec = {"yt-dlp", "ffmpeg"}}, {.Exec = {"ffmpeg"}}),
       [](Install& in) { in.Programs[1].Allow = true; }, {.Exec = {"yt-dlp", "ffmpeg"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in = newInstall("/p/acme.wendext", {}, "", c.preview, nullptr);
    c.tick(in);
    const model::ExtensionPermissions got = in.Granted();
    // The five fields are compared in each case, so one that is about hosts also shows that
    // cookies, browser, programs and addresses stay ungranted.
    EXPECT_EQ(got.Network, c.want.Network);
    EXPECT_EQ(got.Cookies, c.want.Cookies);
    EXPECT_EQ(got.Browser, c.want.Browser);
    EXPECT_EQ(got.Exec, c.want.Exec);
    EXPECT_EQ(got.NetworkFrom, c.want.NetworkFrom);
  }
}

TEST(InstallChoices, AnyWebsiteAndCookieDomainsStartUntickedOtherAskedPermissionsTicked) {
  struct Case {
    std::string name;
    model::ExtensionPreview preview;
    std::vector<bool> hosts, cookies;  // On of each entry as it starts
    model::ExtensionPermissions granted;  // untouched
  };
  // In the first case "*" starts off while "*.b.com" starts on: the opt-in is for the lone star,
  // not for a wildcard below one domain. Cookie domains start off whichever name they have.
  const Case cases[] = {
      {"a fresh install", preview({.Network = {"*", "a.com", "*.b.com"}, .Cookies = {"a.com", "b.com"}},
                                  {.Network = {"*", "a.com", "*.b.com"}, .Cookies = {"a.com", "b.com"}}),
       {false, true, true}, {false, false}, {.Network = {"a.com", "*.b.com"}}},
      {"an update asking any website anew and keeping a cookie",
       preview({.Network = {"a.com", "*"}, .Cookies = {"a.com", "b.com"}}, {.Network = {"*"}, .Cookies = {"b.com"}}),
       {false, false}, {false, false}, {.Network = {"a.com"}, .Cookies = {"a.com"}}},
      {"any website granted before", preview({.Network = {"*"}}, {}), {false}, {}, {.Network = {"*"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in = newInstall("", {.ID = "acme.tool"}, "", c.preview, nullptr);
    std::vector<bool> hosts, cookies;
    for (const Choice& h : in.Hosts) hosts.push_back(h.On);
    for (const Choice& k : in.Cookies) cookies.push_back(k.On);
    EXPECT_EQ(hosts, c.hosts);
    EXPECT_EQ(cookies, c.cookies);
    EXPECT_EQ(in.Granted().Network, c.granted.Network);
    EXPECT_EQ(in.Granted().Cookies, c.granted.Cookies);
    // Ticks the new entries and leaves the known ones off. Getting the full declared list back
    // then takes both halves of the rule, On for the new and Known for the old.
    for (Choice& h : in.Hosts) h.On = !h.Known;
    for (Choice& k : in.Cookies) k.On = !k.Known;
    EXPECT_EQ(in.Granted().Network, c.preview.Declared.Network);  // ticking grants them all
    EXPECT_EQ(in.Granted().Cookies, c.preview.Declared.Cookies);
  }
}

TEST(InstallChoices, ChoicesFollowTheDeclaredOrderAndCarryThePreviewsProgramRecords) {
  auto p = preview({.Network = {"b.com", "a.com"}, .Browser = true, .Exec = {"yt-dlp", "ffmpeg"}, .NetworkFrom = {"server"}},
                   {.Network = {"a.com"}, .Exec = {"ffmpeg"}});
  // ffmpeg has a record and yt-dlp has none, so both branches of the program loop in newInstall
  // run. The browser and the addresses are declared but not asked, which makes them Known.
  p.Programs = {{.Name = "ffmpeg", .Source = "https://ffmpeg.example", .Version = "7.1", .Optional = true}};
  Install in = newInstall("/p/acme.wendext", {}, "", p, nullptr);
  EXPECT_EQ(names(in.Hosts), (Strings{"b.com", "a.com"}));
  EXPECT_TRUE(in.Hosts[0].Known);
  EXPECT_FALSE(in.Hosts[0].On);
  EXPECT_TRUE(in.Hosts[1].On);
  EXPECT_FALSE(in.Hosts[1].Known);
  EXPECT_EQ(in.Browser.Name, "browser");
  EXPECT_TRUE(in.Browser.Known);
  EXPECT_EQ(in.Address.Name, "address");
  EXPECT_TRUE(in.Address.Known);
  ASSERT_EQ(in.Programs.size(), 2u);
  EXPECT_EQ(in.Programs[0].Name, "yt-dlp");
  EXPECT_TRUE(in.Programs[0].Source.empty());  // no record: the name only
  EXPECT_TRUE(in.Programs[0].Known);
  EXPECT_EQ(in.Programs[1].Source, "https://ffmpeg.example");
  EXPECT_TRUE(in.Programs[1].Optional);
  EXPECT_FALSE(in.Programs[1].Known);
  EXPECT_FALSE(in.Programs[1].Allow);
  EXPECT_EQ(in.Path, "/p/acme.wendext");
  EXPECT_EQ(in.Preview.ID, "acme.tool");
}

TEST(InstallChoices, NewProgramsNeedTheNoticeAcknowledgedNotAllowed) {
  struct Case {
    std::string name;
    model::ExtensionPreview preview;
    bool asks;
  };
  const Case cases[] = {
      {"no programs", preview({.Network = {"a.com"}}, {.Network = {"a.com"}}), false},
      {"only known programs", preview({.Exec = {"yt-dlp"}}, {}), false},
      {"a new program", preview({.Exec = {"yt-dlp", "ffmpeg"}}, {.Exec = {"ffmpeg"}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in = newInstall("", {.ID = "acme.tool"}, "", c.preview, nullptr);
    EXPECT_TRUE(in.Ready());
    EXPECT_EQ(in.AsksPrograms(), c.asks);
    // Understood is still false here and the sheet is ready, so the presence of a new program
    // alone decides.
    EXPECT_EQ(in.CanInstall(), !c.asks);
    EXPECT_EQ(in.Refused(), c.asks ? Strings{"ffmpeg"} : Strings{});
    in.Understood = true;
    EXPECT_TRUE(in.CanInstall());
    EXPECT_EQ(in.Refused(), c.asks ? Strings{"ffmpeg"} : Strings{});  // allowing is not required
    for (auto& p : in.Programs) p.Allow = true;
    EXPECT_TRUE(in.Refused().empty());
    // With the notice acknowledged and the programs allowed, Installing is the one thing left that
    // can hold the install back.
    in.Installing = true;
    EXPECT_FALSE(in.CanInstall());
  }
  // Nothing is being read and there is no error, so the empty ID in the default preview is what
  // makes this sheet not ready.
  Install none = newInstall("", {}, "", {}, nullptr);
  EXPECT_FALSE(none.Ready());  // the preview names no plugin
  EXPECT_FALSE(none.CanInstall());
}

// --- the flow over the demo node

struct InstallSheet : PluginsPage {
  std::string file(std::string_view name, std::string_view bytes) { return dir.WriteFile(name, bytes).string(); }
  wendloft::testing::TempDir dir;
};

TEST_F(InstallSheet, APluginThatAsksForAProgramInstallsOnceTheNoticeIsAcknowledged) {
  load();
  const std::string path = file("grab.wendext", kGrabBytes);
  m.OpenInstall(path, "");
  // Looked at before the posted result has run: the sheet is already up and knows its path, but
  // cannot install while Reading is set.
  ASSERT_TRUE(m.Plugins.Install);
  EXPECT_TRUE(m.Plugins.Install->Reading);
  EXPECT_EQ(m.Plugins.Install->Path, path);
  EXPECT_FALSE(m.Plugins.Install->CanInstall());
  ASSERT_TRUE(settle());

  // Taken after settling, because previewed stored a new object; a pointer from before would still
  // show Reading.
  auto sheet = m.Plugins.Install;
  ASSERT_TRUE(sheet && sheet->Ready());
  EXPECT_EQ(sheet->Preview.ID, "ext.grab");
  EXPECT_EQ(names(sheet->Hosts), (Strings{"*.example.com", "cdn.example.com"}));
  EXPECT_EQ(names(sheet->Cookies), Strings{"example.com"});
  EXPECT_FALSE(sheet->Cookies[0].On);  // a cookie domain is opted into
  EXPECT_TRUE(sheet->Hosts[0].On);
  ASSERT_EQ(sheet->Programs.size(), 1u);
  EXPECT_EQ(sheet->Programs[0].Name, "yt-dlp");
  EXPECT_FALSE(sheet->Programs[0].SHA256.empty());
  EXPECT_FALSE(sheet->Programs[0].Known);
  // The bytes stay on the sheet since a package from a file is sent again in full when it is
  // installed.
  ASSERT_TRUE(ModelAccess::data(*sheet));
  EXPECT_EQ(*ModelAccess::data(*sheet), kGrabBytes);

  EXPECT_FALSE(sheet->CanInstall());
  m.Install();  // not yet acknowledged
  EXPECT_FALSE(sheet->Installing);
  EXPECT_EQ(calls("InstallExtension"), 0);

  // Acknowledging the notice is enough to install. yt-dlp is left without Allow, so the plugin
  // goes in without the program it asks for.
  sheet->Understood = true;
  sheet->Hosts[1].On = false;
  ASSERT_TRUE(sheet->CanInstall());
  m.Install();
  // Install sets the flag itself, before the answer is handled, and that is what makes the
  // CloseInstall below do nothing.
  EXPECT_TRUE(sheet->Installing);
  m.CloseInstall();  // not while installing
  EXPECT_EQ(m.Plugins.Install, sheet);
  ASSERT_TRUE(settle());

  auto sent = callsOf("InstallExtension");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].granted.Network, Strings{"*.example.com"});
  EXPECT_TRUE(sent[0].granted.Cookies.empty());  // left unticked
  EXPECT_TRUE(sent[0].granted.Exec.empty());    // left refused
  EXPECT_FALSE(m.Plugins.Install);
  // The sheet was opened with an empty target, so finishing it opens no plugin's drawer.
  EXPECT_TRUE(m.Plugins.Detail.empty());
  auto done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "installed");
  EXPECT_EQ(done[0].Name, "Media Grabber");

  load();  // at once
  ASSERT_NE(shown("ext.grab"), nullptr);
  EXPECT_EQ(shown("ext.grab")->Granted.Network, Strings{"*.example.com"});
}

TEST_F(InstallSheet, AnUpdateFromAFileMustBeOfTheTargetPlugin) {
  load();
  const std::string pages = file("pages.wendext", kPagesBytes);
  struct Case {
    std::string target, name;
  };
  // The package holds ext.pages, so neither target fits. The message is expected to show YT Pro
  // for ext.yt, and the bare ID for ext.gone, which has no name to show.
  const Case cases[] = {{"ext.yt", "YT Pro"}, {"ext.gone", "ext.gone"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    m.OpenInstall(pages, c.target);
    ASSERT_TRUE(settle());
    auto sheet = m.Plugins.Install;
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->Reading);
    EXPECT_EQ(DetailOf(sheet->Err), i18n::T("plugins.install.not_update", {{"Name", c.name}}));
    EXPECT_FALSE(sheet->Ready());
    EXPECT_FALSE(sheet->CanInstall());
    m.CloseInstall();
    EXPECT_FALSE(m.Plugins.Install);
  }

  // Installed first, the same package then updates it and opens its drawer.
  m.OpenInstall(pages, "");
  ASSERT_TRUE(settle());
  m.Install();
  ASSERT_TRUE(settle());
  load();
  // This time the target equals the ID in the package, so the check in previewed lets it through,
  // and the install before it makes the preview an update.
  m.OpenInstall(pages, "ext.pages");
  ASSERT_TRUE(settle());
  auto sheet = m.Plugins.Install;
  ASSERT_TRUE(sheet && sheet->Ready());
  EXPECT_TRUE(sheet->Preview.Update);
  EXPECT_TRUE(sheet->Hosts.at(0).Known);
  m.Install();
  ASSERT_TRUE(settle());
  auto done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Kind, "installed");
  EXPECT_EQ(done[1].Kind, "updated");
  EXPECT_EQ(done[1].Name, "Page Images");
  EXPECT_EQ(m.Plugins.Detail, "ext.pages");
  // Index 1 is the update's call; index 0 was the first install. The host was not ticked here: a
  // known entry starts with On false and is granted all the same.
  EXPECT_EQ(callsOf("InstallExtension").at(1).granted.Network, Strings{"*"});  // known, granted as before
}

TEST_F(InstallSheet, AFileThatCannotBeReadIsRefusedWithoutAPreview) {
  m.OpenInstall(dir.Join("missing.wendext").string(), "");
  ASSERT_TRUE(settle());
  ASSERT_TRUE(m.Plugins.Install);
  EXPECT_FALSE(m.Plugins.Install->Reading);
  EXPECT_EQ(DetailOf(m.Plugins.Install->Err), i18n::T("plugins.install.unreadable", {{"Name", "missing.wendext"}}));
  // readPackage failed first, so the client was not asked for a preview at all.
  EXPECT_EQ(calls("PreviewExtension"), 0);

  // Here the file is readable and the node refuses it. previewed stores that error unchanged, so
  // its own code is expected rather than kExtBadPackage.
  rec->Refuse("PreviewExtension", model::Errorf(model::code::kExtBadSignature));
  m.OpenInstall(file("pages.wendext", kPagesBytes), "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(model::CodeOf(m.Plugins.Install->Err), model::code::kExtBadSignature);

  // The same handling without a file: an ID the catalog does not know ends up in Err, on a sheet
  // opened from a source.
  m.OpenInstallFrom({.ID = "official.nothing"}, "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(model::CodeOf(m.Plugins.Install->Err), model::code::kExtCatalogUnknown);
}

TEST_F(InstallSheet, AResultForASheetThatWasReplacedChangesNothing) {
  const std::string grab = file("grab.wendext", kGrabBytes);
  const std::string pages = file("pages.wendext", kPagesBytes);

  // Two opens in a row: whichever preview comes back first, the second sheet wins.
  m.OpenInstall(grab, "");
  m.OpenInstall(pages, "");
  // Waits for both results before running either, so the outcome cannot hang on one of them being
  // late. The result for grab finds another sheet open and is dropped.
  ASSERT_TRUE(ui.Await(2));
  ui.RunAll();
  ASSERT_TRUE(m.Plugins.Install && m.Plugins.Install->Ready());
  EXPECT_EQ(m.Plugins.Install->Preview.ID, "ext.pages");

  // Closed while reading, then another opened.
  m.OpenInstall(grab, "");
  // Closing is allowed while reading, as CloseInstall is held back by Installing alone. The
  // background read goes on, which is why two results are awaited below.
  m.CloseInstall();
  EXPECT_FALSE(m.Plugins.Install);
  m.OpenInstallFrom({.ID = "official.aria2"}, "");
  ASSERT_TRUE(ui.Await(2));
  ui.RunAll();
  ASSERT_TRUE(m.Plugins.Install && m.Plugins.Install->Ready());
  EXPECT_EQ(m.Plugins.Install->Preview.ID, "official.aria2");

  // Closed while reading: nothing comes back.
  m.OpenInstall(grab, "");
  m.CloseInstall();
  // The result is still posted after the close. It finds no open sheet, so running it must not
  // bring the closed one back.
  ASSERT_TRUE(ui.Await(1));
  ui.RunAll();
  EXPECT_FALSE(m.Plugins.Install);

  // Replaced while installing: the install's answer leaves the new sheet alone, but the lists
  // reload.
  m.OpenInstall(pages, "");
  ASSERT_TRUE(settle());
  auto first = m.Plugins.Install;
  m.Install();
  ASSERT_TRUE(first->Installing);
  m.OpenInstall(grab, "");
  // The two steps are the answer to the install of pages and the preview of grab. In either order,
  // the answer finds that its own sheet is no longer open.
  ASSERT_TRUE(ui.Await(2));
  // Cleared after the steps are queued and before they run, so that the pending state checked at
  // the end comes from the reload in the install's answer.
  ModelAccess::setStale(m, false);
  ui.RunAll();
  ASSERT_TRUE(m.Plugins.Install && m.Plugins.Install->Ready());
  EXPECT_EQ(m.Plugins.Install->Preview.ID, "ext.grab");
  EXPECT_FALSE(m.Plugins.Install->Installing);
  EXPECT_FALSE(m.Plugins.Install->Failure);
  // The package was installed, but the answer returns at the identity check, before the line that
  // records a finished install.
  EXPECT_TRUE(m.Plugins.TakeDone().empty());
  EXPECT_TRUE(m.PluginsPending());
}

TEST_F(InstallSheet, AFailedInstallKeepsTheChoicesForAnotherTry) {
  m.OpenInstall(file("grab.wendext", kGrabBytes), "");
  ASSERT_TRUE(settle());
  auto sheet = m.Plugins.Install;
  ASSERT_TRUE(sheet && sheet->Ready());
  sheet->Understood = true;
  sheet->Programs[0].Allow = true;
  // Set after the preview has come back, so the sheet is ready and just the install call fails.
  rec->Refuse("InstallExtension", model::Errorf(model::code::kExtBadSignature));
  m.Install();
  ASSERT_TRUE(settle());
  // A failed install keeps the same object, unlike a preview that arrives, so the ticks made above
  // are still there for the next try.
  EXPECT_EQ(m.Plugins.Install, sheet);
  EXPECT_FALSE(sheet->Installing);
  EXPECT_EQ(model::CodeOf(sheet->Failure), model::code::kExtBadSignature);
  EXPECT_TRUE(sheet->Programs[0].Allow);
  EXPECT_TRUE(m.Plugins.Problems.empty());  // shown on the sheet
  EXPECT_TRUE(m.PluginsPending());

  rec->Refuse("InstallExtension", {});
  m.Install();
  // Checked before settling: the old failure goes away as the new try starts, not when its answer
  // comes.
  EXPECT_FALSE(sheet->Failure);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(m.Plugins.Install);
  // The second call carries yt-dlp because Allow was set before the first try and was not set
  // again since.
  EXPECT_EQ(callsOf("InstallExtension").at(1).granted.Exec, Strings{"yt-dlp"});
}

TEST_F(InstallSheet, OnlyAnHTTPSLinkIsSentAndItsSheetKeepsNoBytes) {
  m.OpenLink();
  EXPECT_TRUE(m.Plugins.LinkOpen);
  EXPECT_TRUE(m.Plugins.Link.empty());
  // One link of another scheme, one that is a bare scheme, one blank and one without a scheme.
  // Each has to leave the box open and the node unasked.
  for (std::string link : {"http://example.com/p.wendext", "https://", "  ", "example.com/p.wendext"}) {
    SCOPED_TRACE(link);
    m.Plugins.Link = link;
    m.InstallLink();
    EXPECT_FALSE(m.Plugins.Install);
    EXPECT_TRUE(m.Plugins.LinkOpen);
  }
  EXPECT_EQ(calls("PreviewExtensionFrom"), 0);

  m.Plugins.Link = "  HTTPS://example.com/p.wendext \n";
  m.InstallLink();
  EXPECT_FALSE(m.Plugins.LinkOpen);
  ASSERT_TRUE(m.Plugins.Install);
  // The blanks around the link are gone but its capitals stay: the scheme is compared without
  // regard to case and is not rewritten.
  EXPECT_EQ(m.Plugins.Install->Source.URL, "HTTPS://example.com/p.wendext");
  EXPECT_TRUE(m.Plugins.Install->Path.empty());
  ASSERT_TRUE(settle());
  auto sheet = m.Plugins.Install;
  ASSERT_TRUE(sheet && sheet->Ready());
  EXPECT_EQ(sheet->Preview.ID, "ext.pages");
  // With no bytes on the sheet, Install goes by the source, so the call recorded below is
  // InstallExtensionFrom and the one that takes bytes is not made.
  EXPECT_FALSE(ModelAccess::data(*sheet));
  m.Install();
  ASSERT_TRUE(settle());
  auto sent = callsOf("InstallExtensionFrom");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].source.URL, "HTTPS://example.com/p.wendext");
  EXPECT_EQ(calls("InstallExtension"), 0);

  m.OpenLink();
  m.CloseLink();
  EXPECT_FALSE(m.Plugins.LinkOpen);
}

}  // namespace
}  // namespace wendloft::viewmodel
