/*
 * Checks a trace from three sides: the caps and the order that Trace keeps, the redaction of URLs
 * and parameter names, and the log handler that feeds a trace. The Trace tests fill one through
 * AddLog or AddRequest and compare the copy that Take returns, with a fake clock so that stamped
 * times can be compared exactly. The handler test puts a real text handler over a memory writer
 * behind traceHandler, so one set of log calls shows both what reached the trace and what reached
 * the log.
 */
#include "ext/exttrace/exttrace.h"

#include <gtest/gtest.h>

#include "logx/capture.h"
#include "testing/fake_clock.h"

namespace wendloft::exttrace {
namespace {

TEST(Trace, LimitsAndDropped) {
  testing::FakeClock clock;
  Trace t(&clock);
  for (int i = 0; i < 201; i++) t.AddLog("info", "line " + std::to_string(i));
  Snapshot s = t.Take();
  EXPECT_EQ(s.Logs.size(), 200u);
  EXPECT_EQ(s.Dropped, 1);
  EXPECT_EQ(s.Logs.back().Message, "line 199");
  EXPECT_EQ(s.Logs.front().At, clock.Now());
  // These requests carry no time, so they all get the clock's same instant. Equal times sort
  // behind those already kept, which makes the 101st the one to go. Dropped counts lines and
  // requests together: 1 + 1 = 2.
  for (int i = 0; i < 101; i++) t.AddRequest(Request{.Method = "GET", .URL = "http://h/" + std::to_string(i)});
  s = t.Take();
  EXPECT_EQ(s.Requests.size(), 100u);
  EXPECT_EQ(s.Dropped, 2);
  EXPECT_EQ(s.Requests.front().At, clock.Now());

  // Long texts: 2048 bytes of a message, 200 of an error, a character cut in two dropped.
  Trace c(&clock);
  c.AddLog("warn", std::string(3000, 'm'));
  // "é" takes two bytes, so the text has 2049 and the cut at 2048 leaves half a character, which
  // is removed: 2047 bytes remain before the dots.
  c.AddLog("warn", std::string(2047, 'm') + "é");
  // 199 + 4 = 203 bytes; the cut at 200 splits the first "é", so neither of the two survives.
  c.AddRequest(Request{.URL = "http://h/", .Error = std::string(199, 'e') + "éé"});
  s = c.Take();
  EXPECT_EQ(s.Logs[0].Message, std::string(2048, 'm') + "...");
  EXPECT_EQ(s.Logs[1].Message, std::string(2047, 'm') + "...");
  EXPECT_EQ(s.Requests[0].Error, std::string(199, 'e') + "...");
}

// Requests are recorded as they end; the trace lists them as they started and keeps the
// first ones started.
TEST(Trace, RequestsInTheOrderTheyStarted) {
  testing::FakeClock clock;
  Trace t(&clock);
  const base::Time t0 = clock.Now();
  auto req = [&](int i) { return Request{.At = t0 + std::chrono::seconds(i), .URL = "http://h/" + std::to_string(i)}; };
  t.AddRequest(req(2));
  t.AddRequest(req(1));
  t.AddRequest(req(3));
  std::vector<std::string> urls;
  for (const auto& r : t.Take().Requests) urls.push_back(r.URL);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://h/1", "http://h/2", "http://h/3"}));

  Trace full(&clock);
  // Fills the trace with starts at seconds 2 to 101, leaving room in time, though not in count,
  // for an earlier one.
  for (int i = 1; i <= 100; i++) full.AddRequest(req(i + 1));
  full.AddRequest(req(200));  // started last: dropped
  full.AddRequest(req(1));    // started first, ended late: kept, the last started goes
  Snapshot s = full.Take();
  ASSERT_EQ(s.Requests.size(), 100u);
  // Both late arrivals cost one request each: second 200 itself, then second 101, pushed out by
  // second 1. That leaves 1 to 100.
  EXPECT_EQ(s.Dropped, 2);
  EXPECT_EQ(s.Requests.front().URL, "http://h/1");
  EXPECT_EQ(s.Requests.back().URL, "http://h/100");
}

TEST(Redact, URLs) {
  struct Case {
    std::string in, want;
  };
  // The query is rewritten piece by piece: a name without "=" still gets "=***", "%74oken" is
  // judged as "token" but written back as it came, and the empty piece in "&&" survives. A bad
  // escape in a value changes nothing, since only names are decoded.
  const Case cases[] = {
      {"https://user:pw@h.example/p?access_token=abc&page=2#frag", "https://h.example/p?access_token=***&page=2"},
      {"http://h/?token", "http://h/?token=***"},
      {"http://h/?%74oken=1&a=b", "http://h/?%74oken=***&a=b"},
      {"http://h/?a=1&&Session_Id=9&x-auth=1", "http://h/?a=1&&Session_Id=***&x-auth=***"},
      {"http://h/?q=%zz", "http://h/?q=%zz"},
      {"::", "::"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.want) << c.in;
  std::string longURL = "http://h/" + std::string(991, 'a');
  ASSERT_EQ(longURL.size(), 1000u);
  EXPECT_EQ(RedactURL(longURL), longURL.substr(0, 400) + "...");
  // 10 + 389 = 399 bytes come before "é", so byte 400 is its first half and the cut falls back to
  // 399.
  std::string cutChar = "http://h/?" + std::string(389, 'a') + "é";  // é's second byte is the 401st
  EXPECT_EQ(RedactURL(cutChar + "bbbbbbb"), "http://h/?" + std::string(389, 'a') + "...");

  // A bare "key" ending is enough, hence "monkey"; "sig", "sid" and "auth" must be the whole name
  // or follow "_" or "-", hence "oauth" and "psid" below are not secrets.
  for (auto n : {"apikey", "monkey", "x-auth", "x_sig", "SID", "Session_Id", "password", "Cookie", "key"})
    EXPECT_TRUE(isSecret(n)) << n;
  for (auto n : {"oauth", "author", "keys", "psid", "xsig", "page"}) EXPECT_FALSE(isSecret(n)) << n;
}

TEST(TraceHandler, ScriptLinesReachTheTrace) {
  auto writer = std::make_shared<logx::MemoryWriter>();
  logx::HandlerOptions opts;
  // The inner handler starts at Info, so a debug line can show up in the trace alone.
  opts.level = logx::Level::Info;
  logx::Logger log(traceHandler(logx::NewTextHandler(writer, opts)));
  logx::Logger plugin = log.With({logx::Attr("plugin", logx::Value("p"))});
  auto t = std::make_shared<Trace>();
  base::Context traced = With(base::Context(), t);
  logx::Attr fromScript("from", logx::Value("script"));

  plugin.LogContext(traced, logx::Level::Debug, "a debug line", {fromScript});
  plugin.LogContext(traced, logx::Level::Warn, "a warning", {fromScript});
  plugin.LogContext(traced, logx::Level::Error, "not the script's", {});
  // An attribute set on the logger goes to the inner handler and is not among the record's own, so
  // this line is logged but not traced.
  plugin.With({fromScript}).LogContext(traced, logx::Level::Info, "from on the logger", {});
  plugin.LogContext(base::Context(), logx::Level::Info, "untraced", {fromScript});
  plugin.LogContext(base::Context(), logx::Level::Debug, "untraced debug", {fromScript});

  Snapshot s = t->Take();
  ASSERT_EQ(s.Logs.size(), 2u);
  EXPECT_EQ(s.Logs[0].Level, "debug");
  EXPECT_EQ(s.Logs[0].Message, "a debug line");
  EXPECT_EQ(s.Logs[1].Level, "warn");
  std::string text = writer->Text();
  EXPECT_EQ(text.find("a debug line"), std::string::npos) << text;
  EXPECT_EQ(text.find("untraced debug"), std::string::npos) << text;
  for (auto want : {"a warning", "not the script's", "from on the logger", "untraced"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  EXPECT_EQ(From(base::Context()), nullptr);
}

}  // namespace
}  // namespace wendloft::exttrace
