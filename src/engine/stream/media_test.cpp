// Real media made by ffmpeg from its test sources, served as HLS; skipped when
// ffmpeg is not installed.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stream/test_support.h"
#include "testing/process.h"

namespace wendloft::stream {
namespace {

// The search path's tools, counting how they were asked for.
class CountingTools final : public Tools {
 public:
  Status Find(std::string_view tool) const override {
    finds++;
    return path_.Find(tool);
  }
  base::Result<std::string> Ensure(const base::Context& ctx, std::string_view tool, const ToolProgress& p) override {
    ensures++;
    return path_.Ensure(ctx, tool, p);
  }
  mutable std::atomic<int> finds{0};
  std::atomic<int> ensures{0};

 private:
  PathTools path_;
};

class MediaTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    if (PathTools().Find("ffmpeg").Path.empty() || PathTools().Find("ffprobe").Path.empty())
      GTEST_SKIP() << "ffmpeg is not installed";
  }

  // Makes an HLS rendition of 3 seconds in a folder of its own and serves it
  // under /name; returns the joined bytes of its init and media segments.
  std::string Make(const std::string& name, bool video, bool fmp4) {
    std::filesystem::path d = src_.Path() / name;
    std::filesystem::create_directories(d);
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i"};
    if (video) argv.insert(argv.end(), {"testsrc=size=160x120:rate=10", "-c:v", "libx264", "-g", "10", "-an"});
    else argv.insert(argv.end(), {"sine=frequency=440:sample_rate=44100", "-c:a", "aac", "-vn"});
    argv.insert(argv.end(), {"-t", "3", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"});
    if (fmp4) argv.insert(argv.end(), {"-hls_segment_type", "fmp4"});
    argv.push_back((d / "index.m3u8").string());
    auto r = testing::RunProgram(argv, 60s);
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
    ServeDir(d, "/" + name);
    std::string joined;
    std::string list = ReadAll(d / "index.m3u8");
    if (fmp4) joined += ReadAll(d / "init.mp4");
    std::size_t pos = 0;
    while (pos < list.size()) {
      std::size_t nl = list.find('\n', pos);
      std::string line = list.substr(pos, nl - pos);
      pos = nl == std::string::npos ? list.size() : nl + 1;
      if (!line.empty() && line[0] != '#') joined += ReadAll(d / line);
    }
    return joined;
  }

  // The stream types ffprobe sees in the file, in order.
  std::vector<std::string> Streams(const std::string& path) {
    auto r = testing::RunProgram(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1", path}, 30s);
    std::vector<std::string> out;
    if (!r || r->exit_code != 0) return out;
    std::size_t pos = 0;
    while (pos < r->out.size()) {
      std::size_t nl = r->out.find('\n', pos);
      out.push_back(r->out.substr(pos, nl - pos));
      pos = nl == std::string::npos ? r->out.size() : nl + 1;
    }
    return out;
  }

  // Packed audio as HLS serves it: ADTS segments, each behind an ID3 tag.
  void MakePackedAudio(const std::string& name) {
    std::filesystem::path d = src_.Path() / name;
    std::filesystem::create_directories(d);
    auto r = testing::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:a", "aac", "-f", "segment",
                                  "-segment_time", "1", "-segment_format", "adts", "-segment_format_options",
                                  "write_id3v2=1", "-segment_list", (d / "index.m3u8").string(),
                                  "-segment_list_type", "m3u8", (d / "a%d.aac").string()},
                                 60s);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
    ASSERT_EQ(ReadAll(d / "a0.aac").substr(0, 3), "ID3");
    ServeDir(d, "/" + name);
  }

  // A DASH stream of WebM video (VP9) and audio (Opus), served under /name.
  void MakeWebMDash(const std::string& name) {
    std::filesystem::path d = src_.Path() / name;
    std::filesystem::create_directories(d);
    auto r = testing::RunProgram(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "3", "-map", "0:v", "-map", "1:a", "-c:v",
         "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "100k", "-g", "10", "-c:a", "libopus", "-f",
         "dash", "-dash_segment_type", "webm", "-seg_duration", "1", (d / "manifest.mpd").string()},
        120s);
    if (r && r->exit_code != 0 && r->err.find("Unknown encoder") != std::string::npos) GTEST_SKIP() << r->err;
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().Text());
    ServeDir(d, "/" + name);
  }

  // Whether the file is an MP4 (its first box is "ftyp").
  static bool IsMP4(const std::string& path) { return ReadAll(path).substr(4, 4) == "ftyp"; }

  void ServeMaster(const std::string& video, const std::string& audio) {
    Serve("/master.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,URI=\"" + audio +
                              "/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,AUDIO=\"aud\"\n" +
                              video + "/index.m3u8\n");
  }

  testing::TempDir src_;
};

