// The view model over a real node in a temporary data folder, following its events; the
// download comes from a loopback HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/context.h"
#include "core/node.h"
#include "ext/pkg/pkg.h"
#include "ext/pkg/test_support.h"
#include "gui/viewmodel/gui_thread_test.h"
#include "gui/viewmodel/viewmodel.h"
#include "secret/secret.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace wendloft::viewmodel {
namespace {

// Binary mode keeps the bytes as they were served, with no change to line ends. A file that can't
// be opened gives an empty string, so a missing download fails the comparison with the body and
// needs no check of its own.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}


// Refresh is called once by hand, before the download exists. After Add the test calls only Shown
// and Task, so the finished task can reach the lists only through the work that Watch hands to the
// UI thread.
TEST(ModelOverNode, ADownloadShowsAsCompletedOnceItsEventsArrive) {
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  const auto body = wendloft::testing::Body::Generated(3, 200000);
  files.Serve("/files/notes.bin", {.body = body});

  // Both folders lie in the temporary folder and the secrets stay in memory, so a run starts with
  // no tasks, which the check after the first Refresh relies on.
  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "gui node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  // Shared, because the model holds the node as its Client while the test keeps its own reference
  // for Close at the end.
  std::shared_ptr<core::Core> node = std::move(*opened);

  Model m;
  m.Client = node;
  m.Refresh();
  EXPECT_TRUE(m.Tasks.empty());
  EXPECT_EQ(m.Overview.NodeName, "gui node");
  UIThread ui;
  client::Cancel stop = m.Watch(ui.Post());

  // Added through the client and not through the model's Submit, so nothing in this call hands the
  // new task to the model.
  auto added = m.Client->Add(base::Background(), files.URL("/files/notes.bin"), "");
  ASSERT_TRUE(added) << added.error().Text();
  const std::string id = added->ID;
  // Asks Shown again on each call. A refresh clears the cached lists, so a reference kept from one
  // call to the next would dangle.
  auto completed = [&] {
    const auto& done = m.Shown(kFilterCompleted, "");
    return std::ranges::any_of(done, [&](const model::Task& t) { return t.ID == id; });
  };
  EXPECT_TRUE(ui.RunUntil(completed)) << "the task never showed as completed";
  // Task returns a copy with a flag; the flag must be checked first, because an unknown ID gives
  // an empty task that would fail the later checks less clearly.
  auto [t, ok] = m.Task(id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.Status, model::kStatusCompleted);
  EXPECT_EQ(ReadFile(t.Path), body.Bytes());
  // The active filter passes tasks that are neither completed nor failed, so the one finished task
  // must have left this list as well as joined the other.
  EXPECT_TRUE(m.Shown(kFilterActive, "").empty());

  // The watch ends while the node it follows is still open. Close returns an error value that is
  // false on success.
  stop();
  EXPECT_FALSE(node->Close());
}


// The add dialog over the node: a link that came from the browser with a header and a cookie
// is submitted, and the file arrives with both on its request.
TEST(ModelOverNode, TheAddDialogSubmitsALinkWithWhatCameWithIt) {
  // Follows the whole path from the draft to the wire: the text is parsed, the route is previewed,
  // Submit creates the task, and the server's record of requests shows what was sent.
  wendloft::testing::TempDir dir;
  wendloft::testing::HttpServer files;
  ASSERT_FALSE(files.Start());
  const auto body = wendloft::testing::Body::Generated(5, 150000);
  files.Serve("/files/report.pdf", {.body = body});

  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "gui node",
                                             .NoBT = true});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);

  Model m;
  m.Client = node;
  m.Refresh();
  UIThread ui;
  client::Cancel stop = m.Watch(ui.Post());

  const std::string link = files.URL("/files/report.pdf");
  // The words around the link must fall away in parsing; the task's Input is compared with the
  // bare link further down. The cookie's domain and path cover the loopback URL, so it applies to
  // the request.
  m.OpenAddCarrying("see " + link + " here", {{"X-Token", "abc"}},
                    {{.Name = "sid", .Value = "1", .Domain = "127.0.0.1", .Path = "/", .HostOnly = true}});
  // refreshRoute fills Route only for a single link that has candidates, so without one the
  // protocol below would be empty.
  ASSERT_FALSE(m.Candidates.empty());
  EXPECT_EQ(m.Route.Protocol, "http");
  Submitted r = m.Submit(base::Background());
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_EQ(r.Count, 1);
  EXPECT_FALSE(m.Adding);
  // Checked before RunUntil has run any posted work, so the model must already hold the task when
  // Submit returns.
  ASSERT_TRUE(m.Task(r.Task.ID).second);

  const std::string id = r.Task.ID;
  auto completed = [&] {
    const auto& done = m.Shown(kFilterCompleted, "");
    return std::ranges::any_of(done, [&](const model::Task& t) { return t.ID == id; });
  };
  EXPECT_TRUE(ui.RunUntil(completed)) << "the task never showed as completed";
  auto [t, ok] = m.Task(id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(t.Input, link);
  EXPECT_EQ(ReadFile(t.Path), body.Bytes());
  auto requests = files.Requests("/files/report.pdf");
  // Without this the loop below would pass over an empty list and prove nothing.
  ASSERT_FALSE(requests.empty());
  for (const auto& req : requests) {
    EXPECT_EQ(wendloft::testing::FindHeader(req.headers, "X-Token"), "abc");
    EXPECT_EQ(wendloft::testing::FindHeader(req.headers, "Cookie"), "sid=1");
  }

  stop();
  EXPECT_FALSE(node->Close());
}

