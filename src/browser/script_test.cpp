// The page script on stand-in global objects in a plain ECMAScript engine: the stand-ins
// give it a document of fake elements, timers that run when the test says, message events
// and requests that answer when the test says.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QString>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.h"
#include "browser/extensions.h"
#include "browser/sniffer.h"
#include "browser/sniffer_internal.h"

namespace wendloft::browser {
namespace {

using base::Json;

// kKey is the property of the global object under which the page script leaves its reader; kSecret
// is what a relay between frames carries as wd.
constexpr const char* kKey = "__wd0123456789abcdef01234567";
constexpr const char* kSecret = "00112233445566778899aabbccddeeff";

// makeStand(name, top): a global object. Its document's elements are the list `els`; the
// helpers img, video, a, iframe, meta make elements; listeners, timers and received
// messages are kept for the test to look at and run.
constexpr const char* kHarness = R"js(
var stands = {};
function el(tag, props, attrs) {
  var e = { tagName: tag.toUpperCase(), attrs: attrs || {}, textContent: '' };
  for (var k in props) e[k] = props[k];
  e.getAttribute = function (n) { return Object.prototype.hasOwnProperty.call(this.attrs, n) ? this.attrs[n] : null; };
  e.hasAttribute = function (n) { return Object.prototype.hasOwnProperty.call(this.attrs, n); };
  return e;
}
function img(u, w, h) { return el('img', { src: u, currentSrc: u, naturalWidth: w || 0, naturalHeight: h || 0 }, { alt: 'picture' }); }
function video(u) { return el('video', { src: u, currentSrc: u }, { title: 'A film' }); }
function a(u, download) { var attrs = {}; if (download) attrs.download = ''; var e = el('a', { href: u }, attrs); e.textContent = '  Get   it  '; return e; }
function makeStand(name, top) {
  var listeners = {};
  var g = {
    name: name,
    location: { href: 'https://site.test/' + name },
    els: [],
    timers: [],
    received: [],
    pageSaw: [],
    setTimeout: function (fn, ms) { g.timers.push({ fn: fn, ms: ms }); return g.timers.length; },
    addEventListener: function (type, fn, capture) {
      (listeners[type] = listeners[type] || []).push({ fn: fn, capture: !!capture });
    },
    postMessage: function (m, origin) { this.received.push({ m: m, origin: origin, how: 'kept' }); },
    fire: function (type, ev) {
      ev = ev || {};
      var stopped = false;
      ev.stopImmediatePropagation = function () { stopped = true; };
      var ls = (listeners[type] || []).filter(function (l) { return l.capture; })
        .concat((listeners[type] || []).filter(function (l) { return !l.capture; }));
      for (var i = 0; i < ls.length && !stopped; i++) ls[i].fn(ev);
    },
    count: function (type) { return (listeners[type] || []).length; },
    runTimers: function () { var ts = g.timers; g.timers = []; for (var i = 0; i < ts.length; i++) ts[i].fn(); return ts.length; }
  };
  g.document = {
    readyState: 'complete', title: 'Stand ' + name, baseURI: g.location.href, documentElement: {},
    querySelectorAll: function () { return g.els; },
    addEventListener: function () {}
  };
  g.top = top || g;
  stands[name] = g;
  return g;
}
function read(g) { return g[KEY](); }
)js";

class ScriptTest : public ::testing::Test {
 protected:
  // The engine needs an application object, which is made once and kept to the end of the process.
  // QCoreApplication goes on referring to argc and argv, so these are static as well.
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "browser_script_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }

  void SetUp() override {
    Run(std::string("var KEY = '") + kKey + "', SECRET = '" + kSecret + "';");
    // The harness's fire runs capturing listeners before the others and ends at
    // stopImmediatePropagation. Its runTimers swaps the list out first, so a timer set by a
    // running timer waits for the next call; the relay tests step through flushes that way.
    Run(kHarness);
    script_ = fillScript(kKey, kSecret);
  }

  QJSValue Run(const std::string& code) {
    QJSValue v = engine_.evaluate(QString::fromStdString(code));
    EXPECT_FALSE(v.isError()) << v.toString().toStdString() << " in: " << code.substr(0, 200);
    return v;
  }
  // Runs the page script against the stand-in named by the expression.
  void Install(const std::string& stand) { Run("(function () {\n" + script_ + "\n}).call(" + stand + ");"); }
  // Goes through JSON text, so functions vanish from objects, and an expression that gives
  // undefined has no text that parses: ask for something JSON can hold.
  Json Value(const std::string& expr) {
    return Json::parse(Run("JSON.stringify(" + expr + ")").toString().toStdString());
  }
  // The stand-in's snapshot, as the page returns it.
  Json Read(const std::string& stand) { return Json::parse(Run("read(" + stand + ")").toString().toStdString()); }

