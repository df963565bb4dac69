/*
 * Runs the stream engine against a test server: each test serves playlists and segment bodies,
 * starts a job, and then compares the finished file, the progress figures and the number of
 * requests per path. The pause tests hold one request with a Gate, so the set of finished segments
 * is known when the job is cancelled. They then pass the checkpoint to a second job as its State.
 * Segment bodies can be rebuilt from their numbers, so the expected file is put together apart
 * from the server.
 */
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "engine/stream/test_support.h"
#include "testing/process.h"

namespace wendloft::stream {
namespace {

// AES-128 in CBC mode with OpenSSL's default padding, which adds 1 to 16 bytes: 1000 bytes become
// 1008, and 32 become 48. The cipher reads 16 bytes from both key and iv without knowing their
// sizes, so callers must pass at least that many.
std::string Encrypt(const std::string& key, const std::string& iv, const std::string& plain) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // The 32 spare bytes leave room for the padding block.
  std::string out(plain.size() + 32, '\0');
  int n = 0, m = 0;
  EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // Writes the padded last block behind the n bytes already produced; n + m is then the true
  // length.
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// The IV for a segment whose key names none: its sequence number as a 16-byte big-endian integer.
// Sequence 7 gives fifteen zero bytes and then 07; 258 would end in 01 02.
std::string SeqIV(std::uint64_t seq) {
  std::string iv(16, '\0');
  for (int i = 0; i < 8; i++) iv[15 - i] = static_cast<char>(seq >> (8 * i) & 0xff);
  return iv;
}

// A complete playlist of n four-second segments. The end tag matters, since a playlist without it
// is refused as live. Segment paths start at the root, so they do not depend on where the playlist
// is served.
std::string Playlist(const std::string& dir, int n, const std::string& head = "") {
  std::string p = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n" + head;
  for (int i = 0; i < n; i++) p += "#EXTINF:4,\n/" + dir + "/s" + std::to_string(i) + ".bin\n";
  return p + "#EXT-X-ENDLIST\n";
}

// The seed is variant * 1000 + i, so bodies of one variant differ as long as i stays below 1000,
// and equal arguments give equal bytes.
std::string Seg(int variant, int i, std::size_t size = 1000) {
  return testing::Body::Generated(static_cast<std::uint64_t>(variant * 1000 + i), size).Bytes();
}

TEST_F(StreamTest, MasterFetchesOnlyTheChosenVariantAndDecryptsByTheSequence) {
  const std::string key = "0123456789abcdef";
  Serve("/key", key);
  std::string want;
  for (const char* v : {"720", "1080", "2160"}) {
    // The key line has no IV, so the numbering from 7 decides how each segment is decrypted.
    std::string list = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"/key\"\n";
    for (int i = 0; i < 4; i++) {
      std::string plain = Seg(std::stoi(v), i);
      // Only the 1080 bodies belong in the expected file, and they are kept unencrypted.
      if (std::string(v) == "1080") want += plain;
      // Segment i has sequence number 7 + i. Counting from 0 instead would spoil the first block
      // of every segment.
      Serve(std::string("/") + v + "/s" + std::to_string(i) + ".bin", Encrypt(key, SeqIV(7 + i), plain));
      list += "#EXTINF:4,\ns" + std::to_string(i) + ".bin\n";
    }
    Serve(std::string("/") + v + "/index.m3u8", list + "#EXT-X-ENDLIST\n");
  }
  Serve("/master.m3u8",
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n720/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=20000000,RESOLUTION=3840x2160\n2160/index.m3u8\n");

  Engine e(Client(), NoTools());
  std::shared_ptr<engine::Transfer> t;
  ASSERT_FALSE(Run(e, JobFor("/master.m3u8", 1080), &t));
  // The output is named after the master playlist, not after the variant's index.m3u8.
  const std::string out = (dir_.Path() / "master.mp4").string();
  EXPECT_EQ(t->Progress().Path, out);
  EXPECT_EQ(ReadAll(out), want);  // 1000-byte bodies padded to 1008 come out whole
  EXPECT_FALSE(std::filesystem::exists(out + ".wendpart"));
  EXPECT_FALSE(std::filesystem::exists(out + ".wendpart.d"));
  // No request may go to the 720 or 2160 directories, not even for their playlists.
  for (const auto& r : srv_.Requests()) {
    EXPECT_TRUE(r.path == "/master.m3u8" || r.path == "/key" || r.path.starts_with("/1080/")) << r.path;
  }
  // Four segments share one key, which is fetched once.
  EXPECT_EQ(srv_.RequestCount("/key"), 1u);
  auto p = t->Progress();
  // The final size counts decrypted bytes, 4 * 1000, and not the 4 * 1008 that were sent.
  EXPECT_EQ(p.Size, static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(p.PiecesHave, 4);
  EXPECT_EQ(p.Pieces.cells, std::vector<model::Piece>(4, model::kPieceHave));
}

TEST_F(StreamTest, StartRefusals) {
  // No end tag, hence a live stream.
  Serve("/live.m3u8", "#EXTM3U\n#EXTINF:4,\na.ts\n");
  Serve("/drm.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:4,\na.ts\n#EXT-X-ENDLIST\n");
  Serve("/huge.mpd",
        R"(<MPD type="static" mediaPresentationDuration="PT1000000000S"><Period><AdaptationSet mimeType="video/mp4">)"
        R"(<SegmentTemplate media="$Number$.m4s" duration="1"/><Representation id="v"/></AdaptationSet></Period></MPD>)");
  // One byte more than 16 MiB. It fails with an http code, so the limit acts while the text is
  // fetched, before any line of it is parsed.
  Serve("/big.m3u8", std::string((16 << 20) + 1, '#'));
  struct {
    const char* path;
    std::string code;
    std::string text;
  } cases[] = {
      {"/live.m3u8", "stream.live", ""},
      {"/drm.m3u8", "stream.drm", ""},
      {"/huge.mpd", "", "stream: a track of more than 200000 segments"},
      {"/big.m3u8", "http.bad_range", ""},
      {"/missing.m3u8", "http.not_found", ""},
  };
  Engine e(Client(), NoTools());
  for (const auto& c : cases) {
    // The refusal has to come from Start itself, so there is no transfer to wait for.
    auto t = e.Start(base::Background(), JobFor(c.path));
    ASSERT_FALSE(t) << c.path;
    // Cases without a code are compared by their full error text.
    if (!c.code.empty()) EXPECT_EQ(Code(t.error()), c.code) << c.path << ": " << t.error().Text();
    else EXPECT_EQ(t.error().Text(), c.text) << c.path;
  }
  // Nothing was claimed for a stream that was refused.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(StreamTest, SegmentFailures) {
  // An AES-128 key is 16 bytes, so a body of 20 is refused.
  Serve("/k20", std::string(20, 'k'));
  Serve("/a.bin", std::string(32, 'x'));
  Serve("/whole.bin", Seg(1, 1), "video/mp2t");
  // This resource ignores ranges and sends its whole body. Taking that for the 10 bytes asked for
  // would put wrong data in the file.
  srv_.Serve("/noranges.bin", testing::Resource{.body = testing::Body::Fixed(Seg(1, 2)), .ranges = false});
  struct {
    const char* name;
    std::string list;
    std::string code;
  } cases[] = {
      {"key of 20 bytes", "#EXT-X-KEY:METHOD=AES-128,URI=\"/k20\"\n#EXTINF:4,\n/a.bin\n", "http.bad_range"},
      {"range answered whole", "#EXTINF:4,\n#EXT-X-BYTERANGE:10@0\n/noranges.bin\n", "http.status"},
      {"missing segment", "#EXTINF:4,\n/whole.bin\n#EXTINF:4,\n/gone.bin\n", "http.not_found"},
  };
  Engine e(Client(), NoTools());
  for (const auto& c : cases) {
    // Every case replaces the playlist at the same path.
    Serve("/list.m3u8", "#EXTM3U\n" + c.list + "#EXT-X-ENDLIST\n");
    std::shared_ptr<engine::Transfer> t;
    base::Error err = Run(e, JobFor("/list.m3u8"), &t);
    // In the last case the first segment arrives, but the missing second one still fails the whole
    // job.
    EXPECT_EQ(Code(err), c.code) << c.name << ": " << err.Text();
  }
}

// Holds the answer of one path until released (bounded).
// Holds a request until released. The signals live as long as the handler the server
// keeps, and a test that ends early releases what it holds.
struct Gate {
  struct Signals {
    base::Signal entered, release;
  };
  // The handler holds its own reference to the signals, so they outlive the Gate if the server is
  // still answering.
  std::shared_ptr<Signals> s = std::make_shared<Signals>();
  // These refer into *s and are initialised in declaration order, so s has to be declared before
  // them.
  base::Signal& entered = s->entered;
  base::Signal& release = s->release;

  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { release.Set(); }
  testing::Handler For(std::string body) {
    // Captures s and not this, as the handler may run after the Gate is gone.
    return [s = s, body](const testing::Request&) {
      s->entered.Set();
      // The time limit keeps a server thread from waiting forever if nothing sets the signal.
      s->release.WaitFor(20s);
      return testing::Reply{.body = body};
    };
  }
};

TEST_F(StreamTest, PauseAndRestartFetchOnlyTheMissingSegments) {
  constexpr int kN = 10;
  std::string want;
  for (int i = 0; i < kN; i++) {
    want += Seg(1, i);
    // Segment 3 is left to the gate.
    if (i != 3) Serve("/v/s" + std::to_string(i) + ".bin", Seg(1, i));
  }
  Gate gate;
  srv_.Handle("/v/s3.bin", gate.For(Seg(1, 3)));
  Serve("/v/index.m3u8", Playlist("v", kN));

  // The last argument allows one connection, so segments are fetched in order. When the request
  // for segment 3 arrives, exactly segments 0 to 2 are finished.
  Engine e(Client(), NoTools(), 1);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = e.Start(ctx, JobFor("/v/index.m3u8"));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(gate.entered.WaitFor(20s));
  auto p = (*t)->Progress();
  EXPECT_EQ(p.PiecesHave, 3);
  EXPECT_EQ(p.Downloaded, 3000);
  // The total is given as 10000 though only three of the ten segments have arrived, which agrees
  // with their average size: 3000 / 3 * 10.
  EXPECT_EQ(p.Size, 10000);
  EXPECT_EQ(p.Connections, 1);
  cancel(kPaused);
  // The gate is still closed here, so the pause must take effect without waiting for the server's
  // answer.
  ASSERT_TRUE((*t)->Done().WaitFor(20s));
  gate.release.Set();
  EXPECT_TRUE(base::Is((*t)->Wait(), kPaused)) << (*t)->Wait().Text();
  auto state = (*t)->Checkpoint();
  ASSERT_TRUE(state);
  auto j = base::ParseJSON(*state);
  ASSERT_TRUE(j);
  // One string for each track and one digit for each segment, 1 for finished. The held segment 3
  // stays 0.
  EXPECT_EQ((*j)["done"][0], "1110000000");
  const std::string path = (dir_.Path() / "index.mp4").string();
  EXPECT_EQ((*j)["path"], path);
  EXPECT_TRUE(std::filesystem::exists(path + ".wendpart"));

  // A marked segment whose file has gone is fetched again.
  std::filesystem::remove(path + ".wendpart.d/0-000001");
  engine::Job again = JobFor("/v/index.m3u8");
  again.State = *state;
  std::shared_ptr<engine::Transfer> t2;
  ASSERT_FALSE(Run(e, again, &t2));
  EXPECT_EQ(t2->Progress().Path, path);
  EXPECT_EQ(ReadAll(path), want);
  EXPECT_EQ(srv_.RequestCount("/v/s0.bin"), 1u);
  // Fetched once before the pause and once more because its file was removed; its neighbours were
  // kept.
  EXPECT_EQ(srv_.RequestCount("/v/s1.bin"), 2u);
  EXPECT_EQ(srv_.RequestCount("/v/s2.bin"), 1u);
  EXPECT_EQ(srv_.RequestCount("/v/s4.bin"), 1u);
  // The placeholder became the file: nothing else was claimed.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "index (1).mp4.wendpart"));
}

TEST_F(StreamTest, ARestartOnAnotherRenditionStartsThatTrackAgain) {
  std::string want;
  for (int v : {720, 1080}) {
    for (int i = 0; i < 4; i++) {
      if (v == 1080) want += Seg(v, i);
      // The gate serves this one, so the 720 job stops with segments 0 and 1 finished.
      if (v == 720 && i == 2) continue;
      Serve("/" + std::to_string(v) + "/s" + std::to_string(i) + ".bin", Seg(v, i));
    }
    Serve("/" + std::to_string(v) + "/index.m3u8", Playlist(std::to_string(v), 4));
  }
  Gate gate;
  srv_.Handle("/720/s2.bin", gate.For(Seg(720, 2)));
  Serve("/master.m3u8",
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n720/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080/index.m3u8\n");

  Engine e(Client(), NoTools(), 1);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = e.Start(ctx, JobFor("/master.m3u8", 720));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(gate.entered.WaitFor(20s));
  cancel(kPaused);
  ASSERT_TRUE((*t)->Done().WaitFor(20s));
  gate.release.Set();
  auto state = (*t)->Checkpoint();
  ASSERT_TRUE(state);

  // Same segment count, another playlist: the two 720 segments are not joined in.
  engine::Job again = JobFor("/master.m3u8", 1080);
  again.State = *state;
  std::shared_ptr<engine::Transfer> t2;
  ASSERT_FALSE(Run(e, again, &t2));
  const std::string path = (dir_.Path() / "master.mp4").string();
  EXPECT_EQ(t2->Progress().Path, path);
  EXPECT_EQ(ReadAll(path), want);
  // Had the old marks been kept, segments 0 and 1 would never be requested here.
  for (int i = 0; i < 4; i++) EXPECT_EQ(srv_.RequestCount("/1080/s" + std::to_string(i) + ".bin"), 1u) << i;
}

TEST_F(StreamTest, StatesThatDoNotFitAreDropped) {
  for (int i = 0; i < 3; i++) Serve("/v/s" + std::to_string(i) + ".bin", Seg(1, i));
  Serve("/v/index.m3u8", Playlist("v", 3));
  Engine e(Client(), NoTools());
  const std::string old = (dir_.Path() / "old.mp4").string();
  // The second state is valid JSON but has two marks for a playlist of three segments. It is
  // dropped as a whole, including the path it names.
  for (std::string state : {std::string("not json"), R"({"path":")" + old + R"(","done":["11"],"init":[false]})"}) {
    engine::Job j = JobFor("/v/index.m3u8");
    j.State = state;
    std::shared_ptr<engine::Transfer> t;
    ASSERT_FALSE(Run(e, j, &t)) << state;
    EXPECT_NE(t->Progress().Path, old);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "index.mp4"));
  // The first run took index.mp4, so the second had to claim the next free name.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "index (1).mp4"));
  EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(StreamTest, PieceMapOfAThousandSegments) {
  // The first segment is held, so the map is read before anything arrived.
  Gate gate;
  srv_.Handle("/first.bin", gate.For("x"));
  std::string list = "#EXTM3U\n#EXTINF:1,\n/first.bin\n";
  // A range without an offset continues where the last one ended: 0, 10, 20 and so on. /all.bin is
  // never served and need not be, since the single connection is held by the first segment.
  for (int i = 1; i < 1000; i++) list += "#EXTINF:1,\n#EXT-X-BYTERANGE:10\n/all.bin\n";
  Serve("/index.m3u8", list + "#EXT-X-ENDLIST\n");
  Engine e(Client(), NoTools(), 1);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto t = e.Start(ctx, JobFor("/index.m3u8"));
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(gate.entered.WaitFor(20s));
  auto p = (*t)->Progress();
  EXPECT_EQ(p.PiecesTotal, 1000);
  EXPECT_EQ(p.PiecesHave, 0);
  // With no segment finished there is nothing to judge the size by, so it reads -1.
  EXPECT_EQ(p.Size, -1);
  // The map has 400 cells for 1000 segments, so a cell can stand for more than one.
  EXPECT_EQ(p.Pieces.cells, std::vector<model::Piece>(400, model::kPieceMissing));
  cancel(kPaused);
  ASSERT_TRUE((*t)->Done().WaitFor(20s));
  gate.release.Set();
  EXPECT_TRUE(base::Is((*t)->Wait(), kPaused));
}

}  // namespace
}  // namespace wendloft::stream
