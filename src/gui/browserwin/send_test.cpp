// Sending to the node from the browser window, through a recording client around the demo
// client: what each hand-over submits, the toasts that tell its outcome, and the panel's
// grouping and filter.
#include "gui/browserwin/send.h"

#include <gtest/gtest.h>

#include <QNetworkCookie>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/demo/demo.h"
#include "gui/browserwin/fake_client.h"
#include "gui/browserwin/fakes.h"
#include "gui/browserwin/window.h"
#include "i18n/i18n.h"
#include "model/codes.h"
#include "testing/fake_clock.h"

namespace wendloft::browserwin {
namespace {

using fake::Jar;
using fake::Recorder;

// The path "/" covers every URL of the host, so in these tests only the domain and the secure flag
// decide whether a cookie applies.
QNetworkCookie cookie(const char* name, const char* domain, bool secure) {
  QNetworkCookie c(name, "v");
  c.setDomain(domain);
  c.setPath("/");
  c.setSecure(secure);
  return c;
}

constexpr const char* kPage = "https://media.example.com/watch/42";

// Wires a window to recording fakes so that a hand-over can be watched in two stages: the
// background work is finished when Send returns, while its outcome waits in posts until settle
// runs it.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage("en");
    web->url = kPage;
    // A secure and a plain cookie for the page's site, and one for a foreign domain that no
    // submission here should carry.
    jar->cookies = {cookie("sid", ".example.com", true), cookie("lang", ".example.com", false),
                    cookie("other", "elsewhere.org", false)};
    w.Web = web;
    w.Host = &host;
    w.Client = client;
    w.Cookies = jar;
    w.Post = posts.Fn();
    // Background work on a task of its own, waited for so that the test reads a settled state.
    w.Spawn = [this](std::function<void()> fn) {
      spawned++;
      // Joining at once keeps the work on another thread, which the thread check below needs, and
      // still has it done before the caller goes on.
      std::thread(std::move(fn)).join();
    };
    w.SetSnapshot({.PageURL = kPage});
  }

  // The toasts once the posted outcomes have run on this thread.
  std::vector<Toast> settle() {
    // The toasts are made by the posted steps, so taking them before this call would miss the
    // outcome.
    posts.Run();
    return w.TakeToasts();
  }
  static std::vector<std::string> texts(const std::vector<Toast>& ts) {
    std::vector<std::string> out;
    for (const Toast& t : ts) out.push_back(t.text + (t.action.empty() ? "" : " [" + t.action + "]"));
    return out;
  }

  // Declared before client, whose initializer takes the clock.
  testing::FakeClock clock;
  std::shared_ptr<Recorder> client = std::make_shared<Recorder>(clock);
  std::shared_ptr<Jar> jar = std::make_shared<Jar>();
  std::shared_ptr<fake::Web> web = std::make_shared<fake::Web>();
  fake::Host host;
  fake::Posts posts;
  int spawned = 0;
  // Declared last and so destroyed first, while the host, the posts and the fakes it was given
  // still exist.
  Window w;
};

browser::Resource res(std::string url, std::string kind = "video", std::string name = "") {
  return {.URL = std::move(url), .Kind = std::move(kind), .Name = std::move(name)};
}

