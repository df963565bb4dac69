/*
 * Checks the option parser, the readers of truth values and whole numbers, and the column aligner
 * on fixed inputs. Tables of argument lists go through parseInterspersed, and the positional
 * arguments and the stored values are compared with what each list should give. Every case builds
 * its own set and variables, because the set writes through pointers and a list option appends to
 * what is already there. Parse and endedByDashes are also called directly, to pin down the rules
 * that parseInterspersed is built on.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"

namespace wendloft::cli {
namespace {

struct AddFlags {
  std::string dir;
  bool wait = false;
  std::int64_t quality = 0;
  std::vector<std::string> options;
};

// Binds one option of each kind to f, which has to live as long as the set is used.
void define(OptionSet& set, AddFlags& f) {
  set.Text("dir", &f.dir);
  set.Switch("wait", &f.wait);
  set.Int("quality", &f.quality);
  set.List("option", &f.options);
}

TEST(Options, Interspersed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> pos;
    std::string dir;
    bool wait;
    std::int64_t quality;
    std::vector<std::string> options;
  };
  // The lists mix one and two dashes, values after "=" and values as the next argument. The
  // seventh has "--" as a value, so parsing goes on after it and b is found as an ordinary
  // positional argument.
  const Case cases[] = {
      {{"a", "--wait", "b", "--", "--c"}, {"a", "b", "--c"}, "", true, 0, {}},
      {{"-dir", "x", "a"}, {"a"}, "x", false, 0, {}},
      {{"a", "--dir=y", "b"}, {"a", "b"}, "y", false, 0, {}},
      {{"--wait=false", "a"}, {"a"}, "", false, 0, {}},
      {{"-wait=T", "-quality", "+1080"}, {}, "", true, 1080, {}},
      {{"--option", "k=1", "a", "-option=k=2"}, {"a"}, "", false, 0, {"k=1", "k=2"}},
      {{"-", "--dir", "--", "b"}, {"-", "b"}, "--", false, 0, {}},  // "--" as the value of --dir
      {{"--", "--wait"}, {"--wait"}, "", false, 0, {}},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    OptionSet set("add", err);
    AddFlags f;
    define(set, f);
    auto pos = parseInterspersed(set, c.args);
    ASSERT_TRUE(pos.has_value()) << c.args.front() << err.str();
    EXPECT_EQ(*pos, c.pos) << c.args.front();
    EXPECT_EQ(f.dir, c.dir) << c.args.front();
    EXPECT_EQ(f.wait, c.wait) << c.args.front();
    EXPECT_EQ(f.quality, c.quality) << c.args.front();
    EXPECT_EQ(f.options, c.options) << c.args.front();
  }
}

TEST(Options, MalformedLinesComplainWithTheOptionList) {
  const std::vector<std::vector<std::string>> cases = {
      {"a", "--nope"}, {"--dir"}, {"--quality", "high"}, {"--wait=maybe"}, {"-h"}, {"---wait"},
  };
  for (const auto& args : cases) {
    std::ostringstream err;
    OptionSet set("add", err);
    AddFlags f;
    define(set, f);
    EXPECT_FALSE(parseInterspersed(set, args).has_value()) << args.back();
    // Only the heading of the option list is looked for, because "-h" prints the list without a
    // complaint before it.
    EXPECT_NE(err.str().find("Options of add"), std::string::npos) << args.back() << err.str();
  }
}

TEST(Options, PlainParseStopsAtFirstPositional) {
  std::ostringstream err;
  OptionSet set("ls", err);
  std::int64_t limit = 0;
  set.Int("limit", &limit);
  // The second --limit stands after the positional x, so it stays unread in the rest and the limit
  // remains 3.
  ASSERT_TRUE(set.Parse({"--limit", "3", "x", "--limit", "4"}));
  EXPECT_EQ(limit, 3);
  EXPECT_EQ(set.rest(), (std::vector<std::string>{"x", "--limit", "4"}));
}

TEST(Options, EndedByDashesSkipsOptionValues) {
  std::ostringstream err;
  OptionSet set("add", err);
  AddFlags f;
  // Nothing is parsed here: the kinds defined in the set decide whether "--" was a value.
  define(set, f);
  EXPECT_TRUE(endedByDashes(set, {"--wait", "--"}));
  EXPECT_FALSE(endedByDashes(set, {"--dir", "--"}));
  EXPECT_TRUE(endedByDashes(set, {"--dir=x", "--"}));
  EXPECT_FALSE(endedByDashes(set, {"--wait"}));
}

TEST(Truth, Values) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseTruth(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseTruth(f), false) << f;
  for (const char* n : {"yes", "", "tRuE", "2"}) EXPECT_FALSE(ParseTruth(n).has_value()) << n;
  EXPECT_EQ(ParseWhole("-5"), -5);
  EXPECT_EQ(ParseWhole("+7"), 7);
  // The last of these has twenty digits and does not fit in 64 bits.
  for (const char* n : {"", "+", "1.5", "12a", "++1", "99999999999999999999"}) {
    EXPECT_FALSE(ParseWhole(n).has_value()) << n;
  }
}

TEST(Aligner, PadsColumnsButNotTheLastCell) {
  Aligner a;
  a.Row("ID\tNAME\tX");
  a.Row("t10\tä\tlong last");
  a.Row("\t\t");
  std::ostringstream out;
  a.Write(out);
  // The columns are 3 and 4 wide, and each gets two more spaces. The row of empty cells is
  // therefore 5 + 6 = 11 spaces, with nothing added for its last cell.
  EXPECT_EQ(out.str(), "ID   NAME  X\nt10  ä     long last\n           \n");
}

}  // namespace
}  // namespace wendloft::cli
