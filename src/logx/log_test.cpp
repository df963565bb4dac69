#include "logx/capture.h"
#include "logx/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "logx/redact.h"
#include "logx/text_handler.h"

namespace wendloft::logx {
namespace {

using namespace std::chrono_literals;

using Capture = MemoryWriter;

// 2024-05-01T10:00:00.500999Z: the fraction is cut to milliseconds, not rounded.
const base::Time kAt = base::FromUnixMilli(1714557600500) + 999us;

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { UseZone("UTC"); }
  void TearDown() override { UseZone(saved_.empty() ? nullptr : saved_.c_str()); }

  void UseZone(const char* tz) {
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // The line of one record with the given attributes, written with Redact.
  std::string Line(std::vector<Attr> attrs, std::string msg = "m", Level level = Level::Info) {
    auto w = std::make_shared<Capture>();
    HandlerOptions opts;
    opts.level = Level::Debug;
    opts.replace_attr = Redact;
    NewTextHandler(w, opts)->Handle(Record{kAt, level, std::move(msg), std::move(attrs)});
    return w->Text();
  }

  std::string saved_ = getenv("TZ") ? getenv("TZ") : "";
};

TEST_F(TextTest, RecordFieldsInOrder) {
  EXPECT_EQ(Line({{"id", "t1"}, {"n", 3}}, "storing a task"),
            "time=2024-05-01T10:00:00.500Z level=INFO msg=\"storing a task\" id=t1 n=3\n");
  UseZone("<+0530>-5:30");
  EXPECT_EQ(Line({}, "x", Level::Error), "time=2024-05-01T15:30:00.500+05:30 level=ERROR msg=x\n");
}

TEST_F(TextTest, LevelNames) {
  EXPECT_EQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_EQ(LevelName(Level::Info), "INFO");
  EXPECT_EQ(LevelName(Level::Warn), "WARN");
  EXPECT_EQ(LevelName(Level::Error), "ERROR");
  EXPECT_EQ(LevelName(static_cast<Level>(2)), "INFO+2");
  EXPECT_EQ(LevelName(static_cast<Level>(-5)), "DEBUG-1");
}

TEST_F(TextTest, ValuesAndQuoting) {
  struct Case {
    Attr attr;
    std::string want;
  };
  const Case cases[] = {
      {{"s", "plain"}, "s=plain"},
      {{"s", ""}, "s=\"\""},
      {{"s", "a b"}, "s=\"a b\""},
      {{"s", "a=b"}, "s=\"a=b\""},
      {{"s", "say \"hi\""}, "s=\"say \\\"hi\\\"\""},
      {{"s", "tab\there"}, "s=\"tab\\there\""},
      {{"s", "nl\n"}, "s=\"nl\\n\""},
      {{"s", "\x7f"}, "s=\"\\x7f\""},
      {{"s", "nb\u00a0sp"}, "s=\"nb\\u00a0sp\""},
      {{"s", "bad\xff"}, "s=\"bad\\xff\""},
      {{"s", "中文"}, "s=中文"},
      {{"s", "back\\slash"}, "s=back\\slash"},
      {{"two words", 1}, "\"two words\"=1"},
      {{"i", -42}, "i=-42"},
      {{"u", std::uint64_t{18446744073709551615u}}, "u=18446744073709551615"},
      {{"f", 1.5}, "f=1.5"},
      {{"b", true}, "b=true"},
      {{"d", 1500ms}, "d=1.5s"},
      {{"d", 2h}, "d=2h0m0s"},
      {{"d", 1us}, "d=1µs"},
      {{"d", 250ms}, "d=250ms"},
      {{"t", kAt}, "t=2024-05-01T10:00:00.500Z"},
      {{"err", base::New("open x: no such file")}, "err=\"open x: no such file\""},
      {{"err", base::Error()}, "err=<nil>"},
      {Group("req", {{"id", 7}, {"host", "h"}}), "req.id=7 req.host=h"},
      {Group("empty", {}), ""},
  };
  const std::string head = "time=2024-05-01T10:00:00.500Z level=INFO msg=m";
  for (const auto& c : cases) {
    std::string want = head + (c.want.empty() ? "" : " " + c.want) + "\n";
    EXPECT_EQ(Line({c.attr}), want) << c.want;
  }
}

TEST_F(TextTest, SecretNamesAndLinksAreRedacted) {
  struct Case {
    Attr attr;
    std::string want;
  };
  const Case cases[] = {
      {{"Password", "hunter2"}, "Password=[redacted]"},
      {{"api_key", 12345}, "api_key=[redacted]"},
      {{"X-Auth-Token", "abc"}, "X-Auth-Token=[redacted]"},
      {{"refresh-token", "abc"}, "refresh-token=[redacted]"},
      {{"key", "k"}, "key=[redacted]"},
      {{"keyword", "k"}, "keyword=k"},
      {{"url", "https://bob:pw@example.com/f?z=1&sig=abc&a=2"},
       "url=\"https://redacted@example.com/f?a=2&sig=redacted&z=1\""},
      {{"url", "ftp://bob:pw@example.com/pub/x.iso"}, "url=ftp://redacted@example.com/pub/x.iso"},
      {{"url", "https://example.com/f?z=1&a=2"}, "url=\"https://example.com/f?z=1&a=2\""},
      {{"url", "bob:pw@example.com?sig=1"}, "url=\"bob:pw@example.com?sig=1\""},
      {{"url", "http://[::1/x?sig=1"}, "url=\"http://[::1/x?sig=1\""},
      // Links inside free text and error texts.
      {{"detail", "fetching https://bob:pw@h.example/a?token=t1 failed"},
       "detail=\"fetching https://redacted@h.example/a?token=redacted failed\""},
      {{"err", base::Errorf("Get %q: dial tcp: refused", "https://bob:pw@h.example/a?sig=s&x=1")},
       "err=\"Get \\\"https://redacted@h.example/a?sig=redacted&x=1\\\": dial tcp: refused\""},
      {{"err", base::New("see (https://u:p@h.example/x).")},
       "err=\"see (https://redacted@h.example/x).\""},
      {{"err", base::New("plain failure")}, "err=\"plain failure\""},
      {Group("req", {{"Cookie", "a=b"}, {"url", "https://u:p@h/"}}),
       "req.Cookie=[redacted] req.url=https://redacted@h/"},
  };
  const std::string head = "time=2024-05-01T10:00:00.500Z level=INFO msg=m ";
  for (const auto& c : cases) EXPECT_EQ(Line({c.attr}), head + c.want + "\n") << c.want;

  // The message is an attribute too.
  EXPECT_EQ(Line({}, "opening https://bob:pw@h.example/"),
            "time=2024-05-01T10:00:00.500Z level=INFO msg=\"opening https://redacted@h.example/\"\n");
}

TEST_F(TextTest, LevelFilterWithAndGroups) {
  auto w = std::make_shared<Capture>();
  HandlerOptions opts;
  opts.replace_attr = Redact;
  Logger l(NewTextHandler(w, opts));
  l.Debug("dropped");
  EXPECT_FALSE(l.Enabled(Level::Debug));
  EXPECT_TRUE(l.Enabled(Level::Warn));
  Logger g = l.With({{"task", "t1"}, {"token", "x"}}).WithGroup("engine");
  g.Warn("retrying", {{"attempt", 2}, {"secret", "s"}});
  std::string text = w->Text();
  auto at = text.find(" level=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(at),
            " level=WARN msg=retrying task=t1 token=[redacted] engine.attempt=2 "
            "engine.secret=[redacted]\n");
  EXPECT_EQ(w->Writes(), 1);
}

TEST_F(TextTest, ReplaceAttrCanDropBuiltins) {
  auto w = std::make_shared<Capture>();
  HandlerOptions opts;
  opts.replace_attr = [](std::span<const std::string> groups, Attr a) {
    if (groups.empty() && a.key == "time") return Attr();
    return a;
  };
  NewTextHandler(w, opts)->Handle(Record{kAt, Level::Info, "m", {}});
  EXPECT_EQ(w->Text(), "level=INFO msg=m\n");
}

TEST_F(TextTest, ConcurrentRecordsStayWhole) {
  auto w = std::make_shared<Capture>();
  Logger l(NewTextHandler(w));
  constexpr int kThreads = 8, kEach = 200;
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; t++) {
      ts.emplace_back([&l, t] {
        for (int i = 0; i < kEach; i++) l.Info("tick", {{"thread", t}, {"i", i}, {"pad", std::string(100, 'x')}});
      });
    }
  }
  std::string text = w->Text();
  int lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(text.data() + start, end - start);
    EXPECT_TRUE(line.starts_with("time=")) << line;
    EXPECT_TRUE(line.ends_with(std::string(100, 'x'))) << line;
    lines++;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kEach);
}

