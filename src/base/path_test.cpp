/*
 * Checks the path functions against tables of inputs and expected results, and the link-following
 * join against real links in a temporary folder. The lexical tests need no files: each row is one
 * call, and the row's input is printed when it fails. The SafeJoinLinks fixture builds a root and
 * a folder beside it, so that a link can lead out of the root and still reach something that
 * exists. Refusals are matched by their sentinel error, apart from the link loop, which fails with
 * the system's own error.
 */
#include "base/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/format.h"

namespace wendloft::base {
namespace {

// One call of a function from path to text; the Clean, Base, Dir, Ext and SafeJoin tables share
// it.
struct PathCase {
  std::string path;
  std::string want;
};

TEST(Path, Clean) {
  const PathCase cases[] = {
      // already clean
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      // empty is the current folder
      {"", "."},
      // trailing separators
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"a/b/c/", "a/b/c"},
      {"./", "."},
      {"../", ".."},
      {"../../", "../.."},
      {"/abc/", "/abc"},
      // doubled separators
      {"abc//def//ghi", "abc/def/ghi"},
      {"abc//", "abc"},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      // "." elements
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      // ".." elements
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"a/../b:/../../c", "../c"},
      // combinations
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clean(c.path), c.want) << c.path;
    // Callers compare cleaned paths as text, which works only if cleaning a clean path changes
    // nothing.
    EXPECT_EQ(Clean(c.want), c.want) << "clean is a fixed point: " << c.want;
  }
}

TEST(Path, Join) {
  struct Case {
    std::vector<std::string> parts;
    std::string want;
  };
  // The rows with an empty first part matter most: {"", "b"} must stay relative, and parts that
  // are all empty give "" where Clean alone would give ".".
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"/"}, "/"},
      {{"a"}, "a"},
      {{"a", "b"}, "a/b"},
      {{"a", ""}, "a"},
      {{"", "b"}, "b"},
      {{"/", "a"}, "/a"},
      {{"/", "a/b"}, "/a/b"},
      {{"/", ""}, "/"},
      {{"/a", "b"}, "/a/b"},
      {{"a", "/b"}, "a/b"},
      {{"/a", "/b"}, "/a/b"},
      {{"a/", "b"}, "a/b"},
      {{"a/", ""}, "a"},
      {{"", ""}, ""},
      {{"/", "a", "b"}, "/a/b"},
      {{"//", "a"}, "/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinList(c.parts), c.want) << ::testing::PrintToString(c.parts);
  }
  // With no arguments the template still has its one spare list element, but passes a span of
  // length 0.
  EXPECT_EQ(Join(), "");
  // Mixes a literal, a string and a view in one call; "a/b/../c" is then cleaned to "a/c".
  EXPECT_EQ(Join("a", std::string("b"), std::string_view("../c")), "a/c");
}

