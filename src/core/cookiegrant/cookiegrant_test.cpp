/*
 * Checks the grant table, the audit, the in-memory backend, the task source and the gate that
 * joins them. Time comes from a fake clock that moves only when a test advances it, so window
 * limits are hit to the second. Storage failures come from a backend that can be switched to fail
 * and back while its stored rows stay readable. The gate tests share a fixture in which the audit
 * alone uses that backend, and they compare both the cookies handed out and the audit rows left
 * behind. The last test runs requests and changes from several threads at once.
 */
#include "core/cookiegrant/cookiegrant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logx/capture.h"
#include "testing/fake_clock.h"

namespace wendloft::cookiegrant {
namespace {

using std::chrono::seconds;

// A Memory that fails every operation while `fail` is set and notes the count Uses was given.
class FlakyBackend final : public Backend {
 public:
  // The failure check comes before the inner call, so a failed operation leaves the stored rows as
  // they were. The other overrides work the same way.
  base::Error AppendUse(const Use& use, std::int64_t keep) override {
    if (fail) return Broken();
    return mem.AppendUse(use, keep);
  }
  base::Error DeleteGrants(std::string_view plugin) override {
    if (fail) return Broken();
    return mem.DeleteGrants(plugin);
  }
  base::Result<std::vector<Row>> Grants() override {
    if (fail) return base::Fail(Broken());
    return mem.Grants();
  }
  base::Error SaveGrant(const Row& row) override {
    if (fail) return Broken();
    return mem.SaveGrant(row);
  }
  base::Result<std::vector<Use>> Uses(std::string_view plugin, std::int64_t count) override {
    // Noted before the failure check, so the count is seen even when the call fails.
    asked = count;
    if (fail) return base::Fail(Broken());
    return mem.Uses(plugin, count);
  }

  // Reads the inner Memory directly, so it works while fail is set and leaves asked alone. The
  // limit of 1048576 is far above the number of rows a test stores, and an empty plugin name
  // selects all plugins.
  std::vector<Use> All() { return *mem.Uses("", 1 << 20); }

  static base::Error Broken() { return base::New("backend: disk full"); }