TEST_F(MediaTest, FragmentedMP4TrackIsJoinedWithoutFfmpeg) {
  const std::string joined = Make("v", true, true);
  auto tools = std::make_shared<CountingTools>();
  Engine e(Client(), tools);
  std::shared_ptr<engine::Transfer> t;
  ASSERT_FALSE(Run(e, JobFor("/v/index.m3u8"), &t));
  const std::string path = (dir_.Path() / "index.mp4").string();
  EXPECT_EQ(t->Progress().Path, path);
  EXPECT_EQ(ReadAll(path), joined);  // moved as it was joined: ffmpeg did not touch it
  EXPECT_EQ(Streams(path), std::vector<std::string>{"video"});
  EXPECT_EQ(tools->ensures, 0);  // one track: looked up at most, never fetched
}

TEST_F(MediaTest, SeparateVideoAndAudioAreRemuxedIntoOneFile) {
  Make("v", true, true);
  Make("a", false, false);  // a transport-stream audio track beside fragmented MP4 video
  ServeMaster("v", "a");
  auto tools = std::make_shared<CountingTools>();
  Engine e(Client(), tools);
  std::shared_ptr<engine::Transfer> t;
  ASSERT_FALSE(Run(e, JobFor("/master.m3u8"), &t));
  const std::string path = (dir_.Path() / "master.mp4").string();
  EXPECT_EQ(t->Progress().Path, path);
  EXPECT_EQ(Streams(path), (std::vector<std::string>{"video", "audio"}));
  EXPECT_FALSE(std::filesystem::exists(path + ".wendpart"));
  EXPECT_FALSE(std::filesystem::exists(path + ".wendpart.d"));
  EXPECT_EQ(tools->ensures, 1);

  // Without any ffmpeg two tracks cannot be had.
  Engine none(Client(), NoTools());
  EXPECT_EQ(Code(Run(none, JobFor("/master.m3u8"))), "tool.unavailable");
}

TEST_F(MediaTest, TransportStreamWithoutFfmpegIsKeptAsTs) {
  const std::string joined = Make("ts", true, false);
  ASSERT_EQ(joined[0], 0x47);
  // A file that already has the ".ts" name is not lost.
  dir_.WriteFile("index.ts", "mine");
  Engine e(Client(), NoTools());
  std::shared_ptr<engine::Transfer> t;
  ASSERT_FALSE(Run(e, JobFor("/ts/index.m3u8"), &t));
  const std::string path = (dir_.Path() / "index (1).ts").string();
  EXPECT_EQ(t->Progress().Path, path);
  EXPECT_EQ(ReadAll(path), joined);
  EXPECT_EQ(ReadAll(dir_.Path() / "index.ts"), "mine");
  std::vector<std::string> left;
  for (const auto& f : std::filesystem::directory_iterator(dir_.Path())) left.push_back(f.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"index (1).ts", "index.ts"}));

  // With ffmpeg on the search path it becomes an MP4 under the claimed name.
  Engine with(Client(), std::make_shared<PathTools>());
  std::shared_ptr<engine::Transfer> t2;
  ASSERT_FALSE(Run(with, JobFor("/ts/index.m3u8"), &t2));
  const std::string mp4 = (dir_.Path() / "index.mp4").string();
  EXPECT_EQ(t2->Progress().Path, mp4);
  EXPECT_EQ(Streams(mp4), std::vector<std::string>{"video"});
}

