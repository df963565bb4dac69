// Runs of a handler: loops, pages, budgets, time, cancellation and the values a run starts with.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "testing/fake_clock.h"
#include "ext/rules/run.h"
#include "ext/rules/test_support.h"

namespace wendloft::rules::test {
namespace {

// Loads small rule sets from text, resolves them against pages of a test server and compares the
// resulting links, or the code and parameters of the error. A test registers its pages on srv_,
// runs the rules and then often reads the request counts, which show what was fetched and where a
// loop stopped. The counts add up over the runs of one test, so their order matters to the
// expected numbers. One test builds a run and a frame itself to see which variables a failure
// leaves behind.
TEST_F(RunTest, Foreach) {
  // The setting is a single text, not a list, so the loop makes one pass with u = "a" and index 0,
  // which gives "a-0".
  Rules r = Load(
      "    steps:\n      - foreach: {in: setting.s, as: u, steps: [{select: {got: {regex: '.+', from: '{{u}}-{{index}}'}}}]}\n"
      "    output: {url: 'http://x/{{got}}'}\n");
  EXPECT_EQ(URLs(r.ResolveResult(base::Background(), "h", Input{.URL = "x", .Settings = {{"s", "a"}}}, PlainClient(), Env{})),
            std::vector<std::string>{"http://x/a-0"});

  // Inside the loop got is one text per pass; after it, got is the list of those texts, so the
  // output has to join it.
  Rules lists = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n      - select: {links: {css: a.x, attr: href, all: true}}\n"
      "      - foreach: {in: links, steps: [{select: {got: {regex: '\\d+', from: '{{item}}'}}}]}\n"
      "    output: [{url: '{{input.url}}', size: '{{got | join}}'}]\n");
  // The anchor lacks the class x, so links is an empty list. That is no failure, because the field
  // has all set. The joined size is then empty and Size stays 0.
  ServePage(srv_, "/empty", "<a>none</a>");
  auto none = Run(lists, "/empty");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->Items[0].Resource.Size, 0) << "no pass: an empty list joins to nothing";

  std::string many;
  // One link more than the limit of 1000 items. The select step fails on the count, so the foreach
  // that would fetch each link is never reached.
  for (int i = 0; i < 1001; i++) many += "<a class=x href=/" + std::to_string(i) + ">x</a>";
  ServePage(srv_, "/many", many);
  Rules fetchEach = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n      - select: {links: {css: a.x, attr: href, all: true}}\n"
      "      - foreach: {in: links, steps: [{fetch: '{{item}}'}]}\n    output: {url: '{{input.url}}'}\n");
  auto res = Run(fetchEach, "/many", Env{.Limits = {.Items = 1000}});
  ASSERT_FALSE(res);
  EXPECT_EQ(Param(res.error(), "Limit"), "items");
  EXPECT_EQ(srv_.RequestCount(), 2u) << "only the two list pages";
}

TEST_F(RunTest, PaginateByFetch) {
  for (int i = 1; i <= 3; i++) ServePage(srv_, "/p" + std::to_string(i), "<h1>t" + std::to_string(i) + "</h1>");
  ServePage(srv_, "/first", "<h1>first</h1>");
  // The address is relative to the page of the frame, so from /first page 1 is /p1. The select
  // after the loop reads h1 again to show which page the frame holds by then.
  Rules r = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n"
      "      - paginate: {fetch: 'p{{page}}', max: 10, steps: [{select: {t: {css: h1}}}]}\n"
      "      - select: {top: {css: h1}}\n"
      "    output: {url: 'http://x/{{top}}', meta: {t: '{{t | join}}'}}\n");
  auto res = Run(r, "/first");
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Items[0].Resource.URL, "http://x/first") << "the frame keeps its page";
  EXPECT_EQ(res->Items[0].Meta.at("t"), "t1,t2,t3");
  // Nothing is served at /p4, so the series learns of its end by asking for it once; the not found
  // ends the loop without an error.
  EXPECT_EQ(srv_.RequestCount("/p4"), 1u);
  EXPECT_EQ(srv_.RequestCount("/p5"), 0u);

  // Here the first page of the series, /p5, is the missing one. With nothing read before it, not
  // found is reported instead of taken as the end.
  Rules fromFive = Load("    steps:\n      - fetch: '{{input.url}}'\n"
                        "      - paginate: {fetch: 'p{{page}}', from: 5, max: 10, steps: [{select: {t: {css: h1}}}]}\n"
                        "    output: {url: x}\n");
  EXPECT_EQ(Code(Run(fromFive, "/first").error()), "http.not_found");

  // A later page that fails leaves what the earlier ones gathered.
  srv_.Handle("/p3", [](const testing::Request&) { return testing::Reply{.status = 500}; });
  // A status of 500 is not an end of the series: it fails the run even though two pages were read
  // before it.
  Rules gatherFirst = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n"
      "      - paginate: {fetch: 'p{{page}}', max: 10, steps: [{select: {t: {css: h1}}}]}\n"
      "    output: {url: x}\n");
  EXPECT_EQ(Param(Run(gatherFirst, "/first").error(), "Status"), "500");
}

