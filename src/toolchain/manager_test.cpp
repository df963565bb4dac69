/*
 * Drives the tool manager against a local test server and a temporary tools folder. A typical test
 * builds a sources row whose digest is computed from the bytes the server will send, sets up the
 * routes, creates a Manager from that table and calls Ensure. It then checks the returned path,
 * the files left on disk and how many requests the server saw. Threads, a gate in the server's
 * handler and a clock moved by hand bring about shared downloads, closing and retries without
 * chance timing. The search path, zip, sums file, JSON and table functions are also tested
 * directly, some of them with no server.
 */
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "logx/capture.h"
#include "toolchain/test_support.h"

namespace wendloft::toolchain {
namespace {

// ffmpeg as a zip holding the program in a subfolder, mirrored under "ffmpeg/...".
struct ZipBuild {
  std::string zip;
  std::string program = "#!/bin/sh\necho managed ffmpeg\n";
};

// The table helpers each fill in one tool for linux/amd64, the row this build takes. A test that
// needs both tools adds the second row itself. Upstream and mirror addresses differ, so a test can
// serve, break or count each of them separately.
class ManagerTest : public ToolTest {
 protected:
  // A zip with bin/ffmpeg, and the ffmpeg row that names it.
  Source FFmpegRow(const std::string& zipBytes, std::string digest = {}) {
    // With no digest given the row pins the real SHA-256 of zipBytes, so the download passes. A
    // test gives its own to force a mismatch or to change the spelling of the pin. The mirror
    // address is the mirror base plus Key, as in /mirror/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip.
    Source s = {
        .Version = "9.0.2",
        .URL = srv.URL("/up/ffmpeg.zip"),
        .SHA256 = digest.empty() ? Sha256(zipBytes) : digest,
        .Zip = true,
        .Key = "ffmpeg/linux/amd64/9.0.2/ffmpeg.zip",
    };
    return s;
  }

  std::string MakeZip(const std::vector<Member>& members) {
    // The counter gives each archive a file of its own when a test builds several. They lie beside
    // the tools folder, not in it, so the checks of that folder never see them.
    fs::path p = tmp.Path() / ("zip-" + std::to_string(zips_++) + ".zip");
    WriteArchive(p, members);
    return Slurp(p);
  }

  Sources Table(Source ffmpeg) {
    Sources s;
    s["ffmpeg"]["linux/amd64"] = std::move(ffmpeg);
    return s;
  }

  Sources YtDlpTable(const std::string& bytes) {
    Sources s;
    // Zip stays false: the downloaded bytes are the program itself. The digest is taken from the
    // same bytes the test serves, so changing one without the other makes the check fail.
    s["yt-dlp"]["linux/amd64"] = Source{
        .Version = "2026.08.19",
        .URL = srv.URL("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux"),
        .SHA256 = Sha256(bytes),
        .Name = "yt-dlp_linux",
        .Key = "yt-dlp/2026.08.19/yt-dlp_linux",
        .Program = "yt-dlp",
    };
    return s;
  }

  fs::path ToolsDir() const { return tmp.Path() / "tools"; }

  int zips_ = 0;
};

// Lists temporary files an operation failed to clean up, at any depth: "download-" is the prefix
// fetchChecked uses and ".tmp" the suffix unzipOne writes to before its rename.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  // A download that failed early may never have created the folder, and the iterator would throw
  // on a missing one, so a missing folder counts as no leftovers.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("download-") || n.ends_with(".tmp")) out.push_back(e.path().string());
  }
  return out;
}