// A rules plugin with one method and two hosts.
constexpr std::string_view kRulesManifest = R"({"id": "acme.tool", "name": "Acme", "version": "1.0.0",
 "kind": "rules", "rules": "rules.yaml", "author": "Acme Ltd",
 "handlers": [{"id": "video", "name": "Video", "specificity": "site", "match": {"domains": ["example.com"]}}],
 "permissions": {"network": ["example.com", "cdn.example.com"]}})";
// The key video is the handler's ID in the manifest; joined to the plugin's ID it gives
// acme.tool/video, which the test looks for in the handler list.
constexpr std::string_view kRules = R"(handlers:
  video:
    steps:
      - fetch: '{{input.url}}'
    output: {url: '{{input.url}}'}
)";

// The install sheet over the node: a package signed by a trusted key, read from a file,
// previewed, installed with what the sheet grants, and listed on the next load.
TEST(ModelOverNode, APluginInstalledFromASignedPackageFileIsListed) {
  wendloft::testing::TempDir dir;
  const pkg::Signer official = pkg::test::NewSigner("official");
  // The public half of the signing key goes into the same Trust that the node is opened with, so
  // the node can tie the package's signature to an official signer.
  auto trust = std::make_shared<pkg::Trust>(pkg::Trust{.Official = {pkg::test::PublicOf(official)}});
  auto bytes = pkg::Build({{"manifest.json", std::string(kRulesManifest)}, {"rules.yaml", std::string(kRules)}}, &official);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  const std::string path = dir.WriteFile("acme.wendext", *bytes).string();

  auto opened = core::Open(core::NodeOptions{.Dir = dir.Join("data").string(),
                                             .SaveDir = dir.Join("downloads").string(),
                                             .Secrets = secret::NewMemory(),
                                             .NodeName = "gui node",
                                             .NoBT = true,
                                             .Trust = trust});
  ASSERT_TRUE(opened) << opened.error().Text();
  std::shared_ptr<core::Core> node = std::move(*opened);

  Model m;
  m.Client = node;
  UIThread ui;
  // Nothing is watched here, so Post is set by hand; LoadPlugins, OpenInstall and Install bring
  // their results back through it, and RunUntil waits for them.
  m.Post = ui.Post();
  m.LoadPlugins();
  ASSERT_TRUE(ui.RunUntil([&] { return m.Plugins.Loaded; }));
  EXPECT_FALSE(m.Plugins.Plugin("acme.tool").second);

  m.OpenInstall(path, "");
  // The sheet exists while the package is still being read, so its presence alone is not enough to
  // go on.
  ASSERT_TRUE(ui.RunUntil([&] { return m.Plugins.Install && !m.Plugins.Install->Reading; }));
  // Holds its own share of the sheet. The model lets go of Install once the installation succeeds,
  // yet the wait and the checks after it still read the sheet.
  std::shared_ptr<Install> sheet = m.Plugins.Install;
  ASSERT_TRUE(sheet->Ready()) << (sheet->Err ? sheet->Err.Text() : "no preview");
  EXPECT_EQ(sheet->Preview.ID, "acme.tool");
  ASSERT_EQ(sheet->Hosts.size(), 2u);
  sheet->Hosts[1].On = false;  // cdn.example.com refused
  ASSERT_TRUE(sheet->CanInstall());
  m.Install();
  ASSERT_TRUE(ui.RunUntil([&] { return !sheet->Installing; }));
  ASSERT_FALSE(sheet->Failure) << sheet->Failure.Text();
  EXPECT_FALSE(m.Plugins.Install);
  auto done = m.Plugins.TakeDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Kind, "installed");
  EXPECT_EQ(done[0].Name, "Acme");

  // The install made the lists due at once.
  m.LoadPlugins();
  ASSERT_TRUE(ui.RunUntil([&] { return m.Plugins.Plugin("acme.tool").second; }));
  auto [ext, found] = m.Plugins.Plugin("acme.tool");
  ASSERT_TRUE(found);
  // The manifest asks for two hosts and the sheet refused the second, so the stored grant must
  // hold the first alone.
  EXPECT_EQ(ext.Granted.Network, std::vector<std::string>{"example.com"});
  EXPECT_TRUE(std::ranges::any_of(m.Plugins.Handlers, [](const model::HandlerInfo& h) { return h.Handler.ID == "acme.tool/video"; }));
  EXPECT_TRUE(m.Plugins.Problems.empty());

  EXPECT_FALSE(node->Close());
}

}  // namespace
}  // namespace wendloft::viewmodel
