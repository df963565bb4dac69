// wend against the desktop program in demo mode, both run as child processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace {

// Starts the desktop program in demo mode and drives it through the command-line tool, each in its
// own process, so the checks are on exit codes and printed text. SetUp gives the program a data
// folder inside a temporary folder and waits until its log shows that it runs in demo mode. The
// wend helper then points the tool at that same folder, which is how it finds the program.
// GoogleTest makes a new fixture for each test, so each starts from the demo's own samples and
// sees no changes of another.
class DemoProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto log = dir.Join("wendloft.txt");
    // With -i nothing of the caller's environment is inherited, so neither its settings nor its
    // home folder can reach the program.
    auto p = testing::Process::Spawn({"/usr/bin/env", "-i", "WEND_DEMO=1", "HOME=" + dir.Path().string(),
                                      "XDG_DATA_HOME=" + dir.Join("data").string(), WENDLOFT_EXE, "--background"},
                                     {.output = log});
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    program = std::move(*p);
    // Reads the log from its start on each try. A log that does not exist yet reads as empty text,
    // and the wait goes on for up to 60 seconds.
    auto ready = [&] {
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("demo mode") != std::string::npos;
    };
    ASSERT_TRUE(testing::WaitUntil(ready, std::chrono::seconds(60)));
  }

  testing::RunResult wend(const std::vector<std::string>& args) {
    // The folder is the program's XDG_DATA_HOME plus "Wendloft". LANG is set because the tests
    // compare English output. Only a failure to run the tool is reported here; a non-zero exit
    // code is left to the caller, since one test expects it.
    std::vector<std::string> argv = {"/usr/bin/env", "-i", "LANG=en_US.UTF-8",
                                     "WEND_DATA_DIR=" + dir.Join("data/Wendloft").string(), WL_WEND_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::RunProgram(argv, std::chrono::seconds(120));
    EXPECT_TRUE(r.has_value());
    return r.value_or(testing::RunResult{});
  }

  // The first word of each line after the heading; the heading's first word is "ID".
  static std::vector<std::string> firstWords(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_TRUE(line.starts_with("ID")) << out;
    // A row's word ends at its first space; a row without one is taken whole, because substr
    // accepts npos as a length.
    std::vector<std::string> words;
    while (std::getline(lines, line)) words.push_back(line.substr(0, line.find(' ')));
    return words;
  }

  // Declared before program and so destroyed after it: the folder outlives the process object
  // whose log and data lie in it.
  testing::TempDir dir;
  std::unique_ptr<testing::Process> program;
};

TEST_F(DemoProgram, AddListPauseRemove) {
  auto added = wend({"add", "https://example.com/a.zip"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  // The ID is fixed by the demo, and every later step of this test names the task by it.
  EXPECT_EQ(added.out, "Added t101  a.zip (Queued)\n");
  EXPECT_EQ(added.err, "");

  // Paused at once: the demo's clock could otherwise start it and, in time, finish it.
  auto paused = wend({"pause", "t101"});
  ASSERT_EQ(paused.exit_code, 0) << paused.err;
  EXPECT_EQ(paused.out, "");

  auto ls = wend({"ls"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  // The first word of each row after the heading: the ten samples, then the new task.
  std::istringstream lines(ls.out);
  // After the loop, last holds the final row, which the comparison of IDs shows to be that of
  // t101.
  std::string line, last;
  std::getline(lines, line);
  EXPECT_TRUE(line.starts_with("TASK")) << ls.out;
  std::vector<std::string> ids;
  while (std::getline(lines, line)) {
    ids.push_back(line.substr(0, line.find(' ')));
    last = line;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t101"}));
  EXPECT_NE(last.find("Paused"), std::string::npos) << last;
  EXPECT_TRUE(last.ends_with("a.zip")) << last;

  auto js = wend({"--json", "ls", "--status", "paused"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  // With false as the third argument a parse error gives a discarded value instead of an
  // exception, so bad output fails the array check and is printed.
  auto listed = nlohmann::json::parse(js.out, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << js.out;
  bool found = false;
  // Each listed task must be paused, which tests the filter, and t101 must be among them, which
  // tests the pause.
  for (const auto& t : listed) {
    EXPECT_EQ(t.value("status", ""), "paused");
    if (t.value("id", "") == "t101") found = t.value("name", "") == "a.zip";
  }
  EXPECT_TRUE(found) << js.out;
  auto shown = wend({"--json", "status", "t101"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(nlohmann::json::parse(shown.out, nullptr, false).value("status", ""), "paused") << shown.out;

  auto removed = wend({"rm", "t101"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  auto after = wend({"--json", "ls"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  auto left = nlohmann::json::parse(after.out, nullptr, false);
  ASSERT_TRUE(left.is_array()) << after.out;
  // Eleven tasks less the removed one leave the ten samples.
  EXPECT_EQ(left.size(), 10u);
  for (const auto& t : left) EXPECT_NE(t.value("id", ""), "t101");
  // A second removal finds nothing.
  auto again = wend({"rm", "t101"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "wend: No such task\n");
}

TEST_F(DemoProgram, PluginsAndTheirCatalogue) {
  auto ls = wend({"ext", "ls"});
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  // Vectors compare by order and length too, so a plugin that is missing, extra or moved fails.
  EXPECT_EQ(firstWords(ls.out), (std::vector<std::string>{"official.yt-dlp", "ext.yt", "ext.bili", "ext.yt-list",
                                                          "ext.news", "official.github-releases"}))
      << ls.out;
  EXPECT_NE(ls.out.find("Failed: This is not a valid plugin package: rules.yaml: line 12: unknown step"),
            std::string::npos)
      << ls.out;

  auto outdated = wend({"ext", "outdated"});
  ASSERT_EQ(outdated.exit_code, 0) << outdated.err;
  EXPECT_EQ(firstWords(outdated.out), std::vector<std::string>{"official.github-releases"}) << outdated.out;
  EXPECT_NE(outdated.out.find("0.9.0"), std::string::npos) << outdated.out;

  auto search = wend({"ext", "search"});
  ASSERT_EQ(search.exit_code, 0) << search.err;
  const auto found = firstWords(search.out);
  // The order is that of the IDs by byte value, not of names or states.
  EXPECT_TRUE(std::ranges::is_sorted(found)) << search.out;
  EXPECT_EQ(std::ranges::count(found, "official.yt-dlp"), 0) << search.out;
  EXPECT_EQ(std::ranges::count(found, "official.aria2"), 1) << search.out;
  // The same installed version that the outdated listing shows above.
  EXPECT_NE(search.out.find("Update from 0.9.0"), std::string::npos) << search.out;
  auto one = wend({"--json", "ext", "search", "aria2"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  auto entries = nlohmann::json::parse(one.out, nullptr, false);
  ASSERT_TRUE(entries.is_array()) << one.out;
  ASSERT_EQ(entries.size(), 1u) << one.out;
  // The fallback values 0 and "" differ from the expected ones, so a field that is absent fails as
  // well.
  EXPECT_EQ(entries[0].value("size", 0), 9'098);
  EXPECT_EQ(entries[0].value("category", ""), "remote");
}

}  // namespace
}  // namespace wendloft::cli