TEST_F(MediaTest, PackedAudioBesideVideoIsRemuxedIntoOneFile) {
  MakePackedAudio("adts");
  for (bool fmp4 : {false, true}) {
    SCOPED_TRACE(fmp4 ? "fragmented MP4 video" : "transport-stream video");
    const std::string v = fmp4 ? "fv" : "tv";
    Make(v, true, fmp4);
    ServeMaster(v, "adts");
    Engine e(Client(), std::make_shared<PathTools>());
    std::shared_ptr<engine::Transfer> t;
    base::Error err = Run(e, JobFor("/master.m3u8"), &t);
    ASSERT_FALSE(err) << err.Text();
    const std::string path = t->Progress().Path;
    EXPECT_TRUE(IsMP4(path));
    EXPECT_EQ(Streams(path), (std::vector<std::string>{"video", "audio"}));
    std::filesystem::remove(path);
  }
}

TEST_F(MediaTest, WebMDashIsRemuxedIntoOneFile) {
  MakeWebMDash("d");
  Engine e(Client(), std::make_shared<PathTools>());
  std::shared_ptr<engine::Transfer> t;
  engine::Job job = JobFor("/d/manifest.mpd");
  job.Resource.Protocol = "dash";
  base::Error err = Run(e, job, &t);
  ASSERT_FALSE(err) << err.Text();
  const std::string path = (dir_.Path() / "manifest.mp4").string();
  EXPECT_EQ(t->Progress().Path, path);
  EXPECT_TRUE(IsMP4(path));
  EXPECT_EQ(Streams(path), (std::vector<std::string>{"video", "audio"}));
}

TEST_F(MediaTest, TransportStreamBehindAnID3TagIsStillATransportStream) {
  // Timed metadata in front of the first segment, as HLS servers put it.
  const std::string joined = Make("id3", true, false);
  const std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + "PRIV" + std::string(6, '\0');
  Serve("/id3/index0.ts", tag + ReadAll(src_.Path() / "id3" / "index0.ts"));
  Engine with(Client(), std::make_shared<PathTools>());
  std::shared_ptr<engine::Transfer> t;
  ASSERT_FALSE(Run(with, JobFor("/id3/index.m3u8"), &t));
  const std::string mp4 = (dir_.Path() / "index.mp4").string();
  EXPECT_EQ(t->Progress().Path, mp4);
  EXPECT_TRUE(IsMP4(mp4));
  EXPECT_EQ(Streams(mp4), std::vector<std::string>{"video"});

  // Without ffmpeg it is kept under a ".ts" name, tag and all.
  ASSERT_TRUE(std::filesystem::remove(mp4));
  Engine none(Client(), NoTools());
  std::shared_ptr<engine::Transfer> t2;
  ASSERT_FALSE(Run(none, JobFor("/id3/index.m3u8"), &t2));
  EXPECT_EQ(t2->Progress().Path, (dir_.Path() / "index.ts").string());
  EXPECT_EQ(ReadAll(dir_.Path() / "index.ts"), tag + joined);
}

TEST_F(MediaTest, DownloadedBytesCannotMakeFfmpegReadOtherFiles) {
  Make("v", true, true);
  // The "audio" segment is a playlist naming a local file: read by format
  // detection it would pull that file into the result.
  Make("secret", false, false);
  const std::string local = (src_.Path() / "secret" / "index0.ts").string();
  ASSERT_TRUE(std::filesystem::exists(local));
  Serve("/evil/index.m3u8", "#EXTM3U\n#EXTINF:4,\n/evil/s.bin\n#EXT-X-ENDLIST\n");
  Serve("/evil/s.bin", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n" + local + "\n#EXT-X-ENDLIST\n");
  ServeMaster("v", "evil");
  Engine e(Client(), std::make_shared<PathTools>());
  base::Error err = Run(e, JobFor("/master.m3u8"));
  ASSERT_EQ(Code(err), "media.failed") << err.Text();
  auto rec = model::ErrorOf(err);
  ASSERT_TRUE(rec);
  EXPECT_FALSE(rec->Params["Detail"].Text().empty());
  EXPECT_EQ(rec->Params["Detail"].Text().find('\n'), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "master.mp4"));
}

}  // namespace
}  // namespace wendloft::stream