  static std::vector<std::string> Addresses(const Json& snap) {
    std::vector<std::string> out;
    for (const Json& it : snap["items"]) out.push_back(it["u"].get<std::string>());
    return out;
  }
  // Points into snap, or is null when the address is not there. The pointer is good only as long
  // as snap is: in Find(Read(...), u)->at(...) the temporary lasts to the end of the expression,
  // but a pointer from such a call must not be kept.
  static const Json* Find(const Json& snap, const std::string& u) {
    for (const Json& it : snap["items"])
      if (it["u"] == u) return &it;
    return nullptr;
  }

  QJSEngine engine_;
  std::string script_;
};

TEST_F(ScriptTest, ReaderIsHiddenFixedAndKeptWhenRunTwice) {
  Run("var top = makeStand('top');");
  Install("top");
  Run("var first = top[KEY];");
  EXPECT_EQ(Value("Object.keys(top).indexOf(KEY)"), -1);
  Json d = Value("Object.getOwnPropertyDescriptor(top, KEY)");
  EXPECT_EQ(d["writable"], false);
  EXPECT_EQ(d["enumerable"], false);
  EXPECT_EQ(d["configurable"], false);
  EXPECT_EQ(Value("top.count('message')"), 1);
  Install("top");
  EXPECT_EQ(Value("top[KEY] === first"), true);
  EXPECT_EQ(Value("top.count('message')"), 1) << "a second run changes nothing";
  EXPECT_EQ(Value("top.count('DOMContentLoaded')"), 1);
  // This code is not strict, so assigning to a read-only property is ignored without an error; in
  // strict mode it would throw and Run would fail the test.
  Run("top[KEY] = function () { return 'replaced'; };");
  EXPECT_EQ(Value("top[KEY] === first"), true);

  Json snap = Read("top");
  EXPECT_EQ(snap["v"], 1);
  EXPECT_EQ(snap["url"], "https://site.test/top");
  EXPECT_EQ(snap["title"], "Stand top");
  EXPECT_EQ(snap["ready"], "complete");
  EXPECT_EQ(snap["info"], Json::parse(R"({"mse":[],"workers":0,"xoFrames":0,"frames":0,"relayed":0})"));
  EXPECT_TRUE(ParseSnapshot(snap.dump()).has_value());
}

TEST_F(ScriptTest, FullListEvictsImagesForMediaOnly) {
  // 10 images and 390 videos fill the list to exactly 400 items. The images come first, so i0 is
  // the oldest, and their size is unknown (0 by 0), which must not count as too small.
  Run(R"(var top = makeStand('top');
    for (var i = 0; i < 10; i++) top.els.push(img('https://site.test/i' + i + '.png'));
    for (var i = 0; i < 390; i++) top.els.push(video('https://site.test/v' + i + '.mp4'));)");
  Install("top");
  Json full = Read("top");
  ASSERT_EQ(full["items"].size(), 400u);
  EXPECT_EQ(full.value("dropped", -1), 0);
  EXPECT_EQ(Find(full, "https://site.test/i0.png")->count("w"), 0u) << "an image of unknown size is recorded";

  Run("top.els.push(video('https://site.test/new.webm'));");
  Json evicted = Read("top");
  ASSERT_EQ(evicted["items"].size(), 400u);
  EXPECT_EQ(evicted["dropped"], 1);
  EXPECT_EQ(Find(evicted, "https://site.test/i0.png"), nullptr) << "the oldest image gave way";
  EXPECT_NE(Find(evicted, "https://site.test/i1.png"), nullptr);
  EXPECT_EQ(Addresses(evicted).back(), "https://site.test/new.webm");

  // i0 and the refused items stay in the document, so later reads meet them again. dropped goes 1,
  // 2, 3 with each new address and then stands still, so what has been counted once must not be
  // counted again.
  Run("top.els.push(img('https://site.test/late.png'));");
  Json refused = Read("top");
  EXPECT_EQ(refused["dropped"], 2) << "a new image is dropped instead";
  EXPECT_EQ(Find(refused, "https://site.test/late.png"), nullptr);
  Run("top.els.push(el('iframe', { src: 'https://other.test/embed' }));");
  EXPECT_EQ(Read("top")["dropped"], 3) << "and so is a new page";
  EXPECT_EQ(Read("top")["dropped"], 3) << "reading again counts nothing twice";

  Run("top.els.push(img('https://site.test/thin.png', 32, 500));");
  Json thin = Read("top");
  EXPECT_EQ(thin["dropped"], 3) << "a 32 by 500 image is ignored, not dropped";
  EXPECT_EQ(Find(thin, "https://site.test/thin.png"), nullptr);
}

TEST_F(ScriptTest, DocumentScan) {
  // The parent decides for a source element: inside a video it is media, inside a picture it is
  // not recorded. player and pic serve only as parents and are not among the elements scanned.
  Run(R"(var top = makeStand('top');
    var vid = video('blob:https://site.test/4f2a');
    var player = el('video', { src: '' }, {});
    var src = el('source', { src: 'https://site.test/movie.webm', parentElement: player }, { type: 'video/webm' });
    var pic = el('picture', {}, {});
    var inPicture = el('source', { src: 'https://site.test/hero.avif', parentElement: pic }, { type: 'image/avif' });
    top.els.push(vid, src, inPicture, img('https://site.test/small.png', 32, 500), img('https://site.test/big.jpg', 800, 600),
      a('https://site.test/clip.webm'), a('https://site.test/thumb.png'), a('https://site.test/page.html'),
      a('https://site.test/get?id=7', true), a('javascript:alert(1)', true),
      el('iframe', { src: 'about:blank', contentWindow: null }), el('embed', { src: 'https://site.test/player.swf' }),
      el('object', { data: 'https://site.test/doc.pdf' }),
      el('meta', {}, { property: 'og:video:secure_url', content: 'https://cdn.test/v.mp4' }),
      el('meta', {}, { property: 'OG:AUDIO', content: 'https://cdn.test/a.mp3' }),
      el('meta', {}, { name: 'twitter:player:stream', content: 'https://cdn.test/s.m3u8' }),
      el('meta', {}, { name: 'description', content: 'https://cdn.test/d.mp4' }));)");
  Install("top");
  Json snap = Read("top");
  // The 17 elements give 10 items, in document order. Left out are the picture's source, the image
  // 32 pixels wide, the plain links to a .png and an .html, the javascript: link in spite of its
  // download attribute, the about:blank frame and the description.
  std::vector<std::string> want = {"blob:https://site.test/4f2a",  "https://site.test/movie.webm",
                                   "https://site.test/big.jpg",     "https://site.test/clip.webm",
                                   "https://site.test/get?id=7",    "https://site.test/player.swf",
                                   "https://site.test/doc.pdf",     "https://cdn.test/v.mp4",
                                   "https://cdn.test/a.mp3",        "https://cdn.test/s.m3u8"};
  EXPECT_EQ(Addresses(snap), want);
  auto at = [&](const std::string& u) { return *Find(snap, u); };
  EXPECT_EQ(at("blob:https://site.test/4f2a")["via"], "blob");
  EXPECT_EQ(at("blob:https://site.test/4f2a")["t"], "A film");
  EXPECT_EQ(at("https://site.test/movie.webm")["ct"], "video/webm");
  EXPECT_EQ(at("https://site.test/big.jpg")["w"], 800);
  EXPECT_EQ(at("https://site.test/big.jpg")["t"], "picture");
  EXPECT_EQ(at("https://site.test/clip.webm")["k"], "video");
  EXPECT_EQ(at("https://site.test/clip.webm")["via"], "anchor");
  EXPECT_EQ(at("https://site.test/clip.webm")["t"], "Get it");
  // This address has no file extension to go by, so it is the download attribute that gets the
  // link recorded, here with the kind archive.
  EXPECT_EQ(at("https://site.test/get?id=7")["k"], "archive");
  EXPECT_EQ(at("https://site.test/get?id=7")["via"], "download");
  EXPECT_EQ(at("https://site.test/player.swf")["k"], "page");
  EXPECT_EQ(at("https://site.test/player.swf")["via"], "frame");
  EXPECT_EQ(at("https://cdn.test/v.mp4")["k"], "video");
  EXPECT_EQ(at("https://cdn.test/a.mp3")["k"], "audio");
  EXPECT_EQ(at("https://cdn.test/s.m3u8")["via"], "meta");
  EXPECT_EQ(snap["info"]["frames"], 2);
  EXPECT_EQ(snap["info"]["xoFrames"], 1) << "a frame that cannot be reached counts as another origin's";

  // A plain link seen later in a video element takes the element's way of finding it.
  Run("top.els.push(video('https://site.test/clip.webm#t=3'));");
  // The fragment is cut before addresses are compared, so clip.webm#t=3 is the clip.webm already
  // listed, and the via of that item moves from anchor to dom.
  EXPECT_EQ(Find(Read("top"), "https://site.test/clip.webm")->at("via"), "dom");
}

TEST_F(ScriptTest, ExtensionsAndContentTypesAgreeWithTheProgram) {
  Run("var top = makeStand('top');");
  std::vector<std::string> exts;
  for (const ExtensionGroup& g : kExtensionTable) {
    std::string_view rest = g.extensions;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      exts.emplace_back(rest.substr(0, sp));
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
  }
  // Each extension is followed by a query, so the script has to find it before the question mark.
  // The links carry the download attribute because a plain link to a picture is not recorded, as
  // the scan test shows.
  for (const std::string& e : exts) Run("top.els.push(a('https://site.test/f." + e + "?x=1', true));");
  const std::vector<std::string> types = {"application/vnd.apple.mpegurl", "Audio/X-MpegURL", "application/dash+xml",
                                          "application/vnd.ms-sstr+xml", "video/mp2t", "video/mp4; codecs=x",
                                          "audio/ogg", "application/ogg", "image/png", "application/pdf",
                                          "application/epub+zip", "application/msword",
                                          "application/vnd.openxmlformats-officedocument.presentationml.x",
                                          "application/vnd.ms-excel", "application/zip", "application/vnd.rar",
                                          "application/x-rar-compressed", "application/gzip", "application/x-tar",
                                          "application/x-7z-compressed", "text/html", ""};
  Run(R"(top.answers = [];
    top.fetch = function (u) { var p = { then: function (ok) { top.answers.push({ ok: ok, u: u }); } }; return p; };)");
  Install("top");
  for (size_t i = 0; i < types.size(); i++) {
    std::string u = "https://site.test/ct/" + std::to_string(i);
    // last.ok is the handler that the script passed to then. The address has no extension, so the
    // kind can come only from the content type given here.
    Run("top.fetch('" + u + "'); var last = top.answers[top.answers.length - 1];"
        "last.ok({ url: last.u, headers: { get: function (n) { return n === 'content-type' ? '" + types[i] +
        "' : null; } } });");
  }
  Json snap = Read("top");
  for (const std::string& e : exts) {
    std::string u = "https://site.test/f." + e + "?x=1";
    const Json* it = Find(snap, u);
    ASSERT_NE(it, nullptr) << u;
    EXPECT_EQ(it->at("k"), KindOfURL(u)) << e;
  }
  for (size_t i = 0; i < types.size(); i++) {
    std::string u = "https://site.test/ct/" + std::to_string(i);
    const Json* it = Find(snap, u);
    // What is expected comes from the program's KindOfType, not from a list in the test. No kind,
    // or the image kind, means no item; otherwise ct must be the type exactly as sent, with any
    // capitals and parameters.
    Kind want = KindOfType(types[i]);
    if (want.empty() || want == KindImage) {
      EXPECT_EQ(it, nullptr) << types[i];
    } else {
      ASSERT_NE(it, nullptr) << types[i];
      EXPECT_EQ(it->at("k"), want) << types[i];
      EXPECT_EQ(it->at("ct"), types[i]);
      EXPECT_EQ(it->at("via"), "fetch");
    }
  }
}

TEST_F(ScriptTest, RequestsCountedDoneOnceAndNeverBelowZero) {
  Run(R"(var top = makeStand('top');
    top.calls = [];
    top.fetch = function (u) {
      if (u === 'https://site.test/throws') throw new Error('refused');
      var p = { then: function (ok, fail) { top.calls.push({ ok: ok, fail: fail, u: u }); } };
      return p;
    };
    function XHR() { this.readyState = 0; this.ls = {}; this.headers = {}; }
    XHR.prototype.open = function (m, u) { if (u === 'bad') throw new Error('bad'); this.readyState = 1; this.u = u; };
    XHR.prototype.addEventListener = function (t, fn) { (this.ls[t] = this.ls[t] || []).push(fn); };
    XHR.prototype.getResponseHeader = function (n) { return this.headers[n] || null; };
    XHR.prototype.emit = function (t) { var fs = this.ls[t] || []; for (var i = 0; i < fs.length; i++) fs[i](); };
    XHR.prototype.state = function (s) { this.readyState = s; this.emit('readystatechange'); };
    top.XMLHttpRequest = XHR;)");
  Install("top");
  auto pending = [&] { return Read("top")["pending"].get<int>(); };

  Run("var x = new top.XMLHttpRequest(); x.open('GET', 'https://site.test/a.mp4');");
  EXPECT_EQ(pending(), 1);
  // responseURL differs from the address opened, as after a redirect. Both are listed: the opened
  // one, and the final one with the kind from the headers, which are there at state 2.
  Run("x.headers['content-type'] = 'application/x-mpegURL'; x.responseURL = 'https://cdn.test/a.mp4'; x.state(2);");
  Json heads = Read("top");
  EXPECT_EQ(Find(heads, "https://site.test/a.mp4")->at("via"), "xhr");
  EXPECT_EQ(Find(heads, "https://cdn.test/a.mp4")->at("k"), "stream")
      << "a response's content type names the kind of its own address";
  // Four signals that this request is over (state 4, error, abort, loadend) take away one. If each
  // took one, the count would go to 1 - 4 = -3 or hide other requests still open.
  Run("x.state(4); x.emit('error'); x.emit('abort'); x.emit('loadend');");
  EXPECT_EQ(pending(), 0) << "a request that ends is counted done once";

  Run("var y = new top.XMLHttpRequest(); y.open('GET', 'https://site.test/one'); y.open('GET', 'https://site.test/two');");
  EXPECT_EQ(pending(), 1) << "opening again ends the earlier request";
  Run("y.emit('abort'); y.emit('abort');");
  EXPECT_EQ(pending(), 0);
  // y was already done, so a failed open has to leave the count at 0: anything added for it must
  // be taken back although the error goes on to the page.
  Run("try { y.open('GET', 'bad'); } catch (e) { top.threw = true; }");
  EXPECT_EQ(Value("top.threw"), true) << "the page's error reaches the page";
  EXPECT_EQ(pending(), 0);

  Run("top.fetch('https://site.test/f.mp4'); top.fetch('https://site.test/page');");
  EXPECT_EQ(pending(), 2);
  // The first call ends three times, twice failed and once answered, and the second once: 2 - 1 -
  // 1 = 0. The late answer is an object without url or headers, which must not raise an error.
  Run(R"(var c = top.calls[0]; c.fail(new Error('x')); c.fail(new Error('x')); c.ok({});
    top.calls[1].ok({ url: 'https://site.test/page', headers: { get: function (n) {
      return n === 'content-type' ? 'application/vnd.apple.mpegurl' : n === 'content-length' ? '2048' : null; } } });)");
  EXPECT_EQ(pending(), 0);
  Run("try { top.fetch('https://site.test/throws'); } catch (e) { top.fetchThrew = e.message; }");
  EXPECT_EQ(Value("top.fetchThrew"), "refused");
  EXPECT_EQ(pending(), 0);
  Json snap = Read("top");
  EXPECT_EQ(Find(snap, "https://site.test/page")->at("k"), "stream");
  EXPECT_EQ(Find(snap, "https://site.test/page")->at("sz"), 2048);

  // A recorded video becomes a stream when a response says so; a page stays a page.
  Run(R"(top.els.push(video('https://site.test/v.mp4'), el('iframe', { src: 'https://site.test/frame' }));
    read(top);
    top.fetch('https://site.test/v.mp4'); top.fetch('https://site.test/frame');
    var hls = { get: function (n) { return n === 'content-type' ? 'application/vnd.apple.mpegurl' : null; } };
    top.calls[top.calls.length - 2].ok({ url: 'https://site.test/v.mp4', headers: hls });
    top.calls[top.calls.length - 1].ok({ url: 'https://site.test/frame', headers: hls });)");
  // read(top) came before the fetches, so both addresses were already listed, one as video and one
  // as page, when the same stream answer arrived for each.
  Json after = Read("top");
  EXPECT_EQ(Find(after, "https://site.test/v.mp4")->at("k"), "stream");
  EXPECT_EQ(Find(after, "https://site.test/frame")->at("k"), "page");
}

// A size comes only from what an answer said: a whole answer's length, a part's range total,
// a timing entry's body size. The engine's mark of an unknown size (all bits set) is none.
TEST_F(ScriptTest, SizesAreOnlyThoseAnAnswerGave) {
  // seeEntries appears once the script makes its observer, and hands timing entries to the
  // callback given there, so the test can deliver them at will; observe itself does nothing.
  Run(R"(var top = makeStand('top');
    top.calls = [];
    top.fetch = function (u) { return { then: function (ok) { top.calls.push({ u: u, ok: ok }); } }; };
    top.performance = { setResourceTimingBufferSize: function () {} };
    top.PerformanceObserver = function (cb) { top.seeEntries = function (es) { cb({ getEntries: function () { return es; } }); }; };
    top.PerformanceObserver.prototype.observe = function () {};
    function answer(status, heads) {
      return { status: status, headers: { get: function (n) { return heads.hasOwnProperty(n) ? heads[n] : null; } } };
    })");
  Install("top");
  // script runs with U set to the address and ok to the handler of its fetch. The timing cases
  // leave ok unused, so there the size can come only from the entry.
  struct Case {
    const char* what;
    const char* script;  // answers https://site.test/<name>.mp4 in top
    const char* name;
    std::int64_t size;   // 0: none
  } cases[] = {
      {"a whole answer's length", "ok(answer(200, {'content-type': 'video/mp4', 'content-length': '5242880'}))",
       "whole", 5242880},
      {"a part's range total, not its length",
       "ok(answer(206, {'content-type': 'video/mp4', 'content-length': '100', 'content-range': 'bytes 0-99/5242880'}))",
       "part", 5242880},
      {"a part of unknown total",
       "ok(answer(206, {'content-type': 'video/mp4', 'content-length': '100', 'content-range': 'bytes 0-99/*'}))",
       "open", 0},
      {"a length beyond what an answer can say",
       "ok(answer(200, {'content-type': 'video/mp4', 'content-length': '18446744073709551615'}))", "huge", 0},
      {"a timing entry's body size", "top.seeEntries([{ name: U, decodedBodySize: 4096, encodedBodySize: 1000 }])",
       "timed", 4096},
      {"a timing entry of unknown size (a media request given up)",
       "top.seeEntries([{ name: U, decodedBodySize: 0, encodedBodySize: 18446744073709551615 }])", "given-up", 0},
  };
  // Each address ends in .mp4 and is fetched, so the item is listed in any case and only its size
  // is in question.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string u = std::string("https://site.test/") + c.name + ".mp4";
    Run("var U = '" + u + "'; top.fetch(U); var ok = top.calls[top.calls.length - 1].ok; " + c.script + ";");
    Json snap = Read("top");
    const Json* item = Find(snap, u);
    ASSERT_NE(item, nullptr);
    // A missing sz reads as 0 here. For the part, 5242880 comes from behind the slash of the range
    // and not from the length of 100; for the timed entry the decoded 4096 is taken, not the
    // encoded 1000.
    EXPECT_EQ(item->value("sz", std::int64_t{0}), c.size) << item->dump();
  }
}

