// The sniffer's page script in the real web engine, on the loopback sites of the web fixture.
#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/context.h"
#include "browser/page_evaler.h"
#include "browser/sniffer.h"
#include "browser/sniffer_internal.h"
#include "browser/testing/web_page.h"
#include "browser/testing/web_sites.h"
#include "testing/body.h"
#include "testing/deadline.h"

namespace wendloft::browser {
namespace {

using browsertest::kWebWait;
using browsertest::TestPage;
using browsertest::WebSites;

// Runs the sniffer's script in a real web engine page against local sites and checks the snapshots
// that come back. The fixture starts the sites, makes a sniffer and then a page that carries it; a
// test loads an address, polls until the snapshot holds what it needs, and looks up resources by
// address. Requests, frames and their reports can arrive after the load, so tests wait for a
// condition instead of a fixed time. Other tests cover a watch on a second thread, a second run of
// the script, and evaluations cut short by their caller or by the end of the page.
const Resource* find(const Snapshot& s, const std::string& url) {
  for (const Resource& r : s.Resources)
    if (r.URL == url) return &r;
  return nullptr;
}

// A page that deletes itself once its script logs "started".
class DyingPage final : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
    // Deletion is deferred because this runs inside a call made by the page itself; the object
    // must last until that call has returned to the event loop.
    if (message == QStringLiteral("started")) deleteLater();
  }
};

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = WebSites::Start();
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    sites_ = std::move(*s);
    sniffer_ = NewSniffer();
    // The page takes a raw pointer to the sniffer, so the sniffer is made first and must outlive
    // it.
    page_ = std::make_unique<TestPage>(sniffer_.get());
  }
  void TearDown() override {
    // The page goes while its sites still answer. GoogleTest calls TearDown even after a fatal
    // failure in SetUp, hence the test of sites_ below.
    page_.reset();
    if (sites_) sites_->Close();
  }

  // Polls the page until the snapshot satisfies done; the last snapshot read.
  Snapshot PollUntil(const std::function<bool(const Snapshot&)>& done) {
    Snapshot last;
    base::Error failed;
    // A failed poll does not end the wait: its error is kept for the message and the next round
    // tries again. Each poll has a time limit of its own. When the wait runs out, the test is
    // marked failed but goes on with the last snapshot, which may be empty, so callers assert that
    // a resource was found before they use it.
    bool ok = TestPage::WaitUntil([&] {
      auto [ctx, cancel] = base::WithTimeout(base::Background(), kWebWait);
      auto snap = sniffer_->Poll(ctx, page_->Evaler());
      cancel();
      if (!snap) {
        failed = snap.error();
        return false;
      }
      last = std::move(*snap);
      return done(last);
    });
    EXPECT_TRUE(ok) << "the page never showed what the test waits for; last poll error: "
                    << (failed ? failed.Text() : "none") << "; last snapshot: " << ToJSON(last).dump();
    return last;
  }

  // A failed evaluation marks the test failed without stopping it and yields a null value. This
  // holds inside a wait too: one failed round fails the test even if a later round succeeds.
  base::Json Eval(const std::string& script) {
    auto v = page_->Eval(script);
    EXPECT_TRUE(v.has_value()) << v.error().Text() << " evaluating " << script;
    return v ? *v : base::Json();
  }

  // Members are destroyed in reverse order, so the page goes before the sniffer it points to, and
  // both before the sites.
  std::unique_ptr<WebSites> sites_;
  std::unique_ptr<Sniffer> sniffer_;
  std::unique_ptr<TestPage> page_;
};

TEST_F(WebTest, FindsMediaPlaylistAndWhatAFrameOfAnotherOriginReports) {
  ASSERT_TRUE(page_->Load(sites_->A(WebSites::kSniffPage)));
  const std::string clip = sites_->A(WebSites::kClipPath);
  const std::string playlist = sites_->A(WebSites::kPlaylistPath);
  const std::string report = sites_->B(WebSites::kReportPath);
  // The playlist's content type is part of the condition because its entry can be listed before
  // the type is known; waiting for the address alone could end too early for the check of
  // ContentType below.
  Snapshot s = PollUntil([&](const Snapshot& s) {
    const Resource* p = find(s, playlist);
    return find(s, clip) && p && !p->ContentType.empty() && find(s, report);
  });
  EXPECT_EQ(s.PageURL, sites_->A(WebSites::kSniffPage));

  const Resource* video = find(s, clip);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Kind, "video");
  EXPECT_EQ(video->Via, "dom");
  EXPECT_EQ(video->Name, "clip.mp4");
  EXPECT_FALSE(video->InFrame);
  EXPECT_FALSE(base::IsZero(video->Seen));

  const Resource* stream = find(s, playlist);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Kind, "stream");
  EXPECT_EQ(stream->Via, "fetch");
  EXPECT_EQ(stream->ContentType, WebSites::kPlaylistType);

  const Resource* link = find(s, report);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Kind, "document");
  EXPECT_EQ(link->Via, "anchor");
  EXPECT_TRUE(link->Weak);
  EXPECT_TRUE(link->InFrame);
  EXPECT_EQ(link->Frame, sites_->B(WebSites::kFramePath));
  EXPECT_EQ(link->Name, "report.pdf");
  // The link lies in a frame of site B, whose document a page of site A cannot read across
  // origins. It can only have come as a report from that frame, which is why one relay is counted.
  EXPECT_EQ(s.Info.Relayed, 1);
  EXPECT_EQ(s.Info.CrossOriginFrames, 0) << "a frame that has reported is not counted as unknown";

  const Resource* frame = find(s, sites_->B(WebSites::kFramePath));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Kind, "page");
  EXPECT_EQ(frame->Via, "frame");
  EXPECT_GE(s.Info.Frames, 1);

  // Handed out once, as the window's resource panel takes them.
  EXPECT_FALSE(sniffer_->Fresh(s).empty());
  EXPECT_TRUE(sniffer_->Fresh(s).empty());
}