TEST_F(SendTest, TheOutcomeOfASendIsOneToastPerResultWithAViewButton) {
  struct Case {
    std::string name;
    std::vector<browser::Resource> resources;
    std::set<std::string> refuse;
    bool emptyAnswer;
    std::vector<std::string> toasts;
    std::size_t calls;  // submissions the client saw
  };
  // The ftp address counts as downloadable, so together with a and b it makes the three
  // submissions of the third case; the data address beside them is dropped without a word.
  const std::string a = "https://cdn.example.com/a.mp4", b = "https://cdn.example.com/b.mp4",
                    c = "ftp://files.example.com/c.zip";
  // With b refused out of two, submit returns a count of 1 and an error, hence the singular
  // success toast followed by the failure. The last case has neither tasks nor failures and still
  // reads as handed over.
  const std::vector<Case> cases = {
      {"only blob and data", {res("blob:https://media.example.com/1"), res("data:video/mp4;base64,AA==")}, {}, false,
       {"Nothing selected can be downloaded"}, 0},
      {"one created", {res(a)}, {}, false, {"Handed to Wendloft [View]"}, 1},
      {"three created, one beside a data address",
       {res(a), res("data:,x"), res(b), res(c)}, {}, false, {"Handed 3 downloads to Wendloft [View]"}, 3},
      {"a batch of two with one refused", {res(a), res(b)}, {b}, false,
       {"Handed to Wendloft [View]", "Could not add the download: This link is not recognized"}, 2},
      {"one refused", {res(a)}, {a}, false, {"Could not add the download: This link is not recognized"}, 1},
      {"a batch answered with nothing", {res(a), res(b)}, {}, true, {"Handed to Wendloft [View]"}, 2},
  };
  for (const Case& k : cases) {
    // A new recorder for each case starts the submissions, batches and threads from nothing; the
    // window must be given it too, since Send copies Client at the time of the call.
    client = std::make_shared<Recorder>(clock);
    client->refuse = k.refuse;
    client->empty = k.emptyAnswer;
    w.Client = client;
    spawned = 0;
    w.Send(k.resources);
    if (k.calls == 0) {
      // Told at once, with nothing handed to the background.
      EXPECT_EQ(texts(w.TakeToasts()), k.toasts) << k.name;
      EXPECT_EQ(spawned, 0) << k.name;
      EXPECT_TRUE(client->submitted().empty()) << k.name;
      continue;
    }
    EXPECT_TRUE(w.TakeToasts().empty()) << k.name << ": nothing shows before the outcome is posted";
    EXPECT_EQ(spawned, 1) << k.name;
    const std::vector<Toast> toasts = settle();
    EXPECT_EQ(texts(toasts), k.toasts) << k.name;
    EXPECT_EQ(client->submitted().size(), k.calls) << k.name;
    EXPECT_FALSE(client->threads().contains(std::this_thread::get_id())) << k.name << ": the node is called off the UI thread";
    // A single resource goes through Submit and leaves no batch; two or more share one.
    EXPECT_EQ(client->batches().size(), k.calls > 1 ? 1u : 0u) << k.name;
    for (const auto& batch : client->batches()) EXPECT_EQ(batch.Origin, "gui") << k.name;
    // The button shows the Downloads page.
    host.calls.clear();
    // A failure toast has no action to run, hence the check.
    for (const Toast& t : toasts) {
      if (t.run) t.run();
    }
    // Looking at the first toast is enough, because the success toast comes before a failure. With
    // both shown, the page is still opened just once.
    EXPECT_EQ(host.calls, (toasts.front().action.empty() ? std::vector<std::string>{} : std::vector<std::string>{"downloads"}))
        << k.name;
  }
}

TEST_F(SendTest, EachResourceGoesAsThePageWouldAskForIt) {
  const std::string frame = "https://player.example.net/embed/9";
  // Three resources that differ in one respect each from the plain case: the first is https on the
  // page's own site, the second a stream in a foreign frame, the third plain http.
  w.Send({res("https://media.example.com/v/clip.mp4", "video", "clip.mp4"),
          {.URL = "https://cdn.example.net/live/index.m3u8", .Kind = "stream", .Name = "index.m3u8", .Frame = frame},
          res("http://media.example.com/v/poster.jpg", "image", "poster.jpg")});
  settle();
  const auto subs = client->submitted();
  ASSERT_EQ(subs.size(), 3u);
  struct Want {
    std::string name, handler, referer;
    std::vector<std::string> cookies;
  };
  const std::vector<Want> want = {
      {"clip.mp4", "", kPage, {"sid", "lang"}},               // the page as Referer; the secure cookie over https
      {"", "builtin/stream", frame, {}},                     // a stream, seen in a frame of another site
      {"poster.jpg", "", kPage, {"lang"}},                    // over http: the secure cookie stays behind
  };
  // Matching by index also checks that the batch keeps the order in which the resources were
  // given.
  for (std::size_t i = 0; i < want.size(); i++) {
    const model::Submission& s = subs[i];
    EXPECT_EQ(s.Origin, "gui") << i;
    EXPECT_EQ(s.Name, want[i].name) << i;
    EXPECT_EQ(s.Handler, want[i].handler) << i;
    EXPECT_EQ(s.Header.at("Referer"), want[i].referer) << i;
    EXPECT_EQ(s.Header.at("User-Agent"), "Agent/1") << i;
    // Two entries are exactly the Referer and User-Agent checked above, so nothing else slipped
    // into the header.
    EXPECT_EQ(s.Header.size(), 2u) << i;
    std::vector<std::string> names;
    for (const auto& c : s.Cookies) names.push_back(c.Name);
    // Both sides are sorted because the order of the cookies is not what this test is about.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = want[i].cookies;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << i;
    EXPECT_FALSE(s.Resource.has_value()) << i;
  }

  // A cookie list that cannot be read: the resource goes without cookies.
  jar->fail = true;
  w.Send({res("https://media.example.com/v/clip.mp4")});
  settle();
  EXPECT_TRUE(client->submitted().back().Cookies.empty());
}