TEST_F(ScriptTest, TopFrameAcceptsRelaysOnlyFromItsFramesWithTheSecret) {
  Run(R"(var top = makeStand('top');)");
  Install("top");
  // The page's listener is added after the script's and does not capture. frame(i) gives a source
  // whose top is this page, which is what makes it one of its frames. relay adds the extra fields
  // last, so they may replace the usual ones.
  Run(R"(top.addEventListener('message', function (e) { top.pageSaw.push(JSON.stringify(e.data)); });
    function frame(i) { return { top: top, name: 'frame' + i }; }
    function relay(src, items, extra) {
      var d = { wd: SECRET, v: 1, frame: 'https://f.test/' + src.name, items: items };
      for (var k in extra || {}) d[k] = extra[k];
      top.fire('message', { data: d, source: src });
    }
    function list(prefix, n) { var out = []; for (var i = 0; i < n; i++) out.push({ u: 'https://f.test/' + prefix + i + '.mp4', k: 'video' }); return out; })");

  // The page's own messages, and a guess at the secret, reach the page unchanged.
  Run(R"(top.fire('message', { data: { hello: 'page' }, source: top });
    top.fire('message', { data: { wd: 'guess', v: 1, items: [{ u: 'https://evil.test/x.mp4', k: 'video' }] }, source: frame(0) });)");
  EXPECT_EQ(Value("top.pageSaw"), Json::parse(R"js(["{\"hello\":\"page\"}",
    "{\"wd\":\"guess\",\"v\":1,\"items\":[{\"u\":\"https://evil.test/x.mp4\",\"k\":\"video\"}]}"])js"));

  // With the secret from anything but a frame of this page: stopped, and nothing added.
  Run(R"(var popup = { name: 'popup' }; popup.top = popup;
    relay(popup, list('popup', 1)); relay(top, list('self', 1)); relay({ name: 'other', top: makeStand('other') }, list('other', 1));)");
  Json none = Read("top");
  EXPECT_TRUE(none["items"].empty());
  EXPECT_EQ(none["info"]["relayed"], 0);
  EXPECT_EQ(Value("top.pageSaw.length"), 2) << "no listener of the page sees the secret";

  // 120 items a message, 200 a frame; fields are checked and cut.
  Run(R"(var busy = frame('busy');
    relay(busy, list('a', 150));
    relay(busy, list('b', 150));
    relay(busy, list('c', 10));)");
  // The first message is cut from 150 to 120. The frame may have 200 in all, so 200 - 120 = 80 of
  // the second are taken and none of the third.
  Json bounded = Read("top");
  int a = 0, b = 0, c = 0;
  for (const std::string& u : Addresses(bounded)) {
    if (u.starts_with("https://f.test/a")) a++;
    if (u.starts_with("https://f.test/b")) b++;
    if (u.starts_with("https://f.test/c")) c++;
  }
  EXPECT_EQ(a, 120);
  EXPECT_EQ(b, 80);
  EXPECT_EQ(c, 0);
  const Json& first = *Find(bounded, "https://f.test/a0.mp4");
  EXPECT_EQ(first["fr"], 2);
  EXPECT_EQ(first["fu"], "https://f.test/framebusy");
  EXPECT_EQ(first["via"], "frame");

  Run(R"(var odd = frame('odd');
    relay(odd, [{ u: 'https://f.test/long-kind.mp4', k: 'abcdefghijklm' }, { u: 5, k: 'video' },
      { u: 'https://f.test/cut.mp4', k: 'video', via: 'via-that-is-too-long', ct: new Array(200).join('c'),
        t: new Array(200).join('t'), sz: -4, w: 'wide', h: 1.5 }],
      { mse: ['video/webm', 'video/webm', 1, 2, 3, 4, 5, 6, 7, 8, 9], workers: 100 });)");
  Json cut = Read("top");
  // A kind of 13 letters costs the whole item, while other text that is too long is cut: via to 12
  // characters, ct and t from 199 to 120. A negative size and a width that is no number are left
  // out, and a height of 1.5 becomes 1.
  EXPECT_EQ(Find(cut, "https://f.test/long-kind.mp4"), nullptr);
  const Json& it = *Find(cut, "https://f.test/cut.mp4");
  EXPECT_EQ(it["via"], "via-that-is-");
  EXPECT_EQ(it["ct"].get<std::string>().size(), 120u);
  EXPECT_EQ(it["t"].get<std::string>().size(), 120u);
  EXPECT_EQ(it.count("sz") + it.count("w"), 0u);
  EXPECT_EQ(it["h"], 1);
  // The first 8 of the 11 entries are video/webm twice and 1 to 6; as text and without the repeat,
  // 7 are left.
  EXPECT_EQ(cut["info"]["mse"], Json::parse(R"(["video/webm","1","2","3","4","5","6"])"))
      << "the first 8 entries, without repeats";
  EXPECT_EQ(cut["info"]["workers"], 64) << "a frame's workers count at most 64";
  Run("relay(odd, [], { workers: 3 });");
  EXPECT_EQ(Read("top")["info"]["workers"], 3) << "a frame's new count replaces its old one";

  // 48 frames are heard; the 49th is not.
  Run("for (var i = 0; i < 46; i++) relay(frame('many' + i), [{ u: 'https://f.test/m' + i + '.pdf', k: 'document' }]);");
  // busy and odd were the first two, and many0 to many45 add 46, which makes 48. The sources
  // refused earlier took no place.
  EXPECT_EQ(Read("top")["info"]["relayed"], 48);
  Run("relay(frame('late'), [{ u: 'https://f.test/late.pdf', k: 'document' }]);");
  Json full = Read("top");
  EXPECT_EQ(full["info"]["relayed"], 48);
  EXPECT_EQ(Find(full, "https://f.test/late.pdf"), nullptr);
  EXPECT_NE(Find(full, "https://f.test/m45.pdf"), nullptr);
  EXPECT_EQ(Value("top.pageSaw.length"), 2);
}

TEST_F(ScriptTest, FramesRelayInBatchesThroughTheKeptFunction) {
  Run(R"(var top = makeStand('top');
    top.postMessage = function (m, o) { top.received.push({ m: m, origin: o, how: 'top' }); };
    var sub = makeStand('sub', top);
    for (var i = 0; i < 130; i++) sub.els.push(a('https://site.test/d' + i + '.pdf'));)");
  Install("sub");
  Run("sub.postMessage = function () { throw new Error('replaced by the page'); };");
  Run("sub.fire('DOMContentLoaded', {});");
  EXPECT_EQ(Value("sub.timers.map(function (t) { return t.ms; })"), Json::parse("[300]"));
  Run("sub.runTimers();");
  Json m1 = Value("top.received[0]");
  EXPECT_EQ(m1["how"], "kept") << "the frame's own function, kept at start, carries the relay";
  EXPECT_EQ(m1["origin"], "*");
  EXPECT_EQ(m1["m"]["wd"], kSecret);
  EXPECT_EQ(m1["m"]["v"], 1);
  EXPECT_EQ(m1["m"]["frame"], "https://site.test/sub");
  EXPECT_EQ(m1["m"]["items"].size(), 120u);
  EXPECT_EQ(m1["m"]["items"][0], Json::parse(R"({"u":"https://site.test/d0.pdf","k":"document","via":"anchor","t":"Get it"})"));
  EXPECT_EQ(m1["m"]["mse"], Json::array());
  EXPECT_EQ(m1["m"]["workers"], 0);
  // 130 - 120 = 10 links are left for this second message, and since it is not full, it sets no
  // further timer.
  Run("sub.runTimers();");
  EXPECT_EQ(Value("top.received[1].m.items.length"), 10) << "a full message asks for another at once";
  EXPECT_EQ(Value("sub.runTimers()"), 0) << "nothing new, nothing scheduled";

  // The delay grows after 40 flushes.
  Run("for (var i = 0; i < 40; i++) { sub.els.push(a('https://site.test/more' + i + '.zip')); read(sub); sub.fire('load', {}); sub.runTimers(); }");
  // Two flushes came before the loop and 40 in it, so this one is past the 40 and waits 1500 ms.
  // No read is made here, so slow.zip has to be found on the way from the load event to the relay.
  Run("sub.els.push(a('https://site.test/slow.zip')); sub.fire('load', {});");
  EXPECT_EQ(Value("sub.timers.map(function (t) { return t.ms; })"), Json::parse("[1500]"));
  Run("sub.runTimers();");
  EXPECT_EQ(Value("top.received[top.received.length - 1].m.items[0].u"), "https://site.test/slow.zip");
  EXPECT_EQ(Value("top.received.filter(function (r) { return r.how !== 'kept'; }).length"), 0);
}

TEST_F(ScriptTest, SendFallsBackOnlyToAnotherOriginsTop) {
  // xtop stands for a top of another origin: reading its document throws, as in a browser. stop
  // can be read, so it counts as the page's own origin. In both pairs the frame's kept postMessage
  // throws, which leaves top's own function as the other way to send.
  Run(R"(function crossTop() {
      var t = makeStand('xtop');
      t.postMessage = function (m, o) { t.received.push({ m: m, how: 'top' }); };
      Object.defineProperty(t, 'document', { get: function () { throw new Error('cross-origin'); } });
      return t;
    }
    var xtop = crossTop();
    var xsub = makeStand('xsub', xtop);
    xsub.postMessage = function () { throw new Error('not on a window of another origin'); };
    xsub.els.push(a('https://site.test/x.pdf'));
    var stop = makeStand('stop');
    stop.postMessage = function (m) { stop.received.push({ m: m, how: 'top' }); };
    var ssub = makeStand('ssub', stop);
    ssub.postMessage = function () { throw new Error('kept function failed'); };
    ssub.els.push(a('https://site.test/s.pdf'));)");
  Install("xsub");
  Install("ssub");
  Run("xsub.fire('load', {}); xsub.runTimers(); ssub.fire('load', {}); ssub.runTimers();");
  // The relay falls back to xtop's own postMessage, which a page cannot replace across origins.
  // For stop the message, with the secret in it, is given up instead.
  EXPECT_EQ(Value("xtop.received.map(function (r) { return r.how + ' ' + r.m.items[0].u; })"),
            Json::parse(R"(["top https://site.test/x.pdf"])"));
  EXPECT_EQ(Value("stop.received.length"), 0) << "a top of this origin may have replaced its function";
}

}  // namespace
}  // namespace wendloft::browser
