#include "browser/sniffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json_codec.h"
#include "base/time.h"
#include "browser/sniffer_internal.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"

namespace wendloft::browser {
namespace {

using namespace std::chrono_literals;
using base::Json;

Json item(std::string u, std::string k = "", std::string via = "dom") {
  Json j = Json::object();
  j["u"] = std::move(u);
  if (!k.empty()) j["k"] = std::move(k);
  j["via"] = std::move(via);
  return j;
}

std::string raw(const std::string& page, const std::vector<Json>& items) {
  Json j = {{"v", 1}, {"url", page}, {"ready", "complete"}, {"items", Json::array()}};
  for (const Json& it : items) j["items"].push_back(it);
  return j.dump();
}

Snapshot parsed(const std::string& text) {
  auto s = ParseSnapshot(text);
  EXPECT_TRUE(s.has_value()) << s.error().Text();
  return s ? *s : Snapshot{};
}

std::vector<std::string> urls(const std::vector<Resource>& rs) {
  std::vector<std::string> out;
  for (const Resource& r : rs) out.push_back(r.URL);
  return out;
}

TEST(ParseSnapshot, TextOfExactlyTheLimitIsDecodedOneByteMoreIsRefused) {
  std::string text = R"({"v":1,"url":"https://a.test/"})";
  text.resize(kMaxSnapshotBytes, ' ');
  ASSERT_EQ(text.size(), 4'194'304u);
  auto ok = ParseSnapshot(text);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->PageURL, "https://a.test/");