TEST_F(RunTest, PaginateGathersBeforeAFailingPage) {
  for (int i = 1; i <= 2; i++) ServePage(srv_, "/g" + std::to_string(i), "<h1>t" + std::to_string(i) + "</h1>");
  srv_.Handle("/g3", [](const testing::Request&) { return testing::Reply{.status = 500}; });
  ServePage(srv_, "/start", "<h1>start</h1>");
  Rules r = Load("    steps:\n      - fetch: '{{input.url}}'\n"
                 "      - paginate: {fetch: 'g{{page}}', max: 10, steps: [{select: {t: {css: h1}}}]}\n"
                 "    output: {url: x}\n");
  // The run keeps references to the rules, the handler and the Env, so r and env are named locals
  // that outlive rn.
  const handler& h = *r.Find("h");
  Env env;
  run rn(r, h, PlainClient(), env, Effective({}), base::Background(), base::Background());
  frame top;
  // Calling steps directly bypasses resolve, so the variable that the first fetch reads has to be
  // set by hand.
  top.set("input.url", scalar(srv_.URL("/start")));
  base::Error err = rn.steps(h.steps, top);
  EXPECT_EQ(Param(err, "Status"), "500");
  ASSERT_TRUE(top.get("t"));
  // The titles of the two good pages reach the outer frame although the third page makes the step
  // return an error.
  EXPECT_EQ(top.get("t")->list, (std::vector<std::string>{"t1", "t2"}));
  ASSERT_TRUE(top.doc);
  // Pages of the series do not replace the page of the outer frame, on failure either.
  EXPECT_EQ(top.doc->url().String(), srv_.URL("/start"));
}

TEST_F(RunTest, RenderNeedsTheBrowserPermissionAtRunTime) {
  // The loader refuses such rules; a run checks again.
  Rules loaded = Load("    steps: [{render: '{{input.url}}'}]\n    output: {url: x}\n", true);
  // Takes a handler that was loaded with the permission and puts it under a manifest without it,
  // so that the check made by the run is the one that answers.
  Rules r(Manifest(false), {{"h", *loaded.Find("h")}});
  auto res = Run(r, "/p");
  ASSERT_FALSE(res);
  EXPECT_EQ(Param(res.error(), "Detail"), "handlers.h.steps[0].render: render needs permissions.browser in the manifest");
}

TEST_F(RunTest, PaginateByNextLink) {
  // n pages, each linking to the next; the last links back to the first when loop is set.
  auto site = [&](const std::string& name, int n, bool loop) {
    for (int i = 1; i <= n; i++) {
      // With n = 3 and loop set the links go 1 to 2, 2 to 3 and 3 to 1; without loop page 3 has no
      // link and the series ends there.
      std::string next = i < n ? "/" + name + std::to_string(i + 1) : (loop ? "/" + name + "1" : "");
      ServePage(srv_, "/" + name + std::to_string(i),
                "<h1>" + std::to_string(i) + "</h1>" + (next.empty() ? "" : "<a class=next href=" + next + ">n</a>"));
    }
  };
  // A max of 50 lies above the default budget of 20 pages, so in the long series below the budget
  // is what stops the loop.
  Rules r = Load(
      "    steps:\n      - fetch: '{{input.url}}'\n"
      "      - paginate: {next: {css: a.next, attr: href}, max: 50, steps: [{select: {t: {css: h1}}}]}\n"
      "    output: {url: 'http://x/{{t | join:-}}'}\n");
  site("loop", 3, true);
  // The page already fetched is the first of the series: its title is gathered without a second
  // request.
  EXPECT_EQ(URLs(Run(r, "/loop1")), std::vector<std::string>{"http://x/1-2-3"});
  EXPECT_EQ(srv_.RequestCount("/loop1"), 1u) << "the link back is seen, not fetched";
  // The page budget is checked before the next link is looked for: twenty pages fill it.
  site("nineteen", 19, false);
  auto nineteen = Run(r, "/nineteen1");
  ASSERT_TRUE(nineteen) << nineteen.error().Text();
  site("twenty", 20, false);
  // Page twenty has no next link, yet the run fails, because the full budget is noticed before the
  // link is looked for. Nineteen pages leave room for that look.
  auto twenty = Run(r, "/twenty1");
  ASSERT_FALSE(twenty);
  EXPECT_EQ(Param(twenty.error(), "Limit"), "pages");
  EXPECT_EQ(srv_.RequestCount("/twenty20"), 1u);
  site("many", 25, false);
  auto many = Run(r, "/many1");
  ASSERT_FALSE(many);
  EXPECT_EQ(Param(many.error(), "Limit"), "pages");
  EXPECT_EQ(srv_.RequestCount("/many21"), 0u);

  // The first link is read from the page of the frame, so without an earlier fetch there is
  // nothing to start from.
  Rules noPage = Load("    steps:\n      - paginate: {next: {css: a}, max: 5, steps: [{select: {t: {css: h1}}}]}\n"
                      "    output: {url: x}\n");
  EXPECT_EQ(Param(Run(noPage, "/loop1").error(), "Detail"), "handlers.h.steps[0].paginate: next needs a page: fetch one first");
}