TEST(Path, Rel) {
  struct Case {
    std::string base, target, want;  // want "err" for a failure
  };
  // The rows come in relative and rooted pairs. "ab/cd" with "ab/cde" and "ab/c" checks that whole
  // elements are compared, not a common run of characters: the answers are "../cde" and "../c".
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/.", "."},
      {"./a/b", "a/b", "."},
      {"a/b", "./a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"a/b/c/d", "a/b/", "../.."},
      {"a/b/c/d/", "a/b", "../.."},
      {"a/b/c/d/", "a/b/", "../.."},
      {"../../a/b", "../../a/b/c/d", "c/d"},
      {"/a/b", "/a/b", "."},
      {"/a/b/.", "/a/b", "."},
      {"/a/b", "/a/b/.", "."},
      {"/ab/cd", "/ab/cde", "../cde"},
      {"/ab/cd", "/ab/c", "../c"},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/a/b", "/a/b/../c", "../c"},
      {"/a/b/../c", "/a/b", "../b"},
      {"/a/b/c", "/a/c/d", "../../c/d"},
      {"/a/b", "/c/d", "../../c/d"},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/a/b/c/d", "/a/b/", "../.."},
      {"/a/b/c/d/", "/a/b", "../.."},
      {"/a/b/c/d/", "/a/b/", "../.."},
      {"/../../a/b", "/../../a/b/c/d", "c/d"},
      {".", "a/b", "a/b"},
      {".", "..", ".."},
      {"", "../../.", "../.."},
      // not possible by lexical processing alone
      {"..", ".", "err"},
      {"..", "a", "err"},
      {"../..", "..", "err"},
      {"a", "/a", "err"},
      {"/a", "a", "err"},
  };
  for (const auto& c : cases) {
    auto got = Rel(c.base, c.target);
    if (c.want == "err") {
      // value_or gives the message a text to print in either case, as a failed result has no value
      // to read.
      EXPECT_FALSE(got.has_value()) << c.base << " -> " << c.target << " gave " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " -> " << c.target << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
  // The message names the target first and then the base, the reverse of the argument order.
  EXPECT_EQ(Rel("a", "/a").error().Text(), "Rel: can't make /a relative to a");
  EXPECT_EQ(Rel("../..", "..").error().Text(), "Rel: can't make .. relative to ../..");
}

TEST(Path, BaseDirExtSplit) {
  // Base does not clean: "/." gives ".", its last element as written, and just trailing separators
  // are removed first.
  const PathCase bases[] = {
      {"", "."},        {".", "."},       {"/.", "."},        {"/", "/"},
      {"////", "/"},    {"x/", "x"},      {"abc", "abc"},     {"abc/def", "def"},
      {"a/b/.x", ".x"}, {"a/b/c.", "c."}, {"a/b/c.x", "c.x"},
  };
  for (const auto& c : bases) EXPECT_EQ(Base(c.path), c.want) << "Base " << c.path;

  // "x/" gives "x", since the last element after the separator is empty, and "/foo" keeps its
  // root.
  const PathCase dirs[] = {
      {"", "."},         {".", "."},        {"/.", "/"},        {"/", "/"},
      {"/foo", "/"},     {"x/", "x"},       {"abc", "."},       {"abc/def", "abc"},
      {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"}, {"a/b/c.x", "a/b"}, {"////", "/"},
  };
  for (const auto& c : dirs) EXPECT_EQ(Dir(c.path), c.want) << "Dir " << c.path;

  // The last dot counts, so "path.pb.go" gives ".go", and a dot in a folder's name does not.
  const PathCase exts[] = {
      {"path.go", ".go"},    {"path.pb.go", ".go"}, {"a.dir/b", ""},
      {"a.dir/b.go", ".go"}, {"a.dir/", ""},
  };
  for (const auto& c : exts) EXPECT_EQ(Ext(c.path), c.want) << "Ext " << c.path;

  struct SplitCase {
    std::string path, dir, file;
  };
  // Split cleans nothing: the separator stays with the folder, so that joining both halves as text
  // gives the path back.
  const SplitCase splits[] = {
      {"a/b", "a/", "b"}, {"a/b/", "a/b/", ""}, {"a/", "a/", ""}, {"a", "", "a"}, {"/", "/", ""},
  };
  for (const auto& c : splits) {
    EXPECT_EQ(Split(c.path), std::make_pair(c.dir, c.file)) << "Split " << c.path;
  }
}

TEST(Path, IsAbsAndIsLocal) {
  struct Case {
    std::string path;
    bool want;
  };
  const Case abs[] = {
      {"", false},        {"/", true},  {"/usr/bin/gcc", true}, {"..", false},
      {"/a/../bb", true}, {".", false}, {"./", false},          {"lala", false},
  };
  for (const auto& c : abs) EXPECT_EQ(IsAbs(c.path), c.want) << "IsAbs " << c.path;

  // The last-but-two row enters "a", leaves it, enters "b:", leaves it and then climbs once more,
  // so it is not local. "a/.." ends where it began and is.
  const Case local[] = {
      {"", false},
      {".", true},
      {"..", false},
      {"../a", false},
      {"/", false},
      {"/a", false},
      {"/a/../..", false},
      {"a", true},
      {"a/../a", true},
      {"a/", true},
      {"a/.", true},
      {"a/./b/./c", true},
      {"a/../b:/../../c", false},
      {"a/..", true},
      {"a/../..", false},
  };
  for (const auto& c : local) EXPECT_EQ(IsLocal(c.path), c.want) << "IsLocal " << c.path;
}

TEST(SafeJoin, RefusesNamesThatLeaveTheRoot) {
  // The length is given for the name with a NUL, as the literal would otherwise end at it. ".",
  // "./" and "a/.." do not climb but name the root itself, which SafeJoin refuses and IsLocal
  // allows.
  const std::string refused[] = {
      "",  "../x", "..",   "/etc/passwd", "a/../../b", std::string("a\0b", 3),
      ".", "./",   "a/..", "//x",
  };
  for (const auto& name : refused) {
    auto got = SafeJoin("/srv/root", name);
    ASSERT_FALSE(got.has_value()) << Quote(name) << " gave " << got.value_or("");
    // Callers can tell a refused name from other failures by this sentinel, while the text also
    // carries the quoted name.
    EXPECT_TRUE(Is(got.error(), ErrUnsafePath));
    EXPECT_EQ(got.error().Text(), "unsafe path " + Quote(name));
  }

  // "..a" is an ordinary name that happens to begin with dots. A backslash is no separator here,
  // so the last row is one single element and cannot climb.
  const PathCase accepted[] = {
      {"a", "/srv/root/a"},      {"a/b/c.txt", "/srv/root/a/b/c.txt"},
      {"a/../b", "/srv/root/b"}, {"./a//b/", "/srv/root/a/b"},
      {"..a", "/srv/root/..a"},  {"a\\..\\..\\b", "/srv/root/a\\..\\..\\b"},
  };
  for (const auto& c : accepted) {
    auto got = SafeJoin("/srv/root", c.path);
    ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// Gives each test a fresh folder with root/sub/deeper and, beside root, outside. Both folders
// exist, so links between them can be followed to the end.
class SafeJoinLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to the literal, because mkdtemp writes the real name into it.
    char tmpl[] = "/tmp/wl-path-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    root_ = top_ + "/root";
    outside_ = top_ + "/outside";
    // The call gives an error that tests as true when there is one, so false means the folders
    // were made.
    ASSERT_FALSE(MakeDirs(root_ + "/sub/deeper", 0755));
    ASSERT_FALSE(MakeDirs(outside_, 0755));
  }
  // Takes down the whole tree, links included, and reports a failure instead of leaving folders
  // behind unseen.
  void TearDown() override { EXPECT_FALSE(RemoveAll(top_)); }

  // The target is stored as plain text, so a relative one is read from the folder the link lies
  // in, not from the root or the working folder.
  void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
  }

  std::string top_, root_, outside_;
};

// Every name here passes the lexical check, so the refusals can come only from following the
// links.
TEST_F(SafeJoinLinks, RefusesLinksThatLeadOut) {
  Link(outside_, "abs");             // absolute, to a folder outside
  Link("../outside", "rel");         // relative, climbing out
  Link("../../outside", "sub/up2");  // from a subfolder, climbing out
  Link(outside_ + "/new-file",
       "dangling");  // does not exist yet; writing through it would create it outside
  // Walks into sub, back to root, up to the top folder and into outside: the ".." elements of a
  // target must be resolved one by one.
  Link("sub/../../outside", "mixed");
  Link("abs", "chain");  // a link to a link that leads out
  // The two links point at each other, so following them would never end without a limit.
  Link("loop2", "loop1");
  Link("loop1", "loop2");

  // Links are tried both as the last element and with more after them, since a link at the very
  // end must be followed too.
  for (const char* name :
       {"abs", "abs/x", "rel/x", "sub/up2", "sub/up2/y", "dangling", "mixed/x", "chain/x"}) {
    auto got = SafeJoinNoSymlinks(root_, name);
    ASSERT_FALSE(got.has_value()) << name << " gave " << got.value_or("");
    EXPECT_TRUE(Is(got.error(), ErrUnsafePath)) << got.error().Text();
  }
  // The walk gives up at its 41st link. It ends in an error but not in ErrUnsafePath, as where the
  // name leads was never found out, so the text is checked instead.
  auto loop = SafeJoinNoSymlinks(root_, "loop1/x");
  ASSERT_FALSE(loop.has_value());
  EXPECT_NE(loop.error().Text().find("too many levels of symbolic links"), std::string::npos)
      << loop.error().Text();
  // The lexical rules still hold.
  EXPECT_TRUE(Is(SafeJoinNoSymlinks(root_, "../x").error(), ErrUnsafePath));
}

TEST_F(SafeJoinLinks, AllowsLinksThatStayInside) {
  Link("sub/deeper", "in");
  // An absolute target sends the walk back to "/", and it must find its way into the root again
  // before the final check.
  Link(root_ + "/sub", "in-abs");
  // Climbs from sub to root and goes down again, so a ".." in a target is no reason to refuse by
  // itself.
  Link("../sub/deeper", "sub/sibling");
  // The target does not exist; its text still puts it under root, which is enough.
  Link("nowhere", "dangling-inside");
  for (const char* name :
       {"in/file", "in-abs/deeper", "sub/sibling/x", "dangling-inside", "sub/new/name", "plain"}) {
    auto got = SafeJoinNoSymlinks(root_, name);
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().Text();
    // The links are followed for the check alone: "in/file" comes back as given under root, not as
    // "sub/deeper/file".
    EXPECT_EQ(*got, root_ + "/" + name) << "the result is the lexical join";
  }
}

// The root is resolved before the walk, so places are compared with the real folder. Compared with
// the alias's own text, even names that stay inside would look as if they had left.
TEST_F(SafeJoinLinks, RootMayItselfBeALink) {
  const std::string alias = top_ + "/alias";
  ASSERT_EQ(symlink(root_.c_str(), alias.c_str()), 0);
  Link("sub", "in");
  EXPECT_TRUE(SafeJoinNoSymlinks(alias, "in/x").has_value());
  // The other half of the check: reaching the root through a link must not loosen the rule for
  // links under it.
  Link(outside_, "out");
  EXPECT_FALSE(SafeJoinNoSymlinks(alias, "out/x").has_value());
  EXPECT_TRUE(SafeJoinNoSymlinks(top_ + "/missing", "a/b").has_value())
      << "nothing exists under a missing root";
}

TEST(WindowsNames, Reserved) {
  struct Case {
    std::string name;
    bool reserved;  // IsReservedWindowsName
    bool device;    // IsWindowsDeviceName
  };
  // The rows where the two columns differ show the wider rule: trailing blanks, a ":" and what
  // follows it, superscript digits and the console names. "com10" and "COM0" are devices by
  // neither rule.
  const Case cases[] = {
      {"CON", true, true},        {"con.txt", true, true},      {"Aux", true, true},
      {"nul.tar.gz", true, true}, {"PRN", true, true},          {"lpt1", true, true},
      {"LPT9.log", true, true},   {"com5", true, true},         {"COM0", false, false},
      {"lpt0.txt", false, false}, {"com10", false, false},      {"console.js", false, false},
      {"conx", false, false},     {"_con", false, false},       {"", false, false},
      {"nul ", false, true},      {"nul : a", false, true},     {"nul:", false, true},
      {"com\u00b9", false, true}, {"lpt\u00b3.x", false, true}, {"conin$", false, true},
      {"CONOUT$", false, true},   {"dollar$", false, false},    {" nul", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReservedWindowsName(c.name), c.reserved) << c.name;
    EXPECT_EQ(IsWindowsDeviceName(c.name), c.device) << c.name;
  }
}

TEST(WindowsNames, IsLocalWindows) {
  struct Case {
    std::string path;
    bool want;
  };
  // Both separators count, even mixed in one path, and a device name is refused in any position:
  // "a/con/b" fails although "con" is a folder there. A ":" is refused anywhere, which covers
  // drive letters such as "C:a".
  const Case cases[] = {
      {"", false},       {".", true},          {"a/b", true},        {"a\\b", true},
      {"a/./b", true},   {"a//b", true},       {"a/../b", true},     {"..", false},
      {"..\\a", false},  {"a/../../b", false}, {"a\\..\\..", false}, {"/a", false},
      {"\\a", false},    {"C:a", false},       {"a/b:c", false},     {"NUL", false},
      {"./nul", false},  {"a/nul.txt", false}, {"a/con/b", false},   {"com0", true},
      {"dollar$", true}, {"a/CONIN$", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLocalWindows(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace wendloft::base