  text.push_back(' ');
  auto big = ParseSnapshot(text);
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(base::Is(big.error(), ErrSnapshotTooLarge));
  EXPECT_EQ(big.error().Text(), "browser: snapshot too large");
}

TEST(ParseSnapshot, Errors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the whole text, or its beginning when it ends in "..."
  } cases[] = {
      {"version 2", R"({"v":2,"url":"https://a.test/"})", "browser: snapshot version 2"},
      {"no version", R"({"url":"https://a.test/","items":[]})", "browser: snapshot version 0"},
      {"null reads as nothing", "null", "browser: snapshot version 0"},
      {"not JSON", "{\"v\":1,", "browser: reading snapshot: json: ..."},
      {"a list", "[1]", "browser: reading snapshot: json: ..."},
      {"version as text", R"({"v":"1"})", "browser: reading snapshot: json: ..."},
      {"item of the wrong type", R"({"v":1,"items":[{"u":7}]})", "browser: reading snapshot: json: ..."},
      {"fractional size", R"({"v":1,"items":[{"u":"http://a.test/a.mp4","sz":1.5}]})",
       "browser: reading snapshot: json: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = ParseSnapshot(c.text);
    ASSERT_FALSE(s.has_value());
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(s.error().Text().starts_with(c.error.substr(0, c.error.size() - 3))) << s.error().Text();
      EXPECT_FALSE(s.error().Unwrap().ok()) << "the cause stays attached";
    } else {
      EXPECT_EQ(s.error().Text(), c.error);
    }
  }
}

TEST(ParseSnapshot, CopiesThePageFactsAndCountsNeverBelowZero) {
  auto s = parsed(R"({"v":1,"url":"https://a.test/p","title":"Film","ready":"interactive","seq":41,
    "idle":-20,"pending":-2,"dropped":3,"info":{"mse":["video/mp4"],"workers":2,"xoFrames":1,"frames":4,"relayed":3},
    "items":[]})");
  EXPECT_EQ(s.PageURL, "https://a.test/p");
  EXPECT_EQ(s.Title, "Film");
  EXPECT_EQ(s.Ready, "interactive");
  EXPECT_EQ(s.Seq, 41);
  EXPECT_EQ(s.Idle, base::Duration{0});
  EXPECT_EQ(s.Pending, 0);
  EXPECT_EQ(s.Dropped, 3);
  EXPECT_EQ(s.Info, (Info{{}, {"video/mp4"}, 2, 4, 1, 3}));

  auto busy = parsed(R"({"v":1,"idle":1500,"pending":2})");
  EXPECT_EQ(busy.Idle, 1500ms);
  EXPECT_EQ(busy.Pending, 2);
  auto forever = parsed(R"({"v":1,"idle":9223372036854775807})");
  EXPECT_GT(forever.Idle, 24h * 365 * 100) << "a huge idle time is held, not overflowed";
}

TEST(ParseSnapshot, Items) {
  const std::string page = "https://Example.TEST/dir/page.html";
  struct Case {
    const char* name;
    std::vector<Json> items;
    std::vector<std::pair<std::string, std::string>> want;  // URL, kind
  } cases[] = {
      {"relative addresses resolve against the page",
       {item("../media/a.mp4"), item("b.pdf", "", "anchor"), item("//cdn.test/c.zip")},
       {{"https://example.test/media/a.mp4", "video"},
        {"https://example.test/dir/b.pdf", "document"},
        {"https://cdn.test/c.zip", "archive"}}},
      {"fragment and case of scheme and host make no new resource",
       {item("https://example.test/a.mp4#t=10", "video"), item("HTTPS://EXAMPLE.TEST/a.mp4", "video", "perf"),
        item("https://example.test/a.mp4#other", "video")},
       {{"https://example.test/a.mp4", "video"}}},
      {"only http and https with a host",
       {item("ftp://example.test/a.zip", "archive"), item("data:video/mp4;base64,AAAA", "video"),
        item("http:///nohost.mp4", "video"), item("http://:80/port.mp4", "video"), item("mailto:a@b.test"),
        item("javascript:void(0)", "page"), item("http://ok.test/", "page")},
       {{"http://ok.test/", "page"}}},
      {"the kind comes from the page, the address, then the content type",
       {item("https://example.test/v", "video"), item("https://example.test/s.MP3", "bogus"),
        [] { Json j = item("https://example.test/get?id=1", "bogus"); j["ct"] = "application/pdf"; return j; }(),
        item("https://example.test/nothing.xyz", "bogus"), item("https://example.test/plain")},
       {{"https://example.test/v", "video"},
        {"https://example.test/s.MP3", "audio"},
        {"https://example.test/get?id=1", "document"}}},
      {"a playlist is a stream whatever the page called it",
       {item("https://example.test/live/index.m3u8", "page"), item("https://example.test/m.mpd?x=1", "video")},
       {{"https://example.test/live/index.m3u8", "stream"}, {"https://example.test/m.mpd?x=1", "stream"}}},
      {"an item without a kind does not take its address",
       {item("https://example.test/watch", "bogus"), item("https://example.test/watch", "video")},
       {{"https://example.test/watch", "video"}}},
      {"blobs are never resources",
       {item("blob:https://example.test/1", "video"), item("BLOB:https://example.test/2", "video"),
        item("https://example.test/after.webm")},
       {{"https://example.test/after.webm", "video"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = parsed(raw(page, c.items));
    std::vector<std::pair<std::string, std::string>> got;
    for (const Resource& r : s.Resources) got.emplace_back(r.URL, r.Kind);
    EXPECT_EQ(got, c.want);
  }
}

TEST(ParseSnapshot, FirstItemOfAnAddressWins) {
  Json first = item("https://a.test/a.mp4#t=1", "video", "dom");
  first["t"] = "First";
  first["ct"] = "video/mp4";
  Json second = item("HTTPS://A.TEST/a.mp4", "video", "perf");
  second["sz"] = 99;
  second["ct"] = "video/webm";
  Snapshot s = parsed(raw("https://a.test/", {first, second}));
  ASSERT_EQ(s.Resources.size(), 1u);
  EXPECT_EQ(s.Resources[0].Via, "dom");
  EXPECT_EQ(s.Resources[0].ContentType, "video/mp4");
  EXPECT_EQ(s.Resources[0].Size, 0);
}

TEST(ParseSnapshot, BlobsFillUpToEightDistinct) {
  std::vector<Json> items;
  for (int i = 0; i < 10; i++) items.push_back(item("blob:https://a.test/" + std::to_string(i), "video", "blob"));
  items.insert(items.begin() + 1, item("blob:https://a.test/0", "video", "blob"));
  Snapshot s = parsed(raw("https://a.test/", items));
  EXPECT_TRUE(s.Resources.empty());
  std::vector<std::string> want;
  for (int i = 0; i < 8; i++) want.push_back("blob:https://a.test/" + std::to_string(i));
  EXPECT_EQ(s.Info.Blobs, want);
}

TEST(ParseSnapshot, ResourceFields) {
  Json a = item("https://a.test/files/My%20Song.mp3?x=1", "audio", "anchor");
  a["ct"] = "audio/mpeg";
  a["sz"] = 4096;
  a["at"] = 1714557600123;
  a["fr"] = 2;
  a["fu"] = "HTTPS://Frame.test/embed#top";
  a["q"] = 7;  // members the program does not know are ignored
  Json b = item("https://a.test/p.png", "image", "dom");
  b["w"] = 640;
  b["h"] = 480;
  b["sz"] = -5;
  b["at"] = 0;
  Snapshot s = parsed(raw("https://a.test/", {a, b}));
  ASSERT_EQ(s.Resources.size(), 2u);
  const Resource& r = s.Resources[0];
  EXPECT_EQ(r.Name, "My Song.mp3");
  EXPECT_EQ(r.ContentType, "audio/mpeg");
  EXPECT_EQ(r.Size, 4096);
  EXPECT_EQ(r.Via, "anchor");
  EXPECT_TRUE(r.Weak);
  EXPECT_TRUE(r.InFrame);
  EXPECT_EQ(r.Frame, "https://frame.test/embed");
  EXPECT_EQ(r.Seen, base::FromUnixMilli(1714557600123));
  const Resource& img = s.Resources[1];
  EXPECT_EQ(img.Width, 640);
  EXPECT_EQ(img.Height, 480);
  EXPECT_EQ(img.Size, 0);
  EXPECT_FALSE(img.Weak);
  EXPECT_FALSE(img.InFrame);
  EXPECT_TRUE(base::IsZero(img.Seen));
}

TEST(ParseSnapshot, Names) {
  struct Case {
    std::string url, hint, want;
  } cases[] = {
      {"https://a.test/dir/clip.mp4", "Ignored", "clip.mp4"},
      {"https://a.test/dir/", "Hint", "dir"},
      {"https://a.test/a%2Fb.pdf", "", "a/b.pdf"},
      {"https://a.test/bad%zz.pdf", "Fallback", "Fallback"},
      {"https://a.test/", "  The hint  ", "The hint"},
      {"https://a.test", "\tNo path\n", "No path"},
      {"https://a.test///", "Slashes", "Slashes"},
      {"https://a.test/", std::string(200, 'h'), std::string(120, 'h')},
      {"https://a.test/", std::string(119, 'h') + "\xC3\xA9" + "tail", std::string(119, 'h')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " / " + c.hint);
    EXPECT_EQ(nameOf(c.url, c.hint), c.want);
  }
  Json j = item("https://a.test/", "page");
  j["t"] = "Front page";
  EXPECT_EQ(parsed(raw("https://a.test/", {j})).Resources.at(0).Name, "Front page");
}

TEST(ParseSnapshot, UnpairedSurrogatesReadAsReplacementCharacters) {
  auto s = parsed(
      R"({"v":1,"url":"https://a.test/","title":"\ud83d\ude00 \ud83d cut \udc00","items":[{"u":"https://a.test/x.mp3","t":"\ud800"}]})");
  EXPECT_EQ(s.Title, "\xF0\x9F\x98\x80 \xEF\xBF\xBD cut \xEF\xBF\xBD");
  ASSERT_EQ(s.Resources.size(), 1u);
}

TEST(ParseSnapshot, JSONNames) {
  Json it = item("https://a.test/a.mp4", "video", "anchor");
  it["at"] = 1000;
  it["fr"] = 1;
  Snapshot s = parsed(R"({"v":1,"url":"https://a.test/","ready":"complete","seq":2,"idle":3,"pending":1,
    "info":{"xoFrames":2},"items":[)" + it.dump() + "]}");
  Json j = ToJSON(s);
  EXPECT_EQ(j.dump(),
            R"({"page_url":"https://a.test/","ready":"complete","seq":2,"idle":3000000,"pending":1,)"
            R"("info":{"cross_origin_frames":2},"resources":[{"url":"https://a.test/a.mp4","kind":"video",)"
            R"("name":"a.mp4","via":"anchor","weak":true,"in_frame":true,"seen":"1970-01-01T00:00:01Z"}]})");
  Snapshot back;
  ASSERT_TRUE(FromJSON(j, back).ok());
  EXPECT_EQ(back, s);
}

TEST(Normalize, Table) {
  struct Case {
    std::string base, ref, want;
  } cases[] = {
      {"https://a.test/dir/p.html", "x.mp4", "https://a.test/dir/x.mp4"},
      {"https://a.test/dir/p.html", "  /x.mp4\n", "https://a.test/x.mp4"},
      {"https://a.test/dir/p.html", "?q=1", "https://a.test/dir/p.html?q=1"},
      {"", "HTTP://User:pw@EXAMPLE.test:8080/A.mp4#frag", "http://example.test:8080/A.mp4"},
      {"not a base", "x.mp4", ""},
      {"", "x.mp4", ""},
      {"https://a.test/", "ftp://a.test/x.zip", ""},
      {"https://a.test/", "data:text/plain,hi", ""},
      {"https://a.test/", "http:///x", ""},
      {"https://a.test/", "", ""},
      {"https://a.test/", "   ", ""},
      {"https://a.test/", "http://a.test/%zz", ""},
      {"https://a.test/", "/" + std::string(4095, 'a'), "https://a.test/" + std::string(4095, 'a')},
      {"https://a.test/", "/" + std::string(4096, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.ref.substr(0, 60));
    EXPECT_EQ(Normalize(c.base, c.ref), c.want);
  }
}

TEST(KindOfURL, Table) {
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://a.test/v/clip.MP4", "video"},     {"https://a.test/live.m3u8?token=1", "stream"},
      {"https://a.test/x.tar.gz", "archive"},     {"https://a.test/Setup.AppImage", "archive"},
      {"https://a.test/book.epub#p2", "document"}, {"https://a.test/p.webp", "image"},
      {"https://a.test/song.opus", "audio"},      {"https://a.test/a.b/readme", ""},
      {"https://a.test/noext", ""},               {"https://a.test/dir.mp4/", ""},
      {"https://a.test", ""},                     {"https://a.test/x.unknown", ""},
      {"%zz", ""},                                {"/relative/x.pdf", "document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(KindOfURL(c.url), c.want);
  }
}

TEST(KindOfType, Table) {
  struct Case {
    std::string type;
    std::string want;
  } cases[] = {
      {"application/vnd.apple.mpegurl", "stream"},
      {" Application/X-MpegURL ; charset=utf-8", "stream"},
      {"audio/mpegurl", "stream"},
      {"audio/x-mpegurl", "stream"},
      {"application/dash+xml", "stream"},
      {"application/vnd.ms-sstr+xml", "stream"},
      {"video/mp2t", ""},
      {"video/webm; codecs=vp9", "video"},
      {"audio/ogg", "audio"},
      {"application/ogg", "audio"},
      {"image/svg+xml", "image"},
      {"application/pdf", "document"},
      {"application/epub+zip", "document"},
      {"application/msword", "document"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document"},
      {"application/vnd.ms-excel", "document"},
      {"application/zip", "archive"},
      {"application/x-7z-compressed", "archive"},
      {"application/vnd.rar", "archive"},
      {"application/x-rar-compressed", "archive"},
      {"application/gzip", "archive"},
      {"application/x-tar", "archive"},
      {"text/html", ""},
      {"application/octet-stream", ""},
      {"", ""},
      {" ; x=1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(KindOfType(c.type), c.want);
  }
}

TEST(Sniffer, NamesAreRandomHexAndFillTheScript) {
  auto a = NewSniffer();
  auto b = NewSniffer();
  const std::string& key = SnifferAccess::Key(*a);
  const std::string& secret = SnifferAccess::Secret(*a);
  ASSERT_EQ(key.size(), 28u);
  EXPECT_TRUE(key.starts_with("__wd"));
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 4), std::string::npos) << key;
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  EXPECT_NE(key, SnifferAccess::Key(*b));
  EXPECT_NE(secret, SnifferAccess::Secret(*b));

  std::string script = a->Script();
  EXPECT_TRUE(script.starts_with("(function (g) {\n  'use strict';\n"));
  EXPECT_EQ(script.find(kKeyPlaceholder), std::string::npos);
  EXPECT_EQ(script.find(kSecretPlaceholder), std::string::npos);
  EXPECT_NE(script.find("var KEY = '" + key + "';"), std::string::npos);
  EXPECT_NE(script.find("var SECRET = '" + secret + "';"), std::string::npos);
  EXPECT_EQ(script.find(secret), script.rfind(secret)) << "the secret stands once";
  EXPECT_NE(script.find("'m3u8': 'stream'"), std::string::npos) << "the build wrote the extension table in";
  EXPECT_NE(script.find("'appimage': 'archive'"), std::string::npos);
  EXPECT_EQ(script.find("@EXTENSIONS@"), std::string::npos);

  EXPECT_EQ(SnifferAccess::ReadExpr(*a),
            "(function(){var f=window[\"" + key + "\"];return typeof f===\"function\"?f():null})()");
}

TEST(Sniffer, JsString) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"__wd00", "\"__wd00\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script>&", "\"\\u003c/script\\u003e\\u0026\""},
      {"line\nsep\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\nsep\\u2028para\\u2029\""},
      {"\x01", "\"\\u0001\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsString(c.in), c.want);
}

TEST(SnifferDeathTest, FailingRandomSourceStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RandomSource broken = [](unsigned char*, std::size_t) { return base::New("entropy gone"); };
  EXPECT_DEATH(newSnifferFrom(broken), "browser: no randomness: entropy gone");
}

// An Evaler that gives its answers in order and then ends the given context.
class ScriptedEvaler final : public Evaler {
 public:
  ScriptedEvaler(std::vector<base::Result<Json>> answers, base::CancelFunc end, base::Clock* clock = nullptr)
      : answers_(answers.begin(), answers.end()), end_(std::move(end)), clock_(clock) {}

  base::Result<Json> EvalContext(const base::Context& ctx, const std::string& script) override {
    std::lock_guard lock(mu_);
    scripts_.push_back(script);
    if (clock_ != nullptr) {
      auto deadline = ctx.Deadline();
      bool bounded = deadline && *deadline > clock_->Now() && *deadline <= clock_->Now() + kWatchPollLimit;
      if (!bounded) unbounded_++;
    }
    calls_++;
    if (answers_.empty()) {
      end_();
      return base::Fail(base::New("no more answers"));
    }
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }

  int Calls() const { return calls_.load(); }
  int Unbounded() const { return unbounded_.load(); }
  std::vector<std::string> Scripts() const {
    std::lock_guard lock(mu_);
    return scripts_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<base::Result<Json>> answers_;
  std::vector<std::string> scripts_;
  base::CancelFunc end_;
  base::Clock* clock_;
  std::atomic<int> calls_{0};
  std::atomic<int> unbounded_{0};
};

TEST(Sniffer, Poll) {
  auto s = NewSniffer();
  const base::Error gone = base::New("page process gone");
  std::string text = raw("https://a.test/", {item("https://a.test/a.mp4", "video")});
  ScriptedEvaler page({base::Fail(gone), Json(nullptr), Json(3), Json(text), Json("{")}, {});

  auto r1 = s->Poll(base::Background(), page);
  ASSERT_FALSE(r1.has_value());
  EXPECT_TRUE(r1.error().SameAs(gone)) << "an evaluation error comes back unchanged";
  for (int i = 0; i < 2; i++) {
    auto r = s->Poll(base::Background(), page);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), ErrNoSniffer));
    EXPECT_EQ(r.error().Text(), "browser: the page has not run the sniffer");
  }
  auto ok = s->Poll(base::Background(), page);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(urls(ok->Resources), std::vector<std::string>{"https://a.test/a.mp4"});
  auto bad = s->Poll(base::Background(), page);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Text().starts_with("browser: reading snapshot: ")) << bad.error().Text();
  for (const std::string& script : page.Scripts()) EXPECT_EQ(script, SnifferAccess::ReadExpr(*s));
}

TEST(Sniffer, FreshHandsOutEachAddressOnceUntilReset) {
  auto s = NewSniffer();
  Snapshot one = parsed(raw("https://a.test/", {item("https://a.test/a.mp4", "video"), item("https://a.test/b.pdf")}));
  Snapshot two = parsed(raw("https://a.test/", {item("https://a.test/c.zip"), item("https://a.test/a.mp4", "video")}));
  EXPECT_EQ(urls(s->Fresh(one)), (std::vector<std::string>{"https://a.test/a.mp4", "https://a.test/b.pdf"}));
  EXPECT_TRUE(s->Fresh(one).empty());
  EXPECT_EQ(urls(s->Fresh(two)), std::vector<std::string>{"https://a.test/c.zip"});
  s->Reset();
  EXPECT_EQ(urls(s->Fresh(one)), (std::vector<std::string>{"https://a.test/a.mp4", "https://a.test/b.pdf"}));
}

TEST(Sniffer, FreshFromManyThreadsHandsOutEachAddressOnce) {
  auto s = NewSniffer();
  std::vector<Json> items;
  for (int i = 0; i < 50; i++) items.push_back(item("https://a.test/" + std::to_string(i) + ".mp4"));
  Snapshot snap = parsed(raw("https://a.test/", items));
  std::mutex mu;
  std::vector<std::string> got;
  {
    testing::Deadline bound(60s, "the threads");
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
        for (int round = 0; round < 20; round++) {
          auto fresh = s->Fresh(snap);
          std::lock_guard lock(mu);
          for (auto& r : fresh) got.push_back(r.URL);
        }
        s->Reset();
      });
    }
  }
  // Each thread ends with a Reset, so the last Fresh of any thread may hand everything out
  // again; the count is a multiple of the snapshot, never a part of it.
  EXPECT_EQ(got.size() % snap.Resources.size(), 0u);
  EXPECT_GE(got.size(), snap.Resources.size());
}

