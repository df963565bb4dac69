/*
 * Feeds short MPD texts to parseDASH and compares the tracks or the error that come back, and
 * checks the text helpers beneath it directly on literals. No manifest is fetched: the strings
 * stand in the tests, and relative references in them resolve against kMPD. Track 0 is the video
 * and track 1 the audio wherever both are present. The last test points descriptor 2 at a
 * temporary file while the parser runs, to see what it prints.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/stream/manifest.h"
#include "model/error.h"

namespace wendloft::stream {
namespace {

// The manifest's own address. References replace its last path part, so "media/" resolves to
// /v/media/ on the same host.
const base::URL kMPD = *base::ParseURL("https://cdn.test/v/manifest.mpd");

// No error gives an empty string, so a call that wrongly succeeds cannot match an expected code.
std::string ErrCode(const base::Error& e) { return e ? model::CodeOf(e) : ""; }

// Keeps the segment order, so one comparison checks both the addresses and their sequence.
std::vector<std::string> URIs(const std::vector<segment>& segs) {
  std::vector<std::string> out;
  for (const auto& s : segs) out.push_back(s.uri);
  return out;
}

// In the template cases 42 is the segment number and 7 the time. An unknown name, or a width not
// of the form %0Nd, leaves the text as it stood, while $$ gives a single dollar sign.
TEST(DashText, TemplatesDurationsRanges) {
  mpdRepresentation rep{.ID = "v1", .Bandwidth = 5000};
  struct {
    std::string tmpl;
    std::string want;
  } cases[] = {
      {"$Number%05d$.m4s", "00042.m4s"},
      {"$RepresentationID%05d$/$Number$", "v1/42"},  // a width on the ID has no effect
      {"$RepresentationID$-$Bandwidth$-$Time%03d$", "v1-5000-007"},
      {"a$$b$Number%5d$", "a$b$Number%5d$"},
      {"$Time%0999999999d$", std::string(63, '0') + "7"},  // widths held to 64
      {"$Unknown$", "$Unknown$"},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTemplate(c.tmpl, rep, 42, 7), c.want) << c.tmpl;

  // One day and one hour: 86400 + 3600.
  EXPECT_EQ(seconds("P1DT1H"), 90000);
  // Outer spaces are ignored and seconds may carry a fraction: 60 + 30.5.
  EXPECT_EQ(seconds(" PT1M30.5S "), 90.5);
  // A month has no fixed number of seconds, so it counts as 0, the same result as text that is no
  // duration.
  EXPECT_EQ(seconds("P1M"), 0);
  EXPECT_EQ(seconds("nonsense"), 0);

  // Both ends of a range are inclusive: 199 - 100 + 1 = 100 bytes.
  EXPECT_EQ(mediaRange("100-199").offset, 100);
  EXPECT_EQ(mediaRange("100-199").length, 100);
  // A range that ends before it starts, or lacks a start, has length 0 instead of an error.
  EXPECT_EQ(mediaRange("5-4").length, 0);
  EXPECT_EQ(mediaRange("-4").length, 0);
  // The inclusive length would be 2^63, one more than a signed 64-bit integer holds, so it must
  // come out as 0 and not wrap.
  EXPECT_EQ(mediaRange("0-9223372036854775807").length, 0);
  EXPECT_EQ(kindOf("video/mp4"), "video");
  EXPECT_EQ(kindOf("audio"), "audio");
}

TEST(DashParse, ChoosesRepresentationsAndBuildsSegments) {
  // The video template has 4-second segments over 10 seconds, so three are needed, the last one
  // partly filled. In the audio timeline the first S gives times 10 and 14, as r="1" means one
  // repeat; the open repeat and the S after it together add only 18.
  const std::string mpd = R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT10S">
 <BaseURL>media/</BaseURL>
 <Period>
  <AdaptationSet mimeType="video/mp4">
   <BaseURL>vid/</BaseURL>
   <SegmentTemplate media="$RepresentationID$/$Number$.m4s" initialization="$RepresentationID$/init.mp4" duration="4" timescale="1"/>
   <Representation id="v720" bandwidth="2000000" height="720"/>
   <Representation id="v1080a" bandwidth="5000000" height="1080"/>
   <Representation id="v1080b" bandwidth="6000000" height="1080"/>
   <Representation id="v2160" bandwidth="9000000" height="2160"/>
  </AdaptationSet>
  <AdaptationSet contentType="audio">
   <Representation id="a1" bandwidth="128000">
    <SegmentTemplate media="a/$Time$.m4s" startNumber="5">
     <SegmentTimeline><S t="10" d="4" r="1"/><S d="2" r="-1"/><S d="2"/></SegmentTimeline>
    </SegmentTemplate>
   </Representation>
   <Representation id="a0" bandwidth="128000" mimeType="audio/mp4"/>
  </AdaptationSet>
  <AdaptationSet mimeType="text/vtt"><Representation id="t" bandwidth="1"/></AdaptationSet>
 </Period>
</MPD>)";
  // Both 1080 representations fit the limit, and the higher bandwidth, 6000000 against 5000000,
  // decides for v1080b.
  auto tracks = parseDASH(mpd, kMPD, 1080);
  ASSERT_TRUE(tracks) << tracks.error().Text();
  // The text/vtt set yields no track.
  ASSERT_EQ(tracks->size(), 2u);
  const track& v = (*tracks)[0];
  ASSERT_TRUE(v.init);
  // The BaseURL of the MPD and that of the set are applied in turn, giving media/vid/ before the
  // template's own path.
  EXPECT_EQ(v.init->uri, "https://cdn.test/v/media/vid/v1080b/init.mp4");
  EXPECT_EQ(URIs(v.segments), (std::vector<std::string>{"https://cdn.test/v/media/vid/v1080b/1.m4s",
                                                         "https://cdn.test/v/media/vid/v1080b/2.m4s",
                                                         "https://cdn.test/v/media/vid/v1080b/3.m4s"}));
  const track& a = (*tracks)[1];
  // The audio template names no initialization. Its addresses also show that a1, the first of two
  // with equal bandwidth, was taken, since a0 has no template.
  EXPECT_FALSE(a.init);
  EXPECT_EQ(URIs(a.segments), (std::vector<std::string>{"https://cdn.test/v/media/a/10.m4s",
                                                         "https://cdn.test/v/media/a/14.m4s",
                                                         "https://cdn.test/v/media/a/18.m4s"}));
  EXPECT_NE(v.source, a.source);

  // Quality 480 takes the shortest; 0 the tallest.
  auto low = parseDASH(mpd, kMPD, 480);
  ASSERT_TRUE(low);
  EXPECT_EQ((*low)[0].init->uri, "https://cdn.test/v/media/vid/v720/init.mp4");
  auto top = parseDASH(mpd, kMPD, 0);
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)[0].init->uri, "https://cdn.test/v/media/vid/v2160/init.mp4");
}

TEST(DashParse, ListsAndWholeFiles) {
  // The first set lists its segments under a BaseURL that is itself a file; the second has only a
  // SegmentBase.
  const std::string mpd = R"(<MPD type="static"><Period duration="PT1M"><AdaptationSet mimeType="video/mp4">
<Representation id="1" bandwidth="1" height="360"><BaseURL>v.mp4</BaseURL>
<SegmentList><Initialization range="0-99"/><SegmentURL mediaRange="100-199"/><SegmentURL media="b.mp4" mediaRange="x"/></SegmentList>
</Representation></AdaptationSet>
<AdaptationSet mimeType="audio/mp4"><Representation id="2" bandwidth="1"><BaseURL>a.m4a</BaseURL><SegmentBase indexRange="0-9"/></Representation></AdaptationSet>
</Period></MPD>)";
  auto tracks = parseDASH(mpd, kMPD, 0);
  ASSERT_TRUE(tracks) << tracks.error().Text();
  const track& v = (*tracks)[0];
  ASSERT_TRUE(v.init);
  // An Initialization without a sourceURL is read from the BaseURL file, here its first 100 bytes.
  EXPECT_EQ(v.init->uri, "https://cdn.test/v/v.mp4");
  EXPECT_EQ(v.init->length, 100);
  ASSERT_EQ(v.segments.size(), 2u);
  EXPECT_EQ(v.segments[0].offset, 100);
  // A media reference replaces the file name of the BaseURL, so b.mp4 stands beside v.mp4 and not
  // below it.
  EXPECT_EQ(v.segments[1].uri, "https://cdn.test/v/b.mp4");
  // The range "x" cannot be read; the segment is kept with length 0.
  EXPECT_EQ(v.segments[1].length, 0);
  const track& a = (*tracks)[1];
  // With a SegmentBase the whole file is one segment, and the index range does not split it.
  EXPECT_EQ(URIs(a.segments), std::vector<std::string>{"https://cdn.test/v/a.m4a"});
}

TEST(DashParse, Refusals) {
  // Puts the sets in a single period. The default head makes a static manifest of 10 seconds, so a
  // case fails for the reason it names unless it passes its own head.
  auto wrap = [](const std::string& set, const std::string& head = R"(type="static" mediaPresentationDuration="PT10S")") {
    return "<MPD " + head + "><Period>" + set + "</Period></MPD>";
  };
  // A case with a code is checked by that code, the others by the start of the error text.
  // Protection counts even in a subtitle set that would give no track. The two oversized cases ask
  // for 1000000000 and 2^63 - 1 segments, so they can only end in reasonable time and memory if
  // the cap acts before the list is built.
  struct {
    const char* name;
    std::string mpd;
    std::string code;
    std::string prefix;  // of the internal error's text
  } cases[] = {
      {"dynamic", wrap("", R"(type="dynamic")"), "stream.live", ""},
      {"protection in a subtitle set",
       wrap(R"(<AdaptationSet mimeType="text/vtt"><ContentProtection/><Representation id="t"/></AdaptationSet>)"),
       "stream.drm", ""},
      {"protection in a representation",
       wrap(R"(<AdaptationSet mimeType="video/mp4"><Representation id="v"><ContentProtection/></Representation></AdaptationSet>)"),
       "stream.drm", ""},
      {"not xml", "<MPD><Period>", "", "stream: the MPD: "},
      {"bad number", wrap(R"(<AdaptationSet mimeType="video/mp4"><Representation bandwidth="1.5"/></AdaptationSet>)"), "",
       "stream: the MPD: "},
      {"no periods", "<MPD type=\"static\"/>", "", "stream: an MPD without periods"},
      {"no media", wrap(R"(<AdaptationSet mimeType="text/vtt"><Representation id="t"/></AdaptationSet>)"), "",
       "stream: an MPD without video or audio"},
      {"no duration",
       wrap(R"(<AdaptationSet mimeType="video/mp4"><SegmentTemplate media="$Number$"/><Representation id="v"/></AdaptationSet>)"),
       "", "stream: a template without a duration"},
      {"empty list",
       wrap(R"(<AdaptationSet mimeType="video/mp4"><Representation id="v"><SegmentList/></Representation></AdaptationSet>)"),
       "", "stream: a representation without segments"},
      {"a billion template segments",
       wrap(R"(<AdaptationSet mimeType="video/mp4"><SegmentTemplate media="$Number$" duration="1"/><Representation id="v"/></AdaptationSet>)",
            R"(type="static" mediaPresentationDuration="PT1000000000S")"),
       "", "stream: a track of more than 200000 segments"},
      {"a timeline repeated without end",
       wrap(R"(<AdaptationSet mimeType="video/mp4"><SegmentTemplate media="$Time$"><SegmentTimeline><S d="1" r="9223372036854775806"/></SegmentTimeline></SegmentTemplate><Representation id="v"/></AdaptationSet>)"),
       "", "stream: a track of more than 200000 segments"},
  };
  for (const auto& c : cases) {
    auto t = parseDASH(c.mpd, kMPD, 0);
    // Stops at the first manifest that is accepted, since there is no error to read from it.
    ASSERT_FALSE(t) << c.name;
    if (!c.code.empty()) EXPECT_EQ(ErrCode(t.error()), c.code) << c.name;
    else EXPECT_TRUE(t.error().Text().starts_with(c.prefix)) << c.name << ": " << t.error().Text();
  }
}

TEST(DashParse, EntitiesAreNeverExpanded) {
  // One entity points at a local file and the other holds plain text. Both must vanish: "&x;&y;b/"
  // has to read as "b/".
  const std::string mpd = R"(<?xml version="1.0"?>
<!DOCTYPE MPD [<!ENTITY x SYSTEM "file:///etc/hostname"><!ENTITY y "inner">]>
<MPD type="static" mediaPresentationDuration="PT4S"><BaseURL>&x;&y;b/</BaseURL><Period>
<AdaptationSet mimeType="video/mp4"><Representation id="r&y;" bandwidth="1"/></AdaptationSet></Period></MPD>)";
  auto t = parseDASH(mpd, kMPD, 0);
  ASSERT_TRUE(t) << t.error().Text();
  // Without a template or a list the base address itself is the one segment, which makes the text
  // of BaseURL visible here.
  EXPECT_EQ((*t)[0].segments[0].uri, "https://cdn.test/v/b/");
}

// What the calls write to standard error.
std::string StderrOf(const std::function<void()>& f) {
  // Text buffered earlier must reach the real standard error, or it would be counted as output of
  // f.
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  // The swap is made on the descriptor and not on the stdio stream, so writes made by a C library
  // straight to descriptor 2 are caught too.
  const int saved = ::dup(2);
  ::dup2(::fileno(tmp), 2);
  f();
  // Has to come before descriptor 2 is put back, or buffered output of f would go to the real
  // standard error and be missed.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // The duplicated descriptor shares its file position with tmp, which therefore stands at the end
  // of what was written.
  std::rewind(tmp);
  for (int c; (c = std::fgetc(tmp)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(tmp);
  return out;
}

TEST(DashParse, EncodingsItCannotConvertFailQuietly) {
  // Two texts hold bytes that do not fit the encoding they declare, and the third declares an
  // encoding that does not exist.
  const std::string cases[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?>\n<MPD type=\"static\">\x1b$B\x80\xff\x1b(B</MPD>",
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<MPD type=\"static\"><BaseURL>\x81\x7f\xfd\xfe</BaseURL></MPD>",
      "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?>\n<MPD/>",
  };
  for (const std::string& mpd : cases) {
    // A placeholder the lambda can assign to.
    base::Result<std::vector<track>> t = base::Fail(base::New("not run"));
    const std::string printed = StderrOf([&] { t = parseDASH(mpd, kMPD, 0); });
    // Only silence is required; whether the parse succeeds is left open.
    EXPECT_EQ(printed, "") << mpd;
  }
}

}  // namespace
}  // namespace wendloft::stream
