/*
 * Checks the header readers and the file name rules against tables of inputs and expected results.
 * Each test walks its table in one loop, with SCOPED_TRACE naming the row in a failure message.
 * The readers are tested alone first, then filename, which joins parseMediaType, clean and the URL
 * path. Expected values are written out by hand, so a change of rule shows up as a changed row.
 */
#include "engine/httpdl/parse.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace wendloft::httpdl {
namespace {

using namespace std::chrono_literals;

// The refused rows cover a capital in the unit, a doubled space, a missing part, a signed total
// and a number too large for an int64. "5-5/0" is accepted because the range is not held against
// the total.
TEST(ContentRange, Parses) {
  struct Case {
    const char* text;
    bool valid;
    std::int64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-0/1234", true, 0, 0, 1234},
      {"bytes 0-0/*", true, 0, 0, -1},
      {"bytes 100-199/1000", true, 100, 199, 1000},
      {"bytes 5-5/0", true, 5, 5, 0},
      {"bytes 5-4/10", false, 0, 0, 0},
      {"Bytes 0-0/1", false, 0, 0, 0},
      {"bytes  0-0/1", false, 0, 0, 0},
      {"bytes 0-0", false, 0, 0, 0},
      {"bytes */100", false, 0, 0, 0},
      {"bytes 0-9/-1", false, 0, 0, 0},
      {"bytes 0-9/abc", false, 0, 0, 0},
      {"bytes -9/10", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/*", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ContentRange r = contentRange(c.text);
    EXPECT_EQ(r.valid, c.valid);
    // The zeros in refused rows are fillers: a failed parse returns a total of -1, so comparing
    // them would fail.
    if (!c.valid) continue;
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.total, c.total);
  }
}

// The fixed now falls on a whole second, so the dates in the table give whole waits. The rows go
// through all three date forms and both ends of the cap.
TEST(RetryAfter, SecondsAndDates) {
  const auto now = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};  // a Monday
  struct Case {
    const char* value;
    std::chrono::nanoseconds want;
  };
  // "900" and the number that overflows both end at the cap of 300 s. "PST" is refused because the
  // first form wants " GMT" to the letter, and "1 Jan" because it wants two digits for the day.
  const Case cases[] = {
      {"", 0s},
      {"120", 120s},
      {"+7", 7s},
      {"0", 0s},
      {"900", 300s},
      {"99999999999999999999999", 300s},
      {"-5", 0s},
      {"soon", 0s},
      {"1.5", 0s},
      {"Mon, 01 Jan 2024 00:01:00 GMT", 60s},
      {"mon, 01 jan 2024 00:01:00 GMT", 60s},
      {"Monday, 01-Jan-24 00:00:30 GMT", 30s},
      {"Mon Jan  1 00:00:10 2024", 10s},
      {"Sun, 31 Dec 2023 23:00:00 GMT", 0s},
      {"Tue, 02 Jan 2024 00:00:00 GMT", 300s},
      {"Mon, 32 Jan 2024 00:00:00 GMT", 0s},
      {"Mon, 01 Jan 2024 00:01:00 PST", 0s},
      {"Mon, 1 Jan 2024 00:01:00 GMT", 0s},
      // Far off either way: beyond what nanoseconds hold.
      {"Fri, 01 Jan 9999 00:00:00 GMT", 300s},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 300s},
      {"Sat, 01 Jan 0000 00:00:00 GMT", 0s},
      {"Sun Jan  1 00:00:00 0001", 0s},
      {"Thu Jan  1 00:00:00 9999", 300s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(retryAfter(c.value, now), c.want);
  }
  // Within the cap the wait counts from the moment itself, fractions included.
  EXPECT_EQ(retryAfter("Mon, 01 Jan 2024 00:01:00 GMT", now + 500ms), 59500ms);
  // The date equals the whole second of now, so nothing is left and the result is 0 before the
  // half second is taken off.
  EXPECT_EQ(retryAfter("Mon, 01 Jan 2024 00:00:00 GMT", now + 500ms), 0s);
}

// The years 9999 and 0 are readable dates and fail only at the clock's range. retryAfter compares
// in seconds, so there the same dates give the cap and 0.
TEST(HTTPDate, OutsideTheClockRangeIsNone) {
  EXPECT_TRUE(parseHTTPDate("Mon, 01 Jan 2024 00:01:00 GMT"));
  EXPECT_FALSE(parseHTTPDate("Fri, 01 Jan 9999 00:00:00 GMT"));
  EXPECT_FALSE(parseHTTPDate("Sat, 01 Jan 0000 00:00:00 GMT"));
}

TEST(MediaType, ParametersAndContinuations) {
  struct Case {
    const char* value;
    bool ok;
    const char* type;
    const char* filename;  // null: no filename parameter
  };
  // The extended name wins on either side of the plain one. An unsupported charset or a cut escape
  // ("%E4%B") falls back to the plain name, while two different plain names refuse the whole
  // header.
  const Case cases[] = {
      {R"(attachment; filename="a b.txt")", true, "attachment", "a b.txt"},
      {R"(Attachment; FileName=report.pdf)", true, "attachment", "report.pdf"},
      {R"(attachment; filename*=UTF-8''%E4%B8%AD.txt; filename="fallback.txt")", true, "attachment", "中.txt"},
      {R"(attachment; filename="fallback.txt"; filename*=utf-8'en'%E4%B8%AD.txt)", true, "attachment", "中.txt"},
      {R"(attachment; filename*=ISO-8859-1''%E9.txt; filename="plain.txt")", true, "attachment", "plain.txt"},
      {R"(attachment; filename*=UTF-8''%E4%B; filename="plain.txt")", true, "attachment", "plain.txt"},
      {R"(attachment; filename*0="a"; filename*1="b.txt")", true, "attachment", "ab.txt"},
      {R"(attachment; filename*0*=UTF-8''%E4%B8%AD; filename*1=".txt")", true, "attachment", "中.txt"},
      {R"(attachment; filename*0*=UTF-8''%E4%B8%AD; filename*1*=%E6%96%87.txt)", true, "attachment", "中文.txt"},
      {R"(attachment; filename="a\"b.txt")", true, "attachment", "a\"b.txt"},
      {R"(attachment; filename="C:\dir\a.txt")", true, "attachment", "C:\\dir\\a.txt"},
      {R"(attachment; filename=a.txt;)", true, "attachment", "a.txt"},
      {R"(attachment; filename=a.txt; filename=a.txt)", true, "attachment", "a.txt"},
      {R"(attachment)", true, "attachment", nullptr},
      {R"(attachment; filename=a.txt; filename=b.txt)", false, "", nullptr},
      {R"(filename="x.bin")", false, "", nullptr},
      {R"(attachment; filename="unterminated)", false, "", nullptr},
      {R"(attachment; =x)", false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto mt = parseMediaType(c.value);
    // An ASSERT leaves the whole test, so the rows after a mismatch do not run; it keeps the code
    // below from reading an empty result.
    ASSERT_EQ(mt.has_value(), c.ok);
    if (!mt) continue;
    EXPECT_EQ(mt->type, c.type);
    if (c.filename) {
      ASSERT_TRUE(mt->params.contains("filename"));
      EXPECT_EQ(mt->params.at("filename"), c.filename);
    } else {
      EXPECT_FALSE(mt->params.contains("filename"));
    }
  }
}

TEST(Clean, MakesNamesSafe) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A tab at the end becomes "_" before trimming and so stays, while plain and no-break spaces are
  // trimmed. "\x7f" turns into a lone "_", which counts as no name.
  const Case cases[] = {
      {"a/b.txt", "a_b.txt"},     {"a\\b.txt", "a_b.txt"},       {"  x.txt  ", "x.txt"},
      {"x.txt\t", "x.txt_"},
      {"a\tb", "a_b"},            {"bell\x07", "bell_"},         {".", ""},
      {"..", ""},                 {" .. ", ""},                  {"___", ""},
      {"\x7f", ""},               {"", ""},                      {"\xff.txt", "\xEF\xBF\xBD.txt"},
      {"中.txt", "中.txt"},       {"a\xC2\xA0", "a"},
      // The bidirectional controls at both ends of their two blocks, and one inside.
      {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"a\u202Ab\u202Cc", "a_b_c"},
      {"a\u2066b\u2068c\u2069", "a_b_c_"},
      {"a\u2029b\u202Fc\u2065d", "a\u2029b\u202Fc\u2065d"},  // their neighbours stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean(c.in), c.want);
  }
}

// The rows follow the order of the sources: the parsed header, the loose pattern, the URL, then
// "download".
TEST(Filename, FromDispositionThenURL) {
  struct Case {
    const char* disposition;
    const char* url;
    const char* want;
  };
  // The row ending in "x=" does not parse, since that parameter has no value, so the loose pattern
  // finds its name. Backslashes that parsing keeps in "C:\dir\a.txt" become "_" in clean.
  // "a%2Fb.txt" gives "b.txt" because the path is unescaped before its last element is taken.
  const Case cases[] = {
      {R"(attachment; filename="a/b.txt")", "http://h/x", "a_b.txt"},
      {R"(attachment; filename*=UTF-8''%E4%B8%AD.txt)", "http://h/x", "中.txt"},
      {R"(attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe)", "http://h/x", "invoice_fdp.exe"},
      {"", "http://h/invoice%E2%80%AEfdp.exe", "invoice_fdp.exe"},
      {R"(inline; filename=report.pdf)", "http://h/x", "report.pdf"},
      {R"(attachment; filename="___")", "http://h/dl/file.zip", "file.zip"},
      {R"(attachment; filename="   ")", "http://h/dl/file.zip", "file.zip"},
      {R"(filename="x.bin")", "http://h/y", "x.bin"},
      {R"(attachment; FILENAME = "weird name.bin" ; x=)", "http://h/y", "weird name.bin"},
      {R"(attachment; filename="C:\dir\a.txt")", "http://h/y", "C:_dir_a.txt"},
      {R"(attachment)", "http://h/dir/name.iso?x=1", "name.iso"},
      {"", "http://h/files/", "files"},
      {"", "http://h/a%20b.txt", "a b.txt"},
      {"", "http://h/a%2Fb.txt", "b.txt"},
      {"", "http://h/", "download"},
      {"", "http://h", "download"},
      {"", "http://h///", "download"},
      {"", "http://h/..", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.disposition) + " | " + c.url);
    auto u = base::ParseURL(c.url);
    // The URL has to parse before it is dereferenced on the next line.
    ASSERT_TRUE(u);
    EXPECT_EQ(filename(c.disposition, *u), c.want);
  }
}

// Invisible format characters leave a name, so that it shows as what it is; C1 controls
// are controls like the others.
TEST(Clean, FormatCharactersGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  // U+206A lies just past the isolates, so it is dropped and not turned into "_". U+0085 and the
  // other C1 controls do leave a "_". The last row holds accented and Arabic letters, which must
  // come through unchanged.
  const Case cases[] = {
      {"\uFEFFbom.txt", "bom.txt"},
      {"zero\u200Bwidth.pdf", "zerowidth.pdf"},
      {"a\u061Cb.doc", "ab.doc"},          // the Arabic letter mark
      {"soft\u00ADhyphen.txt", "softhyphen.txt"},
      {"x\u2060y\u206Az.bin", "xyz.bin"},  // a word joiner and a deprecated format character
      {"tag\U000E0041.txt", "tag.txt"},    // a tag character, outside the basic plane
      {"\uFEFF", ""},
      {"next\u0085line.txt", "next_line.txt"},
      {"a\u0080b\u009Fc", "a_b_c"},
      {"caf\u00E9 \u0627\u0644\u0639\u0631\u0628\u064A\u0629.txt", "caf\u00E9 \u0627\u0644\u0639\u0631\u0628\u064A\u0629.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean(c.in), c.want);
  }
}

// max counts bytes, not characters, so the rows mix one-byte and three-byte text.
TEST(FitName, CutToTheLimitKeepingTheExtension) {
  const std::string a300(300, 'a');
  const std::string han100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u4E2D";  // 3 bytes each
    return s;
  }();
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  // With ".pdf" the stem gets 239 - 4 = 235 bytes. For the three-byte characters 20 - 4 = 16 backs
  // up to 15, which is five of them. "abc  " fills 9 - 4 = 5 bytes and loses its two spaces. A dot
  // at the very start does not begin an extension.
  const Case cases[] = {
      {"short.pdf", 239, "short.pdf"},
      {a300 + ".pdf", 239, std::string(235, 'a') + ".pdf"},
      {a300, 239, std::string(239, 'a')},
      {han100 + ".mp4", 20, "\u4E2D\u4E2D\u4E2D\u4E2D\u4E2D.mp4"},  // 16 bytes of whole characters
      {"abc  " + a300 + ".zip", 9, "abc.zip"},                      // white space at the cut goes
      {"x." + a300, 20, "x." + std::string(18, 'a')},                // an "extension" too long to be one
      {".hidden" + a300, 10, ".hiddenaaa"},
      {"report " + a300 + ".tar.gz", 20, "report aaaaaaaaaa.gz"},  // the last extension only
  };
  for (const Case& c : cases) {
    // Most of these names run past 300 bytes, so the trace shows only the first 40.
    SCOPED_TRACE(c.in.substr(0, 40));
    const std::string got = fitName(c.in, c.max);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), c.max);
    // A cut inside a three-byte character would leave a broken sequence, which this catches
    // whatever the expected text says.
    EXPECT_TRUE(base::ValidUTF8(got));
  }
}

}  // namespace
}  // namespace wendloft::httpdl
