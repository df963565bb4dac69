// The AI tool commands: settings files in a temporary home, a fake claude on the
// search path that records its arguments, and the skill's install places.
#include "cli/mcp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/endpoint.h"
#include "cli/fixture_test.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace mcp_commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Goes into the endpoint file; the tests then look for it in settings, output and argument lists.
const std::string kToken = "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f";

mode_t Mode(const fs::path& p) {
  struct stat st {};
  // A file that cannot be examined gives 0, so a missing one fails a comparison with 0600.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class McpCommands : public CliTest {
 protected:
  McpCommands() {
    vars["HOME"] = home.Path().string();
    vars["WEND_DATA_DIR"] = home.Join("data").string();
    // This folder is never created, so the commands run here find no claude on their search path.
    vars["PATH"] = home.Join("nobin").string();
  }
  fs::path cursor() const { return home.Join(".cursor/mcp.json"); }
  // Main runs inside the test process, so the path it writes into settings is that of the test
  // program, not of wend.
  std::string self() const { return fs::canonical("/proc/self/exe").string(); }
  void Endpoint(bool with_mcp) {
    fs::create_directories(home.Join("data"));
    // Without MCP the file is still written, but with an empty URL and token: that reaches the
    // second half of the check in mcpInstallHTTP, not the failed read.
    ASSERT_FALSE(api::WriteEndpoint(home.Join("data").string(), "http://127.0.0.1:1", "api", 1, "1.0",
                                    with_mcp ? "http://127.0.0.1:1/mcp" : "", with_mcp ? kToken : ""));
  }
  testing::TempDir home;
};

TEST_F(McpCommands, CursorSettingsFiles) {
  struct Case {
    const char* what;
    std::optional<std::string> before;  // none: no file
    mode_t mode;
    std::string want;  // the file after, "" when it must stay as it was
  };
  const std::string entry = nlohmann::json({{"args", nlohmann::json::array({"mcp"})}, {"command", self()}}).dump();
  // The first case spells out the whole text to pin the layout: two spaces of indent, keys sorted
  // (zeta came first and ends last) and a final newline. The others build the expected text with
  // the same dump.
  const Case cases[] = {
      {"another server is kept", R"({"zeta":1,"mcpServers":{"other":{"command":"x"}},"alpha":[true]})", 0644,
       "{\n  \"alpha\": [\n    true\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    },\n"
       "    \"wendloft\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": " +
           nlohmann::json(self()).dump() + "\n    }\n  },\n  \"zeta\": 1\n}\n"},
      {"a list becomes an object", R"({"mcpServers":["x"]})", 0600,
       nlohmann::json({{"mcpServers", {{"wendloft", nlohmann::json::parse(entry)}}}}).dump(2) + "\n"},
      {"no file yet", std::nullopt, 0, nlohmann::json({{"mcpServers", {{"wendloft", nlohmann::json::parse(entry)}}}}).dump(2) + "\n"},
      {"an empty file", "", 0644, nlohmann::json({{"mcpServers", {{"wendloft", nlohmann::json::parse(entry)}}}}).dump(2) + "\n"},
      {"an earlier entry is replaced", R"({"mcpServers":{"wendloft":{"command":"/old"}}})", 0600,
       nlohmann::json({{"mcpServers", {{"wendloft", nlohmann::json::parse(entry)}}}}).dump(2) + "\n"},
  };
  for (const Case& k : cases) {
    // Each case starts without the folder, so "no file yet" also shows that the install creates
    // .cursor. The mode of that case is not used.
    fs::remove_all(home.Join(".cursor"));
    if (k.before) {
      home.WriteFile(".cursor/mcp.json", *k.before);
      ::chmod(cursor().c_str(), k.mode);
    }
    Outcome o = wend({"mcp", "install", "--client", "cursor"});
    EXPECT_EQ(o.code, 0) << k.what << ": " << o.err;
    EXPECT_EQ(o.out, "Added Wendloft to " + cursor().string() + "; reopen the AI tool for it to apply\n") << k.what;
    EXPECT_EQ(testing::ReadFile(cursor()).value_or(""), k.want) << k.what;
    // Holds for the cases that began as 0644 too: an install narrows the mode.
    EXPECT_EQ(Mode(cursor()), 0600u) << k.what;
  }
}

