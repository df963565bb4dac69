// The renderer's pool and its renders over views made by the test, on a fake clock.
#include "browser/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "model/error.h"
#include "testing/deadline.h"
#include "testing/fake_clock.h"

namespace wendloft::browser {
namespace {

using namespace std::chrono_literals;
using base::Json;

constexpr auto kWait = 60s;  // the bound of every real-time wait of these tests

// How a page behaves in a test view, by its address.
struct Behaviour {
  bool holdLoad = false;       // the load event comes only when the test releases it
  std::string loadError{};     // the load fails with this
  std::string gone{};          // the process ends (before the load event) with this reason
  std::string ready = "complete";
  std::int64_t pending = 0;
  std::int64_t idleMS = 5000;
  int failingPolls = 0;        // the first polls fail
  bool refuse = false;         // the view refuses the navigation (a guarded view only)
};

// What the views of one test share with it.
struct World {
  std::mutex mu;
  std::condition_variable cv;
  int made = 0;
  int closed = 0;
  int wiped = 0;
  int polls = 0;     // readiness polls of every view
  int finished = 0;  // renders started by the test that have returned
  std::vector<std::string> loads;
  std::map<std::string, Behaviour> pages;
  std::vector<std::function<void()>> held;  // load events the test releases
  base::Error factoryError{};
  base::Error cookieError{};
  base::Error wipeError{};
  std::vector<rules::HostTest> guards;

  Behaviour page(const std::string& url) {
    std::lock_guard lock(mu);
    auto it = pages.find(url);
    return it == pages.end() ? Behaviour{} : it->second;
  }
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kWait, done);
  }
  void release() {
    std::vector<std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      fire.swap(held);
    }
    for (auto& f : fire) f();
  }
};

std::string snapshotText(const std::string& url, const Behaviour& b) {
  Json j = {{"v", 1},           {"url", url},          {"title", "T " + url}, {"ready", b.ready},
            {"seq", 1},         {"idle", b.idleMS},    {"pending", b.pending}, {"items", Json::array()}};
  return j.dump();
}

class PlainView : public View {
 public:
  explicit PlainView(std::shared_ptr<World> w) : w_(std::move(w)) {}

  void Close() override {
    std::lock_guard lock(w_->mu);
    w_->closed++;
    w_->cv.notify_all();
  }
  base::Result<Json> EvalContext(const base::Context& ctx, const std::string& script) override {
    if (ctx.Err()) return base::Fail(ctx.Cause());
    std::lock_guard lock(mu_);
    Behaviour b = w_->page(url_);
    if (script == "document.documentElement.outerHTML") {
      std::string html = "<html>" + url_;
      for (const auto& c : cookies_) html += " cookie:" + c.Name;
      return Json(html + "</html>");
    }
    {
      std::lock_guard wl(w_->mu);
      w_->polls++;
      w_->cv.notify_all();
    }
    if (polls_++ < b.failingPolls) return base::Fail(base::New("the page is busy"));
    return Json(snapshotText(url_, b));
  }
  base::Error LoadURL(std::string_view address) override {
    std::string url(address);
    {
      std::lock_guard lock(mu_);
      url_ = url;
      polls_ = 0;
    }
    Behaviour b = w_->page(url);
    {
      std::lock_guard lock(w_->mu);
      w_->loads.push_back(url);
      w_->cv.notify_all();
    }
    if (b.refuse && refused_) {
      refused_(model::Errorf("ext.permission", {{"Host", "refused.test"}}));
      return {};
    }
    if (!b.gone.empty()) fire(gone_, b.gone);
    // A held load may be released after its render gave up and destroyed the view.
    auto load = [this, b, life = std::weak_ptr<int>(life_)] {
      if (life.expired()) return;
      fire(load_, b.loadError.empty() ? base::Error{} : base::New(b.loadError));
    };
    if (b.holdLoad) {
      std::lock_guard lock(w_->mu);
      w_->held.push_back(load);
      w_->cv.notify_all();
    } else {
      load();
    }
    return {};
  }
  Unsubscribe OnGone(std::function<void(std::string)> fn) override {
    std::lock_guard lock(mu_);
    gone_ = std::move(fn);
    return [this] {
      std::lock_guard lock(mu_);
      gone_ = nullptr;
    };
  }
  Unsubscribe OnLoad(std::function<void(base::Error)> fn) override {
    std::lock_guard lock(mu_);
    load_ = std::move(fn);
    return [this] {
      std::lock_guard lock(mu_);
      load_ = nullptr;
    };
  }

