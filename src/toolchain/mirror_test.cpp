/*
 * Runs Mirror and MirrorPrograms against a local test server and checks the folder they fill. The
 * fixture serves two yt-dlp builds with pinned digests, an ffmpeg archive with a sums file and a
 * newer yt-dlp release, then makes a manager over those sources. A test may replace what a path
 * serves before it calls the manager, and then compares the returned keys, the error text and the
 * files under out. The present function passed in stands for what an earlier run has already
 * stored.
 */
#include <set>

#include "base/ascii.h"

#include "toolchain/programs.h"
#include "toolchain/test_support.h"

namespace wendloft::toolchain {
namespace {

class MirrorTest : public ToolTest {
 protected:
  // Two darwin rows sharing one pinned file, a Linux row, and an ffmpeg row
  // whose digest comes from a sums file; the latest yt-dlp release 2026.09.01.
  void SetUp() override {
    ToolTest::SetUp();
    const std::string y = srv.URL("/yt-dlp/yt-dlp");
    // Its digest is pinned, so Mirror writes no .sha256 file beside it. Program is set, so the
    // bytes are also stored under programs/yt-dlp.
    Source mac{.Version = "2026.08.19", .URL = y + "/releases/download/2026.08.19/yt-dlp_macos",
               .SHA256 = Sha256(macBytes), .Name = "yt-dlp_macos", .Key = "yt-dlp/2026.08.19/yt-dlp_macos",
               .Program = "yt-dlp"};
    Source linux{.Version = "2026.08.19", .URL = y + "/releases/download/2026.08.19/yt-dlp_linux",
                 .SHA256 = Sha256(linuxBytes), .Name = "yt-dlp_linux", .Key = "yt-dlp/2026.08.19/yt-dlp_linux",
                 .Program = "yt-dlp"};
    sources["yt-dlp"]["darwin/amd64"] = mac;
    // The same source under a second platform: its keys are already written when Mirror gets here,
    // so it must cause no second download.
    sources["yt-dlp"]["darwin/arm64"] = mac;
    sources["yt-dlp"]["linux/amd64"] = linux;
    sources["ffmpeg"]["windows/amd64"] =
        Source{.Version = "9.0", .URL = srv.URL("/proj/releases/latest/download/ff.zip"),
               .SumsURL = srv.URL("/proj/releases/latest/download/checksums.sha256"), .Name = "ff.zip", .Zip = true,
               .Key = "ffmpeg/zelk/9.0/ff.zip"};
    // The empty Key makes Mirror pass this row over, so neither the URL nor the digest has to be
    // real.
    sources["ffmpeg"]["linux/arm64"] = Source{.Version = "9", .URL = "unused", .SHA256 = "x"};  // not on the mirror
    Serve("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_macos", macBytes);
    Serve("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux", linuxBytes);
    Serve("/proj/releases/latest/download/ff.zip", ffBytes);
    // One space and an asterisk before the name, the other form of a sums line; the file that
    // Mirror writes itself has two spaces.
    Serve("/proj/releases/latest/download/checksums.sha256", Sha256(ffBytes) + " *ff.zip\n");
    ReleaseYtDlp("2026.09.01");
    Serve("/yt-dlp/yt-dlp/releases/download/2026.09.01/yt-dlp_macos", "new mac");
    Serve("/yt-dlp/yt-dlp/releases/download/2026.09.01/yt-dlp_linux", "new linux");
    Serve("/yt-dlp/yt-dlp/releases/download/2026.09.01/SHA2-256SUMS",
          Sha256("new mac") + "  yt-dlp_macos\n" + Sha256("new linux") + "  yt-dlp_linux\n");
    m = Manager::New(Base(sources));
  }

  // The tag is read from the end of the redirect's target, as with a real release page. Calling
  // this again in a test changes the latest release.
  void ReleaseYtDlp(const std::string& tag) {
    srv.Serve("/yt-dlp/yt-dlp/releases/latest", testing::Redirect(302, "/yt-dlp/yt-dlp/releases/tag/" + tag));
  }

