/*
 * Runs the built wend binary as a child process and checks what a shell would see: exit codes,
 * standard output and standard error. Each call goes through runWend with a fresh temporary data
 * directory, so no node is found and the commands that need one fail in a known way.
 */
#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "test_paths.h"

namespace wendloft::cli {
namespace {

testing::RunResult runWend(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  // env -i starts the program with an empty environment, so only the variables in env reach it and
  // the developer's own locale or data directory cannot change the result.
  std::vector<std::string> argv = {"/usr/bin/env", "-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(WL_WEND_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = testing::RunProgram(argv, std::chrono::seconds(120));
  EXPECT_TRUE(r.has_value());
  return r.value_or(testing::RunResult{});
}

TEST(Program, ExitCodesAndStreamsOfTheExecutable) {
  testing::TempDir data;
  const std::vector<std::string> env = {"LANG=en_US.UTF-8", "WEND_DATA_DIR=" + data.Path().string()};
  auto v = runWend(env, {"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_TRUE(v.out.starts_with("wend ")) << v.out;

  auto ls = runWend(env, {"ls"});
  EXPECT_EQ(ls.exit_code, 1);
  EXPECT_EQ(ls.err, "wend: Wendloft is not running; open it first\n");
  EXPECT_EQ(ls.out, "");

  auto js = runWend(env, {"--json", "status", "t1"});
  EXPECT_EQ(js.exit_code, 1);
  EXPECT_NE(js.out.find("\"node.unreachable\""), std::string::npos) << js.out;

  auto empty = runWend(env, {"add", "-"});  // standard input is empty
  EXPECT_EQ(empty.exit_code, 3);
  EXPECT_EQ(empty.err, "wend: Paste a link first\n");

  auto none = runWend(env, {});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_TRUE(none.err.starts_with("Usage: wend")) << none.err;
}

}  // namespace
}  // namespace wendloft::cli