 protected:
  template <class F, class V>
  void fire(F& slot, V v) {
    F f;
    {
      std::lock_guard lock(mu_);
      f = slot;
    }
    if (f) f(std::move(v));
  }

  std::shared_ptr<World> w_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::mutex mu_;
  std::string url_;
  int polls_ = 0;
  std::vector<model::Cookie> cookies_;
  std::function<void(std::string)> gone_;
  std::function<void(base::Error)> load_;
  std::function<void(base::Error)> refused_;
};

class CookieTestView final : public PlainView, public CookieView, public GuardedView {
 public:
  using PlainView::PlainView;
  base::Error SetCookies(const std::vector<model::Cookie>& cookies) override {
    {
      std::lock_guard lock(w_->mu);
      if (w_->cookieError) return w_->cookieError;
    }
    std::lock_guard lock(mu_);
    cookies_.insert(cookies_.end(), cookies.begin(), cookies.end());
    return {};
  }
  base::Error Wipe() override {
    {
      std::lock_guard lock(w_->mu);
      w_->wiped++;
      if (w_->wipeError) return w_->wipeError;
    }
    std::lock_guard lock(mu_);
    cookies_.clear();
    return {};
  }
  Unsubscribe Guard(rules::HostTest allow, std::function<void(base::Error)> refused) override {
    {
      std::lock_guard lock(w_->mu);
      w_->guards.push_back(allow);
    }
    std::lock_guard lock(mu_);
    refused_ = std::move(refused);
    return [this] {
      std::lock_guard lock(mu_);
      refused_ = nullptr;
    };
  }
};

// Lets held loads go when a test returns early, so that its renders end.
struct Releaser {
  World& w;
  ~Releaser() { w.release(); }
};

ViewFactory factoryOf(std::shared_ptr<World> w, bool cookies = true) {
  return [w, cookies](const std::string& script) -> base::Result<std::unique_ptr<View>> {
    EXPECT_NE(script.find("__wd"), std::string::npos) << "the view runs the sniffer's script";
    std::lock_guard lock(w->mu);
    if (w->factoryError) return base::Fail(w->factoryError);
    w->made++;
    w->cv.notify_all();
    if (cookies) return std::unique_ptr<View>(new CookieTestView(w));
    return std::unique_ptr<View>(new PlainView(w));
  };
}

class RenderTest : public ::testing::Test {
 protected:
  Options opts() {
    return Options{.Max = 2,
                   .IdleTTL = 60s,
                   .Timeout = 30s,
                   .Quiet = 700ms,
                   .Settle = 8s,
                   .Poll = 150ms,
                   .Clock = &clock_};
  }
  // Runs the render on a thread of its own; the test drives the clock meanwhile.
  std::future<std::pair<Result, base::Error>> start(Renderer& r, std::string url, base::Context ctx = {},
                                                    std::shared_ptr<World> w = nullptr) {
    if (!w) w = w_;
    return std::async(std::launch::async, [&r, url, ctx, w] {
      auto out = r.RenderWith(ctx, url, {});
      std::lock_guard lock(w->mu);
      w->finished++;
      w->cv.notify_all();
      return out;
    });
  }
  // Moves the clock on by one poll period after each readiness poll, until the render ends:
  // time never runs ahead of the polls.
  std::pair<Result, base::Error> drive(std::future<std::pair<Result, base::Error>>& f, World& w) {
    int seen = 0;
    for (;;) {
      bool more;
      {
        std::unique_lock lock(w.mu);
        EXPECT_TRUE(w.cv.wait_for(lock, kWait, [&] { return w.finished > 0 || w.polls > seen; }));
        more = w.finished == 0 && w.polls > seen;
        seen = w.polls;
      }
      if (!more) break;
      clock_.BlockUntilWaiters(2, 1s);  // the render's time limit and its next tick
      clock_.Advance(150ms);
    }
    return f.get();
  }