TEST_F(ManagerTest, MirrorMissFallsBackToUpstreamAndInstalls) {
  const std::string zip = MakeZip({{.name = "ffmpeg-9.0.2/", .type = AE_IFDIR},
                                   {.name = "ffmpeg-9.0.2/bin/ffmpeg", .data = "#!/bin/sh\necho managed\n"}});
  Serve("/up/ffmpeg.zip", zip);  // the mirror answers 404
  auto m = Manager::New(Base(Table(FFmpegRow(zip))));
  // Has to exist before Ensure runs, because the log text checked below is written during the
  // download.
  logx::CaptureDefault log;
  auto p = m->Ensure(base::Background(), "ffmpeg");
  ASSERT_TRUE(p) << p.error().Text();

  const fs::path version = ToolsDir() / "ffmpeg" / "9.0.2";
  EXPECT_EQ(*p, (version / "ffmpeg").string());
  EXPECT_EQ(Slurp(*p), "#!/bin/sh\necho managed\n");
  // The program must come out executable whatever the archive says about it; the marker is plain
  // data and gets 0644.
  EXPECT_EQ(ModeOf(*p), 0755u);
  EXPECT_EQ(Slurp(ToolsDir() / "ffmpeg" / "current"), "9.0.2\n");
  EXPECT_EQ(ModeOf(ToolsDir() / "ffmpeg" / "current"), 0644u);
  EXPECT_TRUE(Leftovers(ToolsDir()).empty());
  const std::string text = log.Text();
  EXPECT_NE(text.find("toolchain: downloading"), std::string::npos) << text;
  // The mirror's address in the log shows that the mirror was asked first, although the installed
  // bytes came from upstream.
  EXPECT_NE(text.find(srv.URL("/mirror/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip")), std::string::npos) << text;

  // Installed: found without the network.
  const Status st = m->Find("ffmpeg");
  EXPECT_TRUE(st.Managed);
  EXPECT_EQ(st.Version, "9.0.2");
  // The count already includes the mirror miss and the upstream download, so only a change from
  // here on would show that the second Ensure went to the network.
  const auto before = srv.RequestCount();
  EXPECT_EQ(*m->Ensure(base::Background(), "ffmpeg"), *p);
  EXPECT_EQ(srv.RequestCount(), before);
}

// Endpoints and the client set after creation serve the downloads that start later.
TEST_F(ManagerTest, EndpointsAndTransportReplacedLater) {
  const std::string zip = MakeZip({{.name = "bin/ffmpeg", .data = "#!/bin/sh\n"}});
  Serve("/other/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip", zip);
  Source row = FFmpegRow(zip);
  row.URL = srv.URL("/nowhere/ffmpeg.zip");  // only the new mirror serves it
  auto m = Manager::New(Base(Table(row)));
  // Set after New but before Ensure: a download reads the endpoints when it starts, so this one
  // must use /other and not the mirror the manager was created with.
  m->SetEndpoints(srv.URL("/other"), srv.URL("/gh2"));
  EXPECT_EQ(m->config().mirror, srv.URL("/other"));
  EXPECT_EQ(m->config().github, srv.URL("/gh2"));

  httpdl::Options o;
  o.UserAgent = "replaced-client";
  // Names no proxy for any request, so the client talks to the test server directly.
  o.Proxy = [](const base::URL&) -> base::Result<std::optional<base::URL>> { return std::nullopt; };
  // A base::Error is true when it holds a failure, so ASSERT_FALSE here means success. A
  // base::Result works the other way round: it is true when it holds a value.
  ASSERT_FALSE(m->SetTransport(httpdl::New(std::move(o))));
  EXPECT_TRUE(m->SetTransport(nullptr));  // refused, the client stays

  auto p = m->Ensure(base::Background(), "ffmpeg");
  ASSERT_TRUE(p) << p.error().Text();
  const auto seen = srv.Requests("/other/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip");
  ASSERT_EQ(seen.size(), 1u);
  // The header proves that the new client made the request, and that the refused null did not
  // displace it.
  EXPECT_EQ(testing::FindHeader(seen[0].headers, "User-Agent").value_or(""), "replaced-client");
  EXPECT_EQ(srv.RequestCount("/mirror/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip"), 0u);
}

TEST_F(ManagerTest, ProgressStartsAgainWithTheUpstreamDownload) {
  const std::string bytes = testing::Body::Generated(3, 1 << 20).Bytes();
  Sources table = YtDlpTable(bytes);
  // The mirror breaks off after 614,400 of the 1,048,576 bytes, so progress has already been
  // reported when the manager turns to upstream.
  srv.Serve("/mirror/yt-dlp/2026.08.19/yt-dlp_linux",
            testing::Resource{.body = testing::Body::Fixed(bytes), .always = {.cut_after = 600 * 1024}});
  Serve("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux", bytes);
  auto m = Manager::New(Base(table));
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto p = m->Ensure(base::Background(), "yt-dlp", [&](std::int64_t done, std::int64_t total) {
    seen.emplace_back(done, total);
  });
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(Slurp(*p), bytes);

  // The count falls back once, where the upstream download begins.
  std::size_t restart = 0;
  // Finds the one place where the byte count drops. restart is 0 until then and at least 1
  // afterwards, so a second drop fails the check inside the loop.
  for (std::size_t i = 1; i < seen.size(); i++)
    if (seen[i].first < seen[i - 1].first) {
      EXPECT_EQ(restart, 0u) << "a second restart at " << i;
      restart = i;
    }
  ASSERT_GT(restart, 0u);
  // Whatever was reported before the drop came from the mirror, which never sent more than 614,400
  // bytes.
  EXPECT_LE(seen[restart - 1].first, 600 * 1024);
  EXPECT_LE(seen[restart].first, seen[restart - 1].first);
  for (std::size_t i = restart; i < seen.size(); i++) EXPECT_EQ(seen[i].second, 1 << 20);
  EXPECT_EQ(seen.back().first, 1 << 20);
}