TEST_F(SendTest, ThePagesOwnAddressGoesWithoutReferer) {
  for (const char* url : {"about:blank", "https:///nohost", "file:///home/x.html", ""}) {
    w.SendPageURL(url);
    EXPECT_EQ(spawned, 0) << url;
    EXPECT_TRUE(settle().empty()) << url;
  }
  EXPECT_TRUE(client->submitted().empty());

  w.SendPage();
  EXPECT_EQ(texts(settle()), std::vector<std::string>{"Handed to Wendloft [View]"});
  const auto subs = client->submitted();
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].Input, kPage);
  EXPECT_TRUE(subs[0].Name.empty());
  // Comparing the whole map proves that the Referer is absent, not just empty.
  EXPECT_EQ(subs[0].Header, (std::map<std::string, std::string>{{"User-Agent", "Agent/1"}}));
  // The page is https on media.example.com, so both sid and lang apply and the cookie of
  // elsewhere.org does not.
  EXPECT_EQ(subs[0].Cookies.size(), 2u);
  EXPECT_EQ(subs[0].Origin, "gui");
}

// A context-menu entry: a link goes as one resource named by its last path element, the page
// entry as the page's address without a referer.
TEST_F(SendTest, ContextMenuEntriesGoNamedFromTheirAddress) {
  struct Case {
    std::string kind, url, name;
    bool referer;
  };
  // The names show how the last path element is read: a trailing slash is ignored, "%20" becomes a
  // space, a bare root gives no name and the query is left off.
  const std::vector<Case> cases = {
      {"link", "https://files.example.com/pub/docs/", "docs", true},
      {"link", "https://files.example.com/a%20b.zip", "a b.zip", true},
      {"image", "https://files.example.com/", "", true},
      {"media", "https://files.example.com/v/clip.mp4?x=1", "clip.mp4", true},
      {"page", "https://media.example.com/watch/7", "", false},
  };
  for (const Case& c : cases) {
    client = std::make_shared<Recorder>(clock);
    w.Client = client;
    w.Download(c.kind, c.url);
    EXPECT_EQ(texts(settle()), std::vector<std::string>{"Handed to Wendloft [View]"}) << c.url;
    const auto subs = client->submitted();
    ASSERT_EQ(subs.size(), 1u) << c.url;
    EXPECT_EQ(subs[0].Input, c.url);
    EXPECT_EQ(subs[0].Name, c.name) << c.url;
    // Only presence is checked here; the page entry is the one that goes through SendPageURL,
    // which clears the referer.
    EXPECT_EQ(subs[0].Header.contains("Referer"), c.referer) << c.url;
  }
}

TEST_F(SendTest, WithoutASnapshotThePageItselfIsTheReferer) {
  w.SetSnapshot({});
  web->url = "https://media.example.com/other";
  EXPECT_EQ(w.context().Referer, "https://media.example.com/other");
  EXPECT_EQ(w.context().UserAgent, "Agent/1");
  w.SetSnapshot({.PageURL = kPage});
  // The view still shows the other address at this point, so getting kPage proves that the
  // snapshot takes precedence and not merely that it is used.
  EXPECT_EQ(w.context().Referer, kPage);
}