  Memory mem;
  // Atomic because the concurrent test reaches this backend from several threads.
  std::atomic<bool> fail = false;
  std::atomic<std::int64_t> asked = 0;
};

// Filters by host as TaskSource does, but under a name the test chooses, so audit rows can show
// which source contributed.
class ListSource final : public Source {
 public:
  ListSource(std::string name, std::vector<model::Cookie> cookies) : name_(std::move(name)), cookies_(cookies) {}
  std::vector<model::Cookie> Cookies(std::string_view host) const override {
    std::vector<model::Cookie> out;
    for (const auto& c : cookies_) {
      if (c.AppliesTo(host)) out.push_back(c);
    }
    return out;
  }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::vector<model::Cookie> cookies_;
};

// Passing null gives the table a Memory of its own. A failed load is reported without stopping the
// test and yields null, which is why most callers assert on the result.
std::unique_ptr<Grants> MustGrants(std::shared_ptr<Backend> b, base::Clock& clock) {
  auto g = NewGrants(std::move(b), clock);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().Text());
  return g ? std::move(*g) : nullptr;
}

base::URL MustURL(std::string_view text) {
  auto u = base::ParseURL(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : base::URL{};
}

// Reduces cookies to their values in the order given, so one comparison checks both the choice of
// cookies and their order.
std::vector<std::string> Values(const std::vector<model::Cookie>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c.Value);
  return out;
}

TEST(Grants, Allowed) {
  struct Change {
    const char* plugin;
    const char* domain;
    bool grant;  // else revoke
  };
  // Each case asks for plugin "p", so changes made for "other" must have no effect on the answer.
  struct {
    const char* name;
    std::vector<std::string> installed;
    std::vector<Change> changes;
    const char* host;
    const char* want;  // empty: not allowed
  } cases[] = {
      {"subdomain of the install-time domain", {"site.test"}, {}, "media.site.test", "site.test"},
      {"same suffix, other name", {"site.test"}, {}, "badsite.test", ""},
      {"host in another case with a trailing dot", {"site.test"}, {}, "Site.TEST.", "site.test"},
      {"install-time domain in another form", {"SITE.test."}, {}, "media.site.test", "site.test"},
      {"revoked install-time domain", {"site.test"}, {{"p", "site.test", false}}, "media.site.test", ""},
      {"revoked as typed in another form", {"site.test"}, {{"p", "Site.Test.", false}}, "media.site.test", ""},
      {"revoked narrower domain keeps the broader one",
       {"site.test", "a.site.test"},
       {{"p", "a.site.test", false}},
       "x.a.site.test",
       "site.test"},
      {"granted row beyond install", {}, {{"p", "video.site.test", true}}, "cdn.video.site.test", "video.site.test"},
      {"longest covering domain wins", {"site.test"}, {{"p", "video.site.test", true}}, "cdn.video.site.test",
       "video.site.test"},
      {"a broader domain after a narrower one", {"video.site.test", "site.test"}, {}, "cdn.video.site.test",
       "video.site.test"},
      {"a broader granted row after a narrower install-time domain", {"video.site.test"}, {{"p", "site.test", true}},
       "cdn.video.site.test", "video.site.test"},
      {"granted again after a revoke", {}, {{"p", "site.test", false}, {"p", "site.test", true}}, "a.site.test",
       "site.test"},
      {"another plugin's grant", {}, {{"other", "site.test", true}}, "a.site.test", ""},
      {"another plugin's revoke", {"site.test"}, {{"other", "site.test", false}}, "a.site.test", "site.test"},
      {"IP address by an equal domain", {"192.0.2.1"}, {}, "192.0.2.1", "192.0.2.1"},
      {"IP address by a suffix", {"0.2.1"}, {}, "192.0.2.1", ""},
      {"IP address by a granted suffix", {}, {{"p", "2.1", true}}, "192.0.2.1", ""},
      {"empty host", {"site.test"}, {}, "", ""},
      {"empty install-time domain", {""}, {}, "site.test", ""},
      {"non-ASCII host against its xn-- domain", {"xn--mnchen-3ya.test"}, {}, "www.münchen.test",
       "xn--mnchen-3ya.test"},
  };
  // A fresh table for each case keeps grants and revokes from leaking into the next one.
  for (const auto& c : cases) {
    testing::FakeClock clock;
    auto g = MustGrants(nullptr, clock);
    ASSERT_TRUE(g);
    // Applied in list order, which matters for the case that revokes a domain and then grants it
    // again: the later row replaces the earlier.
    for (const auto& ch : c.changes) {
      base::Error err = ch.grant ? g->Grant(ch.plugin, ch.domain) : g->Revoke(ch.plugin, ch.domain);
      ASSERT_FALSE(err) << err.Text();
    }
    auto [domain, allowed] = g->Allowed("p", c.installed, c.host);
    // An empty want stands for a refusal, so the flag and the domain are both checked against the
    // one field.
    EXPECT_EQ(allowed, *c.want != '\0') << c.name;
    EXPECT_EQ(domain, c.want) << c.name;
  }
}

TEST(Grants, ChangesReachTheBackendFirstAndSurviveAReload) {
  testing::FakeClock clock;
  auto b = std::make_shared<FlakyBackend>();
  auto g = MustGrants(b, clock);
  ASSERT_TRUE(g);
  // The domain is typed in mixed case with a trailing dot; the expected rows below hold it as
  // "video.site.test", which shows that it is normalised before it is stored.
  ASSERT_FALSE(g->Grant("p2", "Video.Site.Test."));
  // Separates the change times: p2's row keeps the start time, while the three p1 rows get the
  // start plus 5 s.
  clock.Advance(seconds(5));
  ASSERT_FALSE(g->Revoke("p1", "b.test"));
  ASSERT_FALSE(g->Grant("p1", "a.test"));
  ASSERT_FALSE(g->Revoke("p1", "c.test"));

  const base::Time t0 = testing::FakeClock::kStart, t5 = t0 + seconds(5);
  // Sorted by plugin and then domain, not by time of change: p2 was granted first but comes last.
  const std::vector<Row> want{{"p1", "a.test", "granted", t5},
                              {"p1", "b.test", "revoked", t5},
                              {"p1", "c.test", "revoked", t5},
                              {"p2", "video.site.test", "granted", t0}};
  EXPECT_EQ(g->Rows(), want);
  EXPECT_EQ(g->Revoked("p1"), (std::vector<std::string>{"b.test", "c.test"}));
  EXPECT_TRUE(g->Revoked("p2").empty());

  // A second table over the same backend sees only what was really stored, so equal rows prove
  // that the changes got there, times included.
  auto again = MustGrants(b, clock);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Rows(), want);
  EXPECT_EQ(again->Allowed("p2", {}, "cdn.video.site.test").first, "video.site.test");