TEST_F(ManagerTest, BothDigestsWrongLeaveTheMarker) {
  const std::string zip = MakeZip({{.name = "ffmpeg", .data = "x"}});
  // Well formed as a digest, 64 hexadecimal digits, so the manager does download; only the
  // comparison with the computed digest fails.
  const std::string want(64, 'a');
  Serve("/mirror/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip", zip);
  Serve("/up/ffmpeg.zip", zip);
  // A marker whose program is gone: Find falls back, Ensure downloads again.
  tmp.WriteFile("tools/ffmpeg/current", "9.0.1\n");
  auto m = Manager::New(Base(Table(FFmpegRow(zip, want))));
  EXPECT_TRUE(m->Find("ffmpeg").Path.empty());
  auto p = m->Ensure(base::Background(), "ffmpeg");
  ASSERT_FALSE(p);
  EXPECT_EQ(Code(p.error()), "tool.unavailable");
  auto coded = model::ErrorOf(p.error());
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->Params.at("Tool").Text(), "ffmpeg");
  const std::string got = Sha256(zip);
  // The cause keeps both failures, the mirror's first and then upstream's, joined by a line break.
  // Each names its address, the digest computed and the digest wanted.
  EXPECT_EQ(coded->Err.Text(),
            srv.URL("/mirror/ffmpeg/linux/amd64/9.0.2/ffmpeg.zip") + ": sha256 " + got + ", want " + want + "\n" +
                srv.URL("/up/ffmpeg.zip") + ": sha256 " + got + ", want " + want);
  // The marker may change only after a successful install, so a failed one leaves the old version
  // name as it was.
  EXPECT_EQ(Slurp(ToolsDir() / "ffmpeg" / "current"), "9.0.1\n");
  EXPECT_TRUE(Leftovers(ToolsDir()).empty());
}

TEST_F(ManagerTest, StallWatchdog) {
  const std::string bytes = testing::Body::Generated(5, 64 * 1024).Bytes();
  Sources table = YtDlpTable(bytes);
  const std::string url = srv.URL("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux");
  Config c = Base(table);
  // Without a mirror there is one address to ask, so the error can come from that request alone.
  c.mirror.clear();

  // Silent for 1 s in the middle of the body: the stall error, nothing left.
  c.stall = 200ms;
  // After 1000 bytes the server is silent for 1000 ms, five times the 200 ms limit, so the
  // watchdog ends the request long before the server goes on.
  srv.Serve("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux",
            testing::Resource{.body = testing::Body::Fixed(bytes),
                              .script = {{.stall_after = 1000, .stall = 1000ms}}});
  auto m = Manager::New(c);
  auto p = m->Ensure(base::Background(), "yt-dlp");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().Text().find(url + ": nothing came for 200ms"), std::string::npos) << p.error().Text();
  EXPECT_TRUE(Leftovers(ToolsDir()).empty());

  // Silent before the head comes: the same.
  srv.Script("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux", {{.delay_header = 1000ms}});
  // The same manager tries again at once: the wait after a failure applies only where a system
  // copy can serve meanwhile, and there is none here.
  p = m->Ensure(base::Background(), "yt-dlp");
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().Text().find(url + ": nothing came for 200ms"), std::string::npos) << p.error().Text();

  // A slow body with 20-ms gaps is never cut.
  c.stall = 1s;
  // 64 KiB at 128 KiB a second takes about half a second, spread over many small pieces. The
  // watchdog measures silence, not the whole duration.
  srv.Serve("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux",
            testing::Resource{.body = testing::Body::Fixed(bytes), .rate = 128 * 1024});
  // New takes its Config by value, so the changed stall limit reaches only a manager created after
  // the change.
  auto slow = Manager::New(c);
  p = slow->Ensure(base::Background(), "yt-dlp");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(Slurp(*p), bytes);
}

