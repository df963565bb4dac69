/*
 * Tests of the public text and formatting functions against the built-in catalogs, mostly as
 * tables of an input with its expected English and Chinese text. These functions depend on
 * process-wide settings and on the TZ variable, so the fixture resets them around each test.
 * ForBoth runs a formatter once per language. The last test switches the language while another
 * thread reads texts.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "logx/capture.h"
#include "logx/log.h"
#include "logx/text_handler.h"
#include "testing/deadline.h"

namespace wendloft::i18n {
namespace {

using namespace std::chrono_literals;

using Capture = logx::MemoryWriter;

// Each test starts from the state at process start: zh-CN, 24-hour clock, no
// pseudo-localisation, times in UTC; and finds it so again afterwards.
class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    setenv("TZ", "UTC", 1);
    // The C library may keep the old zone until tzset is called, so it follows each change of TZ.
    tzset();
  }
  void TearDown() override {
    Reset();
    if (saved_tz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_tz_.c_str(), 1);
    }
    tzset();
  }
  static void Reset() {
    // An empty tag matches no catalog and so selects the source language, zh-CN.
    SetLanguage("");
    SetHourCycle(24);
    SetPseudo(false);
  }

  // Read when the fixture is constructed, which is before SetUp overwrites TZ. It is copied
  // because setenv may invalidate the pointer from getenv, and the null check is needed because a
  // std::string can't be built from null.
  std::string saved_tz_ = getenv("TZ") ? getenv("TZ") : "";
};

TEST_F(I18nTest, LanguageChoice) {
  struct Case {
    const char* tag;
    const char* want;
  };
  // Case, separator, region, character set and modifier don't matter for English, but an unusual
  // script does: "en-Cyrl" falls back to Chinese. So does the malformed "en-".
  const Case cases[] = {
      {"en_US.UTF-8", "en"}, {"en-GB", "en"},      {"en", "en"},          {"en_GB@euro", "en"},
      {"en-Latn-US", "en"},  {"EN_us", "en"},      {"zh_CN.UTF-8", "zh-CN"}, {"zh-Hans", "zh-CN"},
      {"zh", "zh-CN"},       {"zh-SG", "zh-CN"},   {"zh-TW", "zh-CN"},    {"C", "zh-CN"},
      {"C.UTF-8", "zh-CN"},  {"POSIX", "zh-CN"},   {"", "zh-CN"},         {"fr", "zh-CN"},
      {"fr_FR.UTF-8", "zh-CN"}, {"ja-JP", "zh-CN"}, {"en-Cyrl", "zh-CN"}, {"und", "zh-CN"},
      {"!!not a tag", "zh-CN"}, {"en-", "zh-CN"},
  };
  for (const auto& c : cases) {
    SetLanguage("en");  // each case starts away from the fallback
    SetLanguage(c.tag);
    EXPECT_EQ(Language(), c.want) << c.tag;
  }
  EXPECT_EQ(Supported(), (std::vector<std::string>{"zh-CN", "en"}));
}

TEST_F(I18nTest, StartsInChinese) {
  EXPECT_EQ(Language(), "zh-CN");
  EXPECT_EQ(T("time.ago.now"), "刚刚");
}

TEST_F(I18nTest, TInLeavesTheCurrentLanguage) {
  SetLanguage("en");
  EXPECT_EQ(TIn("zh-CN", "time.ago.now"), "刚刚");
  EXPECT_EQ(TIn("zh_CN.UTF-8", "time.unknown"), "—");
  // An unknown language falls back to the source language, not to the current one, which is
  // English here.
  EXPECT_EQ(TIn("fr", "time.am"), "上午");
  EXPECT_EQ(TIn("en-GB", "time.ago.days", {{"Count", 1}}), "1 day ago");
  EXPECT_EQ(Language(), "en");
  EXPECT_EQ(T("time.ago.now"), "just now");
}

TEST_F(I18nTest, MissingKeyIsTheKeyWithOneWarning) {
  // The logger is swapped for one that writes to memory and put back right after the call, before
  // any ASSERT could leave the test early and keep it installed.
  auto w = std::make_shared<Capture>();
  logx::Logger saved = logx::Default();
  logx::SetDefault(logx::Logger(logx::NewTextHandler(w)));
  SetLanguage("en");
  std::string got = T("no.such.key", {{"Count", 2}});
  logx::SetDefault(saved);
  EXPECT_EQ(got, "no.such.key");
  auto lines = w->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN msg=\"i18n: missing message\" id=no.such.key lang=en err="),
            std::string::npos)
      << lines[0];
}

TEST_F(I18nTest, ErrorMessages) {
  EXPECT_EQ(ErrorMessage("task.not_found", {{"ID", "t1"}}), "任务不存在");
  EXPECT_EQ(ErrorMessage(""), "出了点问题，请重试");
  SetLanguage("en");
  EXPECT_EQ(ErrorMessage("sftp.host_key", {{"Host", "h.example"}}),
            "The key of server h.example changed since last time; stopped, to be safe");
  EXPECT_EQ(ErrorMessage(""), "Something went wrong; please try again");
  // English is current at this point, so the Chinese result shows that the given language wins.
  EXPECT_EQ(ErrorMessageIn("zh-CN", "bt.port", {{"Port", 6881}}),
            "BT 端口 6881 已被占用，请在设置中换一个端口");
}

struct Lang2 {
  const char* en;
  const char* zh;
};

// The text comes from a callback because it has to be formatted after each switch; a ready string
// would be in one language for both checks. On return zh-CN is current, whatever was set before.
void ForBoth(const Lang2& want, const std::function<std::string()>& got, const std::string& what) {
  SetLanguage("en");
  EXPECT_EQ(got(), want.en) << what << " (en)";
  SetLanguage("zh-CN");
  EXPECT_EQ(got(), want.zh) << what << " (zh-CN)";
}

TEST_F(I18nTest, Bytes) {
  struct Case {
    std::int64_t n;
    const char* want;  // the same in both languages
  };
  // Values sit on both sides of each rule: the step to the next unit at 1024, the loss of the
  // decimal at 100, and the end of the units, where 2^60 bytes are 2^20 = 1,048,576 TB.
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1,023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102348, "99.9 KB"},
      {102400, "100 KB"},
      {1048575, "1,024 KB"},
      {1048576, "1.0 MB"},
      {1LL << 30, "1.0 GB"},
      {5LL << 40, "5.0 TB"},
      {1LL << 50, "1,024 TB"},
      {1LL << 60, "1,048,576 TB"},
  };
  for (const auto& c : cases) {
    ForBoth({c.want, c.want}, [&] { return Bytes(c.n); }, std::to_string(c.n));
  }
}

TEST_F(I18nTest, Speed) {
  ForBoth({"1.5 KB/s", "1.5 KB/s"}, [] { return Speed(1536); }, "Speed");
  ForBoth({"0 B/s", "0 B/s"}, [] { return Speed(0); }, "Speed");
  ForBoth({"1,023 B/s", "1,023 B/s"}, [] { return Speed(1023); }, "Speed");
  // 1,572,864 bytes, which is 1.5 MB; number and unit have to come out already split.
  SpeedText p = SpeedParts(3 * 1024 * 1024 / 2);
  EXPECT_EQ(p.number, "1.5");
  EXPECT_EQ(p.unit, "MB/s");
  p = SpeedParts(512);
  EXPECT_EQ(p.number, "512");
  EXPECT_EQ(p.unit, "B/s");
}

TEST_F(I18nTest, Duration) {
  struct Case {
    base::Duration d;
    Lang2 want;
  };
  // Seconds and minutes are rounded up and hours keep one decimal. The limits are tested on the
  // exact span, so 59.5 s is still seconds and 3599 s still minutes, both shown as 60.
  const Case cases[] = {
      {0s, {"0 sec", "0 秒"}},
      {200ms, {"1 sec", "1 秒"}},
      {59s, {"59 sec", "59 秒"}},
      {59500ms, {"60 sec", "60 秒"}},
      {60s, {"1 min", "1 分钟"}},
      {61s, {"2 min", "2 分钟"}},
      {3599s, {"60 min", "60 分钟"}},
      {3600s, {"1.0 hr", "1.0 小时"}},
      {5400s, {"1.5 hr", "1.5 小时"}},
      {4000h, {"4,000.0 hr", "4,000.0 小时"}},
  };
  for (const auto& c : cases) {
    ForBoth(c.want, [&] { return Duration(c.d); }, std::to_string(c.d.count()));
  }
}

TEST_F(I18nTest, Ago) {
  struct Case {
    base::Duration d;
    Lang2 want;
  };
  // Here values round down, the opposite of Duration: 59 min 59 s stays 59 minutes. The one-day
  // rows also check the English singular.
  const Case cases[] = {
      {-5s, {"just now", "刚刚"}},
      {59s, {"just now", "刚刚"}},
      {60s, {"1 min ago", "1 分钟前"}},
      {59min + 59s, {"59 min ago", "59 分钟前"}},
      {90min, {"1 hr ago", "1 小时前"}},
      {23h + 59min, {"23 hr ago", "23 小时前"}},
      {24h, {"1 day ago", "1 天前"}},
      {47h, {"1 day ago", "1 天前"}},
      {48h, {"2 days ago", "2 天前"}},
  };
  for (const auto& c : cases) {
    ForBoth(c.want, [&] { return Ago(c.d); }, std::to_string(c.d.count()));
  }
}

TEST_F(I18nTest, ClockAndAt) {
  // Wednesday 2024-05-01 10:00 UTC.
  const base::Time now = base::FromUnixSeconds(1714557600);
  // Goes back ten hours from now to midnight, then adds days, hours and minutes. A negative day
  // lies in the past: at(-1, 23, 0) is 23:00 yesterday.
  auto at = [&](int day, int hour, int minute) {
    return base::FromUnixSeconds(1714557600 - 10 * 3600 + (day * 24 + hour) * 3600 + minute * 60);
  };
  struct Case {
    base::Time t;
    int cycle;
    Lang2 want;
  };
  // Past days show just the clock, however long ago. Day 2 is Friday, and day 8 is Thursday of the
  // next week, which also shows as a bare weekday. On the 12-hour clock noon and half past
  // midnight both use 12.
  const Case cases[] = {
      {at(0, 8, 5), 24, {"08:05", "08:05"}},
      {at(0, 23, 59), 24, {"23:59", "23:59"}},
      {at(-1, 23, 0), 24, {"23:00", "23:00"}},
      {at(-30, 9, 0), 24, {"09:00", "09:00"}},
      {at(1, 0, 0), 24, {"tomorrow 00:00", "明天 00:00"}},
      {at(1, 23, 30), 24, {"tomorrow 23:30", "明天 23:30"}},
      {at(2, 9, 5), 24, {"Fri 09:05", "周五 09:05"}},
      {at(4, 9, 5), 24, {"Sun 09:05", "周日 09:05"}},
      {at(8, 9, 5), 24, {"Thu 09:05", "周四 09:05"}},
      {at(0, 12, 0), 12, {"12:00 PM", "下午 12:00"}},
      {at(0, 0, 30), 12, {"12:30 AM", "上午 12:30"}},
      {at(0, 9, 5), 12, {"9:05 AM", "上午 9:05"}},
      {at(0, 23, 59), 12, {"11:59 PM", "下午 11:59"}},
      {at(1, 13, 0), 12, {"tomorrow 1:00 PM", "明天 下午 1:00"}},
  };
  for (const auto& c : cases) {
    // ForBoth sets the language but not the clock style, so each row sets its own.
    SetHourCycle(c.cycle);
    ForBoth(c.want, [&] { return At(c.t, now); }, c.want.en);
  }
  SetHourCycle(24);
  EXPECT_EQ(Clock(at(0, 9, 5)), "09:05");
  SetHourCycle(12);
  SetLanguage("en");
  EXPECT_EQ(Clock(at(0, 9, 5)), "9:05 AM");
}

TEST_F(I18nTest, AtFollowsTheLocalZone) {
  // 23:30 UTC on 2024-05-01 is already 07:30 of the next day in UTC+8.
  setenv("TZ", "<+08>-8", 1);
  // In a POSIX TZ string the sign counts west of Greenwich, so "-8" means eight hours ahead of
  // UTC. TearDown restores the zone.
  tzset();
  SetLanguage("en");
  const base::Time now = base::FromUnixSeconds(1714557600);  // 18:00 local
  // In UTC both moments would fall on the same day; the local midnight at 16:00 UTC lies between
  // them, so this one becomes tomorrow.
  EXPECT_EQ(At(base::FromUnixSeconds(1714606200), now), "tomorrow 07:30");
  EXPECT_EQ(At(base::FromUnixSeconds(1714568400), now), "21:00");
}

TEST_F(I18nTest, Pseudo) {
  // 0.4 of one character rounds up to 1, below the minimum of two dots. The Chinese row shows that
  // characters are counted and not bytes.
  EXPECT_EQ(Pseudo("a"), "⟦a··⟧");
  EXPECT_EQ(Pseudo(""), "⟦··⟧");
  EXPECT_EQ(Pseudo("abcdefghij"), "⟦abcdefghij····⟧");
  EXPECT_EQ(Pseudo("中文中文中文"), "⟦中文中文中文···⟧");  // ceil(2.4)
  // Calling Pseudo directly needs no switch; from here on T applies it by itself, until TearDown
  // turns it off.
  SetPseudo(true);
  EXPECT_EQ(T("time.ago.now"), "⟦刚刚··⟧");
}

TEST_F(I18nTest, LanguageSwitchIsAtomicForReaders) {
  // Declared before the thread, so it is destroyed after the thread has been joined and still
  // covers that wait.
  wendloft::testing::Deadline bound(std::chrono::seconds(60), "the threads of the test");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::jthread reader([&] {
    while (!stop.load()) {
      std::string s = T("time.ago.days", {{"Count", 1}});
      // Either language is right, since the switch may fall before or after the read; anything
      // else would be a mixed or damaged text.
      if (s != "1 day ago" && s != "1 天前") bad++;
    }
  });
  for (int i = 0; i < 2000; i++) SetLanguage(i % 2 ? "en" : "zh-CN");
  // The reader watches this flag and not the stop token of std::jthread, so without it the join
  // would wait forever. Joining first makes the final value of bad complete.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace wendloft::i18n