  testing::Deadline deadline_{std::chrono::milliseconds(300'000)};
  testing::FakeClock clock_;
  std::shared_ptr<World> w_ = std::make_shared<World>();
};

TEST_F(RenderTest, ThirdRenderAtOnceWaitsForASlotAndFailsWithTheDeadlineMakingNoView) {
  w_->pages["https://a.test/held"] = Behaviour{.holdLoad = true};
  Renderer r(opts(), factoryOf(w_));
  auto one = start(r, "https://a.test/held");
  auto two = start(r, "https://a.test/held");
  Releaser releaseFirstTwo{*w_};
  ASSERT_TRUE(w_->waitFor([&] { return w_->made == 2 && w_->held.size() == 2; }));
  // The third one's time runs out first (its caller's deadline) while both slots are held.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), clock_, 10s);
  auto three = start(r, "https://a.test/third", ctx);
  Releaser releaseOnReturn{*w_};
  EXPECT_EQ(three.wait_for(100ms), std::future_status::timeout) << "it cannot end before its time runs out";
  clock_.Advance(10s);
  auto [res3, err3] = three.get();
  EXPECT_TRUE(base::Is(err3, base::ErrDeadlineExceeded)) << err3.Text();
  EXPECT_EQ(w_->made, 2);
  EXPECT_EQ(r.Views(), 2);

  w_->release();
  for (auto* f : {&one, &two}) {
    auto [res, err] = f->get();
    EXPECT_FALSE(err) << err.Text();
  }
  EXPECT_EQ(std::count(w_->loads.begin(), w_->loads.end(), "https://a.test/third"), 0);
  EXPECT_EQ(w_->made, 2);
  EXPECT_EQ(r.Views(), 2) << "both views wait in the pool";
  cancel();
}

TEST_F(RenderTest, ASecondRenderReusesTheViewWipedOfTheFirstPagesCookies) {
  Renderer r(opts(), factoryOf(w_));
  std::vector<model::Cookie> cookies = {{.Name = "sid", .Value = "1", .Domain = "a.test"}};
  auto [first, err1] = r.RenderWith({}, "https://a.test/one", cookies);
  ASSERT_FALSE(err1) << err1.Text();
  EXPECT_EQ(first.HTML, "<html>https://a.test/one cookie:sid</html>");
  EXPECT_TRUE(first.Quiet);
  EXPECT_FALSE(first.Reused);
  EXPECT_EQ(first.ViewCount, 1);
  EXPECT_EQ(first.URL, "https://a.test/one");
  EXPECT_EQ(first.Title, "T https://a.test/one");

  auto [second, err2] = r.RenderFull({}, "https://a.test/two");
  ASSERT_FALSE(err2) << err2.Text();
  EXPECT_TRUE(second.Reused);
  EXPECT_EQ(second.HTML, "<html>https://a.test/two</html>") << "the wipe on return dropped the first page's cookies";
  EXPECT_EQ(w_->made, 1);
  EXPECT_EQ(w_->wiped, 2);
  EXPECT_EQ(w_->loads, (std::vector<std::string>{"https://a.test/one", "about:blank", "https://a.test/two", "about:blank"}));
  EXPECT_EQ(r.Views(), 1);

  auto html = r.RenderCookies({}, "https://a.test/three", cookies);
  ASSERT_TRUE(html.has_value()) << html.error().Text();
  EXPECT_EQ(*html, "<html>https://a.test/three cookie:sid</html>");
}

TEST_F(RenderTest, AViewThatCannotTakeCookiesRendersWithoutThem) {
  Renderer r(opts(), factoryOf(w_, false));
  auto html = r.RenderCookies({}, "https://a.test/one", {{.Name = "sid", .Value = "1", .Domain = "a.test"}});
  ASSERT_TRUE(html.has_value()) << html.error().Text();
  EXPECT_EQ(*html, "<html>https://a.test/one</html>");
}

TEST_F(RenderTest, AnIdleViewLivesItsIdleTimeAfterItsLastRender) {
  Renderer r(opts(), factoryOf(w_));
  ASSERT_TRUE(r.Render({}, "https://a.test/one").has_value());
  clock_.Advance(59s);
  ASSERT_TRUE(r.Render({}, "https://a.test/two").has_value());
  clock_.Advance(59s);
  EXPECT_EQ(r.Views(), 1) << "the second render started the idle time again";
  EXPECT_EQ(w_->closed, 0);
  clock_.Advance(1s);
  EXPECT_EQ(r.Views(), 0);
  EXPECT_EQ(w_->closed, 1);
}

TEST_F(RenderTest, CloseDuringARenderLetsItFinishAndDestroysItsView) {
  w_->pages["https://a.test/held"] = Behaviour{.holdLoad = true};
  Renderer r(opts(), factoryOf(w_));
  auto f = start(r, "https://a.test/held");
  Releaser releaseOnReturn{*w_};
  ASSERT_TRUE(w_->waitFor([&] { return w_->held.size() == 1; }));
  r.Close();
  w_->release();
  auto [res, err] = f.get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(res.HTML, "<html>https://a.test/held</html>");
  EXPECT_EQ(r.Views(), 0);
  EXPECT_EQ(w_->closed, 1);
  auto after = r.Render({}, "https://a.test/one");
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::Is(after.error(), ErrRendererClosed));
  EXPECT_EQ(after.error().Text(), "browser: renderer closed");
  EXPECT_EQ(w_->made, 1);
}

TEST_F(RenderTest, FailuresDestroyTheView) {
  struct Case {
    std::string name;
    Behaviour page;
    std::string want;
    bool loaded;  // the result tells the load time
  };
  const Case cases[] = {
      {"gone before load", {.gone = "crashed"}, "browser: the page's process died: crashed", false},
      {"load fails", {.loadError = "browser: net::ERR_CONNECTION_REFUSED"}, "browser: net::ERR_CONNECTION_REFUSED", false},
      {"navigation refused", {.refuse = true}, "ext.permission", false},
  };
  for (const Case& c : cases) {
    auto w = std::make_shared<World>();
    w->pages["https://a.test/p"] = c.page;
    Renderer r(opts(), factoryOf(w));
    auto [res, err] = r.RenderWith({}, "https://a.test/p", {});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(model::ErrorOf(err) ? model::CodeOf(err) : err.Text(), c.want) << c.name;
    EXPECT_TRUE(res.HTML.empty()) << c.name;
    EXPECT_EQ(r.Views(), 0) << c.name;
    EXPECT_EQ(w->closed, 1) << c.name;
  }
  EXPECT_TRUE(base::Is(base::Errorf("%w: %s", ErrPageProcessGone, "x"), ErrPageProcessGone));
}

TEST_F(RenderTest, FailuresBeforeAViewIsLoaded) {
  {
    auto w = std::make_shared<World>();
    w->factoryError = base::New("browser: no system web view");
    Renderer r(opts(), factoryOf(w));
    auto [res, err] = r.RenderWith({}, "https://a.test/p", {});
    EXPECT_EQ(err.Text(), "browser: no system web view");
    EXPECT_EQ(r.Views(), 0) << "the count is restored";
  }
  {
    auto w = std::make_shared<World>();
    w->cookieError = base::New("the store is gone");
    Renderer r(opts(), factoryOf(w));
    auto [res, err] = r.RenderWith({}, "https://a.test/p", {{.Name = "a", .Value = "1", .Domain = "a.test"}});
    EXPECT_EQ(err.Text(), "browser: giving the page its cookies: the store is gone");
    EXPECT_EQ(r.Views(), 0);
    EXPECT_EQ(w->closed, 1);
    EXPECT_TRUE(w->loads.empty());
  }
  {
    auto w = std::make_shared<World>();
    Options o = opts();
    o.UIThread = [] { return true; };
    Renderer r(o, factoryOf(w));
    auto [res, err] = r.RenderWith({}, "https://a.test/p", {});
    EXPECT_TRUE(base::Is(err, ErrOnUIThread));
    EXPECT_EQ(w->made, 0);
  }
}

TEST_F(RenderTest, AFailedWipeOnReturnKeepsTheResultAndDestroysTheView) {
  w_->wipeError = base::New("cannot wipe");
  Renderer r(opts(), factoryOf(w_));
  auto [res, err] = r.RenderWith({}, "https://a.test/p", {});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(res.HTML, "<html>https://a.test/p</html>");
  EXPECT_EQ(r.Views(), 0);
}

TEST_F(RenderTest, APageThatKeepsARequestOpenGivesItsHTMLAfterSettle) {
  w_->pages["https://a.test/busy"] = Behaviour{.pending = 1};
  w_->pages["https://a.test/blank"] = Behaviour{};
  Renderer r(opts(), factoryOf(w_));
  auto f = start(r, "https://a.test/busy");
  auto [res, err] = drive(f, *w_);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(res.Quiet);
  EXPECT_EQ(res.HTML, "<html>https://a.test/busy</html>");
  EXPECT_EQ(res.Snapshot.Pending, 1);
  EXPECT_GE(res.Total, 8s);
}

TEST_F(RenderTest, ReadinessRule) {
  struct Case {
    std::string name;
    Behaviour page;
    bool quiet;
  };
  const Case cases[] = {
      {"settled", {}, true},
      {"still loading", {.ready = "interactive"}, false},
      {"changed lately", {.idleMS = 699}, false},
      {"quiet exactly long enough", {.idleMS = 700}, true},
      {"polls failing for a while", {.failingPolls = 3}, true},
  };
  for (const Case& c : cases) {
    auto w = std::make_shared<World>();
    w->pages["https://a.test/p"] = c.page;
    Renderer r(opts(), factoryOf(w));
    auto f = start(r, "https://a.test/p", {}, w);
    auto [res, err] = drive(f, *w);
    ASSERT_FALSE(err) << c.name << ": " << err.Text();
    EXPECT_EQ(res.Quiet, c.quiet) << c.name;
    EXPECT_EQ(res.HTML, "<html>https://a.test/p</html>") << c.name;
  }
}

TEST_F(RenderTest, APageOnAnAboutAddressNeverCountsAsReady) {
  Renderer r(opts(), factoryOf(w_));
  auto f = start(r, "about:srcdoc");
  auto [res, err] = drive(f, *w_);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(res.Quiet);
  EXPECT_EQ(res.URL, "about:srcdoc");
}

TEST_F(RenderTest, TheCallersCancellationEndsTheRender) {
  w_->pages["https://a.test/held"] = Behaviour{.holdLoad = true};
  Renderer r(opts(), factoryOf(w_));
  const base::Error gaveUp = base::New("gave up");
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  auto f = start(r, "https://a.test/held", ctx);
  Releaser releaseOnReturn{*w_};
  ASSERT_TRUE(w_->waitFor([&] { return w_->held.size() == 1; }));
  cancel(gaveUp);
  auto [res, err] = f.get();
  EXPECT_TRUE(err.SameAs(gaveUp)) << err.Text();
  EXPECT_EQ(r.Views(), 0);
}

TEST_F(RenderTest, ViewsAreHeldToTheRendersHostTest) {
  Renderer r(opts(), factoryOf(w_));
  rules::HostTest plugin = [](std::string_view h) { return h == "cdn.test"; };
  ASSERT_TRUE(r.Render(rules::WithRenderHostTest(base::Background(), plugin), "https://a.test/p").has_value());
  ASSERT_TRUE(r.Render({}, "https://Own.Test:8443/p").has_value());
  ASSERT_EQ(w_->guards.size(), 2u);
  EXPECT_TRUE(w_->guards[0]("cdn.test"));
  EXPECT_FALSE(w_->guards[0]("a.test")) << "the context's test, not the address's host";
  EXPECT_TRUE(w_->guards[1]("own.test")) << "without a test on the context: the address's own host";
  EXPECT_FALSE(w_->guards[1]("other.test"));
}

}  // namespace
}  // namespace wendloft::browser
