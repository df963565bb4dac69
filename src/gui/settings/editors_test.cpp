// The settings editors over the demo client without a window: the after-download steps, the
// scheduled speed limits and the proxies by domain, each edit read back from the node.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "api/fake_client.h"
#include "base/json_codec.h"
#include "client/demo/demo.h"
#include "gui/settings/page.h"
#include "gui/settings/post_steps.h"
#include "gui/settings/proxy_rules.h"
#include "gui/settings/schedule.h"
#include "gui/viewmodel/recording_test.h"
#include "i18n/i18n.h"
#include "testing/fake_clock.h"

namespace wendloft::settings::editors_tests {
namespace {

using config::PostStep;
using config::SpeedPeriod;

class EditorsTest : public ::testing::Test {
 protected:
  EditorsTest() { i18n::SetLanguage("en"); }

  // Stores a record as another caller would, then opens the page over it.
  Page open(const std::function<void(config::Settings&)>& change = nullptr) {
    config::Settings s = demo->Settings();
    if (change) change(s);
    EXPECT_FALSE(demo->SetSettings(s));
    node->Clear();
    Page p{.Client = node.get()};
    p.prepare();
    return p;
  }
  int writes() const {
    int n = 0;
    for (const auto& c : node->Calls()) n += c.op == "SetSettings" ? 1 : 0;
    return n;
  }
  config::Settings stored() { return demo->Settings(); }