  // The set is shared through a pointer, so the returned function stays usable after this call and
  // its copies look at one set. The transparent comparison lets it search by string_view.
  std::function<bool(std::string_view)> Holding(const std::vector<std::string>& keys) {
    auto set = std::make_shared<std::set<std::string, std::less<>>>(keys.begin(), keys.end());
    return [set](std::string_view k) { return set->contains(k); };
  }

  std::string macBytes = "mac build", linuxBytes = "linux build", ffBytes = "ffmpeg zip";
  Sources sources;
  std::shared_ptr<Manager> m;
  // Not created here; Mirror makes the folders it needs.
  fs::path out = tmp.Path() / "out";
};

TEST_F(MirrorTest, FillsTheTreeOnceAndThenOnlyTheLatestTag) {
  auto none = [](std::string_view) { return false; };
  auto r = m->Mirror(base::Background(), none, out.string());
  ASSERT_FALSE(r.err) << r.err.Text();
  // The order is part of the check. yt-dlp comes before ffmpeg, and within a source the file comes
  // first, then its .sha256 if no digest was pinned, then the programs copy. The ffmpeg row names
  // no program, so it has no such copy.
  const std::vector<std::string> want = {
      "yt-dlp/2026.08.19/yt-dlp_macos",
      "programs/yt-dlp/" + Sha256(macBytes),
      "yt-dlp/2026.08.19/yt-dlp_linux",
      "programs/yt-dlp/" + Sha256(linuxBytes),
      "ffmpeg/zelk/9.0/ff.zip",
      "ffmpeg/zelk/9.0/ff.zip.sha256",
      "yt-dlp/2026.09.01/yt-dlp_macos",
      "yt-dlp/2026.09.01/yt-dlp_macos.sha256",
      "programs/yt-dlp/" + Sha256("new mac"),
      "yt-dlp/2026.09.01/yt-dlp_linux",
      "yt-dlp/2026.09.01/yt-dlp_linux.sha256",
      "programs/yt-dlp/" + Sha256("new linux"),
      "yt-dlp/latest",
  };
  EXPECT_EQ(r.keys, want);
  // Two darwin rows, one request.
  EXPECT_EQ(srv.RequestCount("/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_macos"), 1u);
  EXPECT_EQ(Slurp(out / "yt-dlp/2026.08.19/yt-dlp_macos"), macBytes);
  EXPECT_EQ(Slurp(out / ("programs/yt-dlp/" + Sha256(macBytes))), macBytes);
  EXPECT_EQ(Slurp(out / "ffmpeg/zelk/9.0/ff.zip.sha256"), Sha256(ffBytes) + "  ff.zip\n");
  EXPECT_FALSE(fs::exists(out / "yt-dlp/2026.08.19/yt-dlp_macos.sha256"));
  EXPECT_EQ(Slurp(out / "yt-dlp/latest"), "2026.09.01\n");
  EXPECT_EQ(ModeOf(out / "yt-dlp/latest"), 0644u);
  EXPECT_EQ(ModeOf(out / "ffmpeg/zelk/9.0/ff.zip"), 0644u);
  EXPECT_EQ(ModeOf(out / "ffmpeg/zelk"), 0755u);

  // With the first run's keys reported as held, each source is up to date and loads nothing, yet
  // the tag file is written again.
  auto again = m->Mirror(base::Background(), Holding(r.keys), out.string());
  ASSERT_FALSE(again.err) << again.err.Text();
  EXPECT_EQ(again.keys, std::vector<std::string>{"yt-dlp/latest"});
}

TEST_F(MirrorTest, TheLatestTagStaysUntilEveryAssetIsIn) {
  // Stands for the tag left by an earlier run, so that the checks below can tell an untouched file
  // from a rewritten one.
  tmp.WriteFile("out/yt-dlp/latest", "2026.08.19\n");
  // A tag without the date form.
  ReleaseYtDlp("nightly");
  auto r = m->Mirror(base::Background(), [](std::string_view) { return false; }, out.string());
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find(srv.URL("/yt-dlp/yt-dlp/releases/latest") + ": not a release: "), std::string::npos)
      << r.err.Text();
  EXPECT_EQ(Slurp(out / "yt-dlp/latest"), "2026.08.19\n");

