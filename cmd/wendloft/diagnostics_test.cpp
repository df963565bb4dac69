// The diagnostics zip of a real node (in a network namespace of its own) and of the demo
// node: where it lands, its name, and that no secret the program knows leaves in it.
#include "diagnostics.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sanitizer.h"
#include "client/client.h"
#include "demo_node.h"
#include "ext/sandbox/engine.h"
#include "local_server.h"
#include "netns_test.h"
#include "open_node.h"
#include "prefs.h"
#include "secret/secret.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/zone.h"

// The real node runs the peer engine, which hands work between its own threads in ways a
// thread-sanitized build cannot see.
#if defined(WL_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer calls this hook at start-up: the first rule ignores calls made from inside the
  // library, the second drops race reports whose stacks mention it.
  return "called_from_lib:libtorrent-rasterbar.so\nrace:libtorrent-rasterbar.so\n";
}
#endif

namespace wendloft::desktop {
namespace {

namespace fs = std::filesystem;

// 2026-03-02 09:00:00 UTC.
constexpr auto kAt = std::chrono::system_clock::time_point(std::chrono::seconds(1772442000));

// Every entry's text, one after another.
std::string ZipText(const fs::path& path) {
  std::string out;
  // Entries are unpacked because compression would hide a leaked secret from a search of the raw
  // zip.
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 1 << 16), ARCHIVE_OK) << archive_error_string(a);
  struct archive_entry* e;
  // Stops at the end of the archive and on any other status than OK, so a damaged zip yields only
  // the text read so far.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // A header line such as "== summary.txt" lets tests check that an entry exists with a plain
    // text search.
    out += std::string("== ") + archive_entry_pathname(e) + "\n";
    char buf[1 << 14];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  archive_read_free(a);
  return out;
}

// Directory order is unspecified, so comparing the result with a fixed list is reliable only for a
// single name.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class Diagnostics : public ::testing::Test {
 protected:
  // A log line holding each secret and a path under the home folder.
  void plant(const std::vector<std::string>& secrets) {
    // Secrets are numbered from zero in the order given, so the fourth appears as "s3=..." and a
    // test can look for "s3=[redacted]".
    std::string line = "time=now level=INFO msg=planted";
    for (std::size_t i = 0; i < secrets.size(); ++i) line += " s" + std::to_string(i) + "=" + secrets[i];
    line += " path=" + tmp.Join("home/Videos/clip.mp4").string() + "\n";
    tmp.WriteFile("logs/wendloft.log", line);
  }
  // Describes the demo case, with no server and no store; the real-node test fills those in. The
  // prefs must be loaded before this is called, since the pointer is copied here.
  DiagnosticsSetup setup(client::Client& c) {
    return {.Client = &c,
            .Preferences = prefs,
            .Server = nullptr,
            .Secrets = {},
            .Downloads = tmp.Join("downloads").string(),
            .Logs = tmp.Join("logs").string(),
            .Home = tmp.Join("home").string(),
            .Version = "1.0",
            .Clock = &clock};
  }

  // Pins local time, which the file name depends on.
  testing::Zone zone{"UTC"};
  testing::TempDir tmp;
  testing::FakeClock clock{kAt};
  std::shared_ptr<Prefs> prefs;
};

TEST(DiagnosticsName, LocalDateAndTime) {
  testing::Zone zone("UTC");
  EXPECT_EQ(DiagnosticsName(kAt), "Wendloft-diagnostics-20260302-090000.zip");
  testing::Zone east("Asia/Shanghai");
  // 3599 seconds after 09:00:00 is 09:59:59 UTC, and Shanghai is eight hours ahead: 17:59:59.
  EXPECT_EQ(DiagnosticsName(kAt + std::chrono::seconds(3599)), "Wendloft-diagnostics-20260302-175959.zip");
}