  testing::FakeClock clock;
  std::shared_ptr<demo::Client> demo = std::make_shared<demo::Client>(clock, 5);
  std::shared_ptr<viewmodel::Recording> node = std::make_shared<viewmodel::Recording>(demo);
};

std::vector<std::string> ids(const std::vector<PostRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}
std::vector<std::string> ids(const std::vector<PostStep>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.ID + (s.On ? "+" : "-"));
  return out;
}

// --- after-download steps

TEST_F(EditorsTest, ThePlanShowsTheStoredStepsWithTheDefaultsInTheirPlaces) {
  struct Case {
    const char* name;
    std::vector<PostStep> stored;
    bool classify;
    std::vector<std::string> rows;
    std::vector<bool> on;
  };
  const std::vector<Case> cases = {
      {"empty, sorting on", {}, true, {"verify", "extract", "classify"}, {true, false, true}},
      {"empty, sorting off", {}, false, {"verify", "extract", "classify"}, {true, false, false}},
      {"extract follows its nearest earlier default",
       {{"classify", true}, {"verify", true}},
       true,
       {"classify", "verify", "extract"},
       {true, true, false}},
      {"a classify step off shows off while Classify is on",
       {{"classify", false}},
       true,
       {"verify", "extract", "classify"},
       {true, false, false}},
      {"a step not installed keeps its place after the defaults before it",
       {{"extract", true}, {"scan", true}},
       false,
       {"verify", "extract", "classify", "scan"},
       {true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p = open([&](config::Settings& s) {
      s.PostSteps = c.stored;
      s.Classify = c.classify;
    });
    const auto rows = postRows(p.s);
    EXPECT_EQ(ids(rows), c.rows);
    ASSERT_EQ(rows.size(), c.on.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].on, c.on[i]) << rows[i].id;
      EXPECT_EQ(rows[i].up, i > 0);
      EXPECT_EQ(rows[i].down, i + 1 < rows.size());
      EXPECT_EQ(rows[i].deleteRow, rows[i].id == "extract" && rows[i].on);
    }
    EXPECT_EQ(rows.front().key, c.rows.front() == "classify" ? "classify" : "post-" + c.rows.front());
    EXPECT_EQ(writes(), 0);
  }
}

TEST_F(EditorsTest, EachStepEditWritesTheWholePlanOnce) {
  struct Case {
    const char* name;
    std::vector<PostStep> stored;
    bool classify;
    std::function<bool(Page&)> edit;
    std::vector<std::string> want;  // PostSteps with their flags
    bool classifyAfter;
    int writes = 1;  // one per edit
  };
  const std::vector<Case> cases = {
      {"extract up from an empty plan", {}, true, [](Page& p) { return movePostStep(p, "extract", -1); },
       {"extract-", "verify+", "classify+"}, true},
      {"verify down", {}, true, [](Page& p) { return movePostStep(p, "verify", 1); },
       {"extract-", "verify+", "classify+"}, true},
      {"classify off keeps its step on", {}, true, [](Page& p) { return flipPostStep(p, "classify"); },
       {"verify+", "extract-", "classify+"}, false},
      {"classify on with Classify off", {}, false, [](Page& p) { return flipPostStep(p, "classify"); },
       {"verify+", "extract-", "classify+"}, true},
      {"a classify step off switched on sets both", {{"classify", false}}, true,
       [](Page& p) { return flipPostStep(p, "classify"); }, {"verify+", "extract-", "classify+"}, true},
      {"extract on", {}, false, [](Page& p) { return flipPostStep(p, "extract"); },
       {"verify+", "extract+", "classify+"}, false},
      {"a step not installed moves, switches and stays", {{"scan", true}}, false,
       [](Page& p) { return movePostStep(p, "scan", -1) && flipPostStep(p, "scan"); },
       {"verify+", "extract-", "scan-", "classify+"}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p = open([&](config::Settings& s) {
      s.PostSteps = c.stored;
      s.Classify = c.classify;
    });
    ASSERT_TRUE(c.edit(p));
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(ids(stored().PostSteps), c.want);
    EXPECT_EQ(stored().Classify, c.classifyAfter);
    EXPECT_EQ(writes(), c.writes);
  }
}

TEST_F(EditorsTest, MovesStopAtTheEndsAndUnknownStepsDoNothing) {
  Page p = open([](config::Settings& s) { s.PostSteps = {}; });
  EXPECT_FALSE(movePostStep(p, "verify", -1));
  EXPECT_FALSE(movePostStep(p, "classify", 1));
  EXPECT_FALSE(movePostStep(p, "nowhere", 1));
  EXPECT_FALSE(flipPostStep(p, "nowhere"));
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(stored().PostSteps.empty());
}

TEST_F(EditorsTest, TheDeleteArchiveRowFollowsExtractionAndKeepsItsValue) {
  Page p = open([](config::Settings& s) {
    s.PostSteps = {{"extract", true}};
    s.Extract.DeleteArchive = false;
  });
  ASSERT_TRUE(setDeleteArchive(p, true));
  EXPECT_TRUE(stored().Extract.DeleteArchive);
  EXPECT_FALSE(setDeleteArchive(p, true));  // unchanged: no write
  EXPECT_EQ(writes(), 1);

  ASSERT_TRUE(flipPostStep(p, "extract"));
  const auto rows = postRows(p.s);
  EXPECT_FALSE(rows[1].deleteRow);
  EXPECT_TRUE(stored().Extract.DeleteArchive);
  EXPECT_EQ(ids(stored().PostSteps), (std::vector<std::string>{"verify+", "extract-", "classify+"}));
}

TEST_F(EditorsTest, ARefusedPlanStaysInTheCopyAndGoesWithTheNextWrite) {
  Page p = open();
  node->RefuseSettings(base::New("disk full"));
  ASSERT_TRUE(movePostStep(p, "classify", -1));
  EXPECT_EQ(p.err, "Something went wrong; please try again");
  EXPECT_EQ(ids(p.s.PostSteps), (std::vector<std::string>{"verify+", "classify+", "extract-"}));
  node->RefuseSettings({});
  p.s.SeedMinutes = 30;
  p.apply();
  EXPECT_EQ(ids(stored().PostSteps), (std::vector<std::string>{"verify+", "classify+", "extract-"}));
}

// Records the node would not take from the page, stored by an older version.
TEST(PostStepsOverStoredRecords, DuplicatesAndEmptyIDsDoNotShowAndGoWithTheFirstWrite) {
  i18n::SetLanguage("en");
  api::FakeClient fake;
  config::Settings s = config::Defaults("/home/someone/Downloads");
  s.PostSteps = {{"verify", false}, {"", true}, {"verify", true}, {"extract", true}};
  fake.SetSettingsRecord(s);
  Page p{.Client = &fake};
  p.prepare();
  EXPECT_EQ(ids(postRows(p.s)), (std::vector<std::string>{"verify", "extract", "classify"}));
  EXPECT_FALSE(postRows(p.s)[0].on);
  ASSERT_TRUE(flipPostStep(p, "verify"));
  EXPECT_EQ(ids(fake.stored().PostSteps), (std::vector<std::string>{"verify+", "extract+", "classify+"}));
  EXPECT_EQ(fake.calls().set_settings.size(), 1u);
}

TEST(PostStepText, KnownStepsAreTranslatedAndOthersShowTheirID) {
  i18n::SetLanguage("en");
  EXPECT_EQ(postStepText("verify").title, "Verify the checksum");
  EXPECT_EQ(postStepText("classify").title, "Sort into folders by type");
  EXPECT_EQ(postStepText("extract").hint,
            "Unpacks zip, 7z and RAR files, split volumes too, into a folder beside them. Asks for the password of an "
            "encrypted one");
  EXPECT_EQ(postStepText("scan").title, "scan");
  EXPECT_EQ(postStepText("scan").hint, "A step that is not installed now");
  i18n::SetLanguage("zh-CN");
  EXPECT_EQ(postStepText("extract").title, "解压压缩包");
  EXPECT_EQ(postStepText("scan").title, "scan");
  i18n::SetLanguage("en");
}

// --- scheduled speed limits

std::vector<std::int64_t> days(const config::Settings& s, std::size_t at = 0) { return s.SpeedSchedule.at(at).Days; }

TEST_F(EditorsTest, APeriodIsAddedAndEditedInPlace) {
  Page p = open([](config::Settings& s) { s.SpeedSchedule.clear(); });
  addPeriod(p);
  ASSERT_EQ(stored().SpeedSchedule.size(), 1u);
  const SpeedPeriod added = stored().SpeedSchedule[0];
  EXPECT_EQ(added.Days, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(added.From, 540);
  EXPECT_EQ(added.To, 1080);
  EXPECT_EQ(added.Limit, 2'097'152);
  EXPECT_FALSE(added.Off);
  EXPECT_FALSE(endsNextDay(added));

  struct Step {
    const char* name;
    std::function<bool(Page&)> edit;
    std::function<void(const SpeedPeriod&)> want;
  };
  const std::vector<Step> steps = {
      {"22:00", [](Page& q) { return setPeriodTime(q, 0, false, 22, 0); },
       [](const SpeedPeriod& s) { EXPECT_EQ(s.From, 1320); }},
      {"to 06:00 runs into the next day", [](Page& q) { return setPeriodTime(q, 0, true, 6, 0); },
       [](const SpeedPeriod& s) {
         EXPECT_EQ(s.To, 360);
         EXPECT_TRUE(endsNextDay(s));
       }},
      {"Sunday on", [](Page& q) { return toggleDay(q, 0, 0); },
       [](const SpeedPeriod& s) { EXPECT_EQ(s.Days, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 0})); }},
      {"Monday off", [](Page& q) { return toggleDay(q, 0, 1); },
       [](const SpeedPeriod& s) { EXPECT_EQ(s.Days, (std::vector<std::int64_t>{2, 3, 4, 5, 0})); }},
      {"1.5 MB/s", [](Page& q) { return setPeriodLimit(q, 0, 1.5); },
       [](const SpeedPeriod& s) { EXPECT_EQ(s.Limit, 1'572'864); }},
      {"0.1 MB/s is truncated", [](Page& q) { return setPeriodLimit(q, 0, 0.1); },
       [](const SpeedPeriod& s) { EXPECT_EQ(s.Limit, 104'857); }},
      {"no limit", [](Page& q) { return setPeriodLimit(q, 0, 0); },
       [](const SpeedPeriod& s) {
         EXPECT_EQ(s.Limit, 0);
         EXPECT_EQ(limitUnitKey(s.Limit), "settings.schedule.unlimited");
       }},
      {"switched off dims its days", [](Page& q) { return setPeriodOn(q, 0, false); },
       [](const SpeedPeriod& s) {
         EXPECT_TRUE(s.Off);
         EXPECT_EQ(chipOf(s, 2), Chip::kDimmed);
         EXPECT_EQ(chipOf(s, 1), Chip::kOff);
       }},
      {"on again", [](Page& q) { return setPeriodOn(q, 0, true); },
       [](const SpeedPeriod& s) {
         EXPECT_FALSE(s.Off);
         EXPECT_EQ(chipOf(s, 2), Chip::kOn);
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int before = writes();
    ASSERT_TRUE(s.edit(p));
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(writes(), before + 1);
    s.want(stored().SpeedSchedule.at(0));
  }
  EXPECT_EQ(base::DumpJSON(ToJSON(stored().SpeedSchedule.at(0))).find("\"off\""), std::string::npos);  // left out while false
}

TEST_F(EditorsTest, TheOnlyDayStaysAndEditsOutsideThePeriodsDoNothing) {
  Page p = open([](config::Settings& s) { s.SpeedSchedule = {{.Days = {3}, .From = 60, .To = 120, .Limit = 0}}; });
  EXPECT_FALSE(toggleDay(p, 0, 3));
  EXPECT_EQ(days(stored()), (std::vector<std::int64_t>{3}));
  EXPECT_FALSE(toggleDay(p, 0, 7));
  EXPECT_FALSE(toggleDay(p, 1, 2));
  EXPECT_FALSE(setPeriodTime(p, 0, false, 24, 0));
  EXPECT_FALSE(setPeriodTime(p, 0, false, 1, 0));  // already 01:00
  EXPECT_FALSE(removePeriod(p, 1));
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(removePeriod(p, 0));
  EXPECT_TRUE(stored().SpeedSchedule.empty());
}

TEST_F(EditorsTest, ATwentyFirstPeriodIsRefusedAndAllStayUntilOneGoes) {
  Page p = open([](config::Settings& s) { s.SpeedSchedule.clear(); });
  for (int i = 0; i < 20; ++i) addPeriod(p);
  ASSERT_EQ(p.err, "");
  addPeriod(p);
  EXPECT_EQ(p.err, "A setting is out of its range");
  EXPECT_EQ(p.s.SpeedSchedule.size(), 21u);
  EXPECT_EQ(stored().SpeedSchedule.size(), 20u);
  ASSERT_TRUE(removePeriod(p, 3));
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(stored().SpeedSchedule.size(), 20u);
}

TEST(ScheduleClock, MinutesHoursAndTyping) {
  EXPECT_EQ(timeOfDay(0), (TimeOfDay{0, 0}));
  EXPECT_EQ(timeOfDay(1080), (TimeOfDay{18, 0}));
  EXPECT_EQ(timeOfDay(1439), (TimeOfDay{23, 59}));
  EXPECT_EQ(timeOfDay(1440), (TimeOfDay{0, 0}));
  EXPECT_EQ(limitMB(1'572'864), 1.5);

  struct Hours {
    int h24;
    Hour12 h12;
  };
  for (const Hours& c : std::vector<Hours>{{0, {12, false}}, {9, {9, false}}, {12, {12, true}}, {23, {11, true}}}) {
    SCOPED_TRACE(c.h24);
    EXPECT_EQ(toHour12(c.h24), c.h12);
    EXPECT_EQ(toHour24(c.h12), c.h24);
  }

  struct Keys {
    Typed now;
    int digit, lo, hi;
    Typed want;
  };
  const std::vector<Keys> keys = {
      {{9, false}, 2, 0, 23, {2, true}},  // a first digit that a second can follow waits
      {{2, true}, 2, 0, 23, {22, false}},  // the second completes it
      {{2, true}, 7, 0, 23, {7, false}},   // 27 is no hour: 7 starts afresh, alone
      {{0, false}, 5, 0, 23, {5, false}},  // no hour begins with 5 and a second digit
      {{1, true}, 3, 1, 12, {3, false}},   // 13 on the twelve-hour clock
      {{1, true}, 2, 1, 12, {12, false}},
      {{0, false}, 11, 0, 59, {0, false}},  // not a digit
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(typeDigit(keys[i].now, keys[i].digit, keys[i].lo, keys[i].hi), keys[i].want);
  }
  EXPECT_EQ(wrapStep(23, 1, 0, 23), 0);
  EXPECT_EQ(wrapStep(0, -1, 0, 59), 59);
  EXPECT_EQ(wrapStep(12, 1, 1, 12), 1);
}

// --- proxies by domain

TEST_F(EditorsTest, ALeftDomainTakesItsNormalForm) {
  struct Case {
    const char* typed;
    const char* shown;
    bool refused;
  };
  const std::vector<Case> cases = {
      {" HTTPS://me@Example.COM:8080/x ", "example.com", false},
      {"*.cdn.example.com", "cdn.example.com", false},
      {".example.org.", "example.org", false},
      {"[::1]", "::1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Page p = open([](config::Settings& s) { s.ProxyRules.clear(); });
    ASSERT_TRUE(addRule(p));
    ASSERT_TRUE(typeRuleDomain(p, 0, c.typed));
    EXPECT_FALSE(ruleDomainFocus(p, 0, true, false));  // the focus comes
    EXPECT_EQ(writes(), 0);
    EXPECT_TRUE(ruleDomainFocus(p, 0, false, false));  // and goes
    EXPECT_EQ(p.rules[0].domain, c.shown);
    EXPECT_EQ(writes(), 1);
    if (c.refused) {
      EXPECT_EQ(p.err, "A setting is out of its range");
      EXPECT_TRUE(stored().ProxyRules.empty());
      EXPECT_EQ(p.rules.size(), 1u);  // the draft stays to be mended
    } else {
      EXPECT_EQ(p.err, "");
      ASSERT_EQ(stored().ProxyRules.size(), 1u);
      EXPECT_EQ(stored().ProxyRules[0].Domain, c.shown);
      EXPECT_EQ(stored().ProxyRules[0].Proxy.Mode, "none");
    }
  }
}

TEST_F(EditorsTest, RulesAreStoredOnceTheyAreWhole) {
  Page p = open([](config::Settings& s) { s.ProxyRules.clear(); });
  ASSERT_TRUE(addRule(p));
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(ruleDomainFocus(p, 0, true, true));  // Return in an empty field
  EXPECT_TRUE(stored().ProxyRules.empty());

  // Custom without an address stays out; the draft stays on screen.
  ASSERT_TRUE(typeRuleDomain(p, 0, "mirror.example"));
  ASSERT_TRUE(setRuleMode(p, 0, 2));
  EXPECT_TRUE(stored().ProxyRules.empty());
  EXPECT_EQ(p.rules.size(), 1u);
  ASSERT_TRUE(typeRuleURL(p, 0, "socks5://127.0.0.1:7890"));
  EXPECT_FALSE(ruleURLFocus(p, 0, true, false));
  EXPECT_TRUE(ruleURLFocus(p, 0, false, false));
  ASSERT_EQ(stored().ProxyRules.size(), 1u);
  EXPECT_EQ(stored().ProxyRules[0].Proxy.Mode, "custom");
  EXPECT_EQ(stored().ProxyRules[0].Proxy.URL, "socks5://127.0.0.1:7890");

  // Direct stores no address and keeps the typed one; Custom brings it back.
  ASSERT_TRUE(setRuleMode(p, 0, 0));
  EXPECT_EQ(stored().ProxyRules[0].Proxy.Mode, "none");
  EXPECT_EQ(stored().ProxyRules[0].Proxy.URL, "");
  EXPECT_EQ(p.rules[0].url, "socks5://127.0.0.1:7890");
  ASSERT_TRUE(setRuleMode(p, 0, 2));
  EXPECT_EQ(stored().ProxyRules[0].Proxy.URL, "socks5://127.0.0.1:7890");
  EXPECT_FALSE(setRuleMode(p, 0, 2));
  EXPECT_FALSE(setRuleMode(p, 0, 3));

  // An address with a space is sent as typed, and refused.
  ASSERT_TRUE(typeRuleURL(p, 0, "socks5://127.0.0.1:7890 "));
  EXPECT_TRUE(ruleURLFocus(p, 0, true, true));
  EXPECT_EQ(p.err, "A setting is out of its range");
  EXPECT_EQ(stored().ProxyRules[0].Proxy.URL, "socks5://127.0.0.1:7890");

  // A typed draft goes with any write of the page.
  ASSERT_TRUE(typeRuleURL(p, 0, "http://127.0.0.1:3128"));
  ASSERT_TRUE(addRule(p));
  ASSERT_TRUE(typeRuleDomain(p, 1, "Files.Example"));
  p.s.SeedMinutes = 20;
  p.apply();
  EXPECT_EQ(p.err, "");
  ASSERT_EQ(stored().ProxyRules.size(), 2u);
  EXPECT_EQ(stored().ProxyRules[0].Proxy.URL, "http://127.0.0.1:3128");
  EXPECT_EQ(stored().ProxyRules[1].Domain, "files.example");
  EXPECT_EQ(p.rules[1].domain, "Files.Example");  // shown as typed until the field is left

  ASSERT_TRUE(removeRule(p, 0));
  ASSERT_EQ(stored().ProxyRules.size(), 1u);
  EXPECT_EQ(stored().ProxyRules[0].Domain, "files.example");
  EXPECT_FALSE(removeRule(p, 1));
}

TEST_F(EditorsTest, AHundredRulesAtMostAndTheFocusGoesOnceToANewOne) {
  Page p = open([](config::Settings& s) { s.ProxyRules.clear(); });
  EXPECT_FALSE(takeRuleFocus(p, 0));
  ASSERT_TRUE(addRule(p));
  EXPECT_FALSE(takeRuleFocus(p, 1));
  EXPECT_TRUE(takeRuleFocus(p, 0));
  EXPECT_FALSE(takeRuleFocus(p, 0));
  for (int i = 1; i < 100; ++i) {
    ASSERT_TRUE(addRule(p));
    ASSERT_TRUE(typeRuleDomain(p, static_cast<std::size_t>(i), "site" + std::to_string(i) + ".example"));
  }
  p.apply();
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(stored().ProxyRules.size(), 99u);  // the first one has no domain yet
  EXPECT_FALSE(addRule(p));
  EXPECT_EQ(p.rules.size(), 100u);
  ASSERT_TRUE(removeRule(p, 0));
  EXPECT_TRUE(addRule(p));
  EXPECT_TRUE(takeRuleFocus(p, 99));
  EXPECT_EQ(writes(), 2);
}

TEST_F(EditorsTest, LeavingCustomDropsTheStandInOfAStoredPassword) {
  struct Case {
    const char* url;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"http://u:********@127.0.0.1:3128", "http://u@127.0.0.1:3128"},
      {"socks5://u:********@proxy.example:1080/", "socks5://u@proxy.example:1080/"},
      {"http://u:typed@127.0.0.1:3128", "http://u:typed@127.0.0.1:3128"},
      {"http://127.0.0.1:3128/a@b", "http://127.0.0.1:3128/a@b"},
      {"********@x", "********@x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Page p = open([](config::Settings& s) { s.ProxyRules.clear(); });
    ASSERT_TRUE(addRule(p));
    ASSERT_TRUE(typeRuleDomain(p, 0, "a.example"));
    p.rules[0].mode = 2;
    ASSERT_TRUE(typeRuleURL(p, 0, c.url));
    ASSERT_TRUE(setRuleMode(p, 0, 0));
    EXPECT_EQ(p.rules[0].url, c.kept);
  }
}

TEST(ProxyRuleDrafts, AStoredModeOutsideTheTableShowsDirectAndIsStoredAsNoneOnceTheListIsEdited) {
  i18n::SetLanguage("en");
  api::FakeClient fake;
  config::Settings s = config::Defaults("/home/someone/Downloads");
  s.ProxyRules = {{.Domain = "a.example", .Proxy = {.Mode = "pac", .URL = "http://127.0.0.1:1/proxy.pac"}},
                  {.Domain = "b.example", .Proxy = {.Mode = "system"}}};
  fake.SetSettingsRecord(s);
  Page p{.Client = &fake};
  p.prepare();
  ASSERT_EQ(p.rules.size(), 2u);
  EXPECT_EQ(p.rules[0], (ruleDraft{.domain = "a.example", .url = "http://127.0.0.1:1/proxy.pac", .mode = 0}));
  EXPECT_EQ(p.rules[1].mode, 1);
  // A write of another field leaves the list the user did not edit as it is stored.
  p.s.SeedMinutes = 15;
  p.apply();
  ASSERT_EQ(fake.stored().SeedMinutes, 15);
  ASSERT_EQ(fake.stored().ProxyRules.size(), 2u);
  EXPECT_EQ(fake.stored().ProxyRules[0].Proxy.Mode, "pac");
  // An edit of the list writes the drafts, the first rule as Direct.
  ASSERT_TRUE(setRuleMode(p, 1, 0));
  ASSERT_EQ(fake.stored().ProxyRules.size(), 2u);
  EXPECT_EQ(fake.stored().ProxyRules[0].Proxy.Mode, "none");
  EXPECT_EQ(fake.stored().ProxyRules[0].Proxy.URL, "");
  EXPECT_EQ(fake.stored().ProxyRules[1].Proxy.Mode, "none");
}

}  // namespace
}  // namespace wendloft::settings::editors_tests