  ASSERT_FALSE(g->Forget("p1"));
  EXPECT_EQ(g->Rows(), (std::vector<Row>{want[3]}));
  // Loaded anew once more, to show that Forget removed p1's rows from storage and not just from
  // the first table.
  EXPECT_EQ(MustGrants(b, clock)->Rows(), (std::vector<Row>{want[3]}));
}

TEST(Grants, FailedBackendLeavesTheTableAsItWas) {
  testing::FakeClock clock;
  auto b = std::make_shared<FlakyBackend>();
  auto g = MustGrants(b, clock);
  ASSERT_TRUE(g);
  ASSERT_FALSE(g->Grant("p", "site.test"));
  // Taken while the backend still works, as the state that the three failed changes below must
  // leave alone.
  const auto before = g->Rows();

  b->fail = true;
  EXPECT_TRUE(g->Revoke("p", "site.test"));
  EXPECT_TRUE(g->Grant("p", "other.test"));
  EXPECT_TRUE(g->Forget("p"));
  EXPECT_EQ(g->Rows(), before);
  // The failed revoke must not take away the grant, and on the next line the failed grant must not
  // give a new one.
  EXPECT_TRUE(g->Allowed("p", {}, "a.site.test").second);
  EXPECT_FALSE(g->Allowed("p", {}, "other.test").second);

  // Calls NewGrants directly, since MustGrants would count the expected load failure as a test
  // failure.
  auto failed = NewGrants(b, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "backend: disk full");

  b->fail = false;
  // Storage is checked as well as memory: after recovery a new table loads the same single row.
  EXPECT_EQ(MustGrants(b, clock)->Rows(), before);
}

TEST(Audit, EqualUsesWithinTheWindowAreRecordedOnce) {
  const Use base{{}, "p", "site.test", "fetch", "browser:default", "t1"};
  Use otherTask = base;
  otherTask.Task = "t2";
  // The cases sit on both sides of the 60 s limit, and the last differs in the task alone, which
  // is enough to make it another use even with no time between.
  struct {
    const char* name;
    seconds apart;
    Use second;
    bool recorded;
  } cases[] = {
      {"59 s apart", seconds(59), base, false},
      {"60 s apart", seconds(60), base, true},
      {"another task at once", seconds(0), otherTask, true},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    auto b = std::make_shared<FlakyBackend>();
    Audit a(b, kKeep, kWindow, clock);
    Use first = base;
    first.Time = base::Time{} + seconds(12345);  // ignored: the audit stamps its own time
    auto [ok, err] = a.Record(first);
    ASSERT_TRUE(ok) << c.name;
    ASSERT_FALSE(err);
    clock.Advance(c.apart);
    auto [again, err2] = a.Record(c.second);
    EXPECT_FALSE(err2);
    EXPECT_EQ(again, c.recorded) << c.name;

    auto rows = b->All();
    // A suppressed repeat leaves one row, so front and back below are then the same row.
    ASSERT_EQ(rows.size(), c.recorded ? 2u : 1u) << c.name;
    // Rows come newest first, so the back is the first use, stamped with the clock's start and not
    // with the 12345 s set above.
    EXPECT_EQ(rows.back().Time, testing::FakeClock::kStart) << c.name;
    // The front is the second use when that was recorded: start plus 60 s in the second case, and
    // the plain start in the third, where no time passed.
    EXPECT_EQ(rows.front().Time, testing::FakeClock::kStart + (c.recorded ? c.apart : seconds(0))) << c.name;
  }
}

TEST(Audit, FailedAppendIsNotRemembered) {
  testing::FakeClock clock;
  auto b = std::make_shared<FlakyBackend>();
  Audit a(b, kKeep, kWindow, clock);
  const Use u{{}, "p", "site.test", "exec", "task", ""};
  b->fail = true;
  auto [ok, err] = a.Record(u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.Text(), "backend: disk full");
  b->fail = false;
  // The clock has not moved since the failure. Had the failed attempt been remembered, this call
  // would be taken for a repeat and skipped.
  EXPECT_TRUE(a.Record(u).first);
  // Now that the append has succeeded, the same use at the same time is a repeat.
  EXPECT_FALSE(a.Record(u).first);
  EXPECT_EQ(b->All().size(), 1u);
}