// A <video> whose file is an archive of 5 MiB: the media stack asks for it and gives up, and
// its timing entry marks the size unknown. The resource carries only a size that an answer
// gave: none, or the file's.
TEST_F(WebTest, AVideoOfAFileThatIsNoneHasOnlyASizeAnAnswerGave) {
  // 5 << 20 is 5242880 bytes, the only size other than 0 that the last check accepts.
  constexpr std::size_t kFile = 5 << 20;
  sites_->SiteA().Serve("/small.zip", {.body = testing::Body::Generated(9, kFile), .content_type = "application/zip"});
  sites_->SiteA().Serve("/small.html", {.body = testing::Body::Fixed(R"(<!doctype html><title>small</title>)"
                                                                     R"(<video src="/small.zip"></video>)"),
                                         .content_type = "text/html"});
  ASSERT_TRUE(page_->Load(sites_->A("/small.html")));
  const std::string zip = sites_->A("/small.zip");
  // Until the element has given up on it and the page's timing holds its request.
  ASSERT_TRUE(TestPage::WaitUntil([&] {
    // The script gives a real boolean, by !! on the element's error and a comparison on the count
    // of entries. A null from a failed evaluation is not a boolean and counts as not done.
    base::Json done = Eval("(function(){var v=document.querySelector('video');"
                           "return !!(v&&v.error)&&performance.getEntriesByName(location.origin+'/small.zip').length>0})()");
    return done.is_boolean() && done.get<bool>();
  }));
  Snapshot s = PollUntil([&](const Snapshot& s) { return find(s, zip) != nullptr; });
  const Resource* video = find(s, zip);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->Size == 0 || video->Size == static_cast<std::int64_t>(kFile)) << video->Size;
}

TEST_F(WebTest, WatchOnAnotherThreadHandsOutEachResourceOnce) {
  ASSERT_TRUE(page_->Load(sites_->A(WebSites::kSniffPage)));
  const std::vector<std::string> want = {sites_->A(WebSites::kClipPath), sites_->A(WebSites::kPlaylistPath),
                                         sites_->B(WebSites::kReportPath)};
  // mu guards got, which the watcher's thread appends to while this thread reads it in the wait.
  std::mutex mu;
  std::vector<std::string> got;
  auto contains = [&](const std::string& u) { return std::find(got.begin(), got.end(), u) != got.end(); };
  testing::Deadline bound(3 * kWebWait, "the watch");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Context watch_ctx = ctx;
  // The context is captured by value, so the thread holds its own; the rest is captured by
  // reference and stays valid because the thread is joined before the test returns.
  std::jthread watcher([&, watch_ctx] {
    sniffer_->Watch(watch_ctx, page_->Evaler(), std::chrono::milliseconds(50),
                    [&](const std::vector<Resource>& fresh, const Snapshot&) {
                      std::lock_guard lock(mu);
                      for (const Resource& r : fresh) got.push_back(r.URL);
                    });
  });
  bool all = TestPage::WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::all_of(want.begin(), want.end(), contains);
  });
  // The watch runs until its context ends, so the cancel must come before the join. After the join
  // no callback can add to got, and the counts are final.
  cancel();
  watcher.join();
  EXPECT_TRUE(all);
  std::lock_guard lock(mu);
  // Goes over all that was handed out, not just the three addresses waited for, so a repeat of
  // some other resource fails as well.
  for (const std::string& u : got) EXPECT_EQ(std::count(got.begin(), got.end(), u), 1) << u;
}

