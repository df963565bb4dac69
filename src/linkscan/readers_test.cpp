/*
 * Tables of input and expected output for the CSV reader and the HTML reference decoder, covering
 * malformed input that both accept without failing.
 */
#include <gtest/gtest.h>

#include "linkscan/csv.h"
#include "linkscan/html_refs.h"

namespace wendloft::linkscan {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Line ends inside quotes come out as "\n" even when written "\r\n". An empty line gives no
// record, but a lone comma gives one with two empty fields.
TEST(ReadCSV, LaxQuotingAndVaryingRecords) {
  struct Case {
    std::string in;
    Records want;
  } cases[] = {
      {"a,b\nc\n", {{"a", "b"}, {"c"}}},
      {"a,\"b,c\",d", {{"a", "b,c", "d"}}},
      {"\"x\"\"y\",z\r\n", {{"x\"y", "z"}}},
      {"a\"b,c\"", {{"a\"b", "c\""}}},                 // quotes inside unquoted fields
      {"\"ab\"c\",d\n", {{"ab\"c", "d"}}},             // a stray quote in a quoted field
      {"\"one\ntwo\r\nthree\",x\n", {{"one\ntwo\nthree", "x"}}},
      {"\"open to the end\nmore", {{"open to the end\nmore"}}},
      {"\n\r\n,\n", {{"", ""}}},                       // empty lines skipped
      {" a , b ", {{" a ", " b "}}},                   // blanks kept
      {"last\r", {{"last"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Adds the input to failure messages, since all cases share the same check.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ReadCSV(c.in), c.want);
  }
}

// "&#X4a;" is 4 * 16 + 10 = 74, the letter J. References without ";" or without digits stay as
// written.
TEST(DecodeHTMLReferences, NamedAndNumeric) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
      {"&eacute;&Eacute;&nbsp;", "\xC3\xA9\xC3\x89\xC2\xA0"},
      {"&#38;&#x26;&#X4a;&#20013;", "&&J\xE4\xB8\xAD"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&amp &copy=1 &nosuch; &#; &#x; & &&amp;", "&amp &copy=1 &nosuch; &#; &#x; & &&"},
      {"&AMP;", "&AMP;"},  // names are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeHTMLReferences(c.in), c.want);
  }
}

}  // namespace
}  // namespace wendloft::linkscan
