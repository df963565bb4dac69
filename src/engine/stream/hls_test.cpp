/*
 * Checks the HLS reader against playlists written inline, resolving their references against one
 * shared base URL, so nothing is fetched. The tests move from attribute lists through master and
 * media playlists to plain reference resolution. Successful parses are compared field by field.
 * Refusals are compared by their model code when they carry one and by the error's text otherwise.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "engine/stream/manifest.h"
#include "model/error.h"

namespace wendloft::stream {
namespace {

const base::URL kBase = *base::ParseURL("https://cdn.test/v/master.m3u8");

std::string RefusalCode(const base::Error& e) { return e ? model::CodeOf(e) : ""; }

TEST(Attrs, QuotedValuesKeepCommasAndLaterPairsWin) {
  // The comma inside CODECS does not split the value, the space before RESOLUTION is not part of
  // its name, and the unclosed quote of URI runs to the end of the text.
  auto a = attrs(R"(BANDWIDTH=800000,CODECS="avc1.4d401f,mp4a.40.2", RESOLUTION=1280x720,BANDWIDTH=9,URI="open)");
  EXPECT_EQ(a["BANDWIDTH"], "9");
  EXPECT_EQ(a["CODECS"], "avc1.4d401f,mp4a.40.2");
  EXPECT_EQ(a["RESOLUTION"], "1280x720");
  EXPECT_EQ(a["URI"], "open");
  EXPECT_TRUE(attrs("no pairs here").empty());
}

TEST(Master, PickByQuality) {
  // 1080b wins at 1080 because AVERAGE-BANDWIDTH counts before BANDWIDTH: its 6000000 beats
  // 1080a's 5000000 and ties with 1080c, which comes later. The last entry has CRLF line ends,
  // which must not end up in the URI.
  const std::string text =
      "#EXTM3U\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n720.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080a.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1000,AVERAGE-BANDWIDTH=6000000,RESOLUTION=1920x1080\n1080b.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\n1080c.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=20000000,RESOLUTION=3840x2160\r\n/abs/2160.m3u8\r\n";
  auto m = parseMaster(text, kBase);
  ASSERT_TRUE(m) << m.error().Text();
  ASSERT_EQ(m->variants.size(), 5u);
  EXPECT_EQ(m->variants[4].uri, "https://cdn.test/abs/2160.m3u8");
  struct {
    std::int64_t quality;
    std::string want;
  } cases[] = {{1080, "https://cdn.test/v/1080b.m3u8"},  // equal height and bandwidth: the earlier
               {480, "https://cdn.test/v/720.m3u8"},     // none fits: the shortest
               {0, "https://cdn.test/abs/2160.m3u8"},
               {-3, "https://cdn.test/abs/2160.m3u8"}};
  for (const auto& c : cases) EXPECT_EQ(m->pick(c.quality).uri, c.want) << c.quality;

  // A stream tag with no URI line after it adds no variant, which leaves the list empty.
  auto none = parseMaster("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", kBase);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "stream: a master playlist without streams");
}

TEST(Media, RangesKeysAndSequence) {
  const std::string text =
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\"\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:1000\nall.ts\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:1000\nall.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\",IV=0x1\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:500@0\nall.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXTINF:4,\nhttps://other.test/plain.ts\n"
      "#EXT-X-ENDLIST\n";
  auto m = parseMedia(text, kBase);
  ASSERT_TRUE(m) << m.error().Text();
  ASSERT_TRUE(m->init);
  EXPECT_EQ(m->init->uri, "https://cdn.test/v/init.mp4");
  EXPECT_EQ(m->init->length, 100);
  EXPECT_FALSE(m->init->key);
  ASSERT_EQ(m->segments.size(), 4u);
  // The map's range and the segments' ranges share the running offset.
  EXPECT_EQ(m->segments[0].offset, 100);
  // 100 + 1000: a range without an offset continues where the previous one ended, until an
  // explicit @0 sets it back.
  EXPECT_EQ(m->segments[1].offset, 1100);
  EXPECT_EQ(m->segments[2].offset, 0);
  EXPECT_EQ(m->segments[2].length, 500);
  EXPECT_EQ(m->segments[3].length, 0);
  EXPECT_EQ(m->segments[0].seq, 7);
  EXPECT_EQ(m->segments[3].seq, 10);
  // Pointer equality: segments under one key tag share a single key object.
  EXPECT_EQ(m->segments[0].key, m->segments[1].key);
  EXPECT_EQ(m->segments[0].key->uri, "https://cdn.test/v/k1");
  EXPECT_FALSE(m->segments[0].key->iv);
  ASSERT_TRUE(m->segments[2].key->iv);
  // The single digit of 0x1 is padded on the left with zeros to 16 bytes.
  EXPECT_EQ(*m->segments[2].key->iv, std::string(15, '\0') + "\x01");
  EXPECT_FALSE(m->segments[3].key);
}

TEST(Media, Refusals) {
  // Several texts lack the end tag yet expect another error, so a bad key or line must be refused
  // before the live check. The long IV has 34 hex digits, which is 17 bytes.
  struct {
    const char* name;
    std::string text;
    std::string code;  // a coded refusal
    std::string err;   // else the internal error's text
  } cases[] = {
      {"no end tag", "#EXTM3U\n#EXTINF:4,\na.ts\n", "stream.live", ""},
      {"sample-aes after the last segment", "#EXTINF:4,\na.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXT-X-ENDLIST\n",
       "stream.drm", ""},
      {"aes with another key format", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.vendor\"\n", "stream.drm", ""},
      {"segments without extinf", "#EXTM3U\na.ts\nb.ts\n#EXT-X-ENDLIST\n", "",
       "stream: a playlist without segments"},
      {"iv not hex", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n", "", R"(stream: IV "0xZZ")"},
      {"iv over 16 bytes", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(34, '1') + "\n", "",
       "stream: IV \"0x" + std::string(34, '1') + "\""},
      {"line over 8 MiB", "#EXTM3U\n#" + std::string(kMaxLine + 1, 'x') + "\n", "",
       "stream: a playlist line over 8 MiB"},
  };
  for (const auto& c : cases) {
    auto m = parseMedia(c.text, kBase);
    ASSERT_FALSE(m) << c.name;
    if (!c.code.empty()) EXPECT_EQ(RefusalCode(m.error()), c.code) << c.name;
    else EXPECT_EQ(m.error().Text(), c.err) << c.name;
  }
}

TEST(Media, SegmentCap) {
  std::string text;
  // The inclusive bound writes 200001 segments, one more than allowed.
  for (std::int64_t i = 0; i <= kMaxSegments; i++) text += "#EXTINF:1,\ns\n";
  text += "#EXT-X-ENDLIST\n";
  auto m = parseMedia(text, kBase);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Text(), "stream: a track of more than 200000 segments");
}

TEST(References, ResolveAndJoin) {
  EXPECT_EQ(resolve(kBase, "  seg/1.ts "), "https://cdn.test/v/seg/1.ts");
  EXPECT_EQ(resolve(kBase, "../x.ts"), "https://cdn.test/x.ts");
  EXPECT_EQ(resolve(kBase, "http://[::1"), "http://[::1");  // does not parse: unchanged
  // Each result is the base of the next reference, so the trailing slashes matter; empty and
  // unparsable ones are skipped.
  EXPECT_EQ(join(kBase, {"a/", "", "b/"}).String(), "https://cdn.test/v/a/b/");
  EXPECT_EQ(join(kBase, {"http://[::1", "c/"}).String(), "https://cdn.test/v/c/");
}

}  // namespace
}  // namespace wendloft::stream