TEST_F(McpCommands, FilesThatCannotBeTakenStayAsTheyWere) {
  // Cut off in the middle, so parsing fails; the file must keep these very bytes, since it may be
  // one the user is still editing.
  const std::string bad = "{\"mcpServers\": {\"other\": ";
  home.WriteFile(".cursor/mcp.json", bad);
  Outcome o = wend({"mcp", "install", "--client", "cursor"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("wend: " + cursor().string() + ": ")) << o.err;
  EXPECT_EQ(testing::ReadFile(cursor()).value_or(""), bad);

  home.WriteFile(".cursor/list.json", "[1]");
  fs::remove(cursor());
  // Reading a folder fails with something other than "does not exist", so writeServer must stop
  // rather than start from an empty object.
  fs::create_directories(cursor());  // exists, and cannot be read as a file
  o = wend({"mcp", "install", "--client", "cursor"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(o.err.starts_with("wend: " + cursor().string())) << o.err;
  EXPECT_TRUE(fs::is_directory(cursor()));
  EXPECT_TRUE(fs::is_empty(cursor()));
}

TEST_F(McpCommands, ALinkedSettingsFileIsRewrittenAtItsTarget) {
  // Lies outside .cursor, as in a setup where settings are kept elsewhere and linked into place.
  const fs::path real = home.WriteFile("dotfiles/cursor.json", R"({"mcpServers":{"other":{}}})");
  fs::create_directories(home.Join(".cursor"));
  fs::create_symlink(real, cursor());
  Outcome o = wend({"mcp", "install", "--client", "cursor"});
  ASSERT_EQ(o.code, 0) << o.err;
  // Had the link's own name been rewritten, it would be a plain file now and the target would lack
  // the new entry.
  EXPECT_TRUE(fs::is_symlink(cursor()));
  auto doc = nlohmann::json::parse(testing::ReadFile(real).value_or("{}"));
  EXPECT_TRUE(doc["mcpServers"].contains("other"));
  EXPECT_EQ(doc["mcpServers"]["wendloft"]["command"], self());
  EXPECT_EQ(Mode(real), 0600u);
}

TEST_F(McpCommands, ClientsAndTheHTTPForm) {
  // No --client leaves the name empty, which mcpConfig refuses like the unknown "vim" below.
  Outcome o = wend({"mcp", "install"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "wend: Choose claude-code, cursor or claude-desktop with --client\n");
  EXPECT_EQ(wend({"mcp", "install", "--client", "vim"}).code, 1);

  // Claude Desktop's file lies under the configuration folder.
  vars["XDG_CONFIG_HOME"] = home.Join("conf").string();
  o = wend({"mcp", "install", "--client", "claude-desktop"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(home.Join("conf/Claude/claude_desktop_config.json")));
  vars.erase("XDG_CONFIG_HOME");
  // This lookup knows HOME alone, so XDG_CONFIG_HOME reads as empty and the path falls back to
  // .config under /h.
  EXPECT_EQ(mcpConfig("claude-desktop", [&](const std::string& n) { return n == "HOME" ? std::string("/h") : ""; })
                .value_or(""),
            "/h/.config/Claude/claude_desktop_config.json");

  // Without the MCP keys in the endpoint file, --http fails before the client is looked at.
  const std::string noHTTP =
      "wend: Wendloft serves no MCP over HTTP: open Wendloft, and turn it on in Settings › AI Tools\n";
  // No endpoint file exists yet. That "vim" gets this message, and not the one listing the
  // clients, shows the order of the checks.
  for (const char* client : {"cursor", "vim", "claude-desktop"}) {
    o = wend({"mcp", "install", "--client", client, "--http"});
    EXPECT_EQ(o.code, 1) << client;
    EXPECT_EQ(o.err, noHTTP) << client;
  }
  // Now the file exists but its MCP fields are empty; the message must be the same.
  Endpoint(false);
  EXPECT_EQ(wend({"mcp", "install", "--http", "--client", "cursor"}).err, noHTTP);

  Endpoint(true);
  o = wend({"mcp", "install", "--http", "--client", "claude-desktop"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err,
            "wend: Claude Desktop's settings take commands alone; drop --http: wend mcp install --client "
            "claude-desktop\n");
  o = wend({"mcp", "install", "--http", "--client", "cursor"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The token belongs in the settings file alone; the message names just the path.
  EXPECT_EQ(o.out.find(kToken), std::string::npos);
  auto doc = nlohmann::json::parse(testing::ReadFile(cursor()).value_or("{}"));
  // Compared as JSON, so key order does not matter, while an extra key such as "command" would
  // fail.
  EXPECT_EQ(doc["mcpServers"]["wendloft"],
            nlohmann::json({{"headers", {{"Authorization", "Bearer " + kToken}}}, {"url", "http://127.0.0.1:1/mcp"}}));
  EXPECT_EQ(Mode(cursor()), 0600u);
}

TEST(ShellQuote, OneArgumentEach) {
  struct Case {
    std::string in, want;
  };
  // An empty argument needs quotes, or the shell would drop it. The inner quote of it's is written
  // by closing, escaping and reopening, while dollar, backquote and backslash lose their meaning
  // inside single quotes and stay as they are.
  const Case cases[] = {
      {"mcp", "mcp"},
      {"", "''"},
      {"/opt/My Apps/wend", "'/opt/My Apps/wend'"},
      {"it's", "'it'\\''s'"},
      {"a\tb", "'a\tb'"},
      {"$HOME", "'$HOME'"},
      {"`x`", "'`x`'"},
      {"C:\\wend.exe", "'C:\\wend.exe'"},
      {"say \"hi\"", "'say \"hi\"'"},
  };
  for (const Case& k : cases) EXPECT_EQ(shellQuote(k.in), k.want) << k.in;
}

TEST_F(McpCommands, SkillInstallPlaces) {
  Outcome o = wend({"skill", "install", "--agent", "codex"});
  EXPECT_EQ(o.code, 0) << o.err;
  const fs::path codex = home.Join(".agents/skills/wendloft/SKILL.md");
  EXPECT_EQ(o.out, "Installed at " + home.Join(".agents/skills/wendloft").string() + "\n");
  std::string text = testing::ReadFile(codex).value_or("");
  // The skill text names the full path of the running program, which in this process is the test
  // program.
  EXPECT_NE(text.find("On this computer `wend` is `" + self() + "`"), std::string::npos);

  // No shell is involved here, so the "~" reaches the command as it is and has to be resolved
  // against HOME by wend.
  o = wend({"skill", "install", "--dir", "~/out"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(home.Join("out/wendloft/SKILL.md")));

  // Without --agent or --dir the skill goes to the .claude folder.
  o = wend({"skill", "install"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(home.Join(".claude/skills/wendloft/SKILL.md")));

  o = wend({"skill", "install", "--agent", "emacs"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "wend: Name the agent with --agent: claude-code, codex, cursor, gemini, copilot, opencode\n");
  // A missing and an unknown subcommand both end in the usage text on the error stream.
  for (std::vector<std::string> args : {std::vector<std::string>{"skill"}, {"skill", "list"}}) {
    o = wend(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.err.starts_with("Usage: wend")) << o.err;
  }
}

// The program itself with a fake claude on its search path.
class FakeClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.Join("bin"));
    const fs::path claude = dir.Join("bin/claude");
    // The script writes each argument on a line of its own, so spaces and quotes within one stay
    // visible. Every run overwrites the record of the one before.
    std::ofstream(claude) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir.Join("argv").string() << "'\n";
    fs::permissions(claude, fs::perms::owner_all);
    fs::create_directories(dir.Join("data"));
  }
  testing::RunResult run(const std::string& program, const std::vector<std::string>& args, bool with_claude) {
    // env -i clears the inherited environment, so the child sees just the variables listed here.
    // The fake's folder comes first on the path when wanted; the system folders stay in either
    // case.
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8", "HOME=" + dir.Path().string(),
                                     "WEND_DATA_DIR=" + dir.Join("data").string(),
                                     std::string("PATH=") + (with_claude ? dir.Join("bin").string() + ":" : "") +
                                         "/usr/bin:/bin",
                                     program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProgram(argv, 120s);
    EXPECT_TRUE(r && !r->timed_out);
    // A program that could not be run gives an empty result, so the caller's checks still run and
    // report.
    return r.value_or(testing::RunResult{});
  }
  std::vector<std::string> recorded() {
    // Stays empty when claude was not run, as there is then no file to read.
    std::vector<std::string> out;
    std::ifstream in(dir.Join("argv"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  testing::TempDir dir;
};

TEST_F(FakeClaude, TheCommandFormAndThePrintedLineGiveOneArgv) {
  // selfPath resolves links, so the expected path must be resolved too or the comparison below
  // could fail.
  const std::string wend = fs::canonical(WL_WEND_BIN).string();
  auto r = run(wend, {"mcp", "install", "--client", "claude-code"}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added Wendloft to Claude Code\n");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"mcp", "add", "--scope", "user", "wendloft", "--", wend, "mcp"}));

  // A copy whose path holds a space and a quote, with no claude to find: the printed
  // line, run by sh, hands claude the same arguments.
  const fs::path odd = dir.Join("My Apps/it's/wend");
  fs::create_directories(odd.parent_path());
  fs::copy_file(wend, odd);
  fs::permissions(odd, fs::perms::owner_all);
  // Removes the record of the first run; otherwise the check below that claude was not run would
  // find the old file.
  fs::remove(dir.Join("argv"));
  r = run(odd.string(), {"mcp", "install", "--client", "claude-code"}, false);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(0, nl), "No claude command found; run:");
  std::string line = r.out.substr(nl + 1);
  ASSERT_TRUE(line.starts_with("  claude ")) << line;
  EXPECT_FALSE(fs::exists(dir.Join("argv")));
  // The shell undoes the quoting. The path is printed with it's as it'\''s inside single quotes,
  // and claude must receive it as one argument with its space and quote intact.
  auto sh = run("/bin/sh", {"-c", line}, true);
  EXPECT_EQ(sh.exit_code, 0) << sh.err;
  EXPECT_EQ(recorded(),
            (std::vector<std::string>{"mcp", "add", "--scope", "user", "wendloft", "--", odd.string(), "mcp"}));
}

TEST_F(FakeClaude, TheTokenReachesNoArgvAndNoOutput) {
  ASSERT_FALSE(api::WriteEndpoint(dir.Join("data").string(), "http://127.0.0.1:9", "api", 1, "1.0",
                                  "http://127.0.0.1:9/mcp", kToken));
  // The fake claude is on the path on purpose: the HTTP form must print the command even when it
  // could run it.
  auto r = run(fs::canonical(WL_WEND_BIN).string(), {"mcp", "install", "--client", "claude-code", "--http"}, true);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir.Join("argv")));  // claude is not run with it
  EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
  // The header is quoted because it holds spaces, which also keeps the shell from reading the
  // angle brackets of the placeholder as redirections.
  EXPECT_NE(r.out.find("  claude mcp add --scope user --transport http wendloft http://127.0.0.1:9/mcp --header "
                       "'Authorization: Bearer <MCP token>'\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Settings › AI Tools"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace mcp_commands
}  // namespace wendloft::cli