TEST_F(ManagerTest, OneDownloadPerTool) {
  const std::string bytes = "#!/bin/sh\necho fetched\n";
  Gate gate;
  std::atomic<int> requests{0};
  // The handler counts the request and then blocks until the gate opens, which keeps the download
  // in flight while the other callers arrive.
  srv.Handle("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux", [&, pass = gate.Waiter(), bytes](const testing::Request&) {
    requests++;
    pass();
    return testing::Reply{.body = bytes};
  });
  Config c = Base(YtDlpTable(bytes));
  c.mirror.clear();
  auto m = Manager::New(c);

  std::atomic<int> firstCalls{0}, secondCalls{0};
  base::Result<std::string> first, second;
  std::jthread a([&] { first = m->Ensure(base::Background(), "yt-dlp", [&](auto, auto) { firstCalls++; }); });
  // Waits, for at most kWait, until the first caller's request has reached the server. Only then
  // is it certain that a later Ensure finds a download already begun.
  for (auto end = std::chrono::steady_clock::now() + kWait; requests == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(requests, 1);
  std::jthread b([&] { second = m->Ensure(base::Background(), "yt-dlp", [&](auto, auto) { secondCalls++; }); });

  // A waiter that gives up gets its own cause at once; the download goes on.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  const base::Error gaveUp = base::New("the caller gave up");
  // The thread gets its own copy of the context; everything else is shared by reference and
  // outlives the thread.
  std::jthread c3([&, ctx = ctx] {
    auto r = m->Ensure(ctx, "yt-dlp");
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), gaveUp)) << r.error().Text();
  });
  cancel(gaveUp);
  // Joined while the gate is still shut: the waiter can only have returned because of its own
  // cancellation, not because the download ended.
  c3.join();

  gate.Open();
  // first and second are plain variables written by the threads, so they may be read only after
  // both joins.
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(requests, 1);
  // Progress goes to the caller that started the download. The second caller gets the same path,
  // but its function is never called.
  EXPECT_GT(firstCalls, 0);
  EXPECT_EQ(secondCalls, 0);

  // Installed meanwhile: no new request.
  EXPECT_EQ(*m->Ensure(base::Background(), "yt-dlp"), *first);
  EXPECT_EQ(requests, 1);
}