TEST(WithContext, LeavesTheHeaderAloneWhenNothingApplies) {
  model::Submission s{.Input = "https://a.example/f.zip", .Header = {{"X-Keep", "1"}}};
  // With an empty context and a resource without a frame, no header is built and the one already
  // on the submission must stay. Adding a user agent here would replace X-Keep.
  const model::Submission out = withContext({}, {}, s, browser::Resource{.URL = s.Input, .Kind = "archive"});
  EXPECT_EQ(out.Header, s.Header);
  EXPECT_TRUE(out.Cookies.empty());
}

TEST_F(SendTest, ACapturedDownloadIsHandedOverOrLeftToThePage) {
  std::vector<std::string> fallbacks;
  w.Fallback = [&](const std::string& url) { fallbacks.push_back(url); };
  // User is set, so the capture is submitted straight away instead of being held on the bar.
  const browser::Capture c{.URL = "https://media.example.com/get?id=5",
                           .Name = "report.zip",
                           .Referer = kPage,
                           .UserAgent = "Agent/1",
                           .Cookies = {{.Name = "sid", .Value = "v", .Domain = "media.example.com"}},
                           .User = true};

  auto receive = w.Captured();
  // Called from a foreign thread on purpose: the returned function submits right there, without
  // Spawn, and only its outcome goes through posts.
  std::thread([&] { receive(c); }).join();
  EXPECT_TRUE(w.TakeToasts().empty()) << "nothing before the outcome is posted";
  auto toasts = settle();
  EXPECT_EQ(texts(toasts), std::vector<std::string>{"Handed to Wendloft [View]"});
  ASSERT_EQ(client->submitted().size(), 1u);
  const model::Submission s = client->submitted()[0];
  EXPECT_EQ(s.Input, c.URL);
  EXPECT_EQ(s.Name, "report.zip");
  EXPECT_EQ(s.Origin, "gui");
  EXPECT_EQ(s.Header, (std::map<std::string, std::string>{{"Referer", kPage}, {"User-Agent", "Agent/1"}}));
  // The cookies are those recorded with the capture. Reading the jar instead would have added
  // lang, which also applies to this address.
  EXPECT_EQ(s.Cookies, c.Cookies);
  toasts.front().run();
  EXPECT_EQ(host.calls, std::vector<std::string>{"downloads"});
  EXPECT_TRUE(fallbacks.empty());

  // Refused: the fall-back toast, and the page saves the file itself.
  client->refuse = {c.URL};
  std::thread([&] { receive(c); }).join();
  EXPECT_EQ(texts(settle()),
            std::vector<std::string>{"Wendloft could not take the download, so the browser saved it to your Downloads folder"});
  EXPECT_EQ(fallbacks, std::vector<std::string>{c.URL});

  // Without a node: the same.
  w.Client = nullptr;
  w.Captured(c);
  EXPECT_EQ(settle().size(), 1u);
  EXPECT_EQ(fallbacks.size(), 2u);
}