TEST(Audit, PruningKeepsUsesInsideTheWindow) {
  testing::FakeClock clock;
  auto b = std::make_shared<FlakyBackend>();
  // A keep of 0 turns off trimming of stored rows, so only the memory of recent uses is under
  // test.
  Audit a(b, 0, kWindow, clock);
  auto use = [](std::size_t i) { return Use{{}, "p", "site.test", "fetch", "task", "t" + std::to_string(i)}; };
  // Fills that memory with 4096 different uses, all at the start time. The check runs before each
  // insert, so the size seen reaches at most 4095 here and nothing is pruned yet.
  for (std::size_t i = 0; i < kSeenPrune; ++i) ASSERT_TRUE(a.Record(use(i)).first);
  clock.Advance(seconds(59));
  ASSERT_TRUE(a.Record(use(kSeenPrune)).first);  // prunes, but nothing is old enough yet
  // Use 0 is 59 s old, so it must still be remembered after the pruning pass.
  EXPECT_FALSE(a.Record(use(0)).first);
  clock.Advance(seconds(1));
  // At 60 s the first 4096 entries have reached the window and go, while the use recorded at 59 s
  // is only 1 s old and stays.
  ASSERT_TRUE(a.Record(use(kSeenPrune + 1)).first);  // prunes the first batch
  EXPECT_TRUE(a.Record(use(0)).first);
  // Still a repeat, which shows that pruning goes by age and does not simply empty the map.
  EXPECT_FALSE(a.Record(use(kSeenPrune)).first);
}

TEST(Audit, UsesCountIsBounded) {
  struct {
    std::int64_t count, asked;
  } cases[] = {{0, kDefaultUses}, {-3, kDefaultUses}, {7, 7}, {kMaxUses, kMaxUses}, {20000, kMaxUses}};
  for (const auto& c : cases) {
    auto b = std::make_shared<FlakyBackend>();
    Audit a(b);
    ASSERT_TRUE(a.Uses("", c.count).has_value());
    // Compares the count that reached the backend, so the bounds are checked without storing
    // thousands of rows.
    EXPECT_EQ(b->asked, c.asked) << c.count;
  }
  auto b = std::make_shared<FlakyBackend>();
  b->fail = true;
  auto r = Audit(b).Uses("p", 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "backend: disk full");
}

TEST(Memory, KeepsTheNewestUsesAndFiltersByPlugin) {
  Memory m;
  const char* plugins[] = {"a", "b", "a", "b", "a"};
  for (int i = 0; i < 5; ++i) {
    // With a keep of 3, the appends of t3 and t4 push out t0 and t1, leaving t2, t3 and t4.
    ASSERT_FALSE(m.AppendUse(Use{{}, plugins[i], "site.test", "fetch", "task", "t" + std::to_string(i)}, 3));
  }
  auto tasks = [](const std::vector<Use>& uses) {
    std::vector<std::string> out;
    for (const auto& u : uses) out.push_back(u.Task);
    return out;
  };
  EXPECT_EQ(tasks(*m.Uses("", 10)), (std::vector<std::string>{"t4", "t3", "t2"}));
  // Trimming counts the rows of all plugins together: "a" made three uses, but t0 is gone, so two
  // remain.
  EXPECT_EQ(tasks(*m.Uses("a", 10)), (std::vector<std::string>{"t4", "t2"}));
  EXPECT_EQ(tasks(*m.Uses("", 2)), (std::vector<std::string>{"t4", "t3"}));
  EXPECT_TRUE(m.Uses("c", 10)->empty());

  ASSERT_FALSE(m.AppendUse(Use{{}, "a", "x.test", "exec", "", "t5"}, 0));  // 0 keeps everything
  // The three rows left from before plus t5.
  EXPECT_EQ(m.Uses("", 10)->size(), 4u);
}