TEST(Sniffer, WatchHandsOutFreshBatchesAndStartsAgainOnANewPage) {
  testing::FakeClock clock;
  auto s = NewSniffer();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::string a1 = raw("https://a.test/", {item("https://a.test/x.mp4"), item("https://a.test/y.pdf")});
  std::string a2 = raw("https://a.test/", {item("https://a.test/x.mp4"), item("https://a.test/y.pdf"),
                                           item("https://a.test/z.zip")});
  std::string b1 = raw("https://b.test/", {item("https://a.test/x.mp4")});
  ScriptedEvaler page({Json(a1), Json(a2), base::Fail(base::New("busy")), Json(a2), Json(nullptr), Json(b1), Json(b1)},
                      cancel, &clock);
  const int answers = 7;

  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> pages;
  std::atomic<bool> done{false};
  testing::Deadline bound(120s, "the watch");
  std::jthread watcher([&] {
    s->Watch(ctx, page, 1s,
             [&](const std::vector<Resource>& fresh, const Snapshot& snap) {
               batches.push_back(urls(fresh));
               pages.push_back(snap.PageURL);
             },
             clock);
    done = true;
  });
  for (int i = 1; i <= answers + 1 && !done; i++) {
    // The watch's sleep, not the last poll's limit (5 s) still pending: time moved before
    // the sleep is taken would be a tick it never sees.
    ASSERT_TRUE(clock.BlockUntilDueWithin(1s, 60s));
    clock.Advance(1s);
    auto until = std::chrono::steady_clock::now() + 60s;
    while (page.Calls() < i && !done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(page.Calls() >= i || done);
  }
  watcher.join();
  EXPECT_EQ(page.Calls(), answers + 1);
  EXPECT_EQ(page.Unbounded(), 0) << "every poll runs under a limit of its own";
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"https://a.test/x.mp4", "https://a.test/y.pdf"},
                                                            {"https://a.test/z.zip"},
                                                            {"https://a.test/x.mp4"}}));
  EXPECT_EQ(pages, (std::vector<std::string>{"https://a.test/", "https://a.test/", "https://b.test/"}));
}

}  // namespace
}  // namespace wendloft::browser