// What the page starts by itself waits on the bar: Allow hands it over as the page asked for it,
// Dismiss drops it, and so does leaving the site.
TEST_F(SendTest, ADownloadThePageStartedItselfWaitsForTheUser) {
  // Places the window on the page's site first, so that the later move to elsewhere.org counts as
  // leaving it.
  w.Navigated(kPage);
  auto receive = w.Captured();
  const std::vector<model::Cookie> jarred = {{.Name = "sid", .Value = "v", .Domain = "media.example.com"}};
  for (const char* url : {"https://media.example.com/a.zip", "https://media.example.com/b.zip",
                          "https://media.example.com/a.zip"}) {
    // User is not set, which is what sends these captures to the bar instead of the node.
    std::thread([&] { receive({.URL = url, .Referer = kPage, .UserAgent = "Agent/1", .Cookies = jarred}); }).join();
  }
  // Holding is itself a posted step, so it has to run before the count below means anything; it
  // shows no toast.
  EXPECT_TRUE(settle().empty());
  EXPECT_TRUE(client->submitted().empty());
  EXPECT_EQ(w.HeldDownloads(), 2u) << "a repeat is held once";

  w.AllowDownloads();
  EXPECT_EQ(texts(settle()), std::vector<std::string>{"Handed 2 downloads to Wendloft [View]"});
  ASSERT_EQ(client->submitted().size(), 2u);
  for (const model::Submission& s : client->submitted()) {
    EXPECT_EQ(s.Origin, "gui");
    EXPECT_EQ(s.Header, (std::map<std::string, std::string>{{"Referer", kPage}, {"User-Agent", "Agent/1"}}));
    // Held captures keep the cookies recorded when the page asked, so the jar's lang does not
    // appear here either.
    EXPECT_EQ(s.Cookies, jarred);
  }
  // The batch follows the order in which the downloads were held.
  EXPECT_EQ(client->submitted()[0].Input, "https://media.example.com/a.zip");
  EXPECT_EQ(w.HeldDownloads(), 0u);
  w.AllowDownloads();
  // The one spawn is from the first Allow. The second finds an empty list and returns before
  // spawning, and the receiving function does not spawn at all.
  EXPECT_EQ(spawned, 1) << "nothing left to hand over";

  std::thread([&] { receive({.URL = "https://media.example.com/c.zip", .Referer = kPage}); }).join();
  // Without this the download would not be on the bar yet, and dismissing would have nothing to
  // drop.
  settle();
  EXPECT_EQ(w.HeldDownloads(), 1u);
  w.DismissDownloads();
  EXPECT_EQ(w.HeldDownloads(), 0u);
  std::thread([&] { receive({.URL = "https://media.example.com/d.zip", .Referer = kPage}); }).join();
  settle();
  w.Navigated("https://elsewhere.org/");
  EXPECT_EQ(w.HeldDownloads(), 0u);
  // Still the two that were allowed: neither the dismissed c.zip nor the abandoned d.zip reached
  // the node.
  EXPECT_EQ(client->submitted().size(), 2u);
}

TEST_F(SendTest, AnOutcomeForAWindowThatHasGoneIsDropped) {
  // On the heap, so that it can be destroyed while its outcomes still wait in posts.
  auto gone = std::make_unique<Window>();
  gone->Web = web;
  gone->Client = client;
  gone->Cookies = jar;
  gone->Post = posts.Fn();
  gone->Spawn = w.Spawn;
  gone->Send({res("https://cdn.example.com/a.mp4")});
  auto receive = gone->Captured();
  // This runs on the test's own thread; the submission is complete when it returns and its outcome
  // is queued behind the one from Send.
  receive({.URL = "https://cdn.example.com/b.zip", .User = true});
  gone.reset();
  // The posted steps still run and are counted, but each finds the window's weak pointer expired
  // and does nothing.
  EXPECT_EQ(posts.Run(), 2) << "both outcomes were posted, and dropped";
  // Losing the window drops the reports, not the downloads, which the node had already received.
  EXPECT_EQ(client->submitted().size(), 2u);
}

TEST(Submit, CountsWhatWasMadeAndTellsTheFirstFailure) {
  testing::FakeClock clock;
  struct Case {
    std::string name;
    std::vector<std::string> inputs;
    std::set<std::string> refuse;
    int n;
    std::string err;  // the user's text of the error; empty: none
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, 0, ""},
      {"one", {"https://a.example/1"}, {}, 1, ""},
      {"one refused", {"https://a.example/1"}, {"https://a.example/1"}, 0, "This link is not recognized"},
      {"three, two refused", {"https://a.example/1", "https://a.example/2", "https://a.example/3"},
       {"https://a.example/2", "https://a.example/3"}, 1, "This link is not recognized"},
  };
  for (const Case& c : cases) {
    Recorder r(clock);
    r.refuse = c.refuse;
    std::vector<model::Submission> subs;
    for (const auto& in : c.inputs) subs.push_back({.Input = in, .Origin = "gui"});
    auto [n, err] = submit(&r, subs);
    EXPECT_EQ(n, c.n) << c.name;
    // The code is compared, not the text: the expected string serves only to tell whether an error
    // should come back.
    EXPECT_EQ(err ? model::ErrorOf(err)->Code : "", c.err.empty() ? "" : "handler.none") << c.name;
  }
  // A failure without a code of its own.
  class Bare final : public clientAPI {
   public:
    base::Result<model::Task> Submit(const base::Context&, const model::Submission&) override { return model::Task{}; }
    base::Result<model::BatchResult> SubmitBatch(const base::Context& ctx, const model::BatchSubmission&) override {
      // The time is read after submit set its deadline, so the deadline can be at most
      // kSubmitLimit from now.
      EXPECT_TRUE(ctx.Deadline().has_value() && *ctx.Deadline() <= std::chrono::system_clock::now() + kSubmitLimit);
      // One task beside a failure that carries just its input, which makes submit fall back on its
      // general error while still counting the task.
      return model::BatchResult{.Tasks = std::vector<model::Task>(1), .Failed = std::vector<model::Failure>{{.Input = "x"}}};
    }
  } bare;
  // Two items are needed to reach SubmitBatch; a single one would take the Submit path and
  // succeed.
  auto [n, err] = submit(&bare, {{.Input = "a"}, {.Input = "b"}});
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(base::Is(err, ErrSomeFailed));
  // The list must not be empty here, because submit returns without an error for an empty list
  // before it looks at the client.
  EXPECT_TRUE(base::Is(submit(nullptr, {{.Input = "a"}}).second, ErrNoClient));
}