TEST(TaskSource, GivesTheCookiesOfTheHostInListOrder) {
  // The first domain starts with a dot and still covers subdomains; the third cookie is host-only,
  // so it goes to "media.site.test" but not to "cdn.media.site.test" below it.
  TaskSource s({{.Name = "a", .Value = "1", .Domain = ".site.test"},
                {.Name = "b", .Value = "2", .Domain = "other.test"},
                {.Name = "c", .Value = "3", .Domain = "media.site.test", .HostOnly = true}});
  EXPECT_EQ(s.Name(), "task");
  EXPECT_EQ(Values(s.Cookies("media.site.test")), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Values(s.Cookies("cdn.media.site.test")), (std::vector<std::string>{"1"}));
}

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grants get their own Memory rather than the shared backend, so setting backend->fail
    // breaks the audit alone and grants can still be changed.
    grants = MustGrants(nullptr, clock);
    audit = std::make_shared<Audit>(backend, kKeep, kWindow, clock);
    gate = std::make_unique<Gate>(grants, audit, clock);
  }

  Request For(std::string_view url, std::string_view purpose = kFetch, std::string_view task = "") {
    // Plugin "p" with "site.test" granted at install is the common starting point; tests change
    // the returned request where they need something else.
    return Request{"p", {"site.test"}, MustURL(url), std::string(purpose), std::string(task), {}};
  }

  std::int64_t Now() const { return base::UnixSeconds(clock.Now()); }

  // Whether any audit row or log line holds one of the cookie values.
  void ExpectNoValueLeaks(const std::vector<std::string>& values) {
    // Looks for each value as a substring of the text fields, so a value embedded in a longer
    // string is found too.
    for (const Use& u : backend->All()) {
      for (const std::string& v : values) {
        for (const std::string* field : {&u.Plugin, &u.Domain, &u.Purpose, &u.Source, &u.Task}) {
          EXPECT_EQ(field->find(v), std::string::npos) << v << " in audit row " << *field;
        }
      }
    }
    for (const std::string& line : logs.Lines()) {
      for (const std::string& v : values) EXPECT_EQ(line.find(v), std::string::npos) << v << " in " << line;
    }
  }

  // Declared first, so capture starts before the other members are built and ends after they are
  // destroyed.
  logx::CaptureDefault logs{logx::Level::Debug};
  // The grants, the audit and the gate hold references to this clock. Members are destroyed in
  // reverse order, so it must stay declared above them.
  testing::FakeClock clock;
  std::shared_ptr<FlakyBackend> backend = std::make_shared<FlakyBackend>();
  std::shared_ptr<Grants> grants;
  std::shared_ptr<Audit> audit;
  std::unique_ptr<Gate> gate;
};

TEST_F(GateTest, FirstSourceOfACookieWinsAndOnlyContributorsAreNamed) {
  gate->AddSource(std::make_shared<ListSource>(
      "browser:default", std::vector<model::Cookie>{{.Name = "sid", .Value = "browser-sid", .Domain = "site.test"}}));

  Request r = For("https://media.site.test/watch", kFetch, "t1");
  r.Extra.push_back(std::make_shared<TaskSource>(
      std::vector<model::Cookie>{{.Name = "sid", .Value = "task-sid", .Domain = "site.test"}}));
  // Both sources offer "sid" for the same domain and path. The request's own source is asked
  // first, so the browser's value is dropped.
  EXPECT_EQ(Values(gate->Cookies(r)), (std::vector<std::string>{"task-sid"}));

  // Of these three, the first repeats a cookie already taken, the second differs in its domain and
  // the third in its name, so two are added.
  gate->AddSource(std::make_shared<ListSource>(
      "browser:work", std::vector<model::Cookie>{{.Name = "sid", .Value = "work-sid", .Domain = "site.test"},
                                                 {.Name = "sid", .Value = "work-sub", .Domain = "media.site.test"},
                                                 {.Name = "lang", .Value = "work-lang", .Domain = "site.test"}}));
  EXPECT_EQ(Values(gate->Cookies(r)), (std::vector<std::string>{"task-sid", "work-sub", "work-lang"}));

  auto rows = backend->All();
  // No time has passed, yet the second request gives its own row: its source list is different,
  // and the source is part of what makes uses equal.
  ASSERT_EQ(rows.size(), 2u);
  // The older row comes second. It names "task" alone, because "browser:default" had nothing new
  // to add.
  EXPECT_EQ(rows[1], (Use{clock.Now(), "p", "site.test", "fetch", "task", "t1"}));
  EXPECT_EQ(rows[0], (Use{clock.Now(), "p", "site.test", "fetch", "task,browser:work", "t1"}));
  ExpectNoValueLeaks({"task-sid", "browser-sid", "work-sid", "work-sub", "work-lang"});
}

