/*
 * Checks what the command line does on its own: the usage text, unknown commands and options, the
 * choice of language and data folder, and the reply when there is no node to talk to. The tests
 * either run whole commands through the fixture's wend(), after setting its vars and version, or
 * call ChooseLanguage, DataDir and expandHome directly. The direct calls get the environment as a
 * function, so the process's own variables play no part in them.
 */
#include <nlohmann/json.hpp>

#include "cli/fixture_test.h"
#include "testing/temp_dir.h"

namespace wendloft::cli {
namespace {

TEST_F(CliTest, UsageHelpAndVersion) {
  auto none = wend({});
  EXPECT_EQ(none.code, 1);
  EXPECT_TRUE(none.err.starts_with("Usage: wend [--json] <command>\n")) << none.err;
  EXPECT_TRUE(none.err.ends_with("3 a link could not be resolved.\n"));
  EXPECT_NE(none.err.find("\n  ls [--status status,...] [--limit N]\n                         List tasks\n"),
            std::string::npos);
  EXPECT_NE(none.err.find("\n  ext ls                 List the installed plugins\n"), std::string::npos);

  // Help that was asked for prints the same text as the bare call, also on the error stream; just
  // the exit code differs, 0 against 1.
  for (std::string w : {"help", "-h", "--help"}) {
    auto o = wend({w});
    EXPECT_EQ(o.code, 0) << w;
    EXPECT_EQ(o.err, none.err) << w;
    EXPECT_EQ(o.out, "") << w;
  }
  for (std::string w : {"version", "-v", "--version"}) {
    auto o = wend({w});
    EXPECT_EQ(o.code, 0) << w;
    EXPECT_EQ(o.out, "wend 1.1.1\n") << w;
  }
  // An empty version reads as "dev", and --json does not change this output.
  version.clear();
  EXPECT_EQ(wend({"--json", "version"}).out, "wend dev\n");
}

TEST_F(CliTest, UnknownCommandsAndGlobalOptions) {
  for (bool js : {false, true}) {
    std::vector<std::string> args;
    if (js) args.push_back("--json");
    args.push_back("frobnicate");
    auto o = wend(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.starts_with("wend: No such command: frobnicate\nUsage: wend")) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // An unknown option before the command gets the general usage; one after it gets the options of
  // that command.
  auto bad = wend({"--jsn", "ls"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Usage: wend"), std::string::npos);
  auto late = wend({"ls", "--json"});  // an option of ls, which has none such
  EXPECT_EQ(late.code, 1);
  EXPECT_NE(late.err.find("Options of ls"), std::string::npos) << late.err;
  EXPECT_EQ(wend({"--json=maybe", "ls"}).code, 1);
}

TEST_F(CliTest, LanguageChoice) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::vector<std::string>> system;  // none: no Languages function
    std::string want;
  };
  // The first of LC_ALL, LC_MESSAGES and LANG that is set decides, and the system's list counts
  // when none is. C and POSIX, with or without a codeset, mean "en" even beside a Chinese system
  // list. From the list, "fr-FR" with or without "en-US" gives "en" and "zh-Hans-CN" gives
  // "zh-CN"; an empty list and no function both give "zh-CN".
  const std::vector<Case> cases = {
      {{{"LANG", "en_US.UTF-8"}}, std::nullopt, "en_US.UTF-8"},
      {{{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "en_US"}}, std::nullopt, "zh_CN.UTF-8"},
      {{{"LC_MESSAGES", "en_GB"}, {"LANG", "zh_CN"}}, std::nullopt, "en_GB"},
      {{{"LANG", "C"}}, std::nullopt, "en"},
      {{{"LANG", "C.UTF-8"}}, std::vector<std::string>{"zh-CN"}, "en"},
      {{{"LANG", "POSIX"}}, std::nullopt, "en"},
      {{{"LC_ALL", "C.utf8"}, {"LANG", "zh_CN.UTF-8"}}, std::nullopt, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, std::nullopt, "de_DE.UTF-8"},
      {{}, std::vector<std::string>{"fr-FR", "en-US"}, "en"},
      {{}, std::vector<std::string>{"fr-FR"}, "en"},
      {{}, std::vector<std::string>{"zh-Hans-CN", "en-US"}, "zh-CN"},
      {{}, std::vector<std::string>{}, "zh-CN"},
      {{}, std::nullopt, "zh-CN"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const std::string& n) {
      auto it = c.env.find(n);
      // An unset variable and an empty one look the same to ChooseLanguage.
      return it == c.env.end() ? std::string() : it->second;
    };
    std::function<std::vector<std::string>()> langs;
    // Left empty when the case has no system list, which differs from a function that returns an
    // empty list.
    if (c.system) langs = [&] { return *c.system; };
    EXPECT_EQ(ChooseLanguage(getenv, langs), c.want);
  }
  // What the user then reads: an English locale with a codeset, and French.
  vars = {{"LANG", "en_US.UTF-8"}};
  EXPECT_EQ(wend({"nope"}).err.substr(0, 20), "wend: No such comman");
  vars = {{"LANG", "fr_FR.UTF-8"}};
  // A language without a catalog is passed on by ChooseLanguage, as with de_DE above, and the
  // texts then come out in Chinese.
  EXPECT_TRUE(wend({"nope"}).err.starts_with("wend: 没有这个命令：nope")) << wend({"nope"}).err;
  // The help in the locales of no translation, in Chinese, and in a language without a catalog.
  const std::pair<const char*, const char*> helps[] = {
      {"C", "Usage: wend"}, {"C.UTF-8", "Usage: wend"}, {"POSIX", "Usage: wend"},
      {"zh_CN.UTF-8", "用法：wend"}, {"de_DE.UTF-8", "用法：wend"}};
  for (const auto& [lang, want] : helps) {
    vars = {{"LANG", lang}};
    auto help = wend({"--help"});
    // Both streams are joined, so the check does not depend on which one carries the help.
    EXPECT_NE((help.out + help.err).find(want), std::string::npos) << lang << ": " << help.out << help.err;
  }
}

TEST_F(CliTest, DataDirChoice) {
  testing::TempDir tmp;
  vars = {{"WEND_DATA_DIR", "/some/where"}, {"WEND_DEV", "1"}, {"HOME", tmp.Path().string()}};
  // Reads vars at the time of the call, so the changes between the checks below take effect.
  auto getenv = [this](const std::string& n) { return vars.contains(n) ? vars[n] : std::string(); };
  EXPECT_EQ(DataDir(getenv).value_or(""), "/some/where");
  vars.erase("WEND_DATA_DIR");
  vars["XDG_DATA_HOME"] = (tmp.Path() / "data").string();
  // Without WEND_DATA_DIR the folder is made from XDG_DATA_HOME and the app's name. WEND_DEV
  // selects the "Dev" name when it is "1"; the value "yes" below does not.
  EXPECT_EQ(DataDir(getenv).value_or(""), (tmp.Path() / "data" / "Wendloft Dev").string());
  vars["WEND_DEV"] = "yes";
  EXPECT_EQ(DataDir(getenv).value_or(""), (tmp.Path() / "data" / "Wendloft").string());
}

TEST_F(CliTest, NotRunning) {
  testing::TempDir tmp;  // a data folder without an endpoint file
  vars["WEND_DATA_DIR"] = tmp.Path().string();
  const std::vector<std::vector<std::string>> commands = {
      {"ls"}, {"status", "t1"}, {"pause", "t1"}, {"add", "http://127.0.0.1:1/f.bin"},
      {"config", "get"}, {"handlers", "http://x/y"}, {"handler", "ls"},
  };
  // Every command runs twice: as text the message goes to the error stream, with --json the error
  // object goes to standard output and the error stream stays empty. The exit code is 1 both
  // times.
  for (const auto& c : commands) {
    auto o = wend(c);
    EXPECT_EQ(o.code, 1) << c[0];
    EXPECT_EQ(o.err, "wend: Wendloft is not running; open it first\n") << c[0];
    std::vector<std::string> js = {"--json"};
    js.insert(js.end(), c.begin(), c.end());
    auto j = wend(js);
    EXPECT_EQ(j.code, 1) << c[0];
    EXPECT_EQ(j.err, "") << c[0];
    EXPECT_EQ(j.out, "{\n  \"error\": {\n    \"code\": \"node.unreachable\"\n  }\n}\n") << c[0];
  }
  // A damaged endpoint file is no running node either.
  tmp.WriteFile("api.json", "{not json");
  EXPECT_EQ(wend({"ls"}).err, "wend: Wendloft is not running; open it first\n");
}

TEST_F(CliTest, ExpandHome) {
  auto getenv = [](const std::string& n) { return n == "HOME" ? std::string("/home/u") : std::string(); };
  // The result is also normalized: /home/u/a/../b becomes /home/u/b. The cases below come back
  // unchanged: a backslash after the tilde, a tilde that is not at the start, and no HOME.
  EXPECT_EQ(expandHome("~/a/../b", getenv), "/home/u/b");
  EXPECT_EQ(expandHome("~\\a", getenv), "~\\a");
  EXPECT_EQ(expandHome("x/~/a", getenv), "x/~/a");
  EXPECT_EQ(expandHome("~/a", [](const std::string&) { return std::string(); }), "~/a");
}

}  // namespace
}  // namespace wendloft::cli