TEST_F(RunTest, PaginateChecksThePageBudgetFirst) {
  // Five pages, each linking to the next, also reachable by number.
  for (int i = 1; i <= 5; i++) {
    const std::string n = std::to_string(i);
    ServePage(srv_, "/s" + n, "<h1>" + n + "</h1>" + (i < 5 ? "<a class=next href=/s" + std::to_string(i + 1) + ">n</a>" : ""));
  }
  // A series of exactly three pages whose last has no link, to meet a budget of three without a
  // fourth page existing.
  ServePage(srv_, "/three", "<h1>1</h1><a class=next href=/t2>n</a>");
  ServePage(srv_, "/t2", "<h1>2</h1><a class=next href=/t3>n</a>");
  ServePage(srv_, "/t3", "<h1>3</h1>");
  const std::string next = "{next: {css: a.next, attr: href}, ";
  const std::string byNumber = "{fetch: 's{{page}}', from: 1, ";
  struct Case {
    std::string name, paginate, start;
    int pages;         // the run's page budget
    std::string want;  // the joined titles, or the Limit
    std::vector<std::string> fetched, untouched;
  };
  // All four use a budget of three pages. Where max is also 3, max ends the loop before the budget
  // is looked at and the run succeeds; with max 10 the budget fails it, even for the series that
  // ends at three.
  const Case cases[] = {
      {"a longer series", next + "max: 10", "/s1", 3, "pages", {"/s1", "/s2", "/s3"}, {"/s4"}},
      {"a series that just fills it", next + "max: 10", "/three", 3, "pages", {"/three", "/t2", "/t3"}, {}},
      {"max reached first", next + "max: 3", "/s1", 3, "1-2-3", {"/s1", "/s2", "/s3"}, {"/s4"}},
      {"pages by number", byNumber + "max: 10", "/s1", 3, "pages", {"/s1", "/s2", "/s3"}, {"/s4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server and some paths, so requests are measured as differences from the
    // counts before the run.
    const std::uint64_t before = srv_.RequestCount();
    std::map<std::string, std::uint64_t> was;
    for (const auto& p : c.fetched) was[p] = srv_.RequestCount(p);
    Rules r = Load("    steps:\n      - fetch: '{{input.url}}'\n      - paginate: " + c.paginate +
                   ", steps: [{select: {t: {css: h1}}}]}\n    output: {url: 'http://x/{{t | join:-}}'}\n");
    auto res = Run(r, c.start, Env{.Limits = {.Pages = c.pages}});
    if (c.want == "pages") {
      ASSERT_FALSE(res);
      EXPECT_EQ(Code(res.error()), "ext.limit");
      EXPECT_EQ(Param(res.error(), "Limit"), "pages");
    } else {
      EXPECT_EQ(URLs(res), std::vector<std::string>{"http://x/" + c.want});
    }
    // At least one more, not exactly one: with pages by number /s1 is fetched as the start page
    // and again as page 1.
    for (const auto& p : c.fetched) EXPECT_GE(srv_.RequestCount(p), was[p] + 1) << p;
    // None of the cases may reach these paths, so the total over the whole test has to be zero.
    for (const auto& p : c.untouched) EXPECT_EQ(srv_.RequestCount(p), 0u) << p;
    // The first page, then the pages of the series: never more than the budget, and
    // with pages by number the start page comes before the pages themselves.
    EXPECT_LE(srv_.RequestCount() - before, static_cast<std::uint64_t>(c.pages) + 1);
  }
}

TEST_F(RunTest, StartValuesAndOrderOfChecks) {
  Rules r = Load("    steps: [{select: {v: {regex: '.*', from: '{{setting.n}}/{{setting.f}}/{{setting.b}}/{{setting.s}}'}}}]\n"
                 "    output: {url: 'http://x/{{v}}'}\n");
  // No settings are given, so the defaults fill in: 3, 2.5, true and an empty text. Blanks around
  // the input URL do not make it count as empty.
  EXPECT_EQ(URLs(r.ResolveResult(base::Background(), "h", Input{.URL = " x "}, PlainClient(), Env{})),
            std::vector<std::string>{"http://x/3/2.5/true/"});
  // A setting given as empty text replaces its default and does not fall back to 3, hence the two
  // slashes in a row.
  EXPECT_EQ(URLs(r.ResolveResult(base::Background(), "h", Input{.URL = "x", .Settings = {{"n", ""}}}, PlainClient(), Env{})),
            std::vector<std::string>{"http://x//2.5/true/"});
  // Both the handler name and the URL are wrong here; the unknown handler is reported first.
  auto none = r.ResolveResult(base::Background(), "other", Input{.URL = " "}, PlainClient(), Env{});
  EXPECT_EQ(Code(none.error()), "handler.none");
  EXPECT_EQ(Param(none.error(), "ID"), "other");
  EXPECT_EQ(Code(r.ResolveResult(base::Background(), "h", Input{.URL = " \t"}, PlainClient(), Env{}).error()), "input.empty");
  EXPECT_EQ(Code(r.ResolveResult(base::Background(), "h", Input{.URL = "x"}, nullptr).error()), "internal");

  // Limits left at zero take their defaults; 8388608 is 8 × 1024 × 1024.
  Limits l = Effective({});
  EXPECT_EQ(l.Requests, 50);
  EXPECT_EQ(l.Timeout, std::chrono::seconds(10));
  EXPECT_EQ(l.MaxBytes, 8388608);
  EXPECT_EQ(l.Pages, 20);
  EXPECT_EQ(l.Items, 1000);
}

// A page that answers only when the test lets it.
struct held {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;

  // Runs on the thread that serves the request: reports that the request has arrived, then blocks
  // until release. The flag stays set, so a release that comes first is not lost, and the timeout
  // keeps a failed test from hanging for good.
  void enter() {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 120s, [&] { return released; });
  }
  // False when no request arrives within the time, so the caller can stop instead of going on with
  // a run that never got there.
  bool waitEntered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 120s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST_F(RunTest, TimeAndCancellation) {
  // The handler holds its own share of the gate, which therefore lives as long as the handler may
  // still use it.
  auto gate = std::make_shared<held>();
  srv_.Handle("/slow", [gate](const testing::Request&) {
    gate->enter();
    return testing::Reply{.body = "late"};
  });
  Rules r = Load("    steps: [{fetch: '{{input.url}}'}]\n    output: {url: '{{doc.url}}'}\n");
  testing::FakeClock clock;
  auto late = std::async(std::launch::async, [&] { return Run(r, "/slow", Env{.Clock = &clock}); });
  // The clock may move only once the request is under way; moved earlier, the run could take the
  // later time as its start and never run out.
  ASSERT_TRUE(gate->waitEntered());
  // One second past the default timeout of 10 seconds.
  clock.Advance(11s);
  // The result is awaited before the gate opens, which shows that the run ends while the page is
  // still held back.
  auto res = late.get();
  gate->release();
  ASSERT_FALSE(res);
  EXPECT_EQ(Code(res.error()), "ext.limit");
  EXPECT_EQ(Param(res.error(), "Limit"), "time");

  auto gate2 = std::make_shared<held>();
  srv_.Handle("/slow2", [gate2](const testing::Request&) {
    gate2->enter();
    return testing::Reply{.body = "late"};
  });
  const base::Error paused = base::New("task paused");
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  // The context is copied into the lambda under a new name, since a structured binding cannot be
  // captured by a lambda before C++20.
  auto cancelled = std::async(std::launch::async, [&, c = ctx] {
    return r.ResolveResult(c, "h", Input{.URL = srv_.URL("/slow2")}, PlainClient(), Env{.Clock = &clock});
  });
  ASSERT_TRUE(gate2->waitEntered());
  cancel(paused);
  auto res2 = cancelled.get();
  gate2->release();
  ASSERT_FALSE(res2);
  // The cause given to cancel must still be found in the error. The clock has not moved during
  // this run, so the time limit cannot be what ended it.
  EXPECT_TRUE(base::Is(res2.error(), paused)) << res2.error().Text();
}

}  // namespace
}  // namespace wendloft::rules::test