TEST_F(GateTest, PurposeDecidesWhichCookiesGo) {
  // Each cookie fails for a different reason: a foreign path together with Secure, a past expiry,
  // Secure over plain http, or a deeper path. "future" suits all the requests below.
  const std::vector<model::Cookie> jar{
      {.Name = "session", .Value = "v-session", .Domain = "site.test", .Path = "/other", .Secure = true},
      {.Name = "future", .Value = "v-future", .Domain = "site.test", .Expires = Now() + 3600},
      {.Name = "expired", .Value = "v-expired", .Domain = "site.test", .Expires = Now() - 1},
      {.Name = "secure", .Value = "v-secure", .Domain = "site.test", .Secure = true},
      {.Name = "deep", .Value = "v-deep", .Domain = "site.test", .Path = "/a/b"},
  };
  gate->AddSource(std::make_shared<ListSource>("browser:default", jar));
  struct {
    const char* url;
    std::string_view purpose;
    std::vector<std::string> want;
  } cases[] = {
      {"http://site.test/a/b/c", kExec, {"v-session", "v-future", "v-secure", "v-deep"}},
      {"http://site.test/a/b/c", kFetch, {"v-deep", "v-future"}},
      {"https://site.test/a/b/c", kFetch, {"v-deep", "v-future", "v-secure"}},
      {"https://site.test/other/x", kRender, {"v-session", "v-future", "v-secure"}},
  };
  for (const auto& c : cases) {
    // The two fetch cases are equal uses for the audit, so the second adds no row, and its cookies
    // must be handed out all the same.
    EXPECT_EQ(Values(gate->Cookies(For(c.url, c.purpose))), c.want) << c.url << " " << c.purpose;
  }
}

TEST_F(GateTest, NothingGoesOrIsRecordedWithoutAGrantOrACookie) {
  gate->AddSource(std::make_shared<ListSource>(
      "browser:default", std::vector<model::Cookie>{{.Name = "sid", .Value = "v1", .Domain = "site.test"},
                                                    {.Name = "sid", .Value = "v2", .Domain = "badsite.test"}}));
  // "badsite.test" ends in the same letters as the granted "site.test" but is not a subdomain of
  // it, so the cookie stored for it stays back.
  EXPECT_TRUE(gate->Cookies(For("https://badsite.test/")).empty());
  EXPECT_EQ(Values(gate->Cookies(For("https://any.site.test/"))), (std::vector<std::string>{"v1"}));
  Request noURL = For("https://site.test/");
  noURL.URL.reset();
  EXPECT_TRUE(gate->Cookies(noURL).empty());
  Request otherPlugin = For("https://site.test/");
  otherPlugin.Plugin = "q";
  // The install-time domains travel in the request, so without this line plugin "q" would be
  // allowed like "p".
  otherPlugin.Installed.clear();
  EXPECT_TRUE(gate->Cookies(otherPlugin).empty());
  // The revoke outweighs the install-time "site.test" that the next request still carries.
  ASSERT_FALSE(grants->Revoke("p", "site.test"));
  EXPECT_TRUE(gate->Cookies(For("https://site.test/")).empty());
  // Of all the requests so far, only the one for "any.site.test" handed something out, and it left
  // the single row.
  EXPECT_EQ(backend->All().size(), 1u);

  // Allowed, but no source has a cookie for the host.
  ASSERT_FALSE(grants->Grant("p", "empty.test"));
  Request empty = For("https://empty.test/");
  // The grant lets this request through, but the gate returns before the audit when it has
  // gathered no cookie.
  EXPECT_TRUE(gate->Cookies(empty).empty());
  EXPECT_EQ(backend->All().size(), 1u);

  Gate noGrants(nullptr, audit, clock);
  noGrants.AddSource(std::make_shared<ListSource>(
      "browser:default", std::vector<model::Cookie>{{.Name = "sid", .Value = "v1", .Domain = "site.test"}}));
  EXPECT_TRUE(noGrants.Cookies(For("https://site.test/")).empty());
}