TEST(Groups, KindsInWindowOrderWeakLinksLast) {
  // The weak link stands ahead of the two other videos and the image ahead of all videos, so the
  // input order alone cannot produce the expected result.
  const std::vector<browser::Resource> all = {
      {.URL = "https://a.example/p.jpg", .Kind = "image"},
      {.URL = "https://a.example/link.mp4", .Kind = "video", .Weak = true},
      {.URL = "https://a.example/frame.html", .Kind = "page"},
      {.URL = "https://a.example/v.mp4", .Kind = "video"},
      {.URL = "https://a.example/w.webm", .Kind = "video"},
  };
  const auto groups = Groups(all, "");
  // Five resources give two groups, since the page resource is of a kind the panel does not list.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Kind, "video");
  std::vector<std::string> videos;
  for (const auto& r : groups[0].Items) videos.push_back(r.URL);
  EXPECT_EQ(videos, (std::vector<std::string>{"https://a.example/v.mp4", "https://a.example/w.webm",
                                              "https://a.example/link.mp4"}));
  EXPECT_EQ(groups[1].Kind, "image");
  // A kind without matches is left out altogether and does not appear as an empty group.
  EXPECT_TRUE(Groups(all, "nothing-like-this").empty());
}

TEST(Matches, EveryWordSomewhereInNameHostOrURL) {
  // The port and the upper-case MP4 occur only in the URL, while Northern occurs only in the name,
  // so the filters below have to search more than one field.
  const browser::Resource r{.URL = "https://cdn.example.com:8443/v/1?f=MP4", .Name = "Northern Lights.mp4"};
  struct Case {
    std::string filter;
    bool match;
  };
  // All words must match: "mp4 webm" fails although mp4 is found. Blank filters hold no words and
  // let everything through.
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"   \t ", true},
                                         {"mp4 CDN", true},
                                         {"CDN  northern", true},
                                         {"lights\tmp4", true},
                                         {"8443", true},
                                         {"mp4 webm", false},
                                         {"flac", false}}) {
    EXPECT_EQ(Matches(c.filter, r), c.match) << "[" << c.filter << "]";
  }
  EXPECT_TRUE(Matches("ÉTÉ", {.URL = "https://a.example/x", .Name = "été.mp4"})) << "case folds beyond ASCII";
}

TEST(SourceHost, TheHostAlone) {
  struct Case {
    std::string url, host;
  };
  // The IPv6 host loses its brackets as well as its port, and an address that fails to parse gives
  // an empty host, not an error.
  for (const Case& c : std::vector<Case>{{"https://cdn.example.com:8443/a", "cdn.example.com"},
                                         {"http://[::1]:8080/x", "::1"},
                                         {"https://a.example", "a.example"},
                                         {"%zz://bad", ""}}) {
    EXPECT_EQ(SourceHost({.URL = c.url}), c.host) << c.url;
  }
}

}  // namespace
}  // namespace wendloft::browserwin