TEST_F(Diagnostics, TheRealNodesSecretsNeverReachTheZip) {
  WL_RUN_INSIDE();
  fs::create_directories(tmp.Join("data"));
  prefs = Prefs::Load(tmp.Join("data").string());
  // The node and the export share this store, so the export can find the secrets that the node
  // saves.
  auto store = std::make_shared<secret::File>(tmp.Join("data/secrets").string());
  auto node = openCore({.DataDir = tmp.Join("data").string(), .SaveDir = {}, .Version = "1.0", .Secrets = store});
  ASSERT_TRUE(node) << node.error().Text();
  client::Client& c = *node->client;
  auto local = Local::New(c, tmp.Join("data").string(), prefs, {.Version = "1.0", .NodeID = "n1"});
  ASSERT_TRUE(local);

  const std::string proxyPass = "Proxy-Pass-987";
  const std::string pushKey = "Push-Key-ABCDEF123";
  config::Settings s = c.Settings();
  // The password sits inside the URL, yet the planted log line holds it alone, so it must be
  // scrubbed as a value of its own.
  s.Proxy = {.Mode = std::string(model::kProxyCustom), .URL = "http://alice:" + proxyPass + "@127.0.0.1:3128"};
  // A save folder in the settings wins over the downloads folder, which is why the zip is expected
  // under "saved".
  s.SaveDir = tmp.Join("saved").string();
  // The call returns an error value; false means it succeeded.
  ASSERT_FALSE(c.SetSettings(s));
  model::PushChannel ch;
  ch.ID = "c1";
  ch.Kind = std::string(model::kPushBark);
  ch.Name = "phone";
  ch.Secret = pushKey;
  ASSERT_FALSE(c.SetPushChannels({ch}));

  const std::vector<std::string> secrets = {prefs->APIToken(), prefs->MCPToken(), local->ConnectionCode(), pushKey,
                                            proxyPass};
  // An empty secret would be found at position 0 of any text, and a very short one could turn up
  // by chance, so either would spoil the search below.
  for (const auto& x : secrets) ASSERT_GT(x.size(), 5u);
  plant(secrets);

  auto st = setup(c);
  st.Server = local.get();
  st.Secrets = store;
  auto path = exportDiagnostics(st);
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(*path, tmp.Join("saved/Wendloft-diagnostics-20260302-090000.zip").string());
  const std::string text = ZipText(*path);
  EXPECT_NE(text.find("== summary.txt"), std::string::npos);
  EXPECT_NE(text.find("== logs/wendloft.log"), std::string::npos);
  for (const auto& x : secrets) EXPECT_EQ(text.find(x), std::string::npos) << x;
  // Index 3 is the push key, which the export can only learn through the store. Finding the marker
  // also proves that the planted line was exported and not merely left out.
  EXPECT_NE(text.find("s3=[redacted]"), std::string::npos) << text;
  // The logs name no file of a task.
  EXPECT_NE(text.find("path=[path]"), std::string::npos) << text;
  EXPECT_EQ(text.find("clip.mp4"), std::string::npos);

  // A second export in the same second takes the first one's place.
  ASSERT_TRUE(exportDiagnostics(st));
  EXPECT_EQ(Names(tmp.Join("saved")), std::vector<std::string>{"Wendloft-diagnostics-20260302-090000.zip"});

  // The local server was built over the node's client, so it goes before the node closes.
  local.reset();
  node->close();
  sandbox::StopEngine();
}

TEST_F(Diagnostics, DemoModeListsOnlyTheTokens) {
  fs::create_directories(tmp.Join("data"));
  prefs = Prefs::Load(tmp.Join("data").string());
  Node demo = OpenDemo();
  config::Settings s = demo.client->Settings();
  s.SaveDir = tmp.Join("saved").string();  // the demo's own folder is not on this machine
  ASSERT_FALSE(demo.client->SetSettings(s));
  plant({prefs->APIToken(), prefs->MCPToken()});
  auto path = exportDiagnostics(setup(*demo.client));
  ASSERT_TRUE(path) << path.error().Text();
  const std::string text = ZipText(*path);
  EXPECT_EQ(text.find(prefs->APIToken()), std::string::npos);
  EXPECT_EQ(text.find(prefs->MCPToken()), std::string::npos);
  // Index 1 is the MCP token, the second one planted.
  EXPECT_NE(text.find("s1=[redacted]"), std::string::npos) << text;
  // A null store adds no proxy password, so the one given secret comes back alone.
  const auto scrubber = scrubberFor("/home/x", nullptr, {"abcdef"}, demo.client->Settings());
  EXPECT_EQ(scrubber.Secrets, std::vector<std::string>{"abcdef"});
  if (demo.close) demo.close();
}

TEST_F(Diagnostics, AFolderThatCannotBeMadeFails) {
  fs::create_directories(tmp.Join("data"));
  prefs = Prefs::Load(tmp.Join("data").string());
  Node demo = OpenDemo();
  config::Settings s = demo.client->Settings();
  s.SaveDir = tmp.Join("saved").string();
  ASSERT_FALSE(demo.client->SetSettings(s));
  // A regular file now holds the folder's name, so create_directories fails and the export returns
  // an error before any zip is written.
  tmp.WriteFile("saved", "a file where the folder would be");
  auto path = exportDiagnostics(setup(*demo.client));
  EXPECT_FALSE(path);
  if (demo.close) demo.close();
}

}  // namespace
}  // namespace wendloft::desktop