TEST_F(GateTest, AuditNamesTheGrantDomainAndAGateWithoutAuditStillHandsOut) {
  const std::vector<model::Cookie> jar{{.Name = "sid", .Value = "v1", .Domain = "media.site.test"}};
  gate->AddSource(std::make_shared<ListSource>("browser:default", jar));
  ASSERT_EQ(gate->Cookies(For("https://media.site.test/", kRender, "t9")).size(), 1u);
  auto rows = backend->All();
  ASSERT_EQ(rows.size(), 1u);
  // The row names the domain that was granted, not the narrower "media.site.test" of the host and
  // the cookie.
  EXPECT_EQ(rows[0].Domain, "site.test");
  EXPECT_EQ(rows[0].Purpose, "render");

  Gate quiet(grants, nullptr, clock);
  quiet.AddSource(std::make_shared<ListSource>("browser:default", jar));
  EXPECT_EQ(Values(quiet.Cookies(For("https://media.site.test/", kFetch, "t10"))), (std::vector<std::string>{"v1"}));
  // Still the row from before: the hand-out through the gate without an audit left none.
  EXPECT_EQ(backend->All().size(), 1u);
}

TEST_F(GateTest, FailingAuditHandsOutNothingUntilItRecovers) {
  gate->AddSource(std::make_shared<ListSource>(
      "browser:default",
      std::vector<model::Cookie>{{.Name = "sid", .Value = "secret-session-value", .Domain = "site.test"}}));
  const Request r = For("https://site.test/", kFetch, "t1");

  backend->fail = true;
  EXPECT_TRUE(gate->Cookies(r).empty());
  // Read from the inner Memory, because the backend itself still fails at this point.
  EXPECT_TRUE(backend->mem.Uses("", 10)->empty());
  // The gate logs a warning when it holds cookies back for this reason.
  EXPECT_FALSE(logs.Lines().empty());

  backend->fail = false;
  EXPECT_EQ(Values(gate->Cookies(r)), (std::vector<std::string>{"secret-session-value"}));
  auto rows = backend->All();
  ASSERT_EQ(rows.size(), 1u);
  // The clock has not moved, so this row exists only because the failed attempt was not remembered
  // as a recent use.
  EXPECT_EQ(rows[0], (Use{clock.Now(), "p", "site.test", "fetch", "browser:default", "t1"}));
  // The log lines searched here include the warning from the failed attempt, written while the
  // gate held the cookie.
  ExpectNoValueLeaks({"secret-session-value"});
}

// Many plugin calls at once: equal uses are still recorded once, and grant changes and new
// sources race with decisions safely.
TEST_F(GateTest, ConcurrentRequests) {
  gate->AddSource(std::make_shared<ListSource>(
      "browser:default", std::vector<model::Cookie>{{.Name = "sid", .Value = "v1", .Domain = "site.test"}}));
  std::atomic<int> empty = 0;
  {
    // The threads are joined at the end of this block, so the checks after it see the final state.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 50; ++j) {
          // Six threads make 300 equal requests in all. "site.test" is never revoked, so none of
          // them may come back empty.
          if (gate->Cookies(For("https://a.site.test/", kFetch, "t1")).empty()) empty++;
        }
      });
    }
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        // These domains do not cover "a.site.test", so the changes contend for the table's lock
        // without altering the answer.
        ASSERT_FALSE(grants->Grant("p", "x" + std::to_string(j) + ".test"));
        ASSERT_FALSE(grants->Revoke("p", "y" + std::to_string(j) + ".test"));
        // A source without cookies is never named in a row, so the requests stay equal however
        // many of these have been added.
        gate->AddSource(std::make_shared<TaskSource>(std::vector<model::Cookie>{}));
        (void)grants->Rows();
        (void)audit->Uses("p", 0);
      }
    });
  }
  EXPECT_EQ(empty, 0);
  // The fake clock stands still, so all 300 requests fall within one window and give one row.
  EXPECT_EQ(backend->All().size(), 1u);
  // One revoked row for each of the 50 "y" domains; the granted "x" rows are not listed.
  EXPECT_EQ(grants->Revoked("p").size(), 50u);
}

}  // namespace
}  // namespace wendloft::cookiegrant