TEST(Default, ReplacedAsAWhole) {
  Logger saved = Default();
  auto w = std::make_shared<Capture>();
  SetDefault(Logger(NewTextHandler(w)));
  Info("hello", {{"n", 1}});
  Debug("not shown");
  SetDefault(saved);
  Info("after");  // goes to the restored logger
  std::string text = w->Text();
  EXPECT_NE(text.find("level=INFO msg=hello n=1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not shown"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST(Default, SwappedWhileOthersLog) {
  Logger saved = Default();
  auto a = std::make_shared<Capture>();
  auto b = std::make_shared<Capture>();
  SetDefault(Logger(NewTextHandler(a)));
  {
    std::jthread logger([] {
      for (int i = 0; i < 500; i++) Info("tick");
    });
    for (int i = 0; i < 500; i++) SetDefault(Logger(NewTextHandler(i % 2 ? a : b)));
  }
  SetDefault(saved);
  EXPECT_EQ(a->Writes() + b->Writes(), 500);
}

TEST(MultiWriter, StopsAtTheFirstFailure) {
  class Failing : public Writer {
   public:
    base::Error Write(std::string_view) override { return base::New("disk full"); }
  };
  auto first = std::make_shared<Capture>();
  auto second = std::make_shared<Capture>();
  EXPECT_FALSE(MultiWriter({first, second})->Write("a\n"));
  EXPECT_EQ(first->Text(), "a\n");
  EXPECT_EQ(second->Text(), "a\n");
  auto err = MultiWriter({std::make_shared<Failing>(), second})->Write("b\n");
  EXPECT_EQ(err.Text(), "disk full");
  EXPECT_EQ(second->Text(), "a\n");
}

}  // namespace
}  // namespace wendloft::logx