TEST_F(ManagerTest, CloseCancelsTheDownloadAndLeavesNothing) {
  Gate gate;
  std::atomic<int> requests{0};
  srv.Handle("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux", [&, pass = gate.Waiter()](const testing::Request&) {
    requests++;
    pass();
    return testing::Reply{.body = "late"};
  });
  Config c = Base(YtDlpTable("late"));
  c.mirror.clear();
  auto m = Manager::New(c);
  base::Result<std::string> r;
  std::jthread a([&] { r = m->Ensure(base::Background(), "yt-dlp"); });
  for (auto end = std::chrono::steady_clock::now() + kWait; requests == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(requests, 1);
  // Close must cancel and join the download while the server still holds its reply back, so it
  // cannot wait for the request to end by itself.
  m->Close();
  a.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(Code(r.error()), "tool.unavailable");
  // The code tells the caller the tool is unavailable, while base::Is looks through the causes and
  // finds why.
  EXPECT_TRUE(base::Is(r.error(), ErrClosed)) << r.error().Text();
  // Not even an empty folder for the tool may remain after a cancelled download.
  EXPECT_FALSE(fs::exists(ToolsDir() / "yt-dlp"));

  // The refusal lasts: a call after Close gets the same code and cause instead of starting a new
  // download.
  auto later = m->Ensure(base::Background(), "yt-dlp");
  ASSERT_FALSE(later);
  EXPECT_EQ(Code(later.error()), "tool.unavailable");
  EXPECT_TRUE(base::Is(later.error(), ErrClosed));
  gate.Open();
}

TEST_F(ManagerTest, SystemCopies) {
  const fs::path ffmpeg = SystemCopy("ffmpeg");
  const fs::path ytdlp = SystemCopy("yt-dlp");
  const std::string bytes = "#!/bin/sh\necho managed yt-dlp\n";
  Sources table = YtDlpTable(bytes);
  // This row is never downloaded, so its digest need not match anything that is served.
  table["ffmpeg"]["linux/amd64"] = FFmpegRow("unused");
  Config c = Base(table);
  c.mirror.clear();
  auto m = Manager::New(c);

  // ffmpeg on the path serves without a request.
  EXPECT_EQ(*m->Ensure(base::Background(), "ffmpeg"), ffmpeg.string());
  EXPECT_EQ(srv.RequestCount(), 0u);
  Status st = m->Find("ffmpeg");
  EXPECT_FALSE(st.Managed);
  EXPECT_EQ(st.Path, ffmpeg.string());
  EXPECT_EQ(st.Version, "");

  // yt-dlp fails: the system copy serves, and for 10 minutes no new attempt.
  const std::string path = "/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux";
  {
    logx::CaptureDefault log;
    EXPECT_EQ(*m->Ensure(base::Background(), "yt-dlp"), ytdlp.string());
    EXPECT_NE(log.Text().find("toolchain: the system's serves"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(srv.RequestCount(path), 1u);
  // The failed attempt has to be 10 minutes old before the next. At 9 minutes 59 seconds the
  // system copy still serves without a request. The clock is the test's own, so nothing really
  // waits.
  clock.Advance(kRetryAfter - 1s);
  EXPECT_EQ(*m->Ensure(base::Background(), "yt-dlp"), ytdlp.string());
  EXPECT_EQ(srv.RequestCount(path), 1u);

  // Then it tries again, and a managed copy wins over the system's.
  clock.Advance(1s);
  Serve(path, bytes);
  auto p = m->Ensure(base::Background(), "yt-dlp");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(srv.RequestCount(path), 2u);
  EXPECT_EQ(*p, (ToolsDir() / "yt-dlp" / "2026.08.19" / "yt-dlp").string());
  EXPECT_TRUE(m->Find("yt-dlp").Managed);
}

TEST_F(ManagerTest, WithoutASystemCopyEveryCallTriesAgain) {
  Config c = Base(YtDlpTable("x"));
  c.mirror.clear();
  auto m = Manager::New(c);
  const std::string path = "/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux";
  // i is also the number of requests expected so far: each failed Ensure makes exactly one, with
  // no waiting time in between.
  for (int i = 1; i <= 2; i++) {
    auto r = m->Ensure(base::Background(), "yt-dlp");
    ASSERT_FALSE(r);
    EXPECT_EQ(Code(r.error()), "tool.unavailable");
    EXPECT_EQ(srv.RequestCount(path), static_cast<std::uint64_t>(i));
  }
  // A tool the table does not list fails with the same code, but its cause names the platform that
  // has no build.
  auto none = m->Ensure(base::Background(), "aria");
  ASSERT_FALSE(none);
  EXPECT_EQ(Code(none.error()), "tool.unavailable");
  EXPECT_EQ(model::ErrorOf(none.error())->Err.Text(), "no build for linux/amd64");
}

TEST_F(ManagerTest, BuildsWithoutAKnownDigestAreNeverDownloaded) {
  // The default table pins no digest for this platform; its mirror rows point at the test's server.
  struct Case {
    std::string name;
    std::string searchPath;  // empty: nothing on the search path
    std::string want;        // the path Ensure gives; empty: "tool.unavailable"
  };
  std::vector<Case> cases = {
      {"nothing on the system", "", ""},
      {"a copy on the search path", path, SystemCopy("yt-dlp").string()},
  };
  // Runs only on machines that have this package, so the list of cases depends on the machine.
  if (fs::exists("/usr/bin/yt-dlp")) cases.push_back({"the system's package", "/usr/bin", "/usr/bin/yt-dlp"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = Base(DefaultSources());
    // Looks only in this case's folders, not in the PATH of the environment, so programs installed
    // on the machine cannot change the result.
    cfg.lookPath = [sp = c.searchPath](std::string_view name) { return LookPathIn(sp, name); };
    auto m = Manager::New(cfg);
    for (const char* tool : {"yt-dlp", "ffmpeg"}) {
      auto r = m->Ensure(base::Background(), tool);
      // With a search path only yt-dlp has a known answer. Nothing is checked for ffmpeg then,
      // since /usr/bin may or may not hold one.
      if (!c.want.empty() && std::string_view(tool) == "yt-dlp") {
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, c.want);
      } else if (c.searchPath.empty()) {
        ASSERT_FALSE(r);
        EXPECT_EQ(Code(r.error()), "tool.unavailable");
        EXPECT_EQ(model::ErrorOf(r.error())->Params.at("Tool").String(), tool);
        EXPECT_NE(r.error().Text().find("system's package manager"), std::string::npos) << r.error().Text();
      }
    }
    // The server is shared by the cases and its count never restarts, so zero here covers the
    // earlier cases as well.
    EXPECT_EQ(srv.RequestCount(), 0u) << "nothing is fetched without a digest to check it by";
    EXPECT_FALSE(fs::exists(ToolsDir() / "yt-dlp"));
  }
}

TEST(LookPath, OnlyAbsoluteFoldersAndExecutableFiles) {
  testing::TempDir tmp;
  auto put = [&](const std::string& rel, mode_t mode) {
    fs::path p = tmp.WriteFile(rel, "#!/bin/sh\n");
    fs::permissions(p, fs::perms(mode));
    return p.string();
  };
  // Three decoys come before the good copy: one in the folder that becomes the working folder, one
  // without the execute permission, and a folder bearing the program's name.
  put("work/yt-dlp", 0755);
  put("plain/yt-dlp", 0644);
  fs::create_directories(tmp.Join("dir/yt-dlp"));
  const std::string good = put("good/yt-dlp", 0755);

  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // From inside work, an empty entry or "." would find the decoy if it were honoured, so these
  // cases fail only because such entries are skipped.
  ASSERT_EQ(::chdir(tmp.Join("work").c_str()), 0);
  for (std::string list : {std::string(":."), std::string(""), std::string("."), std::string("work"),
                           tmp.Join("plain").string(), tmp.Join("dir").string()})
    EXPECT_FALSE(LookPathIn(list, "yt-dlp")) << list;
  auto found = LookPathIn(":.:" + tmp.Join("plain").string() + ":" + tmp.Join("good").string(), "yt-dlp");
  // The working folder belongs to the whole process. It is put back before the next ASSERT, which
  // would leave the test at once on failure.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, good);
  // The path would lead to the good file, yet the name is refused: it must be a bare file name,
  // not a path.
  EXPECT_FALSE(LookPathIn(tmp.Join("good").string(), "../good/yt-dlp"));
}

TEST_F(ManagerTest, MarkersPinsAndArchives) {
  // A marker with trailing blanks and line breaks still names its version.
  tmp.WriteFile("tools/ffmpeg/current", "9.0.2 \n\n");
  tmp.WriteFile("tools/ffmpeg/9.0.2/ffmpeg", "x");
  auto m = Manager::New(Base({}));
  Status st = m->Find("ffmpeg");
  EXPECT_TRUE(st.Managed);
  EXPECT_EQ(st.Version, "9.0.2");
  EXPECT_EQ(st.Path, (ToolsDir() / "ffmpeg" / "9.0.2" / "ffmpeg").string());
  // A marker that tries to leave the tool's folder names nothing.
  tmp.WriteFile("tools/yt-dlp/current", "../ffmpeg/9.0.2\n");
  EXPECT_TRUE(m->Find("yt-dlp").Path.empty());

  struct Case {
    const char* what;
    std::vector<Member> members;
    bool upperPin;
    std::string cause;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"an upper-case pin", {{.name = "ffmpeg", .data = "prog"}}, true, ""},
      {"a subfolder", {{.name = "a/b/", .type = AE_IFDIR}, {.name = "a/b/ffmpeg", .data = "prog"}}, false, ""},
      {"a folder of the name is no program",
       {{.name = "ffmpeg/", .type = AE_IFDIR}, {.name = "ffmpeg/readme", .data = "r"}},
       false,
       "toolchain: ffmpeg is not in the archive"},
      {"none", {{.name = "ffprobe", .data = "prog"}}, false, "toolchain: ffmpeg is not in the archive"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // An install left by the previous case would let Ensure return without downloading, so each
    // case starts with no tools folder.
    fs::remove_all(ToolsDir());
    const std::string zip = MakeZip(tc.members);
    Serve("/up/ffmpeg.zip", zip);
    std::string pin = Sha256(zip);
    // The computed digest is in lower case, so the comparison has to ignore the case of the pin.
    if (tc.upperPin) std::transform(pin.begin(), pin.end(), pin.begin(), ::toupper);
    Config c = Base(Table(FFmpegRow(zip, pin)));
    c.mirror.clear();
    // The manager lives only until the end of this statement. The result holds a string of its own
    // and the installed file stays on disk, so both can be checked afterwards.
    auto r = Manager::New(c)->Ensure(base::Background(), "ffmpeg");
    if (tc.cause.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(Slurp(*r), "prog");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(Code(r.error()), "tool.unavailable");
      EXPECT_EQ(model::ErrorOf(r.error())->Err.Text(), tc.cause);
      // The archive passed its digest check but held no program, so no version may be put in
      // force.
      EXPECT_FALSE(fs::exists(ToolsDir() / "ffmpeg" / "current"));
    }
    EXPECT_TRUE(Leftovers(ToolsDir()).empty());
  }
}

TEST(Unzip, TheLimitHolds) {
  testing::TempDir tmp;
  const fs::path zip = tmp.Join("t.zip");
  WriteArchive(zip, {{.name = "small", .data = std::string(100, 's')}, {.name = "big", .data = std::string(101, 'b')}});
  const std::string target = tmp.Join("out").string();
  // The limit is inclusive: 100 bytes pass a limit of 100, and 101 bytes fail.
  EXPECT_FALSE(unzipOne(zip.string(), "small", target, 100));
  EXPECT_EQ(Slurp(target), std::string(100, 's'));
  // Writes to the target that "small" already filled. Output goes to the ".tmp" file and is
  // renamed only at the end, so a failure cannot damage the program in place.
  base::Error err = unzipOne(zip.string(), "big", target, 100);
  EXPECT_EQ(err.Text(), "the archive unpacks to too much");
  EXPECT_FALSE(fs::exists(target + ".tmp"));
  EXPECT_EQ(Slurp(target), std::string(100, 's'));  // the earlier program stays
  EXPECT_FALSE(unzipOne(tmp.Join("missing.zip").string(), "x", target).ok());
}

TEST(Sums, Lines) {
  const std::string d64(64, 'c');
  struct Case {
    std::string text;
    std::string want;
  };
  // Fields may be parted by blanks or a tab, and a line may end in CR LF. Only one "*" is taken
  // off, so "**tool.zip" becomes "*tool.zip" and does not match. A digest of 63 characters, a
  // third field or a longer name makes the line count as not listed, which gives an empty string
  // and no error.
  const std::vector<Case> cases = {
      {d64 + "  tool.zip\n", d64},
      {d64 + " *tool.zip\n", d64},
      {"other  x\r\n" + d64 + "\ttool.zip\r\n", d64},
      {d64 + "  tool.zip  extra\n", ""},
      {d64.substr(1) + "  tool.zip\n", ""},
      {d64 + "  **tool.zip\n", ""},
      {d64 + "  tool.zip.sig\n", ""},
      {"", ""},
  };
  for (const Case& tc : cases) {
    auto r = findSum(tc.text, "tool.zip");
    ASSERT_TRUE(r) << tc.text;
    EXPECT_EQ(*r, tc.want) << tc.text;
  }
  // A line of 70,000 characters makes the whole call fail, unlike a name that is simply not
  // listed.
  EXPECT_FALSE(findSum(std::string(70000, 'x') + "\n", "tool.zip"));
}

TEST_F(ManagerTest, SumsFilesAndReleaseTags) {
  const std::string d64(64, 'e');
  Serve("/sums", "junk\n" + d64 + " *tool.zip\n");
  auto m = Manager::New(Base({}));
  Source s{.SumsURL = srv.URL("/sums"), .Name = "tool.zip"};
  EXPECT_EQ(*m->lookupSum(base::Background(), s), d64);
  s.Name = "other.zip";
  EXPECT_EQ(m->lookupSum(base::Background(), s).error().Text(), srv.URL("/sums") + ": no digest of other.zip");
  s.SumsURL = srv.URL("/missing");
  EXPECT_EQ(m->lookupSum(base::Background(), s).error().Text(), srv.URL("/missing") + ": 404 Not Found");

  // The tag is the last part of the address the service redirects to. The page there is served
  // only so that following the redirect would show up in its request count.
  srv.Serve("/gh/o/r/releases/latest", testing::Redirect(302, "/gh/o/r/releases/tag/v1.4.0"));
  srv.Serve("/gh/o/r/releases/tag/v1.4.0", testing::Resource{.body = testing::Body::Fixed("page")});
  Serve("/gh/o/none/releases/latest", "no redirect");
  auto any = [](std::string_view) { return true; };
  const std::string latest = srv.URL("/gh/o/r/releases/latest");
  EXPECT_EQ(*m->latestReleaseTag(base::Background(), latest, any), "v1.4.0");
  // A HEAD request is enough, because only the answer's head is needed.
  EXPECT_EQ(srv.Requests("/gh/o/r/releases/latest").back().method, "HEAD");
  EXPECT_EQ(srv.RequestCount("/gh/o/r/releases/tag/v1.4.0"), 0u);
  // The accept function can turn down a tag that was read correctly; the error then shows the
  // redirect's path.
  EXPECT_EQ(m->latestReleaseTag(base::Background(), latest, [](std::string_view) { return false; }).error().Text(),
            latest + ": not a release: /gh/o/r/releases/tag/v1.4.0");
  const std::string none = srv.URL("/gh/o/none/releases/latest");
  // An answer that does not redirect carries no tag, so even 200 OK is a failure.
  EXPECT_EQ(m->latestReleaseTag(base::Background(), none, any).error().Text(), none + ": no release (200 OK)");
}

TEST_F(ManagerTest, Forget) {
  auto m = Manager::New(Base({}));
  // Forget deletes a whole folder named after the tool, so a name that is empty, climbs up or
  // holds a separator must be refused before anything is touched.
  for (const char* bad : {"", "a/b", "a\\b", "yt-dlp.exe", ".."})
    EXPECT_EQ(m->Forget(bad).Text(), base::Errorf("toolchain: %q is not a tool", bad).Text());
  EXPECT_EQ(m->Forget("yt-dlp.exe").Text(), "toolchain: \"yt-dlp.exe\" is not a tool");
  EXPECT_FALSE(m->Forget("ffmpeg"));  // nothing on disk
  tmp.WriteFile("tools/yt-dlp/current", "1\n");
  tmp.WriteFile("tools/yt-dlp/1/yt-dlp", "x");
  tmp.WriteFile("tools/ffmpeg/current", "1\n");
  EXPECT_FALSE(m->Forget("yt-dlp"));
  EXPECT_FALSE(fs::exists(ToolsDir() / "yt-dlp"));
  EXPECT_TRUE(fs::exists(ToolsDir() / "ffmpeg" / "current"));
}

TEST(StatusJSON, EmptyFieldsLeftOut) {
  // The exact text is compared, so the order of the keys counts too. "managed" stays even when
  // false; only an empty path and version are dropped.
  EXPECT_EQ(ToJSON(Status{.Tool = "ffmpeg"}).dump(), R"({"tool":"ffmpeg","managed":false})");
  const Status full{.Tool = "yt-dlp", .Path = "/t/yt-dlp", .Version = "1", .Managed = true};
  const std::string text = ToJSON(full).dump();
  EXPECT_NE(text.find(R"("path":"/t/yt-dlp")"), std::string::npos) << text;
  Status back;
  // Reading the text back must restore every field, which the defaulted comparison of Status
  // checks at once.
  ASSERT_FALSE(FromJSON(ToJSON(full), back));
  EXPECT_EQ(back, full);
}

TEST(DefaultSources, RowsOfTheTable) {
  const Sources s = DefaultSources();
  const Source& y = s.at("yt-dlp").at("linux/amd64");
  EXPECT_EQ(y.URL, std::string(kYtDlpRepo) + "/releases/download/2026.08.19/yt-dlp_linux");
  EXPECT_EQ(y.Key, "yt-dlp/2026.08.19/yt-dlp_linux");
  EXPECT_EQ(y.Program, "yt-dlp");
  // Both macOS rows share one key, so the mirror needs to hold that file only once.
  EXPECT_EQ(s.at("yt-dlp").at("darwin/arm64").Key, s.at("yt-dlp").at("darwin/amd64").Key);
  const Source& f = s.at("ffmpeg").at("linux/amd64");
  EXPECT_EQ(f.Version, "9.0.2");
  EXPECT_EQ(f.Key, "ffmpeg/linux/amd64/1789931100_9.0.2/ffmpeg.zip");
  EXPECT_TRUE(f.Zip);
  const Source& w = s.at("ffmpeg").at("windows/amd64");
  // No digest is pinned in this row; the one to check against comes from the sums file at SumsURL.
  EXPECT_TRUE(w.SHA256.empty());
  EXPECT_EQ(w.Key, "ffmpeg/zelk/9.0/ffmpeg-n9.0-latest-win64-lgpl-9.0.zip");
  EXPECT_TRUE(w.SumsURL.ends_with("/releases/latest/download/checksums.sha256"));
  // Unknown digests never pass a check.
  EXPECT_EQ(y.SHA256, kUnpinned);
}

TEST(Verifiable, APinnedDigestOrASumsFile) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  struct Case {
    std::string sha256, sums;
    bool want;
  };
  // Upper-case digits are accepted. A digest with its first digit cut off has 63 and fails on
  // length; adding "g" makes 64 again but is no hexadecimal digit, so that fails too.
  const Case cases[] = {
      {digest, "", true},
      {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", "", true},
      {"", "https://example.invalid/SUMS", true},
      {"", "", false},
      {std::string(kUnpinned), "", false},
      {std::string(64, '0'), "", false},                            // zeros pin nothing
      {std::string(64, '0'), "https://example.invalid/SUMS", false},  // a digest given wins over the sums
      {digest.substr(1), "", false},
      {digest.substr(1) + "g", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sha256 + " " + c.sums);
    EXPECT_EQ(Verifiable(Source{.SHA256 = c.sha256, .SumsURL = c.sums}), c.want);
  }
}

}  // namespace
}  // namespace wendloft::toolchain