  // One asset failing its digest.
  ReleaseYtDlp("2026.09.01");
  // The sums file still lists the digest of "new linux", so these bytes fail the check.
  Serve("/yt-dlp/yt-dlp/releases/download/2026.09.01/yt-dlp_linux", "tampered");
  // Nothing is reported as held, so the files written by the failed run above are fetched again.
  r = m->Mirror(base::Background(), [](std::string_view) { return false; }, out.string());
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.Text().find(": sha256 " + Sha256("tampered")), std::string::npos) << r.err.Text();
  EXPECT_EQ(Slurp(out / "yt-dlp/latest"), "2026.08.19\n");
  EXPECT_FALSE(fs::exists(out / "yt-dlp/2026.09.01/yt-dlp_linux"));
  // A refused download must not leave its temporary file in the tree that is published.
  for (const auto& e : fs::recursive_directory_iterator(out))
    EXPECT_FALSE(e.path().filename().string().starts_with("download-")) << e.path();
  // The others were written all the same.
  EXPECT_TRUE(fs::exists(out / "yt-dlp/2026.09.01/yt-dlp_macos"));
}

TEST_F(MirrorTest, Programs) {
  // Well formed, so an entry with this digest gets past that part of check(). "gone" therefore
  // fails at the download, and "Bad" fails for the capital in its name.
  const std::string digest(64, 'e');
  Serve("/gh/o/tool/releases/download/v1.0/tool-1.0.zip", "tool 1.0");
  Serve("/gh/o/tool/releases/download/v1.1/tool-1.1.zip", "tool 1.1");
  Serve("/gh/o/tool/releases/download/v1.1/SUMS", Sha256("tool 1.1") + "  tool-1.1.zip\n");
  srv.Serve("/gh/o/tool/releases/latest", testing::Redirect(302, "/gh/o/tool/releases/tag/v1.1"));
  Serve("/dl/b", "b prog");
  // The first digest is in upper case while the expected keys are in lower case. Its update rule
  // leads from 1.0 to the 1.1 release, so one entry gives two keys.
  const std::vector<Program> programs = {
      {.Name = "tool", .Version = "1.0", .URL = srv.URL("/gh/o/tool/releases/download/v1.0/tool-1.0.zip"),
       .SHA256 = base::ToUpperASCII(Sha256("tool 1.0")), .Archive = "zip", .PathInArchive = "tool", .Official = true,
       .Update = ProgramUpdate{.Kind = "github-release", .Repo = "o/tool", .Sums = "SUMS"}},
      {.Name = "Bad", .URL = "u", .SHA256 = digest},
      {.Name = "b", .Version = "2", .URL = srv.URL("/dl/b"), .SHA256 = Sha256("b prog")},
      {.Name = "gone", .Version = "3", .URL = srv.URL("/dl/gone"), .SHA256 = digest},
  };
  auto r = m->MirrorPrograms(base::Background(), [](std::string_view) { return false; }, out.string(), programs);
  std::vector<std::string> want = {"programs/b/" + Sha256("b prog"), "programs/tool/" + Sha256("tool 1.0"),
                                   "programs/tool/" + Sha256("tool 1.1")};
  // MirrorPrograms returns sorted keys, and the digests decide the order of the two tool builds,
  // so the expected list is sorted here too.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(r.keys, want);
  ASSERT_TRUE(r.err);
  // One line for each failure, in the order of the list; the valid programs between them were
  // still written.
  EXPECT_EQ(r.err.Text(), "\"Bad\" is not a program name\ngone 3: " + srv.URL("/dl/gone") + ": 404 Not Found");
  EXPECT_EQ(Slurp(out / ("programs/tool/" + Sha256("tool 1.1"))), "tool 1.1");
}

}  // namespace
}  // namespace wendloft::toolchain