TEST_F(WebTest, RelaysStayHiddenFromThePageAndItsOwnMessagesPass) {
  ASSERT_TRUE(page_->Load(sites_->A(WebSites::kRelayPage)));
  const std::string notes = sites_->A(WebSites::kNotesPath);
  Snapshot s = PollUntil([&](const Snapshot& s) { return find(s, notes) != nullptr; });
  const Resource* link = find(s, notes);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->InFrame);
  EXPECT_EQ(link->Frame, sites_->A(WebSites::kInnerPath));
  EXPECT_GE(s.Info.Relayed, 1);
  EXPECT_EQ(find(s, sites_->A(WebSites::kGuessedItem)), nullptr) << "a guessed secret adds nothing";

  // The link can be in the snapshot before both messages have reached the page's listener. The
  // comparison below is exact, so a relay that showed up as a further message would fail it.
  ASSERT_TRUE(TestPage::WaitUntil([&] { return Eval("window.seen.length").get<int>() >= 2; }));
  // The page turns its list into text and the test parses it back. The entries are themselves
  // strings of JSON, which is why the expected text escapes its inner quotes.
  base::Json seen = base::Json::parse(Eval("JSON.stringify(window.seen)").get<std::string>());
  EXPECT_EQ(seen, base::Json::parse(R"js(["{\"hello\":\"page\"}",
      "{\"wd\":\"guess\",\"v\":1,\"items\":[{\"u\":\")js" + sites_->A(WebSites::kGuessedItem) +
                                       R"js(\",\"k\":\"video\"}]}"])js"))
      << "the page's own messages reach its listener unchanged, and no relay does";
  EXPECT_EQ(Eval("JSON.stringify(window.posted)"), "[]") << "the page's replacement was never called";
  // indexOf gives -1 for no match, so the secret is absent even as a part of a message.
  EXPECT_EQ(Eval("JSON.stringify(window.seen).indexOf('" + SnifferAccess::Secret(*sniffer_) + "')"), -1);
}

TEST_F(WebTest, RunningTheScriptAgainKeepsTheFirstReader) {
  ASSERT_TRUE(page_->Load(sites_->A(WebSites::kInnerPath)));
  // The key is a quoted script literal from here on, so it goes between the brackets below without
  // further quotes.
  const std::string key = jsString(SnifferAccess::Key(*sniffer_));
  EXPECT_EQ(Eval("window.firstReader = window[" + key + "]; window.firstFetch = window.fetch; typeof window.firstReader"),
            "function");
  // The closing 0 makes the evaluation end in a plain number whatever the script's own last
  // statement gives.
  Eval(sniffer_->Script() + "; 0");
  EXPECT_EQ(Eval("window[" + key + "] === window.firstReader && window.fetch === window.firstFetch"), true);
  // Object.keys lists only enumerable properties, so -1 means the reader is hidden from a plain
  // listing; the false from delete below means the page cannot remove it.
  EXPECT_EQ(Eval("Object.keys(window).indexOf(" + key + ")"), -1);
  EXPECT_EQ(Eval("delete window[" + key + "]"), false);
  Snapshot s = PollUntil([&](const Snapshot& s) { return find(s, sites_->A(WebSites::kNotesPath)) != nullptr; });
  // The wait has shown that the link is there; a size of 1 shows that the second run added no
  // other entry.
  EXPECT_EQ(s.Resources.size(), 1u);
}

TEST_F(WebTest, EvalerGivesUpWhenTheContextEndsAndWhenThePageGoes) {
  TestPage plain;  // without the sniffer
  ASSERT_TRUE(plain.Load(sites_->A(WebSites::kInnerPath)));
  // On a page without the script the poll must fail with its own error, not pass as an empty
  // snapshot.
  auto none = sniffer_->Poll(base::Background(), plain.Evaler());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), ErrNoSniffer));

  // The page says when it has started; the caller gives up then, and the late answer is
  // dropped rather than taken for the next call's.
  const base::Error gaveUp = base::New("caller gave up");
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  plain.OnConsole([cancel = cancel, gaveUp](const std::string& m) {
    if (m == "started") cancel(gaveUp);
  });
  // The script logs first and then stays busy for 1500 ms, so the cancel arrives while the answer
  // is still due. The error must be the very cause given to cancel, not a general one.
  auto late = plain.Evaler().EvalContext(
      ctx, "(function () { console.log('started'); var t = Date.now(); while (Date.now() - t < 1500) {} return 'late'; })()");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().SameAs(gaveUp));
  auto next = plain.Eval("'next'");
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_EQ(*next, "next");

  // A page destroyed while it evaluates: it goes when it says it has started.
  QWebEngineProfile profile;
  auto* page = new DyingPage(&profile);
  PageEvaler evaler(page);
  bool loaded = false;
  // Connected before setHtml, so the signal cannot be missed.
  QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
  page->setHtml("<title>Going</title>", QUrl(QString::fromStdString(sites_->A("/"))));
  ASSERT_TRUE(TestPage::WaitUntil([&] { return loaded; }));
  // If the loss of the page went unnoticed, this limit would end the call with an error other than
  // ErrPageGone, and the check below would fail.
  auto [pctx, pcancel] = base::WithTimeout(base::Background(), kWebWait);
  auto gone = evaler.EvalContext(
      pctx, "(function () { console.log('started'); var t = Date.now(); while (Date.now() - t < 1500) {} return 1; })()");
  pcancel();
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), ErrPageGone)) << gone.error().Text();
  // The page pointer is dangling by now and the context has no deadline, so the evaler must know
  // by itself that the page is gone.
  auto after = evaler.EvalContext(base::Background(), "1");
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::Is(after.error(), ErrPageGone));
}

}  // namespace
}  // namespace wendloft::browser
